// Reading Alerts.json: whole when it can be, and otherwise every entry that can still be read,
// the damaged file kept aside under another name so that nothing the operator said is lost
// without a word.
#include "alerts/AlertBook.h"

#include "platform/AtomicFile.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace {
// The position here is also the index of the counts in Read, and ReadEntry treats any name but the
// first two as "failing"; a new list needs a change in all three places.
const char* const LISTS[] = {"acknowledged", "snoozed", "failing"};

// An optional field may be missing, but one that is there with another type is still refused.
bool IsText(const QJsonObject& o, const char* name, bool required = true) {
    const QJsonValue value = o.value(QLatin1String(name));
    return value.isString() || (!required && value.isUndefined());
}

bool IsNumber(const QJsonObject& o, const char* name, bool required = true) {
    const QJsonValue value = o.value(QLatin1String(name));
    return value.isDouble() || (!required && value.isUndefined());
}

bool IsFlag(const QJsonObject& o, const char* name) {
    const QJsonValue value = o.value(QLatin1String(name));
    return value.isBool() || value.isUndefined();
}

// A missing number gives 0, which ReadEntry takes for a snooze length that is not known.
TimeMs MsOf(const QJsonObject& o, const char* name) {
    return static_cast<TimeMs>(o.value(QLatin1String(name)).toDouble());
}

std::string TextOf(const QJsonObject& o, const char* name) {
    return o.value(QLatin1String(name)).toString().toStdString();
}

std::string Quoted(const char* name) {
    std::string quoted(1, '"');
    quoted.append(name).push_back('"');
    return quoted;
}

// The objects of the list named name in a text that is not JSON as a whole, each as its text,
// as far as each is complete; how many were begun but not complete.
std::vector<std::string> ObjectsOf(const std::string& text, const char* name, int& cut) {
    std::vector<std::string> objects;
    // The quotes are part of what is sought, so a longer name that merely contains this one does
    // not match.
    std::size_t at = text.find(Quoted(name));
    if (at == std::string::npos) {
        return objects;
    }
    at = text.find('[', at);
    if (at == std::string::npos) {
        return objects;
    }
    ++at;
    while (at < text.size()) {
        while (at < text.size() &&
               (std::isspace(static_cast<unsigned char>(text[at])) || text[at] == ',')) {
            ++at;
        }
        if (at >= text.size() || text[at] != '{') {
            break; // the list's end, or what is no object
        }
        const std::size_t begin = at;
        int depth = 0;
        bool inText = false;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            // Braces inside a text do not count, so a comment such as "see {1}" does not upset the
            // depth. The character after a backslash is skipped, so an escaped quote does not end
            // the text.
            if (inText) {
                if (c == '\\') {
                    ++at;
                } else if (c == '"') {
                    inText = false;
                }
            } else if (c == '"') {
                inText = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                break;
            }
        }
        // Not == because a backslash as the very last character moves at one past the size. The
        // text ended inside the object, so one entry counts as cut and nothing can follow it.
        if (at >= text.size()) {
            ++cut;
            break;
        }
        // The loop stopped on the closing brace, hence the + 1 to include it.
        objects.push_back(text.substr(begin, at - begin + 1));
        ++at;
    }
    return objects;
}

// A value of the top level in a text that is not JSON as a whole: its text up to , or }.
std::optional<QJsonValue> TopValueOf(const std::string& text, const char* name) {
    std::size_t at = text.find(Quoted(name));
    if (at == std::string::npos || (at = text.find(':', at)) == std::string::npos) {
        return std::nullopt;
    }
    // Enough for the flags and numbers read this way, which contain none of these characters; a
    // text or a list would be cut.
    const std::size_t end = text.find_first_of(",}\n", at + 1);
    const std::string value =
        text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    // A QJsonDocument is parsed from an array or an object, not from a bare value, so the value is
    // wrapped: 3600000 becomes [3600000] and is taken out again. An empty value gives an empty
    // array and so none.
    std::string list = "[";
    list.append(value).push_back(']');
    const QJsonDocument wrapped = QJsonDocument::fromJson(QByteArray::fromStdString(list));
    if (!wrapped.isArray() || wrapped.array().size() != 1) {
        return std::nullopt;
    }
    return wrapped.array().at(0);
}

std::string Counted(int count, const char* one, const char* many) {
    std::string text = std::to_string(count);
    text.append(" ").append(count == 1 ? one : many);
    return text;
}

