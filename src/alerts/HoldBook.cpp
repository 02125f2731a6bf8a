/*
 * Files finished checks as held or counted and turns the held ones into notices. OnCheck has
 * JudgeCheck weigh a result, then puts the target into m_held or takes it out. JudgeAgain replays
 * the stored facts when something changed and queues what is free again in m_released, which
 * Release hands out. Both paths end in UpdateOffline, because the texts and Look rely on
 * m_offlineSince matching m_held and m_scopes. Durations come from steady times; wall times serve
 * the words.
 */
#include "alerts/HoldBook.h"

#include "history/HistoryText.h"

#include <algorithm>
#include <utility>

Judgement HoldBook::OnCheck(const std::string& key, const NamedFailure& target, CheckFacts facts,
                            const DesktopReport& desktop, const NetworkSigns& signs,
                            TimeMs nowWallMs) {
    // Taken out first, because facts is moved into the held entry below while the time is still
    // needed after that.
    const TimeMs nowMs = facts.nowMs;
    const auto known = m_ways.find(key);
    const Judgement j = JudgeCheck(facts, desktop, m_evidence, signs,
                                   known == m_ways.end() ? nullptr : &known->second);
    // A lookup that failed leaves the last address in place, so CurrentWay can still find a way
    // for the name.
    if (!facts.resolved.empty()) {
        m_resolved[key] = facts.resolved;
    }
    // A check that gave no sign of the scope keeps the earlier one; otherwise the target would
    // drop out of the count in UpdateOffline.
    if (j.scope != TargetScope::UNKNOWN) {
        m_scopes[key] = j.scope;
    }
    if (j.verdict == OfflineVerdict::CHECKED) {
        // The way of an answer is the target's way now, whatever it was before.
        if ((!j.way.down || !facts.failed) && !j.way.key.empty()) {
            m_ways[key] = j.way;
            // An answer outweighs a way judged down. If a VPN went away and the target answers
            // through the default route, that route is stored as working, so a later failure there
            // is no longer blamed on the lost VPN.
            m_ways[key].down = false;
            m_ways[key].why.clear();
            if (j.way.byDefault) {
                // JudgeCheck looks for answers on this way when a name did not resolve and so has
                // no way of its own.
                m_evidence.SetDefaultWay(j.way.key);
            }
        }
        // Must come before JudgeAgain, which could otherwise queue this target as released
        // although it was checked just now.
        m_held.erase(key);
        // A failed check counts here too if the peer spoke: a refused connection still proves that
        // the way works.
        if (PeerSpoke(facts.outcome) && j.scope == TargetScope::BEYOND && !j.way.key.empty()) {
            m_evidence.NoteAnswer(j.way.key, nowMs);
            // What the desktop alone held on this way may be contradicted now.
            JudgeAgain(desktop, signs, nowMs, j.way.key);
        }
    } else {
        // A target already held keeps its entry and thus its start times; the rest is refreshed
        // from this check, so the pause is measured from the first hold.
        const auto [it, added] = m_held.try_emplace(key);
        Held& held = it->second;
        if (added) {
            held.sinceMs = nowMs;
            held.sinceWallMs = nowWallMs;
        }
        held.target = target;
        held.target.reason = j.why;
        held.portal = j.verdict == OfflineVerdict::PORTAL;
        held.why = j.why;
        held.intervalMs = facts.intervalMs;
        held.wayKey = j.way.key;
        // What was seen during the run counted for this judgement only. Kept, a way that was down
        // for a moment would hold the target at each later JudgeAgain, even with the network back.
        facts.run = {};
        held.facts = std::move(facts);
    }
    UpdateOffline(nowMs, nowWallMs);
    return j;
}

WayOut HoldBook::CurrentWay(const std::string& key, const std::string& address,
                            const NetworkSigns& signs) const {
    std::string numeric = address;
    if (!IsNumericAddress(address) && !IsLoopbackAddress(address)) {
        const auto resolved = m_resolved.find(key);
        if (resolved == m_resolved.end()) {
            return {}; // where a name leads is not known before it is found
        }
        numeric = resolved->second;
    }
    const auto known = m_ways.find(key);
    return JudgeWay(numeric, signs, known == m_ways.end() ? nullptr : &known->second);
}

