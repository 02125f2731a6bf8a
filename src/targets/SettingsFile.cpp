/*
 * Turns the settings into the text of one file and back: window size, column widths and date
 * format on three lines, then one quoted line for each target. Loading reads the whole file, and
 * ParseSettings walks it with a single SettingsReader whose position carries over from the leading
 * words to the target lines; SplitQuotedLine cuts both into fields. Saving builds the complete
 * text in memory before the file is written. Values are neither escaped on writing nor unescaped
 * on reading, so a backslash stays part of its value.
 */
#include "targets/SettingsFile.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// White space as the C library's isspace knows it in the "C" locale.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// 24 characters hold any 64-bit integer with its sign, so the error code is not checked. to_chars
// writes no NUL; the end comes from result.ptr.
template <typename Int> void AppendInt(std::string& out, Int value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// Writes text as it stands. A quote without a backslash before it, a final backslash or a line
// break would make SplitQuotedLine cut the field elsewhere, so callers must pass text free of
// them.
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    out += text;
    out += '"';
}

template <typename Int> void AppendQuotedInt(std::string& out, Int value) {
    out += '"';
    AppendInt(out, value);
    out += '"';
}

// Sequential reading with the rules of a text stream's word and number extraction; a CR LF
// pair counts as one line end, as a text-mode stream delivers it.
class SettingsReader {
public:
    // Keeps only a view: content must outlive the reader and the words and lines it hands out.
    explicit SettingsReader(std::string_view content) : m_text(content) {}

    // Like extracting a string: skip white space, then take up to the next white space.
    bool ReadWord(std::string_view& word) {
        SkipSpace();
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && !IsSpace(m_text[m_pos])) {
            ++m_pos;
        }
        word = m_text.substr(start, m_pos - start);
        return !word.empty();
    }

    // Like extracting an int: fails without digits or beyond the int range.
    bool ReadInt(int& value) {
        SkipSpace();
        bool negative = false;
        if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) {
            negative = m_text[m_pos] == '-';
            ++m_pos;
        }
        const std::size_t digitsStart = m_pos;
        long long magnitude = 0;
        bool overflow = false;
        while (m_pos < m_text.size() && IsDigit(m_text[m_pos])) {
            magnitude = magnitude * 10 + (m_text[m_pos] - '0');
            // Capping at 2147483648 keeps the next multiplication far inside long long, while the
            // loop still consumes the remaining digits.
            if (magnitude > static_cast<long long>(INT_MAX) + 1) {
                overflow = true;
                magnitude = static_cast<long long>(INT_MAX) + 1;
            }
            ++m_pos;
        }
        if (m_pos == digitsStart) {
            return false;
        }
        const long long signedValue = negative ? -magnitude : magnitude;
        // The cap is one above INT_MAX so that "-2147483648" is accepted; the same digits without
        // the minus fail here.
        if (overflow || signedValue > INT_MAX || signedValue < INT_MIN) {
            return false;
        }
        value = static_cast<int>(signedValue);
        return true;
    }

    // ReadInt stops right behind the last digit, so the line end after the date format must be
    // stepped over before ReadLine can start at the first target.
    void SkipOneCharacter() {
        if (m_text.substr(m_pos).starts_with("\r\n")) {
            m_pos += 2;
        } else if (m_pos < m_text.size()) {
            ++m_pos;
        }
    }

    // A line of any length, without its line end; false at the end of the text.
    bool ReadLine(std::string_view& line) {
        if (m_pos >= m_text.size()) {
            return false;
        }
        const std::size_t end = m_text.find('\n', m_pos);
        if (end == std::string_view::npos) {
            line = m_text.substr(m_pos);
            m_pos = m_text.size();
            return true;
        }
        line = m_text.substr(m_pos, end - m_pos);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        m_pos = end + 1;
        return true;
    }

private:
    void SkipSpace() {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) {
            ++m_pos;
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};
} // namespace

// The fields are views into line and are valid only as long as its text. Fields completed before a
// malformed part are kept: "a","b"x,"c" gives a and b.
void SplitQuotedLine(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    // The second search runs on the already shortened line, so the cut falls at whichever of the
    // two comes first.
    for (char stop : {'\0', '\n'}) {
        if (const void* at = std::memchr(line.data(), stop, line.size())) {
            line = line.substr(
                0, static_cast<std::size_t>(static_cast<const char*>(at) - line.data()));
        }
    }
    const std::size_t n = line.size();
    std::size_t i = 0;
    for (;;) {
        while (i < n && IsBlank(line[i])) {
            ++i;
        }
        if (i >= n || line[i] != '"') {
            return;
        }
        const std::size_t start = ++i;
        for (;;) {
            if (i >= n) {
                return; // an unfinished field is dropped
            }
            // Both characters are stepped over and stay in the field. Backslashes do not cancel
            // each other: after two of them a quote still does not close the field.
            if (line[i] == '\\' && i + 1 < n && line[i + 1] == '"') {
                i += 2;
            } else if (line[i] == '"') {
                break;
            } else {
                ++i;
            }
        }
        fields.push_back(line.substr(start, i - start));
        ++i;
        while (i < n && IsBlank(line[i])) {
            ++i;
        }
        if (i >= n || line[i] != ',') {
            return;
        }
        ++i;
    }
}

std::vector<std::string> SplitQuotedLine(std::string_view line) {
    std::vector<std::string_view> views;
    SplitQuotedLine(line, views);
    return {views.begin(), views.end()};
}

