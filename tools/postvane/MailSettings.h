#pragma once

#include <string>
#include <vector>

class QString;

enum class Security { NONE, STARTTLS, TLS };

// The [smtp] section of Postvane.ini. The password is never here: it is in the system's
// keyring, under the service "Postvane" and the key Account().
struct MailSettings {
    std::string host;
    int port = 587;
    Security security = Security::STARTTLS;
    bool verifyCertificate = true;
    std::string caFile; // empty: the system's certificate authorities
    std::string user;   // empty: no login
    std::string from;
    std::vector<std::string> to;
    int timeoutSeconds = 30;

    std::string Account() const { return user + "@" + host; }
    bool operator==(const MailSettings&) const = default;
};

inline constexpr const char* SETTINGS_FILE = "Postvane.ini";

// Quorvil waits 120 s for the reply file; the exchange must be over well before that.
inline constexpr int MIN_TIMEOUT_SECONDS = 5;
inline constexpr int MAX_TIMEOUT_SECONDS = 90;

// The settings as read, and what in the file cannot be used: one line each, naming the key.
// A key with such a problem keeps its default (host, from and to keep their text, to be
// corrected).
struct LoadedMailSettings {
    MailSettings settings;
    std::vector<std::string> problems;

    // The problems in one line; empty when there are none.
    std::string Problems() const;
};

std::string SecurityName(Security security);
int DefaultPort(Security security);

// Keys that are missing keep the defaults above; a missing port follows the security. The
// security is read without regard to case; a time-out is brought into 5..90 s.
LoadedMailSettings LoadMailSettings(const QString& iniPath);
bool SaveMailSettings(const QString& iniPath, const MailSettings& settings);

// What keeps these settings from sending mail, in one line; empty when nothing does.
std::string CheckMailSettings(const MailSettings& settings);

// What makes this unusable as the mail server's name (a port on it, brackets, a blank...), as
// advice; empty when it is a host name or an address.
std::string HostAdvice(const std::string& host);

// An IPv6 address, with a zone ("fe80::1%eth0") or without: it goes in brackets in a URL.
bool IsIpv6Address(const std::string& text);

// One mail address as a server takes it: no blanks, brackets, quotes or control characters.
bool IsPlainAddress(const std::string& address);
