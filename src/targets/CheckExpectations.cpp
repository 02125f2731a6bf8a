/*
 * Turns a hand-editable JSON file into the conditions each target's answer must meet, and writes
 * them back. Free functions parse and print single values: status lists, certificate pins, methods
 * and keys. Refresh compares the file's stamp with the remembered one, sends the bytes through
 * Parse and lets Take merge the result into the state that Of and HeldReason look up, so it has to
 * run before a change on disk shows there. Targets whose entry cannot be understood are held with
 * a reason instead of falling back to a plain check. Set changes the map, writes the file and
 * reads it back.
 */
#include "targets/CheckExpectations.h"

#include "platform/AtomicFile.h"
#include "platform/PathText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cctype>
#include <charconv>

namespace {
// The result is a view into the caller's text, so it must not outlive it. The casts matter:
// std::isspace is undefined for a negative char, which a byte of UTF-8 text may be.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// std::from_chars stops at the first character that is no digit, hence the test that it reached
// the end: "20x" fails instead of reading as 20. A number too large for int comes back as an
// error, and 99 or 600 fall outside the range.
std::optional<int> Code(std::string_view text) {
    text = Trim(text);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 100 ||
        value > 599) {
        return std::nullopt;
    }
    return value;
}

// Appends, so several problems of one reading end up in one line, such as "a:80: not an object;
// b:80: not an object". An empty key means the problem concerns the whole file.
void Note(std::string& problem, const std::string& key, const std::string& what) {
    if (!problem.empty()) {
        problem += "; ";
    }
    problem += key.empty() ? what : key + ": " + what;
}
} // namespace

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// Empty text gives an empty list, which StatusExpected takes as any status; nullopt means the text
// is malformed. Callers must keep the two apart. "200-299, 304" gives {200,299} and {304,304}.
std::optional<std::vector<StatusRange>> ParseStatuses(std::string_view text) {
    std::vector<StatusRange> ranges;
    text = Trim(text);
    if (text.empty()) {
        return ranges;
    }
    for (;;) {
        const auto comma = text.find(',');
        // Without a comma, substr gets npos as its length and takes all that is left.
        const std::string_view part = text.substr(0, comma);
        const auto dash = part.find('-');
        const auto low = Code(part.substr(0, dash));
        // A single code is a range of one. "200-" fails because Code refuses the empty text after
        // the dash, and "200-299-304" because "299-304" is not a number.
        const auto high = dash == std::string_view::npos ? low : Code(part.substr(dash + 1));
        if (!low || !high || *high < *low) {
            return std::nullopt;
        }
        ranges.push_back({*low, *high});
        if (comma == std::string_view::npos) {
            return ranges;
        }
        // After a trailing comma the text is empty and the next round refuses it, so "200," is
        // malformed rather than the same as "200".
        text.remove_prefix(comma + 1);
    }
}

// The inverse of ParseStatuses: {200,299} and {304,304} give "200-299,304", which parses back to
// the same ranges. An empty list gives empty text.
std::string StatusesText(const std::vector<StatusRange>& statuses) {
    std::string text;
    for (const auto& range : statuses) {
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(range.low);
        if (range.high != range.low) {
            text += '-' + std::to_string(range.high);
        }
    }
    return text;
}

// Both ends of a range belong to it, so 200-299 takes 299 and not 300.
bool StatusExpected(const std::vector<StatusRange>& statuses, int status) {
    if (statuses.empty()) {
        return true;
    }
    for (const auto& range : statuses) {
        if (status >= range.low && status <= range.high) {
            return true;
        }
    }
    return false;
}

// Brings the accepted spellings of a fingerprint to one form, upper-case pairs joined by colons,
// so that equal pins are equal strings. A label before "=" is optional, but if there is one it has
// to name SHA-256; a SHA-1 line is refused.
std::optional<std::string> NormalisePin(std::string_view text) {
    text = Trim(text); // a line as pasted, its end included
    if (const auto equals = text.rfind('='); equals != std::string_view::npos) {
        const std::string label = AsciiLower(Trim(text.substr(0, equals)));
        if (label != "sha256 fingerprint" && label != "sha2-256 fingerprint") {
            return std::nullopt;
        }
        text = text.substr(equals + 1);
    }
    std::string hex;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (c != ':' && c != ' ') {
            return std::nullopt;
        }
    }
    // SHA-256 is 32 bytes, so 64 hex digits. Colons and spaces were skipped wherever they stood;
    // the count is what catches a truncated paste.
    if (hex.size() != 64) {
        return std::nullopt;
    }
    std::string pin;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (!pin.empty()) {
            pin += ':';
        }
        pin += hex.substr(i, 2);
    }
    return pin;
}

