#pragma once

#include <string>

// Text of the string table by number; empty when there is no such text.
std::string LoadResString(unsigned id);

// printf-style formatting into a string of exactly the needed length.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
