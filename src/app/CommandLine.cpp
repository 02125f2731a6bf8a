/*
 * Answers the command-line requests that end without starting the program. AnswerCommandLine tries
 * them in a fixed order: help, version, a request to a running monitor, then the export; the first
 * that fits decides. What it returns is the process's exit status, while texts go to the two
 * streams handed in. Without a match it returns nothing and the caller goes on to start.
 */
#include "app/CommandLine.h"

#include "engine/ControlRequests.h"
#include "export/PrometheusExport.h"
#include "platform/InstanceGuard.h"
#include "targets/PathOps.h"
#include "targets/SettingsFile.h"

#include <algorithm>
#include <ctime>
#include <ostream>

namespace {
const char* const EXPORT_OPTION = "--export-prometheus";

// Looks only behind the first argument, the program's own name. The size check comes first because
// begin() + 1 is not valid on an empty list.
bool Has(const std::vector<std::string>& arguments, const char* word) {
    return arguments.size() > 1 &&
           std::find(arguments.begin() + 1, arguments.end(), word) != arguments.end();
}

// The targets of the program folder's settings file, with what Checks.json expects of them,
// exported without a window or a lock.
int ExportForPrometheus(const std::string& folder, std::ostream& out, std::ostream& errors) {
    // Two folders are at work here: settings, expectations and mail settings come from the program
    // folder, while the parameter folder is only where the export is written.
    const std::string settings = GetSettingsPath(GetProgramFolder());
    SettingsData data;
    data.columnWidths.assign(SETTINGS_COLUMN_COUNT, 0);
    switch (LoadSettingsFile(settings, data, 0)) {
    case SettingsLoad::LOADED:
        break;
    case SettingsLoad::MISSING:
        // More likely the wrong installation than a wish for empty files.
        errors << "quorvil: no targets to export: " << settings << " is missing or empty\n";
        return 1;
    case SettingsLoad::UNREADABLE:
        errors << "quorvil: cannot read " << settings << " as a settings file\n";
        return 1;
    }
    // A text in refused is the sign that the expectations could not be used; it ends the run
    // before WritePrometheusExport is called.
    std::string refused;
    const ExpectationsMap expectations = LoadExportExpectations(GetProgramFolder(), &refused);
    if (!refused.empty()) {
        // Exported without them, the checks there would be laxer than asked.
        errors << "quorvil: nothing exported: " << refused << "\n";
        return 1;
    }
    const ExportResult result = WritePrometheusExport(
        folder, data.targets, LoadExportMailSettings(GetProgramFolder()), expectations);
    if (!result.ok) {
        errors << "quorvil: " << result.reason << "\n";
        return 1;
    }
    out << "Exported " << data.targets.size() << " target(s) for Prometheus to " << folder << "\n";
    return 0;
}
// A request to the running monitor of the program folder, answered as it answers; 3 with the
// reason when there is no whole answer in time. A question leaves nothing behind: the program
// folder is not made when it is missing (then nothing runs there).
int AskRunningMonitor(const ControlCall& call, int timeoutMs, std::ostream& out,
                      std::ostream& errors) {
    const std::string folder = GetProgramFolder(false);
    const ControlAnswer answer = InstanceGuard::Ask(folder, EncodeControlCall(call), timeoutMs);
    // Told apart from the other failures because a process is known here and can be named to the
    // user. The exit status is the same for both, so a script sees no difference.
    if (answer.kind == ControlAnswer::Kind::UNREACHABLE) {
        errors << "quorvil: the Quorvil of this folder (" << folder << ") runs as process "
               << answer.process << ", but " << answer.problem << "\n";
        return CONTROL_UNREACHABLE;
    }
    if (answer.kind != ControlAnswer::Kind::ANSWERED) {
        errors << "quorvil: " << answer.problem << "\n";
        return CONTROL_UNREACHABLE;
    }
    // An answer that cannot be decoded counts like no answer, so that a script does not take it
    // for a statement about the targets.
    const auto reply = DecodeControlReply(answer.reply);
    if (!reply) {
        errors << "quorvil: the running Quorvil gave an answer that is not understood\n";
        return CONTROL_UNREACHABLE;
    }
    (reply->toErrors ? errors : out) << reply->text << std::flush;
    // The running monitor chooses the status and the stream; both are passed on as they came.
    return reply->status;
}
} // namespace

