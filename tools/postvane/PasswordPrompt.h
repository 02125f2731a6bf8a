#pragma once

#include <optional>
#include <string>

// One line from fd, without its line end; null at the end of the input before any text. At a
// terminal the prompt goes to standard error and the typing is not shown; the terminal is put
// back as it was on every way out, an interrupt or a hang-up included.
std::optional<std::string> ReadPasswordLine(int fd, const std::string& prompt);
