/*
 * Turns check results, quiet changes and the passing of time into notices, keeping one State per
 * target in m_states. The event methods first bring that state up to date and then go through
 * SayTheSet, which compares the loud set with m_shown and decides whether to stay silent, gather,
 * update or close. SetNotice words what it decides to say. Loudness is worked out anew from the
 * quiet callback at each question, so after an acknowledgement or an ended snooze OnQuietChanged
 * has to be called before the notification follows. Gathered alarms and reminders rely on OnTick
 * being called regularly.
 */
#include "alerts/AlertPolicy.h"

#include "targets/TextServices.h"

#include <algorithm>
#include <utility>

namespace {
// Six changes lie between seven results, hence the + 1; the report looks at ten, so ten are kept.
constexpr std::size_t KEPT_RESULTS =
    std::max<std::size_t>(AlertPolicy::FLAP_WINDOW + 1, AlertPolicy::FLAP_REPORT_CHECKS);

int ChangesAmongLast(const std::deque<bool>& results, int changes) {
    // One result more than the changes asked for: with 10 results and 6 changes, first is 3 and
    // the pairs 3-4 to 8-9 are compared. With none or one result the loop does not run and the
    // count is 0.
    const std::size_t first =
        results.size() > std::size_t(changes) ? results.size() - std::size_t(changes) - 1 : 0;
    int seen = 0;
    for (std::size_t i = first + 1; i < results.size(); ++i) {
        seen += results[i] != results[i - 1] ? 1 : 0;
    }
    return seen;
}

bool LastAlike(const std::deque<bool>& results, int count) {
    // Too short a history is not alike, however uniform; this also keeps end() - count within the
    // deque.
    if (results.size() < std::size_t(count)) {
        return false;
    }
    return std::all_of(results.end() - count, results.end(),
                       [&results](bool failed) { return failed == results.back(); });
}
} // namespace

AlertPolicy::AlertPolicy(std::function<bool(const std::string& key)> quiet)
    : m_quiet(std::move(quiet)) {}

// A flapping target stays loud even when its last check answered, so it does not leave the set at
// each answer.
bool AlertPolicy::IsLoud(const State& state, const std::string& key) const {
    return (state.failing || state.flapping) && !m_quiet(key);
}

