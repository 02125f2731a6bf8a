#include "platform/AtomicFile.h"

#include "platform/PathText.h"
#include "platform/TempFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Keeps whatever rights the user gave a regular file at path. A symlink's are not its own:
// the file it leads to may be anyone's, so its replacement gets the ordinary mode.
void KeepMode(const std::string& path, int fd) {
    struct stat old {};
    if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd, old.st_mode & 07777);
    }
}

std::string Cause(int error) {
    return error != 0 ? std::string(": ") + std::strerror(error) : std::string();
}

// A file of the set on its way in.
struct Replacement {
    std::string path;
    TempFile fresh; // the new content
    TempFile old;   // a second name for the file it replaces, to put it back; empty when new
    bool existed = false;
};

// Checks the place of one file and writes its new content beside it; a reason when it cannot.
std::string Prepare(Replacement& r, const std::string& folder, const FileText& file,
                    std::string_view stem) {
    struct stat info {};
    // A folder in the way is not kept aside: its rename fails, and that puts the others back.
    r.existed = ::lstat(r.path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    if (r.existed && S_ISREG(info.st_mode) && IsReadOnlyFile(r.path)) {
        return "cannot write " + r.path + ": the file is read-only";
    }
    errno = 0;
    r.fresh = MakeStemTempFile(folder, stem);
    if (r.fresh.Empty()) {
        return "cannot write a temporary file in " + folder + Cause(errno);
    }
    KeepMode(r.path, r.fresh.Fd());
    errno = 0;
    if (!WriteAll(r.fresh.Fd(), file.bytes) || ::fsync(r.fresh.Fd()) != 0) {
        return "cannot write " + r.path + Cause(errno);
    }
    if (r.existed) {
        errno = 0;
        r.old = LinkTempName(r.path, folder, stem);
        if (r.old.Empty()) {
            return "cannot keep " + r.path + " aside while replacing it" + Cause(errno);
        }
    }
    return {};
}
} // namespace

FileSetResult WriteFileSet(const std::string& folder, const std::vector<FileText>& files,
                           std::string_view stem) {
    SweepTempFiles(folder, stem);
    std::vector<Replacement> set(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        set[i].path = JoinPath(folder, files[i].name);
        std::string reason = Prepare(set[i], folder, files[i], stem);
        if (!reason.empty()) {
            return {false, true, std::move(reason)}; // the temporaries go with set
        }
    }
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (::rename(set[i].fresh.Path().c_str(), set[i].path.c_str()) == 0) {
            set[i].fresh.Keep();
            continue;
        }
        FileSetResult result{false, true, "cannot replace " + set[i].path + Cause(errno)};
        // Back the way it came: each replaced file gets its old name again, a new one goes.
        for (std::size_t k = i; k-- > 0;) {
            Replacement& done = set[k];
            const bool back = done.existed
                                  ? ::rename(done.old.Path().c_str(), done.path.c_str()) == 0
                                  : ::unlink(done.path.c_str()) == 0;
            if (back && done.existed) {
                done.old.Keep();
            }
            result.unchanged = result.unchanged && back;
        }
        SyncFolder(folder);
        return result;
    }
    SyncFolder(folder);
    return {true, false, {}}; // the old files' second names go with set
}

bool IsReadOnlyFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false; // no file yet
    }
    // The write bits, not only access(): a file the user marked read-only stays so for root too.
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
    // A file the user made read-only stays as it is, as it would for an in-place rewrite.
    if (IsReadOnlyFile(path)) {
        return false;
    }
    const std::string folder = GetFolderPart(path);
    // The name is of the kind that start-up sweeps, so a save cut short leaves nothing lasting.
    TempFile temp = MakeTempFile(folder, "tmp");
    if (temp.Empty()) {
        return false;
    }
    const int fd = temp.Fd();
    KeepMode(path, fd);
    const bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok || ::rename(temp.Path().c_str(), path.c_str()) != 0) {
        return false; // the temporary file goes with temp
    }
    temp.Keep();
    SyncFolder(folder);
    return true;
}

std::optional<FileStamp> StampOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileStamp{
        static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
        static_cast<long long>(info.st_size)};
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bytes.clear();
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    char chunk[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

std::string SetFileAside(const std::string& path, std::string_view extension, std::int64_t now) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm local{};
    char stamp[32] = "unknown-time";
    if (localtime_r(&t, &local)) {
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    }
    const std::string stem =
        path.ends_with(extension) ? path.substr(0, path.size() - extension.size()) : path;
    for (int n = 1; n < 1000; ++n) {
        std::string aside = stem + ".unreadable-" + stamp;
        if (n > 1) {
            aside += '-';
            aside += std::to_string(n);
        }
        aside += extension;
        // Never over another file: link fails when the name is taken.
        if (::link(path.c_str(), aside.c_str()) == 0) {
            ::unlink(path.c_str());
            return aside;
        }
        if (errno != EEXIST) {
            // A file system without hard links: a plain rename onto a name not taken yet.
            if (::access(aside.c_str(), F_OK) != 0 && ::rename(path.c_str(), aside.c_str()) == 0) {
                return aside;
            }
            return {};
        }
    }
    return {};
}
