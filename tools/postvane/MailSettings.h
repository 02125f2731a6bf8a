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
};

inline constexpr const char* SETTINGS_FILE = "Postvane.ini";

std::string SecurityName(Security security);
int DefaultPort(Security security);

// Keys that are missing keep the defaults above; a missing port follows the security.
MailSettings LoadMailSettings(const QString& iniPath);
bool SaveMailSettings(const QString& iniPath, const MailSettings& settings);

// What keeps these settings from sending mail, in one line; empty when nothing does.
std::string CheckMailSettings(const MailSettings& settings);

// One mail address as a server takes it: no blanks, brackets, quotes or control characters.
bool IsPlainAddress(const std::string& address);
