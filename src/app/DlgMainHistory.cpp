// The History windows of the targets, opened from the list or a notification, and kept up with
// what the monitor records.
#include "app/DlgMain.h"
#include "app/HistoryWindow.h"
#include "listview/TargetListCtrl.h"

// Looks up with find, so asking adds no entry. An entry outlives its window: the QPointer turns
// null when the window is destroyed, and the result is then null as well.
HistoryWindow* DlgMain::HistoryWindowOf(const std::string& address, const std::string& port) const {
    const auto it = m_historyWindows.find(TargetKey(address, port));
    return it == m_historyWindows.end() ? nullptr : it->second.data();
}

void DlgMain::OnHistoryWritten(const std::set<std::string>& keys) {
    for (const std::string& key : keys) {
        const auto it = m_historyWindows.find(key);
        if (it != m_historyWindows.end() && it->second) {
            it->second->Refresh();
        }
    }
}

void DlgMain::OnHistoryAsked(int row) {
    // OnHistory takes the first selected row, so the old selection must go first. With row 1 still
    // selected, a request for row 4 could open the history of row 1.
    m_listCtrl->clearSelection();
    m_listCtrl->SelectAndFocus(row);
    OnOpen();
    OnHistory();
}

void DlgMain::OnHistory() {
    const int row = m_listCtrl->GetFirstSelected();
    const TargetList& targets = m_engine->m_targets;
    if (row < 0 || static_cast<std::size_t>(row) >= targets.size()) {
        return;
    }
    const TargetInfo& target = targets[static_cast<std::size_t>(row)];
    // A reference into the map: a new target gets a null entry here, and the window made below is
    // stored through it. A target has at most one window, which later requests bring to the front.
    QPointer<HistoryWindow>& window = m_historyWindows[TargetKey(target.m_address, target.m_port)];
    if (!window) {
        HistoryStore& history = m_engine->History();
        history.Flush(); // so that it shows the latest results
        // As a child of this window it is deleted in the destructor before the monitor, whose
        // history it refers to.
        window = new HistoryWindow(
            history, target.m_address, target.m_port, m_services.nowMs,
            [this] { return m_engine->DateFormat(); }, this);
    }
    window->show();
    window->raise();
    window->activateWindow();
}
