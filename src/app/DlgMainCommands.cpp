// Add, Delete and Modify: the list, its rows and the settings file kept in step.
//
// Each command sets the watched target to none while it works, so that no tick starts a check
// of its own accord meanwhile, and chooses it again at its end.
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"
#include "targets/DlgProperty.h"

bool DlgMain::RunPropertyDialog(QDialog& dialog) {
    // The dialog's loop keeps ticks and results flowing.
    return m_services.runDialog ? m_services.runDialog(dialog) : dialog.exec() == QDialog::Accepted;
}

void DlgMain::OnAdd() {
    m_nextTarget = nullptr;
    DlgProperty dialog(this);
    if (RunPropertyDialog(dialog)) {
        AddTarget(dialog.Texts());
        SaveSettings();
    }
    SelectNextTarget();
    UpdateButtons();
}

void DlgMain::AddTarget(const PropertyTexts& texts) {
    m_targets.push_back(MakeTargetFromTexts(texts, Now()));
    m_listCtrl->Refresh(m_targets);
}

void DlgMain::OnDelete() {
    m_nextTarget = nullptr;
    DeleteRows(m_listCtrl->GetSelectedIndices());
    SaveSettings();
    SelectNextTarget();
    UpdateButtons();
}

void DlgMain::DeleteRows(const std::vector<int>& rows) {
    m_nextTarget = nullptr; // it may be among them
    m_targets.EraseAt(rows);
    m_listCtrl->Refresh(m_targets);
    ForgetGoneTargets();
}

void DlgMain::OnModify() {
    m_nextTarget = nullptr;
    const std::vector<int> rows = m_listCtrl->GetSelectedIndices();
    if (!rows.empty()) {
        // Held from before the dialog: whatever runs while it is open, the values go to the
        // targets the user chose, and to none that has gone meanwhile.
        const HeldRows held = HoldRows(rows);
        TargetList selection;
        for (int row : rows) {
            selection.push_back(m_targets[static_cast<std::size_t>(row)]);
        }
        DlgProperty dialog(this, selection);
        if (RunPropertyDialog(dialog)) {
            ModifyHeld(held, dialog.Texts());
        }
    }
    SaveSettings();
    SelectNextTarget();
    UpdateButtons();
}

DlgMain::HeldRows DlgMain::HoldRows(const std::vector<int>& rows) const {
    HeldRows held;
    held.reserve(rows.size());
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_targets.size()) {
            held.emplace_back(row, m_targets.Watch(static_cast<std::size_t>(row)));
        }
    }
    return held;
}

void DlgMain::ModifyRows(const std::vector<int>& rows, const PropertyTexts& texts) {
    ModifyHeld(HoldRows(rows), texts);
}

void DlgMain::ModifyHeld(const HeldRows& held, const PropertyTexts& texts) {
    const Time64 now = Now();
    bool moved = false;
    for (const auto& [row, weak] : held) {
        const auto target = weak.lock();
        if (!target) {
            continue;
        }
        ApplyModifyTexts(*target, texts, now);
        const bool inPlace = static_cast<std::size_t>(row) < m_targets.size() &&
                             &m_targets[static_cast<std::size_t>(row)] == target.get();
        if (inPlace) {
            m_listCtrl->UpdateRow(row, *target); // the other rows and the selection stay
        }
        moved = moved || !inPlace;
    }
    if (moved) {
        m_listCtrl->Refresh(m_targets);
    }
    ForgetGoneTargets(); // a changed address or port is another target
}