// Reading stops at the first character that is not a digit: "12ab" gives 12, and text without
// leading digits gives 0.
int ParseAtoi(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long magnitude = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        // Once the value is past the limit further digits are consumed but not added, so magnitude
        // cannot overflow however long the text is.
        if (magnitude <= static_cast<long long>(INT_MAX) + 1) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
    }
    if (negative) {
        return magnitude > static_cast<long long>(INT_MAX) ? INT_MIN : static_cast<int>(-magnitude);
    }
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

bool FillTargetFromLine(std::string_view line, TargetInfo& target, Time64 now) {
    // Kept between calls to reuse its capacity, one per thread. SplitQuotedLine clears it first,
    // so views from an earlier line are never used.
    thread_local std::vector<std::string_view> fields;
    SplitQuotedLine(line, fields);
    if (fields.size() < 4) {
        return false;
    }
    // Status and last update time are not in the file and keep what target already holds;
    // ParseSettings passes a fresh record.
    target.m_address.assign(fields[0]);
    target.m_port.assign(fields[1]);
    target.m_interval = static_cast<std::uint32_t>(ParseAtoi(fields[2]));
    target.m_note.assign(fields[3]);
    const int counter = fields.size() == 4 ? -1 : ParseAtoi(fields[4]);
    target.m_mailCounter = counter;
    // The remaining count starts at the full counter, and the target is due at once.
    target.m_mailRemaining = counter;
    target.m_nextUpdate = now;
    return true;
}

// The field order must match the indexes in FillTargetFromLine.
void AppendTargetLine(std::string& out, const TargetInfo& target) {
    AppendQuoted(out, target.m_address);
    out += ',';
    AppendQuoted(out, target.m_port);
    out += ',';
    AppendQuotedInt(out, target.m_interval);
    out += ',';
    AppendQuoted(out, target.m_note);
    out += ',';
    AppendQuotedInt(out, target.m_mailCounter);
    out += "\r\n";
}

std::string FormatSettings(const SettingsData& data) {
    return FormatSettings(data, data.targets);
}

// Writes the targets passed in and ignores data.targets.
std::string FormatSettings(const SettingsData& data, const TargetList& targets) {
    std::string out;
    out.reserve(128 + targets.size() * 64);
    AppendQuotedInt(out, data.windowWidth);
    out += ',';
    AppendQuotedInt(out, data.windowHeight);
    out += "\r\n";
    for (std::size_t i = 0; i < data.columnWidths.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        AppendQuotedInt(out, data.columnWidths[i]);
    }
    out += "\r\n";
    // Unquoted, because ParseSettings reads it back with ReadInt, which fails on a quote.
    AppendInt(out, data.dateFormat);
    out += "\r\n";
    for (const auto& target : targets) {
        AppendTargetLine(out, target);
    }
    return out;
}

bool ParseSettings(std::string_view content, SettingsData& data, Time64 now) {
    // Editors may put a byte-order mark before the first line.
    if (content.starts_with(UTF8_BOM)) {
        content.remove_prefix(UTF8_BOM.size());
    }
    SettingsReader reader(content);
    std::vector<std::string_view> fields;
    std::string_view word;

    if (!reader.ReadWord(word)) {
        return false;
    }
    // A word ends at white space, so the two values must stand without a space between them:
    // "800", "600" yields one field and is refused.
    SplitQuotedLine(word, fields);
    if (fields.size() != 2) {
        return false; // not a settings file of ours: leave everything as it is
    }
    data.windowWidth = ParseAtoi(fields[0]);
    data.windowHeight = ParseAtoi(fields[1]);

    // From here on a failed read leaves the format at 1 and reads no target.
    int format = 1;
    const bool haveWidths = reader.ReadWord(word);
    if (haveWidths) {
        SplitQuotedLine(word, fields);
        // Surplus widths are ignored, and columns without one keep the caller's value. The vector
        // is never grown, so the caller must size it beforehand.
        const std::size_t count =
            std::min({fields.size(), SETTINGS_COLUMN_COUNT, data.columnWidths.size()});
        for (std::size_t i = 0; i < count; ++i) {
            data.columnWidths[i] = ParseAtoi(fields[i]);
        }
    }
    if (!haveWidths || !reader.ReadInt(format)) {
        data.dateFormat = 1;
        return true;
    }
    data.dateFormat = (format == 0 || format == 2) ? format : 1;
    reader.SkipOneCharacter();

    std::string_view line;
    while (reader.ReadLine(line)) {
        // Targets are appended to those already in data.
        TargetInfo& target = data.targets.emplace_back();
        if (!FillTargetFromLine(line, target, now)) {
            data.targets.pop_back(); // shorter lines are not targets
        }
    }
    return true;
}

SettingsLoad LoadSettingsFile(const std::string& path, SettingsData& data, Time64 now) {
    std::string content;
    // errno is examined straight after the failed read, before another call can change it.
    if (!ReadWholeFile(path, content)) {
        return errno == ENOENT ? SettingsLoad::MISSING : SettingsLoad::UNREADABLE;
    }
    if (ParseSettings(content, data, now)) {
        return SettingsLoad::LOADED;
    }
    // Only blanks: nothing that saving over it could lose.
    const bool blank = content.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
    return blank ? SettingsLoad::MISSING : SettingsLoad::UNREADABLE;
}

// Only the window state, column widths and date format come from data; the targets are those of
// the separate list.
bool SaveSettingsFile(const std::string& path, const SettingsData& data,
                      const TargetList& targets) {
    return WriteFileAtomically(path, FormatSettings(data, targets));
}

std::string SetSettingsAside(const std::string& path, Time64 now) {
    return SetFileAside(path, ".txt", now);
}
