#pragma once

#include "targets/TargetList.h"

#include <cstdint>
#include <iosfwd>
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
std::ostream& WriteTargetLine(std::ostream& stream, const TargetInfo& target);

// Reads one line of any length (a CR before its line feed is dropped) and fills target when
// it holds enough fields. The stream fails when no character was left to read.
std::istream& ReadTargetLine(std::istream& stream, TargetInfo& target, Time64 now);

// The whole file, CR LF line ends.
std::string FormatSettings(const SettingsData& data);
void ParseSettings(std::string_view content, SettingsData& data, Time64 now);

// False when the file cannot be read or written; a failed save leaves the old file whole.
bool LoadSettingsFile(const std::string& path, SettingsData& data, Time64 now);
bool SaveSettingsFile(const std::string& path, const SettingsData& data);
