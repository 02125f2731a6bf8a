#pragma once

// The history file's statements: each prepared once per connection and kept. Only the files
// of HistoryStore include this.

#include <sqlite3.h>

#include <cstdint>
#include <string>

// A statement of the connection, prepared once and kept: using it binds and steps, and the
// end of the use resets it for the next.
class HistoryStatement {
public:
    template <typename Cache>
    HistoryStatement(sqlite3* db, Cache& cache, const std::string& sql)
        : m_connection(&cache.connection), m_opened(cache.connection) {
        auto [it, added] = cache.bySql.try_emplace(sql, nullptr);
        if (added) {
            m_code = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &it->second,
                                        nullptr);
            if (m_code != SQLITE_OK) {
                sqlite3_finalize(it->second);
                cache.bySql.erase(it);
                return;
            }
        }
        m_stmt = it->second;
    }
    // A failure may have closed the connection (and finalised this) while it was in use.
    ~HistoryStatement() {
        if (*m_connection == m_opened) {
            Reset();
        }
    }
    HistoryStatement(const HistoryStatement&) = delete;
    HistoryStatement& operator=(const HistoryStatement&) = delete;

    bool Ok() const { return m_code == SQLITE_OK || m_code == SQLITE_ROW || m_code == SQLITE_DONE; }
    int Code() const { return m_code; }
    HistoryStatement& Bind(int i, std::int64_t value) {
        sqlite3_bind_int64(m_stmt, i, value);
        return *this;
    }
    HistoryStatement& Bind(int i, const std::string& text) {
        sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while there is a row.
    bool Step() {
        if (!m_stmt) {
            return false;
        }
        m_code = sqlite3_step(m_stmt);
        return m_code == SQLITE_ROW;
    }
    void Reset() {
        if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool Null(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(m_stmt, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                    : std::string();
    }

private:
    const std::uint64_t* m_connection;
    std::uint64_t m_opened;
    sqlite3_stmt* m_stmt = nullptr;
    int m_code = SQLITE_OK;
};
