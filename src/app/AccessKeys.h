#pragma once

class QWidget;

// Gives the standard buttons of a dialog's button boxes (OK, Cancel, Close, Save, Discard) the
// access keys that desktops without a platform theme of their own leave out.
void GiveAccessKeys(QWidget* dialog);
