#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text of the string table by number; empty when there is no such text.
std::string LoadResString(unsigned id);

// printf-style formatting into a string of exactly the needed length.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// At most maxBytes bytes of text, never cutting a UTF-8 sequence in two.
std::string CutToBytes(std::string_view text, std::size_t maxBytes);