std::vector<std::string> HoldBook::Release(const DesktopReport& desktop, const NetworkSigns& signs,
                                           TimeMs nowMs, TimeMs nowWallMs) {
    JudgeAgain(desktop, signs, nowMs, {});
    // After JudgeAgain, since the targets it let go may end the offline state.
    UpdateOffline(nowMs, nowWallMs);
    return std::exchange(m_released, {});
}

void HoldBook::JudgeAgain(const DesktopReport& desktop, const NetworkSigns& signs, TimeMs nowMs,
                          const std::string& wayKey) {
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (!wayKey.empty() && it->second.wayKey != wayKey) {
            ++it;
            continue;
        }
        CheckFacts facts = it->second.facts;
        // Moves the window for answers along with the clock. With an interval of 60 s, an answer
        // at 100 s releases a target judged at 150 s (window from 90 s), but not one judged at 170
        // s (from 110 s).
        facts.nowMs = nowMs;
        const auto known = m_ways.find(it->first);
        const Judgement j = JudgeCheck(facts, desktop, m_evidence, signs,
                                       known == m_ways.end() ? nullptr : &known->second);
        if (j.verdict == OfflineVerdict::CHECKED) {
            m_released.push_back(it->first);
            it = m_held.erase(it);
        } else {
            // The words follow what holds it now.
            it->second.why = j.why;
            it->second.target.reason = j.why;
            it->second.portal = j.verdict == OfflineVerdict::PORTAL;
            ++it;
        }
    }
}

void HoldBook::Forget(const std::string& key) {
    m_ways.erase(key);
    m_resolved.erase(key);
    m_scopes.erase(key);
    m_held.erase(key);
    m_longSaid.erase(key);
}

// The steady times stay as they are, so no limit is reached sooner or later. With a step of
// +3600000 ms, "since 14:02" becomes "since 15:02".
void HoldBook::ShiftWall(TimeMs stepMs) {
    for (auto& [key, held] : m_held) {
        held.sinceWallMs += stepMs;
    }
    if (m_offlineSince) {
        m_offlineSince->wallMs += stepMs;
    }
    m_offlineSaidSince.wallMs += stepMs;
    m_longSinceWallMs += stepMs;
}

// The pointer leads into m_held and is valid until that entry is erased, which OnCheck, Release
// and Forget can do.
const HoldBook::Held* HoldBook::HeldOf(const std::string& key) const {
    const auto it = m_held.find(key);
    return it == m_held.end() ? nullptr : &it->second;
}

// One target held for another reason is enough to make the words say offline instead of login
// page.
bool HoldBook::ComputerBehindPortal() const {
    return m_offlineSince && std::all_of(m_held.begin(), m_held.end(),
                                         [](const auto& held) { return held.second.portal; });
}

void HoldBook::UpdateOffline(TimeMs nowMs, TimeMs nowWallMs) {
    bool everyOneBeyond = !m_held.empty();
    for (const auto& [key, scope] : m_scopes) {
        if (!everyOneBeyond) {
            break;
        }
        // Targets not known to be beyond do not count. With A and B beyond and C on the local
        // network, holding A and B is enough, even while C answers.
        everyOneBeyond = scope != TargetScope::BEYOND || m_held.contains(key);
    }
    if (!everyOneBeyond) {
        m_offlineSince.reset();
    } else if (!m_offlineSince) {
        // Set at the onset only, so later checks during the same outage do not restart the 30 s or
        // move the time shown.
        m_offlineSince = Since{nowMs, nowWallMs};
    }
}

std::string HoldBook::OfflineStateText() const {
    return m_offlineSince
               ? OfflineText(m_offlineSince->wallMs / MS_PER_SECOND, ComputerBehindPortal())
               : std::string();
}

std::vector<std::string> HoldBook::LongHeld(TimeMs nowMs) const {
    std::vector<std::string> keys;
    for (const auto& [key, held] : m_held) {
        // An interval of 1 min gives 3 min, raised to 5; one of 10 min gives 30. A login page
        // waits for someone to log in, so its limit does not grow with the interval.
        const TimeMs limit =
            held.portal ? LONG_PAUSE_MIN_MS
                        : std::max(LONG_PAUSE_MIN_MS, LONG_PAUSE_INTERVALS * held.intervalMs);
        if (nowMs - held.sinceMs > limit) {
            keys.push_back(key);
        }
    }
    return keys;
}