std::string ExpectationsKey(const std::string& address, const std::string& port) {
    return address.find(':') != std::string::npos ? "[" + address + "]:" + port
                                                  : address + ":" + port;
}

const char* MethodName(CheckMethod method) {
    switch (method) {
    case CheckMethod::GET:
        return "GET";
    case CheckMethod::HEAD:
        return "HEAD";
    case CheckMethod::POST:
        break;
    }
    return "POST";
}

// Compares with what MethodName returns, so the reader accepts whatever the writer puts out, in
// any case. A new method has to be added to both the list here and the switch there.
std::optional<CheckMethod> ParseMethod(std::string_view text) {
    const std::string lower = AsciiLower(Trim(text));
    for (const CheckMethod method : {CheckMethod::POST, CheckMethod::GET, CheckMethod::HEAD}) {
        if (lower == AsciiLower(MethodName(method))) {
            return method;
        }
    }
    return std::nullopt;
}

// An empty folder means there is no file: Refresh then does nothing and Set changes just the map
// in memory.
ExpectationsFile::ExpectationsFile(std::string folder) : m_folder(std::move(folder)) {}

std::string ExpectationsFile::Path() const {
    return JoinPath(m_folder, FILE_NAME);
}

// A key without an entry gets default expectations, the same as a plain check. A held target may
// look like that too, so HeldReason has to be asked as well.
CheckExpectations ExpectationsFile::Of(const std::string& key) const {
    const auto it = m_map.find(key);
    return it == m_map.end() ? CheckExpectations{} : it->second;
}

