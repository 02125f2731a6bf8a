// Requests from scripts through the control socket: status, run, show, acknowledge, snooze.
#include "engine/Monitor.h"
#include "monitor/ResultRules.h"

#include <set>

namespace {
ControlReply Refused(const std::string& why) {
    return {CONTROL_REFUSED, true, "quorvil: " + why + "\n"};
}

// The targets a request names: every one for "all", else the one of that address and port;
// nothing when there is none such.
std::vector<TargetInfo*> Named(TargetList& targets, const std::string& name) {
    // The pointers lead into the list itself, so they hold only while the request is being
    // answered and the list is not changed.
    std::vector<TargetInfo*> chosen;
    if (name == "all") {
        for (TargetInfo& target : targets) {
            chosen.push_back(&target);
        }
    } else if (const auto parts = SplitTarget(name)) {
        // Every row of that address and port: each is checked on its own.
        for (TargetInfo& target : targets) {
            if (target.m_address == parts->first && target.m_port == parts->second) {
                chosen.push_back(&target);
            }
        }
    }
    // Empty for a name that does not split, for an unknown target, and for "all" on an empty list;
    // callers look at the name to tell the last case apart.
    return chosen;
}
} // namespace

// Decodes the request, hands it to the handler for its kind and encodes whatever comes back, so a
// request that cannot be decoded still gets a reply, marked as a usage error rather than a
// refusal.
std::string Monitor::AnswerControl(const std::string& request) {
    const auto call = DecodeControlCall(request);
    if (!call) {
        return EncodeControlReply({CONTROL_USAGE, true, "quorvil: request not understood\n"});
    }
    switch (call->kind) {
    case ControlKind::STATUS:
        return EncodeControlReply(ControlStatus(*call));
    case ControlKind::RUN:
        return EncodeControlReply(ControlRun(*call));
    case ControlKind::SHOW:
        if (!m_hasWindow) {
            return EncodeControlReply(
                Refused("Quorvil runs without a window for this folder (quorvil --headless); "
                        "quorvil --status tells how its targets do"));
        }
        emit ShowAsked();
        return EncodeControlReply({CONTROL_DONE, false, "Quorvil shows its window\n"});
    // These three change the alert state of named targets and share one handler, called after the
    // switch.
    case ControlKind::ACK:
    case ControlKind::SNOOZE:
    case ControlKind::UNSNOOZE:
        break;
    }
    return EncodeControlReply(ControlHooked(*call));
}

// Keeps the latest check and the start of the current run of like results. Checks starting at 1000
// (answered), 2000 (answered) and 3000 (not answered) leave sinceMs at 1000, 1000 and then 3000.
void Monitor::NoteControlCheck(const std::string& address, const std::string& port,
                               const CheckRecord& record) {
    auto [it, added] = m_controlChecks.try_emplace(TargetKey(address, port));
    // A new entry holds only a default record, so it must take its start time whatever that record
    // says; the comparison has to come before the record is replaced below.
    if (added || it->second.last.Answered() != record.Answered()) {
        it->second.sinceMs = record.startMs;
    }
    it->second.last = record;
}

// Builds one entry per row, refining its state step by step. The order matters: each step tests
// the state the earlier ones left, and a later step may replace it.
ControlReply Monitor::ControlStatus(const ControlCall& call) {
    std::vector<StatusEntry> entries;
    entries.reserve(m_targets.size());
    for (const TargetInfo& target : m_targets) {
        StatusEntry entry;
        entry.target = &target;
        entry.state = StateOfRecord(target);
        const std::string key = TargetKey(target.m_address, target.m_port);
        // OFFLINE is left standing, because the lookup of held targets further down depends on it.
        if (m_policy.IsFlapping(key) && entry.state != TargetState::OFFLINE) {
            entry.state = TargetState::FLAPPING; // its last result is not to be trusted
        }
        // Acknowledgement is asked first, so a target both acknowledged and snoozed shows as
        // ACKNOWLEDGED.
        if (entry.state == TargetState::FAILED || entry.state == TargetState::FLAPPING) {
            // What the operator said of a failure.
            if (m_alerts.AcknowledgementOf(key)) {
                entry.state = TargetState::ACKNOWLEDGED;
            } else if (m_alerts.SnoozedUntil(key, NowMs())) {
                entry.state = TargetState::SNOOZED;
            }
        }
        // Only a state still FAILED takes its reason here; one turned to ACKNOWLEDGED, SNOOZED or
        // FLAPPING above does not.
        if (const auto facts = m_checkFacts.find(key);
            facts != m_checkFacts.end() && entry.state == TargetState::FAILED) {
            entry.failure = facts->second.failure;
        }
        if (entry.state == TargetState::ANSWERED) {
            entry.warning = m_warnings.TextOf(key);
            if (!entry.warning.empty()) {
                entry.state = TargetState::WARNING;
            }
        }
        // Overrides any state found so far, a failure included: with its expectations unread, the
        // target was not checked.
        if (target.Unread()) {
            entry.state = TargetState::WARNING;
            entry.warning = UnreadText(target);
        }
        if (entry.state == TargetState::OFFLINE) {
            if (const HoldBook::Held* held =
                    m_holds.HeldOf(TargetKey(target.m_address, target.m_port))) {
                entry.state = held->portal ? TargetState::LOGIN_PAGE : TargetState::OFFLINE;
                entry.heldWhy = held->why;
            }
        }
        if (const auto mail = m_lastMail.find(key); mail != m_lastMail.end()) {
            entry.lastMail = StatusEntry::Mail{mail->second.atMs, mail->second.outcome.Sent(),
                                               mail->second.outcome.reason};
        }
        // A target with no check noted yet keeps the defaults of last and sinceMs.
        if (const auto it = m_controlChecks.find(TargetKey(target.m_address, target.m_port));
            it != m_controlChecks.end()) {
            entry.last = it->second.last;
            entry.sinceMs = it->second.sinceMs;
        }
        entries.push_back(entry);
    }
    // The exit code and the text come from the same entries, so they cannot disagree. The leading
    // :: is needed: without it the name would find the member StatusText, which takes no
    // arguments.
    return {StatusExit(entries), false,
            call.json ? StatusJson(entries, NowMs()) : ::StatusText(entries, m_view.dateFormat)};
}