std::string HoldBook::PauseWords(TimeMs nowMs, const std::vector<std::string>& keys) const {
    TimeMs since = nowMs;
    const Held* first = nullptr;
    std::vector<NamedFailure> targets;
    for (const std::string& key : keys) {
        // The keys must be held ones, as at() throws for others; LongPauseText filters its keys
        // for this reason.
        const Held& held = m_held.at(key);
        // The longest held target gives both the duration and the reason. The test for null lets a
        // target held at this very moment be chosen too.
        if (!first || held.sinceMs < since) {
            since = held.sinceMs;
            first = &held;
        }
        targets.push_back(held.target);
    }
    std::string text = "Monitoring paused for " + DescribeDuration(nowMs - since) + ": ";
    if (first && ComputerOffline()) {
        text += ComputerBehindPortal() ? "this computer is behind a login page"
                                       : "this computer is offline";
        text += " (" + first->why + ")";
    } else {
        text += keys.size() == 1 ? "1 target is not checked"
                                 : std::to_string(keys.size()) + " targets are not checked";
    }
    return text + "\n" + FailureLines(targets);
}

std::string HoldBook::LongPauseText(TimeMs nowMs) const {
    if (!m_longStanding) {
        return {};
    }
    std::vector<std::string> keys;
    for (const std::string& key : m_longSaid) {
        if (m_held.contains(key)) {
            keys.push_back(key);
        }
    }
    return keys.empty() ? std::string() : PauseWords(nowMs, keys);
}

std::optional<HoldBook::Notice> HoldBook::Look(TimeMs nowMs) {
    const std::vector<std::string> longHeld = LongHeld(nowMs);
    const bool anyNew =
        std::any_of(longHeld.begin(), longHeld.end(),
                    [this](const std::string& key) { return !m_longSaid.contains(key); });
    if (anyNew) {
        if (!m_longStanding) {
            // The start is fixed when the notice first goes up; targets that join later do not
            // change it.
            m_longSinceWallMs = m_held.at(longHeld.front()).sinceWallMs;
            for (const std::string& key : longHeld) {
                m_longSinceWallMs = std::min(m_longSinceWallMs, m_held.at(key).sinceWallMs);
            }
        }
        // Targets already named are listed again with the new ones, so the latest notice is
        // complete by itself.
        m_longSaid.insert(longHeld.begin(), longHeld.end());
        m_longStanding = true;
        return Notice{Notice::Kind::LONG_PAUSE, PauseWords(nowMs, longHeld), true};
    }
    // Ends when none of the named targets is held any more, which is also true of an empty set
    // after Forget took the last one.
    const bool longEnded = m_longStanding && std::none_of(m_longSaid.begin(), m_longSaid.end(),
                                                          [this](const std::string& key) {
                                                              return m_held.contains(key);
                                                          });
    const bool offlineEnded = m_offlineSaid && !m_offlineSince;
    if (longEnded || offlineEnded) {
        // If both end at once, the offline words win and both states are cleared below, so one
        // notice covers them.
        std::string text = offlineEnded ? ResumedText(m_offlineSaidSince.wallMs / MS_PER_SECOND)
                                        : ResumedText(m_longSinceWallMs / MS_PER_SECOND, false);
        if (longEnded) {
            m_longSaid.clear();
            m_longStanding = false;
        }
        m_offlineSaid = m_offlineSaid && !offlineEnded;
        return Notice{Notice::Kind::RESUMED, std::move(text), false};
    }
    if (m_offlineSince && !m_offlineSaid && nowMs - m_offlineSince->steadyMs >= QUIET_PAUSE_MS) {
        m_offlineSaid = true;
        // A copy, because m_offlineSince is already reset when the resumed notice needs the start.
        // An outage that ends before this point is never announced, nor is its end.
        m_offlineSaidSince = *m_offlineSince;
        return Notice{Notice::Kind::OFFLINE, OfflineStateText(), false};
    }
    return std::nullopt;
}