// A reason that covers the whole file comes before one for a single key. nullopt means the target
// is not held.
std::optional<std::string> ExpectationsFile::HeldReason(const std::string& key) const {
    if (m_heldAll) {
        return m_heldAll;
    }
    const auto it = m_held.find(key);
    return it == m_held.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Returns true when the file was looked at anew, even if that reading failed, and false when
// nothing changed.
bool ExpectationsFile::Refresh() {
    if (m_folder.empty()) {
        return false;
    }
    const std::optional<FileStamp> stamp = StampOf(Path());
    // Two missing stamps are equal as well, so m_readOnce is what lets the first call with no file
    // through to Take. Later calls with the file still absent stop here.
    if (stamp == m_stamp && (stamp || m_readOnce)) {
        return false;
    }
    // The stamp was taken before the bytes are read, so a write that lands in between shows up as
    // a different stamp at the next call.
    m_stamp = stamp;
    m_problem.clear();
    std::string bytes;
    if (!stamp) {
        Take({}); // no file: no expectations, as they were never set
        return true;
    }
    if (!ReadWholeFile(Path(), bytes)) {
        Note(m_problem, {}, "cannot be read");
        if (m_readOnce) {
            Note(m_problem, {}, "the last reading that could be read stays in force");
        } else {
            // Nothing was read before, so there is no earlier reading to fall back on and no list
            // of keys to hold: every target is held until a whole reading clears this.
            m_heldAll = std::string(FILE_NAME) + " cannot be read";
        }
        m_current = false;
        m_unreadable = true;
        return true;
    }
    Take(Parse(bytes));
    return true;
}

// A reading that cannot be had as a whole changes nothing that was read before; an entry that
// cannot be read keeps its last reading where it had one.
void ExpectationsFile::Take(ExpectationsReading reading) {
    m_problem = reading.problem;
    // Worked out before the loop below empties reading.held: an entry that keeps its old reading
    // still means the state does not match the file.
    m_current = reading.whole && reading.held.empty();
    m_unreadable = !reading.whole;
    if (!reading.whole) {
        if (m_readOnce) {
            Note(m_problem, {}, "the last reading that could be read stays in force");
        } else {
            m_held = std::move(reading.held);
        }
        return;
    }
    // If "a:80" was read with https and its entry now has the scheme "ftp", the old https entry is
    // copied into the new map and the key is no longer held. A key without an earlier reading
    // stays held. This has to happen before m_map is replaced, since the old values come from
    // there.
    for (auto it = reading.held.begin(); it != reading.held.end();) {
        if (const auto before = m_map.find(it->first); m_readOnce && before != m_map.end()) {
            reading.map[it->first] = before->second;
            Note(m_problem, it->first, "its last reading stays in force");
            it = reading.held.erase(it);
        } else {
            ++it;
        }
    }
    m_map = std::move(reading.map);
    m_held = std::move(reading.held);
    m_heldAll.reset();
    m_readOnce = true;
}

bool ExpectationsFile::Set(const std::string& key, const CheckExpectations& expectations) {
    if (m_unreadable) {
        // Written from what could be read, the file would lose what the hand edit holds.
        return false;
    }
    // Plain expectations are stored as no entry at all, which Of reports the same way, and it
    // keeps the file to targets that differ.
    if (expectations.IsPlain()) {
        m_map.erase(key);
    } else {
        m_map[key] = expectations;
    }
    if (m_folder.empty()) {
        return true;
    }
    const bool written = WriteFileAtomically(Path(), Write(m_map));
    // Forgetting the stamp makes Refresh read an existing file again even if its stamp looks
    // unchanged. After a failed write that brings back what the file still holds.
    m_stamp.reset();
    // A successful write counts as a reading, so if reading it back fails, the map just written
    // stays in force instead of all targets being held.
    m_readOnce = m_readOnce || written;
    Refresh(); // what the file now holds is what counts
    return written;
}

std::string ExpectationsFile::Write(const ExpectationsMap& map) {
    QJsonObject targets;
    const CheckExpectations plain;
    for (const auto& [key, e] : map) {
        QJsonObject o;
        // Only what differs from a plain check is written, so the file reads as what was set.
        if (e.https != plain.https) {
            o["scheme"] = "https";
        }
        if (e.path != plain.path) {
            o["path"] = QString::fromStdString(e.path);
        }
        if (e.method != plain.method) {
            o["method"] = MethodName(e.method);
        }
        if (!e.statuses.empty()) {
            o["statuses"] = QString::fromStdString(StatusesText(e.statuses));
        }
        if (e.slowMs != plain.slowMs) {
            o["slowMs"] = e.slowMs;
        }
        if (e.verify != plain.verify) {
            o["verify"] = e.verify;
        }
        if (!e.authorities.empty()) {
            o["authorities"] = QString::fromStdString(e.authorities);
        }
        if (!e.pinSha256.empty()) {
            o["pinSha256"] = QString::fromStdString(e.pinSha256);
        }
        if (e.expiryWarnDays != plain.expiryWarnDays) {
            o["expiryWarnDays"] = e.expiryWarnDays;
        }
        targets[QString::fromStdString(key)] = o;
    }
    QJsonObject root;
    root["targets"] = targets;
    return QJsonDocument(root).toJson().toStdString();
}

// Returns just the entries that could be read. Held ones are missing from the map and show up in
// problem alone; with malformed JSON the map is empty.
ExpectationsMap ExpectationsFile::Read(const std::string& bytes, std::string& problem) {
    ExpectationsReading reading = Parse(bytes);
    problem = std::move(reading.problem);
    return std::move(reading.map);
}

// Touches no member state: Take decides what becomes of the result. An entry lands in map, perhaps
// with some fields replaced by fallbacks and noted in problem, or in held when no acceptable
// substitute exists.
ExpectationsReading ExpectationsFile::Parse(const std::string& bytes) {
    ExpectationsReading reading;
    ExpectationsMap& map = reading.map;
    std::string& problem = reading.problem;
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(bytes), &error);
    // An absent "targets" is undefined and counts as no targets, so "{}" is a valid file. A
    // "targets" of another type, such as a list, makes the whole file unreadable.
    const QJsonValue targetsValue =
        document.isObject() ? document.object().value("targets") : QJsonValue();
    if (!document.isObject() || !(targetsValue.isObject() || targetsValue.isUndefined())) {
        // Where it went wrong, as an editor counts: lines and columns from 1.
        const std::size_t offset =
            error.error == QJsonParseError::NoError
                ? 0
                : std::min<std::size_t>(static_cast<std::size_t>(error.offset), bytes.size());
        int line = 1;
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < offset; ++i) {
            if (bytes[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
        }
        const std::string where = "line " + std::to_string(line) + ", column " +
                                  std::to_string(offset - lineStart + 1);
        const std::string why = error.error != QJsonParseError::NoError
                                    ? error.errorString().toStdString()
                                    : "no \"targets\" object";
        Note(problem, {}, "cannot be read (" + where + "): " + why);
        reading.whole = false;
        // Every quoted name that may be a target's: none of them is checked laxer.
        const std::string reason = std::string(FILE_NAME) + " cannot be read (" + where + ")";
        // Takes the text between successive pairs of quotes, so field names such as "targets" are
        // held too. That does no harm, as HeldReason looks up exact keys. A last quote without a
        // partner ends the search.
        for (std::size_t at = bytes.find('"'); at != std::string::npos;) {
            const std::size_t end = bytes.find('"', at + 1);
            if (end == std::string::npos) {
                break;
            }
            reading.held.emplace(bytes.substr(at + 1, end - at - 1), reason);
            at = bytes.find('"', end + 1);
        }
        return reading;
    }
    const QJsonObject targets = document.object().value("targets").toObject();
    for (auto it = targets.begin(); it != targets.end(); ++it) {
        const std::string key = it.key().toStdString();
        if (!it.value().isObject()) {
            Note(problem, key, "not an object");
            reading.held[key] = std::string(FILE_NAME) + ": the entry is not an object";
            continue;
        }
        const QJsonObject o = it.value().toObject();
        CheckExpectations e;
        const auto text = [&](const char* name) { return o.value(name).toString().toStdString(); };
        // An absent field gives the fallback silently; one of the wrong type or out of range gives
        // it with a note. Both limits are allowed, and a fraction is cut off, so 2.5 becomes 2.
        const auto number = [&](const char* name, int low, int high, int fallback) {
            const QJsonValue value = o.value(name);
            if (value.isUndefined()) {
                return fallback;
            }
            const double n = value.toDouble(-1);
            if (!value.isDouble() || n < low || n > high) {
                Note(problem, key,
                     std::string(name) + " is not a number from " + std::to_string(low) + " to " +
                         std::to_string(high));
                return fallback;
            }
            return static_cast<int>(n);
        };
        // Asks contains first because text gives an empty string for a value that is not a string:
        // a missing scheme means http, but "scheme": 5 is refused below.
        const std::string scheme = o.contains("scheme") ? AsciiLower(text("scheme")) : "http";
        if (scheme != "http" && scheme != "https") {
            // Plain http in its place may pass what https would refuse.
            const std::string what = "scheme \"" + text("scheme") + "\" is neither http nor https";
            Note(problem, key, what);
            reading.held[key] = std::string(FILE_NAME) + ": " + what;
            continue;
        }
        e.https = scheme == "https";
        if (o.contains("path")) {
            e.path = text("path");
            // A "#" would start a fragment, which is not part of what an HTTP request asks for.
            // The note is made before the path is reset, so it quotes what the file said.
            if (e.path.empty() || e.path.front() != '/' ||
                e.path.find_first_of(" \t\r\n#") != std::string::npos) {
                Note(problem, key, "path \"" + e.path + "\" does not begin with / or has spaces");
                e.path = "/";
            }
        }
        if (o.contains("method")) {
            if (const auto method = ParseMethod(text("method"))) {
                e.method = *method;
            } else {
                Note(problem, key, "method \"" + text("method") + "\" is not POST, GET or HEAD");
            }
        }
        if (o.contains("statuses")) {
            if (const auto statuses = ParseStatuses(text("statuses"))) {
                e.statuses = *statuses;
            } else {
                // Taking any status instead would hide the very failures asked for.
                Note(problem, key,
                     "statuses \"" + text("statuses") + "\" is not a list such as 200-399");
                // With this fallback a 500 still counts as unexpected; an empty list would let it
                // pass.
                e.statuses = {{200, 399}};
            }
        }
        e.slowMs = number("slowMs", 0, 600000, 0);
        e.expiryWarnDays = number("expiryWarnDays", 0, 3650, DEFAULT_EXPIRY_WARN_DAYS);
        if (o.contains("verify")) {
            // A value that is not a boolean, such as the string "false", reads as true, so
            // verification is turned off by a real false alone.
            e.verify = o.value("verify").toBool(true);
        }
        e.authorities = text("authorities");
        if (o.contains("pinSha256")) {
            if (const auto pin = NormalisePin(text("pinSha256"))) {
                e.pinSha256 = *pin;
            } else {
                Note(problem, key, "pinSha256 is not a SHA-256 fingerprint");
            }
        }
        map[key] = e;
    }
    return reading;
}
