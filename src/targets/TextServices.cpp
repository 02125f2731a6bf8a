/*
 * Looks up numbered texts, formats printf-style text and shortens UTF-8 text to a byte limit.
 */
#include "targets/TextServices.h"

#include "StringTable.h"

#include <cstdarg>
#include <cstdio>

std::string LoadResString(unsigned id) {
    for (const auto& entry : STRING_TABLE) {
        if (entry.id == id) {
            return entry.text;
        }
    }
    return {};
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    // Measuring uses up its va_list, so working on a copy leaves args fresh for the writing pass.
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string result;
    if (length > 0) {
        result.resize(static_cast<std::size_t>(length));
        std::vsnprintf(result.data(), result.size() + 1, format, args);
    }
    va_end(args);
    return result;
}

std::string CutToBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    std::size_t end = maxBytes;
    // Bytes C3 A9 cut to 1: A9 continues a sequence, so end drops to 0 and the result is empty.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end; // text[end] continues a sequence that would be cut
    }
    return std::string(text.substr(0, end));
}