// Only makes the targets due and replies at once; the reply does not wait for any result. The
// number it gives counts rows, so two rows of one address and port count as 2.
ControlReply Monitor::ControlRun(const ControlCall& call) {
    const std::vector<TargetInfo*> chosen = Named(m_targets, call.target);
    if (chosen.empty()) {
        return Refused(call.target == "all" ? "there are no targets to check"
                                            : "no target " + call.target + " in this Quorvil");
    }
    // As the Run command does it for the selection: due now, started by the next ticks.
    const Time64 now = Now();
    for (TargetInfo* target : chosen) {
        target->m_nextUpdate = now;
    }
    SelectNextTarget();
    emit TargetsChanged();
    return {CONTROL_DONE, false, "Checking " + std::to_string(chosen.size()) + " target(s) now\n"};
}

ControlReply Monitor::ControlHooked(const ControlCall& call) {
    const std::vector<TargetInfo*> chosen = Named(m_targets, call.target);
    // An empty list passes for "all", since a snooze of everything also covers targets added later
    // and can be ended with no targets present.
    if (chosen.empty() && call.target != "all") {
        return Refused("no target " + call.target + " in this Quorvil");
    }
    // The alert methods take row numbers, so the chosen pointers are matched by identity against
    // the list and come out in list order.
    const auto rows = [this](const std::vector<TargetInfo*>& targets) {
        const std::set<const TargetInfo*> wanted(targets.begin(), targets.end());
        std::vector<int> found;
        for (std::size_t i = 0; i < m_targets.size(); ++i) {
            if (wanted.contains(&m_targets[i])) {
                found.push_back(static_cast<int>(i));
            }
        }
        return found;
    };
    switch (call.kind) {
    case ControlKind::ACK:
        // The command line refuses such a comment first; a request made some other way too.
        if (const std::string fault = CommentFault(call.comment); !fault.empty()) {
            return {CONTROL_USAGE, true, "quorvil: " + fault + "\n"};
        }
        // The count covers new acknowledgements only: of three failing targets with one already
        // acknowledged it is 2, and the request succeeds. It is refused only when nothing was
        // newly acknowledged.
        if (chosen.empty() || AcknowledgeRows(rows(chosen), call.comment) == 0) {
            return Refused(call.target + " is not failing, or is acknowledged already");
        }
        return {CONTROL_DONE, false, "Acknowledged " + call.target + "\n"};
    case ControlKind::SNOOZE: {
        // The request gives seconds, the alert book keeps milliseconds: 1700000000 becomes
        // 1700000000000.
        const TimeMs until = call.until * MS_PER_SECOND;
        if (call.target == "all") {
            SnoozeEverything(until); // targets added later too
        } else {
            SnoozeRows(rows(chosen), until);
        }
        return {CONTROL_DONE, false, "Snoozed " + call.target + " until " + WhenText(until) + "\n"};
    }
    case ControlKind::UNSNOOZE: {
        // Ends the snooze of everything and each target's own as well.
        if (call.target == "all") {
            EndEverySnooze();
            return {CONTROL_DONE, false, "Snooze of all ended\n"};
        }
        // One target's end cannot lift Snooze all, which holds every target: said, and nothing
        // ends (nor is journalled) that would not change what the target does.
        const TimeMs now = NowMs();
        if (const auto all = m_alerts.AllSnoozedUntil(now)) {
            return Refused(call.target + " is held by Snooze all until " + WhenText(*all) +
                           "; quorvil --unsnooze ends every snooze");
        }
        // There is a first element: unknown names were refused above and "all" has returned. The
        // chosen rows share one address and port, hence one key, so the first speaks for them all.
        const TargetInfo& target = *chosen.front();
        if (!m_alerts.SnoozedUntil(TargetKey(target.m_address, target.m_port), now)) {
            // Nothing to end counts as done, not refused, so a script may repeat the request
            // without an error.
            return {CONTROL_DONE, false, call.target + " was not snoozed\n"};
        }
        EndSnoozeRows(rows(chosen));
        return {CONTROL_DONE, false, "Snooze of " + call.target + " ended\n"};
    }
    // AnswerControl answers the other kinds itself and passes only the three above.
    default:
        return Refused("request not understood");
    }
}
