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

// True for names of the form "tmp*.tmp": the files MakeTempFile makes.
bool IsLeftOverTempName(std::string_view name);

// Deletes every "tmp*.tmp" file of folder that no running program holds. Names are collected
// first and deleted after the listing is closed; failures are skipped.
void SweepTempFiles(std::string_view folder);
