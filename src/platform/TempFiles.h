#pragma once

#include <string>
#include <string_view>

// A new empty file named prefix (first three characters) + hex digits + ".tmp", held locked
// while this object owns it, so that the start-up sweep of another instance of the program
// in the same folder leaves it alone. The file is removed when the object goes, unless it
// was handed on with Keep() (renamed into place, say).
class TempFile {
public:
    TempFile() = default;
    TempFile(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // Empty when no file could be made.
    const std::string& Path() const { return m_path; }
    bool Empty() const { return m_path.empty(); }
    // Open for reading and writing; -1 when empty.
    int Fd() const { return m_fd; }

    // Deletes the file now (a no-op once done).
    void Remove();
    // Releases the lock without deleting: the name no longer belongs to this object.
    void Keep();

private:
    void Release();

    std::string m_path;
    int m_fd = -1;
};

// Makes the file in folder, never reusing an existing name. Empty when folder is empty or
// no file could be created.
TempFile MakeTempFile(std::string_view folder, std::string_view prefix);
// The same with the whole of stem before the hex digits, for files that only their own sweep
// may take: "quorvil-export-" gives "quorvil-export-1A2B3C4D.tmp".
TempFile MakeStemTempFile(std::string_view folder, std::string_view stem);
// A second name of that form for the existing file at path (a hard link, a symlink itself
// rather than what it leads to), locked like the others when it is a regular file. Removing
// it removes only that name. Empty when no link could be made.
TempFile LinkTempName(const std::string& path, std::string_view folder, std::string_view stem);

// True for names of the form stem + "*.tmp" ("tmp*.tmp"): the files MakeTempFile makes.
bool IsLeftOverTempName(std::string_view name, std::string_view stem = "tmp");

// Deletes every stem + "*.tmp" file of folder that no running program holds. Names are
// collected first and deleted after the listing is closed; failures are skipped.
void SweepTempFiles(std::string_view folder, std::string_view stem = "tmp");
