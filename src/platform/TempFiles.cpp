#include "platform/TempFiles.h"

#include "platform/PathText.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
// Still the file that the name leads to: a sweep may have unlinked it between our create
// and our lock.
bool NameLeadsTo(const std::string& path, int fd) {
    struct stat byName {};
    struct stat byHandle {};
    return ::stat(path.c_str(), &byName) == 0 && ::fstat(fd, &byHandle) == 0 &&
           byName.st_dev == byHandle.st_dev && byName.st_ino == byHandle.st_ino;
}

// Paths folder/stem + 8 hex digits + ".tmp", at random.
class RandomNames {
public:
    RandomNames(std::string_view folder, std::string_view stem)
        : m_stem(JoinPath(folder, stem)), m_random(std::random_device{}()) {}
    std::string Next() {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(m_random()));
        return m_stem + hex + ".tmp";
    }

private:
    std::string m_stem;
    std::mt19937 m_random;
};
} // namespace

TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_fd(std::exchange(other.m_fd, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        Remove();
        m_path = std::exchange(other.m_path, {});
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

TempFile::~TempFile() {
    Remove();
}

void TempFile::Remove() {
    if (!m_path.empty()) {
        ::unlink(m_path.c_str()); // while still locked, so no sweep can take a new file's name
    }
    Release();
}

void TempFile::Keep() {
    Release();
}

void TempFile::Release() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    m_path.clear();
}

TempFile MakeTempFile(std::string_view folder, std::string_view prefix) {
    return MakeStemTempFile(folder, prefix.substr(0, 3));
}

TempFile MakeStemTempFile(std::string_view folder, std::string_view stem) {
    if (folder.empty()) {
        return {};
    }
    RandomNames names(folder, stem);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = names.Next();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno != EEXIST) {
                break;
            }
            continue;
        }
        // A sweep that locked the new file first deletes it; then try another name.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && NameLeadsTo(path, fd)) {
            return TempFile(std::move(path), fd);
        }
        ::close(fd);
    }
    return {};
}

TempFile LinkTempName(const std::string& path, std::string_view folder, std::string_view stem) {
    if (folder.empty()) {
        return {};
    }
    RandomNames names(folder, stem);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string link = names.Next();
        if (::link(path.c_str(), link.c_str()) != 0) {
            if (errno != EEXIST) {
                break;
            }
            continue;
        }
        const int fd = ::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return TempFile(std::move(link), -1); // a symlink: nothing to lock
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && NameLeadsTo(link, fd)) {
            return TempFile(std::move(link), fd);
        }
        ::close(fd); // a sweep took it, or someone else holds the file
        ::unlink(link.c_str());
        break;
    }
    return {};
}

bool IsLeftOverTempName(std::string_view name, std::string_view stem) {
    return name.size() >= stem.size() + 4 && name.starts_with(stem) && name.ends_with(".tmp");
}

void SweepTempFiles(std::string_view folder, std::string_view stem) {
    const std::string dirPath(folder);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(dirPath.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (IsLeftOverTempName(entry->d_name, stem)) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    for (const auto& name : names) {
        const std::string path = JoinPath(folder, name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue; // a folder, gone already, or no right to it
        }
        struct stat info {};
        // Locked: a running program is still using it.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && NameLeadsTo(path, fd)) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
}
