#include "app/CommandLine.h"

#include "export/PrometheusExport.h"
#include "targets/PathOps.h"
#include "targets/SettingsFile.h"

#include <algorithm>
#include <ostream>

namespace {
const char* const EXPORT_OPTION = "--export-prometheus";

bool Has(const std::vector<std::string>& arguments, const char* word) {
    return arguments.size() > 1 &&
           std::find(arguments.begin() + 1, arguments.end(), word) != arguments.end();
}

// The targets of the program folder's settings file, exported without a window or a lock.
int ExportForPrometheus(const std::string& folder, std::ostream& out, std::ostream& errors) {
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
    const ExportResult result =
        WritePrometheusExport(folder, data.targets, LoadExportMailSettings(GetProgramFolder()));
    if (!result.ok) {
        errors << "quorvil: " << result.reason << "\n";
        return 1;
    }
    out << "Exported " << data.targets.size() << " target(s) for Prometheus to " << folder << "\n";
    return 0;
}
} // namespace

std::string UsageText() {
    return "Usage: quorvil [-task] [--export-prometheus FOLDER] [--help] [--version]\n"
           "Watches network services from the desktop.\n"
           "\n"
           "  -task                       start in the notification area, without a window\n"
           "  --export-prometheus FOLDER  write the targets for Prometheus and its blackbox\n"
           "                              exporter into FOLDER (made when missing) and exit\n"
           "  --help                      show this text and exit\n"
           "  --version                   show the version and exit\n";
}

std::optional<int> AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& errors) {
    if (Has(arguments, "--help")) {
        out << UsageText();
        return 0;
    }
    if (Has(arguments, "--version")) {
        out << "Quorvil " << QUORVIL_VERSION << "\n";
        return 0;
    }
    if (arguments.size() > 1) {
        const auto option = std::find(arguments.begin() + 1, arguments.end(), EXPORT_OPTION);
        if (option != arguments.end()) {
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
    return std::nullopt;
}
