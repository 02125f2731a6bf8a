// Add, Delete and Modify: the list, its rows and the settings file kept in step.
//
// Each command sets the watched target to none while it works, so that no tick starts a check
// of its own accord meanwhile, and chooses it again at its end.
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"
#include "targets/DlgProperty.h"

#include <iostream>

bool DlgMain::RunPropertyDialog(QDialog& dialog) {
    // The dialog's loop keeps ticks and results flowing.
    return m_services.runDialog ? m_services.runDialog(dialog) : dialog.exec() == QDialog::Accepted;
}

void DlgMain::OnAdd() {
    m_nextTarget = nullptr;
    DlgProperty dialog(this);
    if (RunPropertyDialog(dialog)) {
        AddTarget(dialog.Texts(), &dialog.Checks());
        SaveSettings();
    }
    SelectNextTarget();
    UpdateButtons();
}

void DlgMain::AddTarget(const PropertyTexts& texts, const CheckTexts* checks) {
    m_targets.push_back(MakeTargetFromTexts(texts, Now()));
    m_listCtrl->Refresh(m_targets);
    CheckExpectations expectations;
    if (checks) {
        ApplyCheckTexts(expectations, *checks);
    }
    // A plain form leaves alone an entry written by hand for this address before it was added.
    if (!expectations.IsPlain()) {
        RefreshExpectations();
        const TargetInfo& added = m_targets[m_targets.size() - 1];
        StoreExpectations(ExpectationsKey(added.m_address, added.m_port), expectations);
    }
}

void DlgMain::StoreExpectations(const std::string& key, const CheckExpectations& expectations) {
    if (!m_expectations.Set(key, expectations)) {
        std::cerr << "quorvil: " << m_expectations.Path() << " could not be written" << std::endl;
    }
}

void DlgMain::ForgetExpectationsOf(const std::set<std::string>& keys) {
    std::set<std::string> gone;
    for (const std::string& key : keys) {
        if (m_expectations.Map().contains(key)) {
            gone.insert(key);
        }
    }
    if (gone.empty()) {
        return;
    }
    for (const TargetInfo& target : m_targets) {
        gone.erase(ExpectationsKey(target.m_address, target.m_port)); // another one's still
    }
    for (const std::string& key : gone) {
        StoreExpectations(key, {});
    }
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
    std::set<std::string> keys;
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_targets.size()) {
            const TargetInfo& target = m_targets[static_cast<std::size_t>(row)];
            keys.insert(ExpectationsKey(target.m_address, target.m_port));
        }
    }
    m_targets.EraseAt(rows);
    m_listCtrl->Refresh(m_targets);
    ForgetGoneTargets();
    RefreshExpectations(); // edited by hand meanwhile: that stays
    ForgetExpectationsOf(keys);
}

void DlgMain::OnModify() {
    m_nextTarget = nullptr;
    const std::vector<int> rows = m_listCtrl->GetSelectedIndices();
    if (!rows.empty()) {
        // Held from before the dialog: whatever runs while it is open, the values go to the
        // targets the user chose, and to none that has gone meanwhile.
        const HeldRows held = HoldRows(rows);
        TargetList selection;
        std::vector<CheckExpectations> expectations;
        RefreshExpectations();
        for (int row : rows) {
            const TargetInfo& target = m_targets[static_cast<std::size_t>(row)];
            selection.push_back(target);
            expectations.push_back(
                m_expectations.Of(ExpectationsKey(target.m_address, target.m_port)));
        }
        DlgProperty dialog(this, selection, expectations);
        if (RunPropertyDialog(dialog)) {
            ModifyHeld(held, dialog.Texts(), &dialog.Checks());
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

void DlgMain::ModifyHeld(const HeldRows& held, const PropertyTexts& texts,
                         const CheckTexts* checks) {
    const Time64 now = Now();
    bool moved = false;
    RefreshExpectations(); // edited by hand while the dialog was open: the rest of it stays
    struct Follow {
        std::string from, to;
        CheckExpectations expectations;
    };
    std::vector<Follow> follows;
    for (const auto& [row, weak] : held) {
        const auto target = weak.lock();
        if (!target) {
            continue;
        }
        Follow& follow = follows.emplace_back();
        follow.from = ExpectationsKey(target->m_address, target->m_port);
        follow.expectations = m_expectations.Of(follow.from);
        if (checks) {
            ApplyCheckTexts(follow.expectations, *checks);
        }
        ApplyModifyTexts(*target, texts, now);
        follow.to = ExpectationsKey(target->m_address, target->m_port);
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
    // All read before any is written: two targets may take each other's address.
    std::set<std::string> left;
    for (const Follow& follow : follows) {
        if (follow.from != follow.to) {
            left.insert(follow.from);
        }
    }
    ForgetExpectationsOf(left);
    for (const Follow& follow : follows) {
        if (follow.expectations != m_expectations.Of(follow.to)) {
            StoreExpectations(follow.to, follow.expectations);
        }
    }
}