// Alerts.unreadable-20261216-140200.json beside the file, a number added where that is taken.
std::string SetAside(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // Keeps the slash; a path without one gives an empty folder, since npos + 1 is 0.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    for (int n = 0; n < 100; ++n) {
        std::string name = "Alerts.unreadable-";
        name.append(stamp);
        if (n > 0) {
            name.append("-").append(std::to_string(n));
        }
        name.append(".json");
        struct stat taken {};
        // rename would replace a file of that name, so a free name is sought first; lstat also
        // sees a link that points nowhere as taken. When a rename fails, the next number is tried,
        // up to 99, and then the empty name tells that nothing was set aside.
        if (::lstat((folder + name).c_str(), &taken) != 0 &&
            std::rename(path.c_str(), (folder + name).c_str()) == 0) {
            return name;
        }
    }
    return {};
}
} // namespace

std::string AlertBook::LoadReport::Text() const {
    std::string text = std::string(FILE_NAME) + " could not be read: ";
    text += keptAs.empty() ? "it could not be kept aside" : "kept as " + keptAs;
    text += "; " + (restored.empty() ? std::string("nothing") : restored) + " restored";
    if (dropped > 0) {
        text += ", " + std::to_string(dropped) + " dropped";
    }
    return text;
}

bool AlertBook::ReadTop(const QJsonObject& root) {
    bool whole = true;
    // A value that is absent leaves the member at its default and is no damage. One of the wrong
    // type marks the whole as not read cleanly, but the others are still taken.
    const auto take = [&](const char* name, auto read) {
        const QJsonValue value = root.value(QLatin1String(name));
        if (!value.isUndefined() && !read(value)) {
            whole = false;
        }
    };
    take("recoveryMail", [this](const QJsonValue& v) {
        m_recoveryMail = v.toBool();
        return v.isBool();
    });
    take("gatherMail", [this](const QJsonValue& v) {
        m_gatherMail = v.toBool();
        return v.isBool();
    });
    take("remindEveryMs", [this](const QJsonValue& v) {
        m_remindMs = static_cast<TimeMs>(v.toDouble());
        return v.isDouble() && m_remindMs >= 0;
    });
    take("allSnoozedUntilMs", [this](const QJsonValue& v) {
        // Assigned only from a number: anything else would leave a snooze set with its end at 0.
        if (v.isDouble()) {
            m_allSnoozed = static_cast<TimeMs>(v.toDouble());
        }
        return v.isDouble();
    });
    take("allSnoozeLengthMs", [this](const QJsonValue& v) {
        m_allSnoozeLength = static_cast<TimeMs>(v.toDouble());
        return v.isDouble();
    });
    return whole;
}

// Checks all the fields of an entry before it touches a map, so a refused entry leaves nothing
// behind. A second entry for the same address and port replaces the first.
bool AlertBook::ReadEntry(const std::string& list, const QJsonObject& o) {
    if (!IsText(o, "address") || !IsText(o, "port")) {
        return false;
    }
    const std::string key = TargetKey(TextOf(o, "address"), TextOf(o, "port"));
    if (list == "acknowledged") {
        if (!IsNumber(o, "atMs") || !IsText(o, "comment", false)) {
            return false;
        }
        m_acknowledged[key] = {MsOf(o, "atMs"), TextOf(o, "comment")};
    } else if (list == "snoozed") {
        if (!IsNumber(o, "untilMs") || !IsNumber(o, "lengthMs", false)) {
            return false;
        }
        m_snoozed[key] = MsOf(o, "untilMs");
        // Only a known length is stored, so a missing key in m_snoozeLengths means unknown.
        if (const TimeMs length = MsOf(o, "lengthMs"); length > 0) {
            m_snoozeLengths[key] = length;
        }
    } else {
        if (!IsNumber(o, "sinceMs") || !IsText(o, "reason", false) || !IsFlag(o, "mailed") ||
            !IsNumber(o, "failures", false)) {
            return false;
        }
        // The failures in a row are at least 1, as for any failing target: missing or 2.5 gives 1
        // by the default of toInt, and 0 or less is raised to 1.
        m_failing[key] = {MsOf(o, "sinceMs"), TextOf(o, "reason"),
                          o.value(QStringLiteral("mailed")).toBool(false),
                          std::max(1, o.value(QStringLiteral("failures")).toInt(1))};
    }
    return true;
}

