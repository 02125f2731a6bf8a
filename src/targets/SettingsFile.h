#pragma once

#include "targets/TargetList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Everything the settings file holds. Loading changes only what the file gives, so the
// caller fills it with the current values first.
struct SettingsData {
    int windowWidth = 0;
    int windowHeight = 0;
    std::vector<int> columnWidths;
    int dateFormat = 1;
    TargetList targets;
};

inline constexpr std::size_t SETTINGS_COLUMN_COUNT = 6;

// The fields of one quoted, comma-separated line, in order. The line ends at its end, a NUL
// or a line feed. A backslash before a double quote keeps the field open and stays in it.
std::vector<std::string> SplitQuotedLine(std::string_view line);
void SplitQuotedLine(std::string_view line, std::vector<std::string_view>& fields);

// The C library's atoi, with values beyond the int range saturated instead of undefined.
int ParseAtoi(std::string_view text);

// Fills target from a target line of four or more fields (a missing fifth means no mail);
// false, and target untouched, for a shorter line.
bool FillTargetFromLine(std::string_view line, TargetInfo& target, Time64 now);

// One target line with its CR LF line end.
void AppendTargetLine(std::string& out, const TargetInfo& target);

inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// The whole file, CR LF line ends: the window state of data, then the targets.
std::string FormatSettings(const SettingsData& data, const TargetList& targets);
std::string FormatSettings(const SettingsData& data);
// False, with data untouched, when the text is not a settings file (its first word is not
// two quoted values); a UTF-8 byte-order mark before it is skipped.
bool ParseSettings(std::string_view content, SettingsData& data, Time64 now);

enum class SettingsLoad {
    LOADED,
    MISSING,    // no file, or one holding only blanks: nothing to keep
    UNREADABLE, // a file that cannot be read, or not as a settings file
};
SettingsLoad LoadSettingsFile(const std::string& path, SettingsData& data, Time64 now);
// False when the file cannot be written; a failed save leaves the old file whole.
bool SaveSettingsFile(const std::string& path, const SettingsData& data, const TargetList& targets);

// Renames the file at path to a name beside it that says it could not be read and when,
// such as Settings.unreadable-20261215-091500.txt, never replacing another file. Returns the
// new path, or empty when the file could not be moved.
std::string SetSettingsAside(const std::string& path, Time64 now);