std::vector<std::string> AlertPolicy::Loud() const {
    std::vector<std::pair<TimeMs, std::string>> loud;
    for (const auto& [key, state] : m_states) {
        if (IsLoud(state, key)) {
            loud.emplace_back(state.loudSinceMs, key);
        }
    }
    // Newest first; among alike, in the order of their keys.
    std::sort(loud.begin(), loud.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<std::string> keys;
    keys.reserve(loud.size());
    for (auto& entry : loud) {
        keys.push_back(std::move(entry.second));
    }
    return keys;
}

bool AlertPolicy::IsFlapping(const std::string& key) const {
    const auto it = m_states.find(key);
    return it != m_states.end() && it->second.flapping;
}

std::string AlertPolicy::FlappingWords(const std::string& key) const {
    const auto it = m_states.find(key);
    if (it == m_states.end()) {
        return {};
    }
    // Results hold true for a failure, so counting false counts the answers. A young target is
    // reported over what it has: four results with two answers give "answered 2 of its last 4
    // checks".
    const auto& results = it->second.results;
    const std::size_t checks = std::min<std::size_t>(results.size(), FLAP_REPORT_CHECKS);
    const auto answered =
        std::count(results.end() - static_cast<long>(checks), results.end(), false);
    return "answered " + std::to_string(answered) + " of its last " + std::to_string(checks) +
           " checks";
}

const std::vector<std::string>& AlertPolicy::Named(Channel channel) const {
    return m_named[channel == Channel::ALERT ? 0 : 1];
}

AlertPolicy::Notice AlertPolicy::SetNotice(const std::vector<std::string>& fresh,
                                           bool reminder) const {
    const std::vector<std::string> loud = Loud();
    std::vector<std::string> order; // the fresh first, each part newest first
    for (const std::string& key : loud) {
        if (std::find(fresh.begin(), fresh.end(), key) != fresh.end()) {
            order.push_back(key);
        }
    }
    for (const std::string& key : loud) {
        if (std::find(order.begin(), order.end(), key) == order.end()) {
            order.push_back(key);
        }
    }
    std::vector<NamedFailure> lines;
    for (const std::string& key : order) {
        const State& state = m_states.at(key);
        NamedFailure line = state.target;
        line.fresh = std::find(fresh.begin(), fresh.end(), key) != fresh.end();
        // A carried failure comes in as fresh so that it is said, but is worded "still failing
        // since" instead of "new".
        if (line.fresh && !state.stillSince.empty()) {
            line.fresh = false;
            line.stillSince = state.stillSince;
        }
        if (state.flapping) {
            line.flapping = true;
            line.reason = FlappingWords(key);
        }
        lines.push_back(std::move(line));
    }
    Notice notice;
    notice.title = LoadResString(109);
    const std::string count = std::to_string(loud.size()) + " Response Failure";
    notice.text = (reminder ? "Still failing: " + count : count) + "\n" + FailureLines(lines);
    notice.critical = true;
    // All loud targets, also those beyond the lines shown: with seven loud, five are named, keys
    // holds seven and namesAll is false.
    notice.keys = order;
    notice.namesAll = order.size() <= MAX_NAMED_FAILURES;
    return notice;
}

AlertPolicy::Outcome AlertPolicy::SayTheSet(TimeMs nowMs, const std::vector<std::string>& fresh,
                                            bool reminder) {
    Outcome outcome;
    const std::vector<std::string> loud = Loud();
    if (loud.empty()) {
        // The close is sent once: m_shown is emptied here, so later calls with nothing loud return
        // no notice.
        if (!m_shown.empty()) {
            m_shown.clear();
            m_named[0].clear();
            Notice close;
            close.close = true;
            outcome.notices.push_back(close);
        }
        return outcome;
    }
    const auto isLoud = [&loud](const std::string& key) {
        return std::find(loud.begin(), loud.end(), key) != loud.end();
    };
    const bool anyFresh = std::any_of(fresh.begin(), fresh.end(), isLoud);
    // Holds back only a call that brings a fresh loud target. With a while of 10 s, an alarm at 0
    // s and a failure at 4 s, the target waits in m_gathered and the first tick from 10 s on says
    // it. A reminder passes, and takes the gathered ones along.
    if (anyFresh && !reminder && m_lastAlarmMs && nowMs - *m_lastAlarmMs < m_gatherMs) {
        // Too soon after the last alarm: gathered, and said once the while is over.
        for (const std::string& key : fresh) {
            if (isLoud(key) &&
                std::find(m_gathered.begin(), m_gathered.end(), key) == m_gathered.end()) {
                m_gathered.push_back(key);
            }
        }
        return outcome;
    }
    std::vector<std::string> said = fresh;
    for (const std::string& key : m_gathered) {
        // A gathered target that has answered or been quieted meanwhile is left out, so it is not
        // announced late.
        if (isLoud(key) && std::find(said.begin(), said.end(), key) == said.end()) {
            said.push_back(key);
        }
    }
    const bool anySaid = std::any_of(said.begin(), said.end(), isLoud);
    // The comparison includes the order. A set that shrank differs from m_shown and goes on to an
    // updated notice even though nothing new is said.
    if (!anySaid && !reminder && loud == m_shown) {
        return outcome;
    }
    m_gathered.clear();
    Notice notice = SetNotice(said, reminder);
    // Must come after SetNotice, which still reads stillSince for its wording.
    for (const std::string& key : said) {
        if (const auto it = m_states.find(key); it != m_states.end()) {
            it->second.stillSince.clear(); // said: from now on it is this run's
        }
    }
    m_shown = loud;
    m_named[0] = notice.keys;
    // A mere update of a smaller set leaves the time alone, so it neither delays the next reminder
    // nor opens a new gathering while.
    if (anySaid || reminder) {
        m_lastAlarmMs = nowMs;
    }
    outcome.notices.push_back(std::move(notice));
    return outcome;
}

// Seeds the state as failing but returns no notice and leaves m_shown alone; the non-empty
// stillSince is what makes OnResult speak at the first check, where wasFailing would otherwise
// keep it silent.
void AlertPolicy::Carry(const std::string& key, const NamedFailure& target, TimeMs nowMs,
                        std::string sinceText) {
    State& state = m_states[key];
    state.target = target;
    state.results = {true};
    state.failing = true;
    state.loudSinceMs = nowMs;
    state.stillSince = std::move(sinceText);
}

AlertPolicy::Outcome AlertPolicy::OnResult(const std::string& key, const NamedFailure& target,
                                           bool failed, TimeMs nowMs,
                                           std::optional<TimeMs> recoveredAfterMs) {
    State& state = m_states[key];
    state.target = target;
    state.results.push_back(failed);
    while (state.results.size() > KEPT_RESULTS) {
        state.results.pop_front();
    }
    const bool wasFailing = state.failing;
    // Taken before failing is overwritten, since IsLoud reads it.
    const bool wasLoud = IsLoud(state, key);
    state.failing = failed;

    bool started = false;
    bool ended = false;
    // Failed, answered, failed, answered makes three changes, so flapping can start at the fourth
    // result. Five alike cover four of the six pairs looked at and leave at most two changes, so a
    // target that has just settled cannot start again at once.
    if (!state.flapping && ChangesAmongLast(state.results, FLAP_WINDOW) >= FLAP_START_CHANGES) {
        state.flapping = started = true;
        ++m_flappingCount;
    } else if (state.flapping && LastAlike(state.results, FLAP_END_SAME)) {
        state.flapping = false;
        --m_flappingCount;
        ended = true;
    }

    Outcome outcome;
    if (started) {
        // Set even if the target was already loud, which moves it to the top of the list.
        state.loudSinceMs = nowMs;
        outcome = SayTheSet(nowMs, {key}, false);
        outcome.quietMail = true;
        // The mail does not depend on the notice: it is due even when SayTheSet only gathered the
        // target.
        if (!m_quiet(key)) {
            outcome.flappingMail = FlappingWords(key);
        }
        return outcome;
    }
    if (state.flapping) {
        outcome.quietMail = true; // said once; nothing more until it settles
        return outcome;
    }
    // A target that settles into failing was failing and loud before; ended lets it through, to be
    // said once more as a plain failure.
    if (failed && (!wasFailing || ended) && IsLoud(state, key)) {
        if (!wasLoud || ended) {
            state.loudSinceMs = nowMs;
        }
        return SayTheSet(nowMs, {key}, false);
    }
    // When SayTheSet only gathers the target, stillSince stays, and the next failed check comes
    // here again; m_gathered takes no duplicates.
    if (failed && !state.stillSince.empty()) {
        if (IsLoud(state, key)) {
            return SayTheSet(nowMs, {key}, false); // its first check here: said again
        }
        // Once cleared, a later end of the snooze shows it as "new".
        state.stillSince.clear(); // quieted by the operator: it stays so
    }
    state.stillSince.clear();
    if (!failed && (wasFailing || ended)) {
        // A quiet target gets no word of its own, but the set below is looked at either way.
        if (!m_quiet(key)) {
            Notice word;
            word.channel = Channel::RECOVERY;
            word.title = LoadResString(102);
            word.text = ended ? TargetName(target.address, target.port, target.note) +
                                    " answers again and is no longer flapping"
                              : RecoveryText(target.address, target.port, target.note,
                                             recoveredAfterMs.value_or(0));
            word.keys = {key};
            m_named[1] = word.keys;
            outcome.notices.push_back(std::move(word));
        }
        Outcome set = SayTheSet(nowMs, {}, false);
        // The word about the recovery goes first, then the updated or closed alert notification.
        outcome.notices.insert(outcome.notices.end(), set.notices.begin(), set.notices.end());
    }
    return outcome;
}

// Fresh here is what is loud but not on screen, such as a target whose snooze ended. It keeps its
// old loudSinceMs, so it is listed by when it failed.
AlertPolicy::Outcome AlertPolicy::OnQuietChanged(TimeMs nowMs) {
    std::vector<std::string> fresh;
    for (const std::string& key : Loud()) {
        if (std::find(m_shown.begin(), m_shown.end(), key) == m_shown.end()) {
            fresh.push_back(key);
        }
    }
    return SayTheSet(nowMs, fresh, false);
}

AlertPolicy::Outcome AlertPolicy::OnTick(TimeMs nowMs) {
    // Gathered targets go before a reminder; saying them sets m_lastAlarmMs, and the reminder
    // interval then runs from there.
    if (!m_gathered.empty() && (!m_lastAlarmMs || nowMs - *m_lastAlarmMs >= m_gatherMs)) {
        return SayTheSet(nowMs, {}, false);
    }
    if (m_remindMs <= 0 || m_shown.empty() || !m_lastAlarmMs ||
        nowMs - *m_lastAlarmMs < m_remindMs) {
        return {};
    }
    return SayTheSet(nowMs, {}, true);
}

AlertPolicy::Outcome AlertPolicy::Forget(const std::string& key, TimeMs nowMs) {
    const auto it = m_states.find(key);
    if (it == m_states.end()) {
        return {};
    }
    // Read before the erase, which makes the iterator invalid; without it AnyFlapping would stay
    // true for a target that is gone.
    m_flappingCount -= it->second.flapping ? 1 : 0;
    m_states.erase(it);
    // m_shown may still name the erased target, so the set is said again or closed.
    return SayTheSet(nowMs, {}, false);
}
