// The incident journal: what the operator said about a target, kept beside its outages.
#include "history/HistoryStatement.h"
#include "history/HistoryStore.h"

// Writes and reads the notes kept per target in the journal table. Both directions turn address
// and port into a target id first, and without one AddNote gives false and Notes an empty list.
bool HistoryStore::AddNote(const std::string& address, const std::string& port,
                           const JournalNote& note) {
    if (!Ensure()) {
        return false;
    }
    const auto id = TargetId(address, port);
    if (!id || !m_db) {
        return false;
    }
    // OR IGNORE skips a row that would break a uniqueness constraint without raising an error.
    HistoryStatement insert(
        m_db, m_statements,
        "INSERT OR IGNORE INTO journal(target, at_ms, text) VALUES(?1, ?2, ?3)");
    insert.Bind(1, *id).Bind(2, note.atMs).Bind(3, note.text);
    insert.Step();
    return Checked(insert.Code());
}

std::vector<JournalNote> HistoryStore::Notes(const std::string& address, const std::string& port,
                                             TimeMs fromMs, TimeMs toMs) {
    std::vector<JournalNote> notes;
    const auto id = KnownTarget(address, port);
    if (!id) {
        return notes;
    }
    HistoryStatement range(m_db, m_statements,
                           "SELECT at_ms, text FROM journal WHERE target = ?1 AND at_ms >= ?2 AND "
                           "at_ms < ?3 ORDER BY at_ms");
    // toMs itself is left out: a caller that wants a note made at 1000 passes 1001.
    range.Bind(1, *id).Bind(2, fromMs).Bind(3, toMs);
    while (range.Step()) {
        notes.push_back({range.Int(0), range.Text(1)});
    }
    return Checked(range.Code()) ? notes : std::vector<JournalNote>{};
}