// The option names, the default timeout of 10 seconds and the exit statuses are typed out in this
// text, so a change to any of them in the code has to be repeated here.
std::string UsageText() {
    return "Usage: quorvil [-task | --headless] [--export-prometheus FOLDER] [--help] [--version]\n"
           "       quorvil --status [--json] | --run ADDRESS:PORT|all | --show\n"
           "       quorvil --ack ADDRESS:PORT [--comment TEXT]\n"
           "       quorvil --snooze ADDRESS:PORT|all DURATION | --unsnooze [ADDRESS:PORT|all]\n"
           "       (each of these with [--timeout SECONDS])\n"
           "Watches network services from the desktop.\n"
           "\n"
           "  -task                       start in the notification area, without a window\n"
           "  --headless                  monitor without any window or display (a home\n"
           "                              server, an SSH session); SIGTERM ends it\n"
           "  --status [--json]           one line (or a JSON document) per target of the\n"
           "                              running Quorvil; exit 0 all answer, 1 only\n"
           "                              acknowledged or snoozed failures or warnings,\n"
           "                              2 a failure, 3 a target held back (offline), no\n"
           "                              Quorvil runs for this folder, or no whole answer\n"
           "                              came in time\n"
           "  --run ADDRESS:PORT|all      check the target(s) now\n"
           "  --ack ADDRESS:PORT          acknowledge a failing target, --comment TEXT saying why\n"
           "  --snooze ADDRESS:PORT|all DURATION\n"
           "                              quiet alarms for 15m, 1h, 2h30m, 1d or until 18:00\n"
           "  --unsnooze [ADDRESS:PORT|all]  end snoozes\n"
           "  --show                      show the running Quorvil's window\n"
           "  --timeout SECONDS           give up on the running Quorvil after this long\n"
           "                              (default 10), exit status 3\n"
           "  --export-prometheus FOLDER  write the targets for Prometheus and its blackbox\n"
           "                              exporter into FOLDER (made when missing) and exit\n"
           "  --help                      show this text and exit\n"
           "  --version                   show the version and exit\n";
}

std::optional<int> AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& errors) {
    // Tested before everything else and at any position, so "quorvil --status --help" prints the
    // usage and asks no running monitor.
    if (Has(arguments, "--help")) {
        out << UsageText();
        return 0;
    }
    if (Has(arguments, "--version")) {
        out << "Quorvil " << QUORVIL_VERSION << "\n";
        return 0;
    }
    // Three results are possible: nothing means that this is no request to a running monitor and
    // the search goes on; a result without a call is a request written wrongly, with the fault in
    // words; a result with a call is sent.
    if (const auto control = ParseControlCommandLine(arguments, std::time(nullptr))) {
        if (!control->call) {
            errors << "quorvil: " << control->fault << "\n";
            return CONTROL_USAGE;
        }
        return AskRunningMonitor(*control->call, control->timeoutMs, out, errors);
    }
    if (arguments.size() > 1) {
        // The option may stand anywhere behind the program name: "quorvil -task
        // --export-prometheus out" has it at index 2 and takes index 3, "out", as the folder.
        // Words before it and after the folder are not looked at here.
        const auto option = std::find(arguments.begin() + 1, arguments.end(), EXPORT_OPTION);
        if (option != arguments.end()) {
            // Has to come before the next test, which reads option[1]: when the option is the last
            // word there is no such element.
            if (option + 1 == arguments.end()) {
                errors << "Usage: quorvil " << EXPORT_OPTION << " FOLDER\n";
                return 2;
            }
            // "--export-prometheus -task" is a forgotten folder, not a folder named "-task";
            // such a folder can still be named "./-task".
            if (option[1].starts_with("-")) {
                errors << "quorvil: " << EXPORT_OPTION << " needs a folder, not " << option[1]
                       << " (write ./" << option[1] << " for a folder of that name)\n";
                return 2;
            }
            return ExportForPrometheus(*(option + 1), out, errors);
        }
    }
    // Nothing fitted, so the program is to start; a plain "quorvil" or "quorvil -task" ends up
    // here.
    return std::nullopt;
}
