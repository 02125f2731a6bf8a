// The main window's state in Settings.txt.
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"
#include "targets/PathOps.h"
#include "targets/SettingsFile.h"

#include <unistd.h>

// The window's stored state as it is now, without the targets.
SettingsData DlgMain::StoredState() const {
    SettingsData data;
    data.windowWidth = m_windowWidth;
    data.windowHeight = m_windowHeight;
    data.columnWidths = m_listCtrl->m_columnWidths;
    data.dateFormat = m_dateFormat;
    return data;
}

void DlgMain::LoadSettings() {
    // Loading changes only what the file holds, so it starts from the current state.
    SettingsData data = StoredState();
    const SettingsLoad load = LoadSettingsFile(GetSettingsPath(m_programFolder), data, Now());
    // A file that is there but cannot be read is kept, not saved over.
    m_settingsUnreadable = load == SettingsLoad::UNREADABLE;
    if (load != SettingsLoad::LOADED) {
        return;
    }
    m_windowWidth = data.windowWidth;
    m_windowHeight = data.windowHeight;
    m_listCtrl->m_columnWidths = std::move(data.columnWidths);
    m_dateFormat = data.dateFormat;
    m_targets = std::move(data.targets);
}

void DlgMain::SaveSettings() {
    const std::string path = GetSettingsPath(m_programFolder);
    if (m_settingsUnreadable) {
        if (::access(path.c_str(), F_OK) == 0 && SetSettingsAside(path, Now()).empty()) {
            return; // never over a file that could not be kept
        }
        m_settingsUnreadable = false;
    }
    SaveSettingsFile(path, StoredState(), m_targets);
}
