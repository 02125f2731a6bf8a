#include "../TestFolder.h"
#include "platform/AtomicFile.h"
#include "platform/ModulePath.h"
#include "platform/TempFiles.h"
#include "targets/PathOps.h"
#include "targets/SettingsFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
using TempFolder = TestFolder;

void Touch(const std::string& path, const std::string& content = {}) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string Read(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path, bytes)) << path;
    return bytes;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST(PathOps, FolderAndFileParts) {
    struct Case {
        const char* path;
        const char* folder;
        const char* file;
    };
    const Case cases[] = {
        {"C:\\dir/sub\\x.exe", "C:\\dir/sub", "x.exe"},
        {"/opt/quorvil/bin/quorvil", "/opt/quorvil/bin", "quorvil"},
        {"quorvil", ".", "quorvil"},
        {"", ".", ""},
        {"/quorvil", "", "quorvil"},
        {"dir/", "dir", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFolderPart(c.path), c.folder) << c.path;
        EXPECT_EQ(GetFileNamePart(c.path), c.file) << c.path;
    }
}

TEST(PathOps, ProgramFilesLiveBesideTheExecutable) {
    const std::string module = GetModulePath();
    ASSERT_FALSE(module.empty());
    EXPECT_TRUE(fs::equivalent(module, "/proc/self/exe"));
    EXPECT_EQ(GetSettingsPath(), GetFolderPart(module) + "/Settings.txt");
}

TEST(TempFiles, MakeTempFileCreatesNewNamesOnly) {
    TempFolder folder;
    EXPECT_EQ(MakeTempFile("", "tmp"), "");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string path = MakeTempFile(folder.Path(), "tmpXYZ");
        ASSERT_FALSE(path.empty());
        const std::string name = GetFileNamePart(path);
        EXPECT_EQ(GetFolderPart(path), folder.Path());
        EXPECT_TRUE(IsLeftOverTempName(name)) << name;
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_TRUE(seen.insert(name).second) << "reused " << name;
    }
    EXPECT_EQ(MakeTempFile(folder.File("missing"), "tmp"), "");
}

TEST(TempFiles, SweepRemovesOnlyLeftOvers) {
    TempFolder folder;
    for (const char* name : {"tmp1A2B.tmp", "tmpx.tmp", "tmp.tmp", "tmp.txt", "xtmp1.tmp",
                             "Settings.txt", "TMP1.TMP"}) {
        Touch(folder.File(name));
    }
    fs::create_directory(folder.File("tmpdir.tmp"));
    SweepTempFiles(folder.Path());
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"Settings.txt", "TMP1.TMP", "tmp.txt",
                                                              "tmpdir.tmp", "xtmp1.tmp"}));
    SweepTempFiles(folder.File("missing")); // nothing to do, nothing reported
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
    TempFolder folder;
    const std::string path = folder.File("Settings.txt");
    EXPECT_TRUE(WriteFileAtomically(path, "first"));
    EXPECT_TRUE(WriteFileAtomically(path, "second"));
    EXPECT_EQ(Read(path), "second");
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"Settings.txt"});
}

TEST(AtomicFile, FailedSaveKeepsTheOldFile) {
    TempFolder folder;
    const std::string path = folder.File("Settings.txt");
    Touch(path, "old content");
    // Not even a folder to write into.
    EXPECT_FALSE(WriteFileAtomically(folder.File("missing/Settings.txt"), "x"));
    // A read-only file is left as the user made it.
    fs::permissions(path, fs::perms::owner_read);
    if (::geteuid() != 0) {
        EXPECT_FALSE(WriteFileAtomically(path, "new"));
    }
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    // A disk that fills up part-way: the write fails in a child whose file size is capped.
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &cap);
        ::_exit(WriteFileAtomically(path, std::string(1 << 20, 'n')) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a failed write was reported as saved";
    EXPECT_EQ(Read(path), "old content");
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"Settings.txt"});
}

// Killing a process at any moment of a save leaves the old or the new file, whole; what a
// killed save leaves behind is swept at the next start.
TEST(AtomicFile, KilledSavesNeverLeaveAPartialFile) {
    TempFolder folder;
    const std::string path = folder.File("Settings.txt");
    const std::string a(3 << 20, 'a');
    const std::string b(2 << 20, 'b');
    ASSERT_TRUE(WriteFileAtomically(path, a));
    std::mt19937 random(7);
    for (int round = 0; round < 25; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (int i = 0;; ++i) {
                WriteFileAtomically(path, i % 2 ? a : b);
            }
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string now = Read(path);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    SweepTempFiles(folder.Path());
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"Settings.txt"});
}

TEST(SettingsFile, SaveAndLoadThroughTheDisk) {
    TempFolder folder;
    const std::string path = folder.File("Settings.txt");
    SettingsData data;
    data.windowWidth = 640;
    data.windowHeight = 480;
    data.columnWidths = {60, 120, 60, 150, 150, 160};
    data.targets.emplace_back();
    data.targets.back().m_address = "example.test";
    data.targets.back().m_nextUpdate = 42;
    ASSERT_TRUE(SaveSettingsFile(path, data));
    EXPECT_EQ(Read(path),
              "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n"
              "\"example.test\",\"80\",\"3600\",\"\",\"-1\"\r\n");
    SettingsData back;
    back.columnWidths.assign(6, 0);
    ASSERT_TRUE(LoadSettingsFile(path, back, 42));
    EXPECT_EQ(back.targets, data.targets);
    SettingsData untouched;
    EXPECT_FALSE(LoadSettingsFile(folder.File("none.txt"), untouched, 42));
    EXPECT_FALSE(LoadSettingsFile(folder.Path(), untouched, 42));
    EXPECT_EQ(untouched.windowWidth, 0);
}
