#pragma once

// True when a window can be opened: a display server is named (DISPLAY, WAYLAND_DISPLAY), or
// Qt is told to use a platform that needs none (offscreen, vnc and the like).
bool HasDisplay();
