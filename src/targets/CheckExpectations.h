#pragma once

// What a check of a target expects beyond "some HTTP answer". Kept in Checks.json beside the
// settings, keyed by address:port; Settings.txt knows nothing of it. A target without an entry
// is checked as always: an empty POST over plain HTTP to "/", any status counting as up.

#include "platform/AtomicFile.h"
#include "platform/VxHttp.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using CheckMethod = HttpMethod;

struct StatusRange {
    int low = 0;
    int high = 0;
    bool operator==(const StatusRange&) const = default;
};

inline constexpr int DEFAULT_EXPIRY_WARN_DAYS = 14;

struct CheckExpectations {
    bool https = false;
    std::string path = "/";
    CheckMethod method = CheckMethod::POST;
    std::vector<StatusRange> statuses; // empty: any status is up
    int slowMs = 0;                    // 0: no limit
    // HTTPS: verified against the system's authorities, or against the CA file given; or,
    // with a pin, exactly that certificate (a device's self-signed one) and no other.
    bool verify = true;
    std::string authorities;
    std::string pinSha256; // "AB:CD:…", 32 bytes; empty when none
    int expiryWarnDays = DEFAULT_EXPIRY_WARN_DAYS;

    // Nothing set: the check as it always was.
    bool IsPlain() const { return *this == CheckExpectations{}; }
    bool operator==(const CheckExpectations&) const = default;
};

// Letters A-Z as a-z, for words whose case does not matter (schemes, methods).
std::string AsciiLower(std::string_view text);

// "200-399", "200,204,301", "" (any); nullopt when it is not such a list of codes 100-599.
std::optional<std::vector<StatusRange>> ParseStatuses(std::string_view text);
std::string StatusesText(const std::vector<StatusRange>& statuses);
bool StatusExpected(const std::vector<StatusRange>& statuses, int status);

// 64 hex digits, with or without colons or spaces, as "AB:CD:…", also as the line openssl's
// -fingerprint prints ("sha256 Fingerprint=AB:…"); nullopt otherwise.
std::optional<std::string> NormalisePin(std::string_view text);

const char* MethodName(CheckMethod method);
std::optional<CheckMethod> ParseMethod(std::string_view text);

// A target's name in the file: "address:port", an IPv6 address in brackets ("[::1]:8080").
std::string ExpectationsKey(const std::string& address, const std::string& port);

using ExpectationsMap = std::map<std::string, CheckExpectations>; // by ExpectationsKey

// One reading of the file's text.
struct ExpectationsReading {
    ExpectationsMap map;
    std::string problem; // what could not be read, in words; empty when all could
    // False when the text as a whole is not the file's form (not JSON, say): nothing of it
    // counts, and `held` has every name found in it.
    bool whole = true;
    // Targets whose entry cannot be read so far that a check would be laxer than asked (an
    // unknown scheme, say): not checked, for this reason, until it can.
    std::map<std::string, std::string> held;
};

class ExpectationsFile {
public:
    static constexpr const char* FILE_NAME = "Checks.json";

    // An empty folder keeps everything in memory.
    explicit ExpectationsFile(std::string folder);

    // Reads the file again when it changed since it was last read (it may be edited by hand
    // while the program runs); true when it was read. A field that cannot be read leaves its
    // target checked as far as it can be and is said in Problem(). An edit never makes a check
    // laxer: a file (or an entry) that cannot be read leaves the last reading that could in
    // force; with none yet, the targets it may name are held (HeldReason).
    bool Refresh();
    const ExpectationsMap& Map() const { return m_map; }
    CheckExpectations Of(const std::string& key) const;
    const std::string& Problem() const { return m_problem; }
    // Why the target is not to be checked now ("Checks.json cannot be read (line 3, column
    // 5)"); nullopt when it may be.
    std::optional<std::string> HeldReason(const std::string& key) const;
    bool HoldsAny() const { return m_heldAll || !m_held.empty(); }
    // Whether the expectations in force are the file's own (none held, nothing kept from an
    // earlier reading): what the export may rely on.
    bool Current() const { return m_current; }

    // Sets (or, when plain, removes) one target's entry and writes the file; false, changing
    // nothing, while the file cannot be read (a hand edit not yet mended) or be written.
    bool Set(const std::string& key, const CheckExpectations& expectations);
    std::string Path() const;

    // The file's text, and its reading, for tests and the export.
    static std::string Write(const ExpectationsMap& map);
    static ExpectationsReading Parse(const std::string& bytes);
    static ExpectationsMap Read(const std::string& bytes, std::string& problem);

private:
    void Take(ExpectationsReading reading);

    std::string m_folder;
    ExpectationsMap m_map;
    std::string m_problem;
    std::map<std::string, std::string> m_held;
    std::optional<std::string> m_heldAll; // the file cannot be read at all, nor was before
    bool m_readOnce = false;              // a reading (or the file's absence) was taken
    bool m_current = true;
    bool m_unreadable = false; // the file as it is cannot be read: never written over
    std::optional<FileStamp> m_stamp; // as last read
};
