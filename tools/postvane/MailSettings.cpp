#include "MailSettings.h"

#include <QSettings>
#include <QStringList>

namespace {
std::string Text(const QSettings& ini, const char* key) {
    // A value with commas reads back as a list; it is one text here.
    return ini.value(QString::fromLatin1(key))
        .toStringList()
        .join(QStringLiteral(","))
        .trimmed()
        .toStdString();
}

std::vector<std::string> SplitAddresses(const std::string& list) {
    std::vector<std::string> addresses;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string one = list.substr(start, comma - start);
        one.erase(0, one.find_first_not_of(" \t"));
        one.erase(one.find_last_not_of(" \t") + 1);
        if (!one.empty()) {
            addresses.push_back(one);
        }
        start = comma + 1;
    }
    return addresses;
}
} // namespace

std::string SecurityName(Security security) {
    switch (security) {
    case Security::NONE:
        return "none";
    case Security::TLS:
        return "tls";
    default:
        return "starttls";
    }
}

int DefaultPort(Security security) {
    switch (security) {
    case Security::NONE:
        return 25;
    case Security::TLS:
        return 465;
    default:
        return 587;
    }
}

MailSettings LoadMailSettings(const QString& iniPath) {
    MailSettings settings;
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("smtp"));
    settings.host = Text(ini, "host");
    const std::string security = Text(ini, "security");
    if (security == "none") {
        settings.security = Security::NONE;
    } else if (security == "tls") {
        settings.security = Security::TLS;
    }
    bool ok = false;
    const int port = ini.value(QStringLiteral("port")).toInt(&ok);
    settings.port = ok && port > 0 && port < 65536 ? port : DefaultPort(settings.security);
    const std::string verify = Text(ini, "verify_certificate");
    settings.verifyCertificate = !(verify == "false" || verify == "0" || verify == "no");
    settings.caFile = Text(ini, "ca_file");
    settings.user = Text(ini, "user");
    settings.from = Text(ini, "from");
    settings.to = SplitAddresses(Text(ini, "to"));
    const int timeout = ini.value(QStringLiteral("timeout_seconds")).toInt(&ok);
    if (ok && timeout > 0) {
        settings.timeoutSeconds = timeout;
    }
    return settings;
}

bool SaveMailSettings(const QString& iniPath, const MailSettings& settings) {
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("smtp"));
    auto set = [&ini](const char* key, const QVariant& value) {
        ini.setValue(QString::fromLatin1(key), value);
    };
    set("host", QString::fromStdString(settings.host));
    set("port", settings.port);
    set("security", QString::fromStdString(SecurityName(settings.security)));
    set("verify_certificate", settings.verifyCertificate);
    set("ca_file", QString::fromStdString(settings.caFile));
    set("user", QString::fromStdString(settings.user));
    set("from", QString::fromStdString(settings.from));
    std::string to;
    for (const auto& address : settings.to) {
        to += (to.empty() ? "" : ", ") + address;
    }
    set("to", QString::fromStdString(to));
    set("timeout_seconds", settings.timeoutSeconds);
    ini.endGroup();
    ini.sync();
    return ini.status() == QSettings::NoError;
}

bool IsPlainAddress(const std::string& address) {
    const auto at = address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= address.size()) {
        return false;
    }
    for (const unsigned char c : address) {
        if (c <= ' ' || c == 0x7F || c == '<' || c == '>' || c == '"' || c == ',' || c == ';' ||
            c == '(' || c == ')' || c == '\\') {
            return false;
        }
    }
    return true;
}

std::string CheckMailSettings(const MailSettings& settings) {
    if (settings.host.empty()) {
        return "no mail server (host) is set in Postvane.ini";
    }
    for (const unsigned char c : settings.host) {
        if (c <= ' ' || c == '/' || c == '@' || c == 0x7F) {
            return "the mail server name (host) is not a host name";
        }
    }
    if (!IsPlainAddress(settings.from)) {
        return "the sender (from) is not a mail address";
    }
    if (settings.to.empty()) {
        return "no recipient (to) is set in Postvane.ini";
    }
    for (const auto& address : settings.to) {
        if (!IsPlainAddress(address)) {
            return "a recipient (to) is not a mail address: " + address;
        }
    }
    return {};
}
