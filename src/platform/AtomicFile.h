#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Replaces the file at path with bytes so that at every moment the path holds either the
// old content or the new one, whole. The bytes go to a new temporary file beside it, are
// flushed to disk and renamed over the old file. On failure the old file is untouched, the
// temporary file is removed and false is returned. A read-only file is never replaced.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// True when the file exists and its write permission is off (or this process may not write it).
bool IsReadOnlyFile(const std::string& path);

// Writes all of bytes to fd, going on after interrupted or partial writes; false on an error.
bool WriteAll(int fd, std::string_view bytes);

// The whole content of the file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// Moves a file that could not be read out of the way, never over another file: "name.ext"
// becomes "name.unreadable-YYYYMMDD-HHMMSS.ext" (local time of now, seconds since the epoch;
// "-2", "-3", ... within one second). The new path, or empty when there was no such file or it
// could not be moved.
std::string SetFileAside(const std::string& path, std::string_view extension, std::int64_t now);
