/*
 * Keeps the alert state of targets in memory: current outages, acknowledgements, snoozes of one
 * target or of everything, and the time of the last good answer. Check results enter through
 * OnResult, which opens, extends or closes an outage and tells the caller in a Verdict what
 * changed. The snooze and acknowledgement calls decide what IsQuiet says about a key. Changes stay
 * in memory until one of the two save calls turns the book into JSON and replaces the file. Times
 * are in milliseconds, and the caller passes in the current time.
 */
#include "alerts/AlertBook.h"

#include "platform/AtomicFile.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <utility>

namespace {
// The file names targets by address and port; the book by the key of both.
std::pair<std::string, std::string> SplitKey(const std::string& key) {
    // The key is address, NUL, port: "host\0" followed by "80" gives "host" and "80". Without a
    // NUL the whole key is the address and the port is empty; the npos test matters because npos +
    // 1 wraps to 0 and would return the whole key as the port.
    const auto nul = key.find('\0');
    return {key.substr(0, nul), nul == std::string::npos ? std::string() : key.substr(nul + 1)};
}

QJsonObject Named(const std::string& key) {
    const auto [address, port] = SplitKey(key);
    QJsonObject object;
    object.insert(QStringLiteral("address"), QString::fromStdString(address));
    object.insert(QStringLiteral("port"), QString::fromStdString(port));
    return object;
}

} // namespace

// An empty folder leaves the path empty, which makes both save calls succeed without writing.
AlertBook::AlertBook(std::string folder)
    : m_path(folder.empty() ? std::string() : folder + "/" + FILE_NAME) {}

bool AlertBook::Save() const {
    return Write(true);
}

bool AlertBook::SaveIfMeaningChanged() const {
    return Write(false);
}

// Builds the JSON in two stages. The text without failure counts is the meaning, compared first
// unless always is set; the full text with counts is what reaches the file. So a count going from
// 3 to 4 is written by Save but not by SaveIfMeaningChanged.
bool AlertBook::Write(bool always) const {
    if (m_path.empty()) {
        return true;
    }
    QJsonObject root;
    root.insert(QStringLiteral("recoveryMail"), m_recoveryMail);
    if (m_gatherMail) {
        root.insert(QStringLiteral("gatherMail"), true);
    }
    if (m_remindMs != DEFAULT_REMIND_MS) {
        // JSON numbers are doubles, which hold whole milliseconds exactly up to 2^53.
        root.insert(QStringLiteral("remindEveryMs"), static_cast<double>(m_remindMs));
    }
    QJsonArray acknowledged;
    for (const auto& [key, ack] : m_acknowledged) {
        QJsonObject o = Named(key);
        o.insert(QStringLiteral("atMs"), static_cast<double>(ack.atMs));
        o.insert(QStringLiteral("comment"), QString::fromStdString(ack.comment));
        acknowledged.append(o);
    }
    root.insert(QStringLiteral("acknowledged"), acknowledged);
    QJsonArray snoozed;
    for (const auto& [key, until] : m_snoozed) {
        QJsonObject o = Named(key);
        o.insert(QStringLiteral("untilMs"), static_cast<double>(until));
        if (const auto length = m_snoozeLengths.find(key); length != m_snoozeLengths.end()) {
            o.insert(QStringLiteral("lengthMs"), static_cast<double>(length->second));
        }
        snoozed.append(o);
    }
    root.insert(QStringLiteral("snoozed"), snoozed);
    if (m_allSnoozed) {
        root.insert(QStringLiteral("allSnoozedUntilMs"), static_cast<double>(*m_allSnoozed));
        if (m_allSnoozeLength > 0) {
            root.insert(QStringLiteral("allSnoozeLengthMs"),
                        static_cast<double>(m_allSnoozeLength));
        }
    }
    QJsonArray failingList;
    for (const auto& [key, failing] : m_failing) {
        QJsonObject o = Named(key);
        o.insert(QStringLiteral("sinceMs"), static_cast<double>(failing.sinceMs));
        o.insert(QStringLiteral("reason"), QString::fromStdString(failing.reason));
        o.insert(QStringLiteral("mailed"), failing.mailed);
        failingList.append(o);
    }
    root.insert(QStringLiteral("failing"), failingList);
    // The counts of failures change at every failed check; alone they are not worth a write.
    std::string meaning = QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
    if (!always && meaning == m_savedMeaning) {
        return true;
    }
    // Walks m_failing again in step with the array built from it above, so nothing may change the
    // map between the two loops.
    qsizetype at = 0; // the list is in the map's order
    for (const auto& [key, failing] : m_failing) {
        QJsonObject o = failingList[at].toObject();
        o.insert(QStringLiteral("failures"), failing.failures);
        // toObject gave a copy, so the changed object has to be put back.
        failingList[at++] = o;
    }
    // root holds its own copy of the list from before the counts; inserting under the same name
    // replaces it.
    root.insert(QStringLiteral("failing"), failingList);
    // Most checks change nothing here: the file is written only when its text changes.
    std::string bytes = QJsonDocument(root).toJson().toStdString();
    if (bytes == m_saved) {
        return true;
    }
    // On failure the remembered texts stay as they were, so the next save does not take the new
    // state for written and tries again.
    if (!WriteFileAtomically(m_path, bytes)) {
        return false;
    }
    m_saved = std::move(bytes);
    m_savedMeaning = std::move(meaning);
    return true;
}

