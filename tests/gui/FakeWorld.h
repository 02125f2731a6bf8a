#pragma once

// The monitor's stand-in world (EngineWorld) and what the main window takes besides: a record
// of opened files, and property dialogs answered by the test.

#include "EngineWorld.h"
#include "app/DlgMain.h"

#include <functional>
#include <string>
#include <vector>

class FakeWorld : public EngineWorld {
public:
    // The window's services: the monitor's stand-ins and the window's own.
    DlgMain::Services Services();

    std::vector<std::string> opened;
    bool openerTakesFiles = true; // false: as where no application opens text files
    // Property dialogs are shown, then answered by this instead of a user (none: Cancel).
    std::function<bool(QDialog&)> answerDialog;
    int dialogsShown = 0;
};
