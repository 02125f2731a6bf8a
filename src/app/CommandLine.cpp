#include "app/CommandLine.h"

#include <algorithm>
#include <ostream>

namespace {
bool Has(const std::vector<std::string>& arguments, const char* word) {
    return arguments.size() > 1 &&
           std::find(arguments.begin() + 1, arguments.end(), word) != arguments.end();
}
} // namespace

std::string UsageText() {
    return "Usage: quorvil [-task] [--help] [--version]\n"
           "Watches network services from the desktop.\n"
           "\n"
           "  -task       start in the notification area, without a window\n"
           "  --help      show this text and exit\n"
           "  --version   show the version and exit\n";
}

std::optional<int> AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream&) {
    if (Has(arguments, "--help")) {
        out << UsageText();
        return 0;
    }
    if (Has(arguments, "--version")) {
        out << "Quorvil " << QUORVIL_VERSION << "\n";
        return 0;
    }
    return std::nullopt;
}