// The pointer leads into the book: do not hold it past a call that may end the acknowledgement.
const AlertBook::Acknowledgement* AlertBook::AcknowledgementOf(const std::string& key) const {
    const auto it = m_acknowledged.find(key);
    return it == m_acknowledged.end() ? nullptr : &it->second;
}

// A snooze is over at the very millisecond it ends, in agreement with DropEndedSnoozes.
std::optional<TimeMs> AlertBook::AllSnoozedUntil(TimeMs nowMs) const {
    return m_allSnoozed && *m_allSnoozed > nowMs ? m_allSnoozed : std::nullopt;
}

std::optional<TimeMs> AlertBook::SnoozedUntil(const std::string& key, TimeMs nowMs) const {
    std::optional<TimeMs> until = AllSnoozedUntil(nowMs);
    const auto it = m_snoozed.find(key);
    if (it != m_snoozed.end() && it->second > nowMs) {
        // The later end wins: with everything snoozed until 5000 and this key until 8000, the
        // answer is 8000. If the general snooze is already over, value_or falls back to the key's
        // own end.
        until = std::max(until.value_or(it->second), it->second);
    }
    return until;
}

// An acknowledgement has no end time here; it keeps the key quiet until it is removed, as OnResult
// does on a good answer.
bool AlertBook::IsQuiet(const std::string& key, TimeMs nowMs) const {
    return AcknowledgementOf(key) || SnoozedUntil(key, nowMs);
}

std::optional<TimeMs> AlertBook::FailingSince(const std::string& key) const {
    const auto it = m_failing.find(key);
    return it == m_failing.end() ? std::nullopt : std::optional<TimeMs>(it->second.sinceMs);
}

int AlertBook::FailuresInRow(const std::string& key) const {
    const auto it = m_failing.find(key);
    return it == m_failing.end() ? 0 : it->second.failures;
}

std::optional<TimeMs> AlertBook::LastAnswer(const std::string& key) const {
    const auto it = m_lastAnswer.find(key);
    return it == m_lastAnswer.end() ? std::nullopt : std::optional<TimeMs>(it->second);
}

std::string AlertBook::FailureReason(const std::string& key) const {
    const auto it = m_failing.find(key);
    return it == m_failing.end() ? std::string() : it->second.reason;
}

// Only a current outage can be acknowledged. Doing it again replaces the time and comment.
bool AlertBook::Acknowledge(const std::string& key, TimeMs nowMs, std::string comment) {
    if (!FailingSince(key)) {
        return false;
    }
    m_acknowledged[key] = {nowMs, std::move(comment)};
    return true;
}

void AlertBook::Snooze(const std::string& key, TimeMs untilMs, TimeMs lengthMs) {
    m_snoozed[key] = untilMs;
    if (lengthMs > 0) {
        m_snoozeLengths[key] = lengthMs;
    } else {
        // Forget the length of an earlier snooze, or RebaseSnoozes would cut the new one to it.
        m_snoozeLengths.erase(key);
    }
}

void AlertBook::SnoozeAll(TimeMs untilMs, TimeMs lengthMs) {
    m_allSnoozed = untilMs;
    // Zero stands for an unknown length, which Write leaves out and RebaseSnoozes skips.
    m_allSnoozeLength = std::max<TimeMs>(lengthMs, 0);
}

bool AlertBook::EndSnooze(const std::string& key) {
    m_snoozeLengths.erase(key);
    return m_snoozed.erase(key) > 0;
}

void AlertBook::EndAllSnoozes() {
    m_snoozed.clear();
    m_snoozeLengths.clear();
    m_allSnoozed.reset();
    m_allSnoozeLength = 0;
}