// Fills the book from the text in one of two ways: through the parsed document, or piece by piece
// when it does not parse. Both end in ReadTop and ReadEntry, so the same checks hold for both. It
// adds to what the book holds; Load and Peek empty it beforehand.
void AlertBook::Read(const std::string& bytes, LoadReport& report) {
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(bytes), &error);
    int read[3] = {0, 0, 0};
    const auto tally = [&](int list, const std::string& name, const QJsonValue& entry) {
        if (entry.isObject() && ReadEntry(name, entry.toObject())) {
            ++read[list];
        } else {
            ++report.dropped;
        }
    };
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject root = document.object();
        // Counts as one dropped, however many of the top values were wrong.
        if (!ReadTop(root)) {
            ++report.dropped;
        }
        for (int list = 0; list < 3; ++list) {
            const QJsonValue entries = root.value(QLatin1String(LISTS[list]));
            // A list that is no list counts as one; toArray then gives an empty array and the loop
            // does nothing.
            if (!entries.isArray() && !entries.isUndefined()) {
                ++report.dropped;
            }
            for (const QJsonValue& entry : entries.toArray()) {
                tally(list, LISTS[list], entry);
            }
        }
        // Valid JSON with a single refused entry is damaged too, so Load sets the file aside
        // before a save can lose that entry.
        report.damaged = report.dropped > 0;
    } else {
        // Not JSON as a whole (cut short, a stray comma, garbage): what can be read of it.
        report.damaged = true;
        // Gathers the values found into an object for ReadTop. One that is not found stays out and
        // so counts as absent, not as dropped.
        QJsonObject top;
        for (const char* name : {"recoveryMail", "gatherMail", "remindEveryMs", "allSnoozedUntilMs",
                                 "allSnoozeLengthMs"}) {
            if (const auto value = TopValueOf(bytes, name)) {
                top.insert(QLatin1String(name), *value);
            }
        }
        if (!ReadTop(top)) {
            ++report.dropped;
        }
        for (int list = 0; list < 3; ++list) {
            // Objects cut short are added to dropped directly through the last argument.
            for (const std::string& text : ObjectsOf(bytes, LISTS[list], report.dropped)) {
                const QJsonDocument one = QJsonDocument::fromJson(QByteArray::fromStdString(text));
                // An object that does not parse is passed on as null, which tally counts as
                // dropped.
                tally(list, LISTS[list], one.isObject() ? QJsonValue(one.object()) : QJsonValue());
            }
        }
    }
    std::string restored;
    // Counts of 1, 2 and 0 give "1 acknowledgement, 2 snoozes"; a count of 0 is left out.
    const auto add = [&restored](int count, const char* one, const char* many) {
        if (count > 0) {
            restored += (restored.empty() ? "" : ", ") + Counted(count, one, many);
        }
    };
    add(read[0], "acknowledgement", "acknowledgements");
    add(read[1], "snooze", "snoozes");
    add(read[2], "failing target", "failing targets");
    report.restored = restored;
}

AlertBook::LoadReport AlertBook::Load() {
    // The path is kept over the reset, which puts every other member back to its default so that a
    // second Load does not mix with the first.
    const std::string path = std::exchange(m_path, std::string());
    *this = AlertBook(std::string());
    m_path = path;
    LoadReport report;
    std::string bytes;
    // A file that cannot be read at all gives an empty book and a report without damage, the same
    // as no file.
    if (m_path.empty() || !ReadWholeFile(m_path, bytes)) {
        return report; // nothing said yet
    }
    m_saved = bytes;
    Read(bytes, report);
    if (report.damaged) {
        // Kept as it is for the operator to see; the next save writes what could be read.
        report.keptAs = SetAside(m_path);
        // The text read no longer matches the book, which lacks what was dropped, so it must not
        // stand as the last one saved.
        m_saved.clear();
    }
    return report;
}

AlertBook::LoadReport AlertBook::Peek() {
    // Unlike in Load, the path stays in this local and is not put back. A damaged file is reported
    // through the same counts, with keptAs left empty.
    const std::string path = std::exchange(m_path, std::string());
    *this = AlertBook(std::string());
    LoadReport report;
    std::string bytes;
    if (!path.empty() && ReadWholeFile(path, bytes)) {
        Read(bytes, report);
    }
    return report; // with no path of its own, a Save writes nothing
}
