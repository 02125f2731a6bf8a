// Add, Delete and Modify: the list and what each target's check expects kept in step. The
// schedule goes on throughout; a command that ends chooses the watched target again.
#include "engine/Monitor.h"
#include "targets/TextServices.h"

#include <iostream>

void Monitor::AddTarget(const PropertyTexts& texts, const CheckTexts* checks) {
    m_targets.push_back(MakeTargetFromTexts(texts, Now()));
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
    SelectNextTarget();
    emit TargetsChanged();
    emit DisplaysChanged();
}

void Monitor::StoreExpectations(const std::string& key, const CheckExpectations& expectations) {
    if (!m_expectations.Set(key, expectations)) {
        const std::string text = std::string(ExpectationsFile::FILE_NAME) +
                                 ": the change of what " + key +
                                 "'s check expects was not kept: the file " +
                                 (m_expectations.Problem().empty()
                                      ? "could not be written"
                                      : "cannot be read; mend it first (" +
                                            m_expectations.Problem() + ")");
        std::cerr << "quorvil: " << text << std::endl;
        Say({LoadResString(102), text, {}, NoticeUrgency::LASTING, NoticeChannel::NEWS});
    }
}

void Monitor::ForgetExpectationsOf(const std::set<std::string>& keys) {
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

void Monitor::DeleteRows(const std::vector<int>& rows) {
    std::set<std::string> keys;
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_targets.size()) {
            const TargetInfo& target = m_targets[static_cast<std::size_t>(row)];
            keys.insert(ExpectationsKey(target.m_address, target.m_port));
        }
    }
    m_nextTarget = nullptr; // it may be among them
    m_targets.EraseAt(rows);
    SelectNextTarget();
    emit TargetsChanged();
    ForgetGoneTargets();
    RefreshExpectations(); // edited by hand meanwhile: that stays
    ForgetExpectationsOf(keys);
    emit DisplaysChanged();
}

Monitor::HeldRows Monitor::HoldRows(const std::vector<int>& rows) const {
    HeldRows held;
    held.reserve(rows.size());
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_targets.size()) {
            held.emplace_back(row, m_targets.Watch(static_cast<std::size_t>(row)));
        }
    }
    return held;
}

void Monitor::ModifyRows(const std::vector<int>& rows, const PropertyTexts& texts) {
    ModifyHeld(HoldRows(rows), texts);
}

void Monitor::ModifyHeld(const HeldRows& held, const PropertyTexts& texts,
                         const CheckTexts* checks) {
    const Time64 now = Now();
    bool moved = false;
    RefreshExpectations(); // edited by hand while the dialog was open: the rest of it stays
    struct Follow {
        std::string from, to;
        CheckExpectations expectations;
    };
    std::vector<Follow> follows;
    std::vector<int> changedRows;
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
            changedRows.push_back(row);
        }
        moved = moved || !inPlace;
    }
    SelectNextTarget();
    if (moved) {
        emit TargetsChanged();
    } else {
        for (int row : changedRows) {
            emit RowChanged(row); // the other rows and the selection stay
        }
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
    emit DisplaysChanged();
}