// Moves stored clock times by the step, which may be negative, so that remaining snooze time and
// outage age stay the same against the moved clock. Snooze lengths are durations and need no
// shift.
void AlertBook::ShiftWall(TimeMs stepMs) {
    for (auto& [key, until] : m_snoozed) {
        until += stepMs;
    }
    if (m_allSnoozed) {
        *m_allSnoozed += stepMs;
    }
    for (auto& [key, ack] : m_acknowledged) {
        ack.atMs += stepMs;
    }
    for (auto& [key, failing] : m_failing) {
        failing.sinceMs += stepMs;
    }
}

// Shortens any snooze with more time left than its full length, which can happen if the clock went
// back. With a length of 3,600,000 and 5,000,000 left, the end becomes nowMs + 3,600,000. Snoozes
// without a known length are left alone, and no end is ever moved later. Returns true if the book
// changed; saving is up to the caller.
bool AlertBook::RebaseSnoozes(TimeMs nowMs) {
    bool moved = false;
    for (auto& [key, until] : m_snoozed) {
        const auto length = m_snoozeLengths.find(key);
        if (length != m_snoozeLengths.end() && until - nowMs > length->second) {
            until = nowMs + length->second;
            moved = true;
        }
    }
    if (m_allSnoozed && m_allSnoozeLength > 0 && *m_allSnoozed - nowMs > m_allSnoozeLength) {
        m_allSnoozed = nowMs + m_allSnoozeLength;
        moved = true;
    }
    return moved;
}

AlertBook::EndedSnoozes AlertBook::DropEndedSnoozes(TimeMs nowMs) {
    EndedSnoozes ended;
    for (auto it = m_snoozed.begin(); it != m_snoozed.end();) {
        if (it->second <= nowMs) {
            // The length and the copied key must come first, as erasing the entry destroys
            // it->first.
            m_snoozeLengths.erase(it->first);
            ended.keys.push_back(it->first);
            it = m_snoozed.erase(it);
        } else {
            ++it;
        }
    }
    if (m_allSnoozed && *m_allSnoozed <= nowMs) {
        m_allSnoozed.reset();
        m_allSnoozeLength = 0;
        ended.everything = true;
    }
    return ended;
}

AlertBook::Verdict AlertBook::OnResult(const std::string& key, bool failed, TimeMs checkStartMs,
                                       TimeMs nowMs, const std::string& reason,
                                       bool keepAcknowledgement) {
    Verdict verdict;
    if (failed) {
        // try_emplace leaves an existing outage untouched, so sinceMs stays the start of the first
        // failed check. Failures of checks begun at 1000 and 61000 give sinceMs 1000 and a count
        // of 2, with began true only for the first.
        const auto [it, began] = m_failing.try_emplace(key, Failing{checkStartMs, {}, false, 0});
        it->second.reason = reason;
        ++it->second.failures;
        verdict.began = began;
        verdict.quiet = IsQuiet(key, nowMs);
        return verdict;
    }
    if (const auto it = m_failing.find(key); it != m_failing.end()) {
        verdict.recovered = true;
        // Copy what the caller needs about the outage before the entry is erased.
        verdict.outageStartMs = it->second.sinceMs;
        verdict.mailed = it->second.mailed;
        m_failing.erase(it);
    }
    // With keepAcknowledgement set, the && stops before the erase, so the acknowledgement survives
    // the recovery.
    verdict.acknowledgeEnded = !keepAcknowledgement && m_acknowledged.erase(key) > 0;
    m_lastAnswer[key] = nowMs;
    return verdict;
}

// The flag lives and dies with the outage, and OnResult hands it back on recovery. A key that is
// not failing is ignored.
void AlertBook::MarkMailed(const std::string& key) {
    if (const auto it = m_failing.find(key); it != m_failing.end()) {
        it->second.mailed = true;
    }
}

// A set, so a key that is both failing and snoozed appears once. A snooze of everything has no key
// and adds nothing.
std::set<std::string> AlertBook::Keys() const {
    std::set<std::string> keys;
    for (const auto& entry : m_acknowledged) {
        keys.insert(entry.first);
    }
    for (const auto& entry : m_snoozed) {
        keys.insert(entry.first);
    }
    for (const auto& entry : m_failing) {
        keys.insert(entry.first);
    }
    return keys;
}

// Drops outages, acknowledgements and snoozes, with their lengths, for keys outside the set; an
// empty set drops them all. The snooze of everything stays.
void AlertBook::KeepOnly(const std::set<std::string>& keys) {
    const auto gone = [&keys](const auto& entry) { return !keys.contains(entry.first); };
    std::erase_if(m_acknowledged, gone);
    std::erase_if(m_snoozed, gone);
    std::erase_if(m_snoozeLengths, gone);
    std::erase_if(m_failing, gone);
}
