// The window's own values in Settings.txt: its size, the columns' widths and the date format;
// the monitor writes them with its targets.
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"

SettingsData DlgMain::StoredState() const {
    SettingsData data;
    data.windowWidth = m_windowWidth;
    data.windowHeight = m_windowHeight;
    data.columnWidths = m_listCtrl->m_columnWidths;
    data.dateFormat = m_engine->DateFormat();
    return data;
}

void DlgMain::SaveSettings() {
    m_engine->SetViewSettings(StoredState());
    m_engine->SaveSettings();
}
