/*
 * Decides from environment variables alone, contacting no display server: a Qt platform other than
 * xcb or wayland wins at once, and an empty variable counts as unset.
 */
#include "platform/Display.h"

#include <cstdlib>
#include <string_view>

bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string_view name = platform ? platform : "";
    if (!name.empty() && !name.starts_with("xcb") && !name.starts_with("wayland")) {
        return true;
    }
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            return true;
        }
    }
    return false;
}
