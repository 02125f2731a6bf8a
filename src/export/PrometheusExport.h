#pragma once

// The targets handed over to Prometheus and its blackbox exporter, so that a check there means
// what it means here: an empty HTTP POST to address:port, up when any HTTP status line comes
// back, or what the target's entry in Checks.json asks for; and an alert where Quorvil would
// send its mail, which Alertmanager sends as Postvane would.

#include "MailSettings.h"
#include "targets/CheckExpectations.h"
#include "targets/TargetList.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr std::string_view EXPORTER_ADDRESS = "127.0.0.1:9115";

inline constexpr std::string_view TARGETS_FILE = "quorvil-targets.json";
inline constexpr std::string_view BLACKBOX_FILE = "blackbox.yml";
inline constexpr std::string_view PROMETHEUS_FILE = "prometheus.yml";
inline constexpr std::string_view ALERTS_FILE = "quorvil-alerts.yml";
inline constexpr std::string_view ALERTMANAGER_FILE = "alertmanager.yml";
inline constexpr std::string_view README_FILE = "README.txt";
// Named by alertmanager.yml, filled in by the user with the mail password; never written here.
inline constexpr std::string_view PASSWORD_FILE = "smtp-password";

// The module of a target checked as always.
inline constexpr std::string_view PLAIN_MODULE = "quorvil_post";

// What one target becomes there.
struct ProbeTarget {
    std::string address; // as Quorvil has it, made valid UTF-8
    std::string port;
    std::string note;
    // "address:port", an IPv6 literal in brackets as in Quorvil's URL; with expectations, the
    // URL Quorvil checks ("https://[::1]:8443/healthz").
    std::string target;
    int intervalMinutes = 1; // 1..20000, as the form allows
    int mailAfter = 0;       // 0: no mail; else 1..100 failed checks in a row
    CheckExpectations expectations;
    // The exporter's module: PLAIN_MODULE, or one of the same expectations' own
    // ("quorvil_get_https_1a2b3c4d5e6f").
    std::string module = std::string(PLAIN_MODULE);
    std::string moduleText; // its lines in blackbox.yml; empty for PLAIN_MODULE
    std::string JobName() const;
};
// The scrape job of an interval: "quorvil_5m".
std::string ScrapeJobName(int intervalMinutes);
// expectations: Checks.json's entries, by ExpectationsKey.
std::vector<ProbeTarget> MakeProbeTargets(const TargetList& targets,
                                          const ExpectationsMap& expectations = {});

// The files' texts.
std::string MakeTargetsJson(const TargetList& targets, const ExpectationsMap& expectations = {});
std::string MakeBlackboxYml(const TargetList& targets = {},
                            const ExpectationsMap& expectations = {});
// exporterAddress: where Prometheus reaches the blackbox exporter.
std::string MakePrometheusYml(const TargetList& targets, const ExpectationsMap& expectations = {},
                              std::string_view exporterAddress = EXPORTER_ADDRESS);
std::string MakeAlertsYml(const TargetList& targets, const ExpectationsMap& expectations = {});
// Whether the alert file has warnings (a certificate near its end, a slow answer).
bool HasWarningRules(const TargetList& targets, const ExpectationsMap& expectations);

// What the export takes from the program folder for the mail: Postvane.ini's settings, what
// Postvane would refuse in them, and whether a target that answers again is mailed too.
struct ExportMail {
    MailSettings settings;
    std::string problem; // Postvane's own words; the export then writes nothing
    bool sendResolved = false;

    ExportMail() = default;
    // The settings alone, nothing refused, no recovery mail.
    ExportMail(MailSettings mail) : settings(std::move(mail)) {}
};

// Postvane's mail settings as Alertmanager's: one mail per target and alert, with Quorvil's
// subject and a plain-text body; passwordFile: where the password is to be. Warnings, which
// Quorvil never mails, go to a receiver that sends nothing.
std::string MakeAlertmanagerYml(const ExportMail& mail, std::string_view passwordFile,
                                bool warnings = false);
std::string MakeExportReadme();

// Postvane.ini of programFolder read as Postvane reads it (the defaults, without a server, when
// it is missing): a value Postvane refuses, or settings it could not send with once a server is
// named, is the problem. The recovery-mail option comes from Alerts.json, only read.
ExportMail LoadExportMailSettings(const std::string& programFolder);

// Checks.json of programFolder as the monitor reads it: an entry it cannot read in full is
// taken as far as it can be, as the checks take it. One that the monitor would not check by
// (it cannot be read, or an entry would be laxer than asked) is refused: refused says why.
ExpectationsMap LoadExportExpectations(const std::string& programFolder,
                                       std::string* refused = nullptr);

struct ExportResult {
    bool ok = false;
    std::string reason; // one line, when not ok
};

// Writes the six files into folder, made first when missing (its parents too): all of them
// replace the files of the same names, or none does and the reason says so. mail: the
// settings of Postvane.ini (none: a mail server is still to be named in alertmanager.yml);
// with a problem, nothing is made or written and the problem is the reason. expectations:
// Checks.json's entries (none: every target checked as always).
ExportResult WritePrometheusExport(const std::string& folder, const TargetList& targets,
                                   const ExportMail& mail = {},
                                   const ExpectationsMap& expectations = {},
                                   std::string_view exporterAddress = EXPORTER_ADDRESS) noexcept;
