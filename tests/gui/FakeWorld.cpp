#include "FakeWorld.h"

DlgMain::Services FakeWorld::Services() {
    DlgMain::Services services = DlgMain::DefaultServices();
    // Assigning through the base reference replaces the Monitor part alone and keeps the window's
    // other defaults.
    static_cast<Monitor::Services&>(services) = EngineWorld::Services();
    services.openFile = [this](const std::string& path, std::function<void()> failed) {
        opened.push_back(path);
        if (!openerTakesFiles) {
            failed();
        }
    };
    services.runDialog = [this](QDialog& dialog) {
        ++dialogsShown;
        dialog.show();
        const bool ok = answerDialog ? answerDialog(dialog) : false;
        dialog.hide();
        return ok;
    };
    return services;
}
