#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Replaces the file at path with bytes so that at every moment the path holds either the
// old content or the new one, whole. The bytes go to a new temporary file beside it, are
// flushed to disk and renamed over the old file. On failure the old file is untouched, the
// temporary file is removed and false is returned. A read-only file is never replaced.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// One file of a set: its name in the folder and its whole content.
struct FileText {
    std::string name;
    std::string bytes;
};

struct FileSetResult {
    bool ok = false;
    bool unchanged = true; // on failure: every file of the set is as it was before
    std::string reason;    // on failure: the file and the cause, one line
};

// Replaces the files of folder with the set, all of them or none: every new content is
// written to a temporary file (stem + hex digits + ".tmp") and flushed before the first
// rename, and a rename that fails puts back what the earlier ones replaced. Temporaries that
// a killed run left behind are swept first. A read-only file stops it before anything
// changes. A replaced regular file keeps its mode; a new file, or one in the
// place of a symlink, gets the ordinary mode.
FileSetResult WriteFileSet(const std::string& folder, const std::vector<FileText>& files,
                           std::string_view stem);

// True when the file exists and its write permission is off (or this process may not write it).
bool IsReadOnlyFile(const std::string& path);

// Writes all of bytes to fd, going on after interrupted or partial writes; false on an error.
bool WriteAll(int fd, std::string_view bytes);

// A file's last change (ns) and size: whether it changed since it was last seen. None when
// there is no such file.
struct FileStamp {
    long long changedNs = 0;
    long long size = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> StampOf(const std::string& path);

// The whole content of the file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// Moves a file that could not be read out of the way, never over another file: "name.ext"
// becomes "name.unreadable-YYYYMMDD-HHMMSS.ext" (local time of now, seconds since the epoch;
// "-2", "-3", ... within one second). The new path, or empty when there was no such file or it
// could not be moved.
std::string SetFileAside(const std::string& path, std::string_view extension, std::int64_t now);
