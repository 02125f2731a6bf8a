#include "platform/TempFiles.h"

#include "targets/PathOps.h"

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>

std::string MakeTempFile(std::string_view folder, std::string_view prefix) {
    if (folder.empty()) {
        return {};
    }
    std::random_device seed;
    std::mt19937 random(seed());
    const std::string stem = JoinPath(folder, prefix.substr(0, 3));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(random()));
        std::string path = stem + hex + ".tmp";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
}

bool IsLeftOverTempName(std::string_view name) {
    return name.size() >= 7 && name.starts_with("tmp") && name.ends_with(".tmp");
}

void SweepTempFiles(std::string_view folder) {
    const std::string dirPath(folder);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(dirPath.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (IsLeftOverTempName(entry->d_name)) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    for (const auto& name : names) {
        ::unlink(JoinPath(folder, name).c_str()); // a folder or a busy file stays
    }
}
