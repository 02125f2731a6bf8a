// The main window's state in Settings.txt beside the program.
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"
#include "targets/PathOps.h"
#include "targets/SettingsFile.h"
#include "targets/TimeText.h"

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
    if (!LoadSettingsFile(JoinPath(m_programFolder, "Settings.txt"), data, CurrentTime())) {
        return;
    }
    m_windowWidth = data.windowWidth;
    m_windowHeight = data.windowHeight;
    m_listCtrl->m_columnWidths = std::move(data.columnWidths);
    m_dateFormat = data.dateFormat;
    for (auto& target : data.targets) {
        m_targets.push_back(std::move(target));
    }
}

void DlgMain::SaveSettings() {
    SettingsData data = StoredState();
    data.targets = m_targets;
    SaveSettingsFile(JoinPath(m_programFolder, "Settings.txt"), data);
}
