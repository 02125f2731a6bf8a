// Add, Delete, Modify and Run: each asks what it needs in the window and hands it to the
// monitor. The monitor goes on checking while a dialog is open; what the dialog changes goes to
// the targets chosen before it opened, and to none that went meanwhile.
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"
#include "targets/DlgProperty.h"

bool DlgMain::RunPropertyDialog(QDialog& dialog) {
    // The dialog's loop is the person's; ticks and results go on meanwhile.
    return m_services.runDialog ? m_services.runDialog(dialog) : dialog.exec() == QDialog::Accepted;
}

void DlgMain::OnAdd() {
    DlgProperty dialog(this);
    if (RunPropertyDialog(dialog)) {
        m_engine->AddTarget(dialog.Texts(), &dialog.Checks());
        SaveSettings();
    }
    UpdateButtons();
}

void DlgMain::OnDelete() {
    m_engine->DeleteRows(m_listCtrl->GetSelectedIndices());
    SaveSettings();
    UpdateButtons();
}

void DlgMain::OnModify() {
    const std::vector<int> rows = m_listCtrl->GetSelectedIndices();
    if (!rows.empty()) {
        // Held from before the dialog: whatever runs while it is open, the values go to the
        // targets the user chose, and to none that has gone meanwhile.
        const Monitor::HeldRows held = m_engine->HoldRows(rows);
        TargetList selection;
        for (int row : rows) {
            selection.push_back(m_engine->m_targets[static_cast<std::size_t>(row)]);
        }
        DlgProperty dialog(this, selection, m_engine->ExpectationsOfRows(rows));
        if (RunPropertyDialog(dialog)) {
            m_engine->ModifyHeld(held, dialog.Texts(), &dialog.Checks());
        }
    }
    SaveSettings();
    UpdateButtons();
}

void DlgMain::OnRun() {
    m_engine->RunRows(m_listCtrl->GetSelectedIndices());
    UpdateButtons();
}
