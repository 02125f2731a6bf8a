#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// What the command line asks that needs no window and no monitor: --help and --version, as
// command-line programs on Linux answer them, and --export-prometheus FOLDER (exit status 1
// with a one-line reason when it fails, 2 without a FOLDER). Returns the exit status when it
// was such a request, nothing when the program is to start. Every other argument is left to
// the start ("-task") or ignored.
std::optional<int> AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& errors);

// The usage text of --help.
std::string UsageText();
