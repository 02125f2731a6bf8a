/*
 * Runs the program's file handling against real folders on disk: splitting paths, making and
 * sweeping temporary files, replacing a file as a whole, and loading or saving the settings. The
 * tests that write do so in a TempFolder of their own, so Names can compare a complete listing and
 * catch a stray file as well as a missing one. Crashes, a second instance and a full disk are
 * played by forked children, which end by _exit or SIGKILL so that the destructors they inherited
 * do not run. The parent waits for each child before it looks at the folder.
 */
#include "../TestFolder.h"
#include "platform/AtomicFile.h"
#include "platform/ModulePath.h"
#include "platform/ProgramFolder.h"
#include "platform/TempFiles.h"
#include "targets/PathOps.h"
#include "targets/SettingsFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
using TempFolder = TestFolder;

void Touch(const std::string& path, const std::string& content = {}) {
    std::ofstream(path, std::ios::binary) << content;
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed read is recorded as a
// failure and the test goes on with whatever bytes holds.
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
    // A directory is listed in no particular order. Sorting is by byte, so capitals come first:
    // "TMP1.TMP" before "tmp.txt".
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
    // The last separator of either kind splits the path. A bare name gives "." but "/quorvil"
    // gives an empty folder, so folder, slash and file joined lead back to the root and not to the
    // current folder.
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
    // Compares the files themselves and not the spelling of their paths, so a link on the way to
    // the executable does no harm.
    EXPECT_TRUE(fs::equivalent(module, "/proc/self/exe"));
    EXPECT_EQ(GetProgramFolder(), GetFolderPart(module));
    EXPECT_EQ(GetSettingsPath("/x"), "/x/Settings.txt");
}

TEST(TempFiles, MakeTempFileCreatesNewNamesOnly) {
    TempFolder folder;
    EXPECT_TRUE(MakeTempFile("", "tmp").Empty());
    std::set<std::string> seen;
    std::vector<TempFile> held;
    for (int i = 0; i < 50; ++i) {
        TempFile file = MakeTempFile(folder.Path(), "tmpXYZ");
        ASSERT_FALSE(file.Empty());
        const std::string name = GetFileNamePart(file.Path());
        EXPECT_EQ(GetFolderPart(file.Path()), folder.Path());
        EXPECT_TRUE(IsLeftOverTempName(name)) << name;
        EXPECT_TRUE(fs::is_regular_file(file.Path()));
        EXPECT_EQ(fs::file_size(file.Path()), 0u);
        EXPECT_TRUE(seen.insert(name).second) << "reused " << name;
        // Moving the file into held keeps it on disk, so later rounds have to find names beside
        // all the earlier ones. It also checks that a moved-from TempFile no longer removes the
        // file.
        held.push_back(std::move(file));
    }
    EXPECT_TRUE(MakeTempFile(folder.File("missing"), "tmp").Empty());
    // Going out of use removes the file; Keep hands the name on.
    const std::string kept = held[0].Path();
    held[0].Keep();
    // Destroys all 50 objects: 49 files go with them, and the one released by Keep is the only
    // name left.
    held.clear();
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{GetFileNamePart(kept)});
}

// A second instance starting in the same folder must not take the files the first one is
// using (a save under way, a mail exchange); what a killed process left still goes.
TEST(TempFiles, SweepSparesFilesInUse) {
    TempFolder folder;
    TempFile inUse = MakeTempFile(folder.Path(), "tmp");
    // Written without MakeTempFile, so no process owns it and its name alone marks it as a
    // left-over.
    Touch(folder.File("tmpDEAD.tmp"), "left by a killed run");
    const pid_t child = ::fork();
    if (child == 0) { // a file whose owner dies without cleaning up
        TempFile file = MakeTempFile(folder.Path(), "tmp");
        // Memory is not shared after the fork, so the name travels back through a file. Touch has
        // closed that file before _exit, which would not flush an open stream. _exit also spares
        // inUse, whose copy in the child would otherwise remove the parent's file.
        Touch(folder.File("child.txt"), file.Path());
        ::_exit(0); // no destructor runs
    }
    ::waitpid(child, nullptr, 0);
    const std::string orphan = Read(folder.File("child.txt"));
    // Without this check the last expectation would pass even if the child had never made its
    // file.
    ASSERT_TRUE(fs::exists(orphan));
    // Another process sweeps, as another instance of the program would.
    const pid_t sweeper = ::fork();
    if (sweeper == 0) {
        SweepTempFiles(folder.Path());
        ::_exit(0);
    }
    ::waitpid(sweeper, nullptr, 0);
    EXPECT_TRUE(fs::exists(inUse.Path()));
    EXPECT_FALSE(fs::exists(folder.File("tmpDEAD.tmp")));
    EXPECT_FALSE(fs::exists(orphan));
}

TEST(TempFiles, SweepRemovesOnlyLeftOvers) {
    TempFolder folder;
    // A left-over starts with "tmp" and ends with ".tmp" in lower case, with or without anything
    // between: "tmp.tmp" goes, "TMP1.TMP" stays.
    for (const char* name : {"tmp1A2B.tmp", "tmpx.tmp", "tmp.tmp", "tmp.txt", "xtmp1.tmp",
                             "Settings.txt", "TMP1.TMP"}) {
        Touch(folder.File(name));
    }
    // The name fits the pattern, but a folder is not swept.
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
    // A planted symlink is replaced by a file of the ordinary mode, not the mode it led to.
    const std::string script = folder.File("script");
    Touch(script, "#!/bin/sh\n");
    ::chmod(script.c_str(), 0755);
    fs::remove(path);
    fs::create_symlink(script, path);
    // The expected mode depends on the process's mask, so it is fixed for the save and put back
    // afterwards: 0666 without 022 is 0644, while the script has 0755.
    const mode_t mask = ::umask(022);
    EXPECT_TRUE(WriteFileAtomically(path, "third"));
    ::umask(mask);
    struct stat info {};
    // lstat looks at the path itself. stat would follow a link that was still there and report the
    // script as a regular file.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(Read(script), "#!/bin/sh\n");
}

TEST(AtomicFile, FailedSaveKeepsTheOldFile) {
    TempFolder folder;
    const std::string path = folder.File("Settings.txt");
    Touch(path, "old content");
    // Not even a folder to write into.
    EXPECT_FALSE(WriteFileAtomically(folder.File("missing/Settings.txt"), "x"));
    // A read-only file is left as the user made it, by root too.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_TRUE(IsReadOnlyFile(path));
    // Replacing a file takes write permission on its folder, not on the file, so the system alone
    // would not refuse this save.
    EXPECT_FALSE(WriteFileAtomically(path, "new"));
    EXPECT_EQ(Read(path), "old content");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(IsReadOnlyFile(path));
    EXPECT_FALSE(IsReadOnlyFile(folder.File("none.txt")));
    // A disk that fills up part-way: the write fails in a child whose file size is capped.
    const pid_t child = ::fork();
    if (child == 0) {
        // By default this signal kills a process that writes past its limit. Ignored, it lets the
        // write fail with an error, which the save then has to notice and report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Set in the child only, so the parent can still write large files. The new content is 1
        // << 20 = 1,048,576 bytes, of which at most 4,096 fit.
        const rlimit cap{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &cap);
        ::_exit(WriteFileAtomically(path, std::string(1 << 20, 'n')) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status, so this comes before the status is read as the
    // answer: 0 for a refused save, 1 for one reported as done.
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
    // The two contents differ in letter and in length (3,145,728 and 2,097,152 bytes), so a
    // cut-off file or a mixture of both equals neither.
    const std::string a(3 << 20, 'a');
    const std::string b(2 << 20, 'b');
    // The file has to exist before the first kill, or a round that ends before any save is
    // complete would find nothing to read.
    ASSERT_TRUE(WriteFileAtomically(path, a));
    std::mt19937 random(7);
    for (int round = 0; round < 25; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Only the SIGKILL ends this loop, so the child never reaches the parent's code below.
            // Round 0 of it writes b, the next a, and so on.
            for (int i = 0;; ++i) {
                WriteFileAtomically(path, i % 2 ? a : b);
            }
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string now = Read(path);
        // Shows the size alone, as the content runs to megabytes.
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    // Each killed child may have left a temporary file. Their owners are dead by now, so the sweep
    // may take them all.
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
    TargetList targets;
    targets.emplace_back().m_address = "example.test";
    // The saved text below has no field for this number. The load is given the same 42, and the
    // two target lists are then compared whole.
    targets.back().m_nextUpdate = 42;
    ASSERT_TRUE(SaveSettingsFile(path, data, targets));
    EXPECT_EQ(Read(path),
              "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n"
              "\"example.test\",\"80\",\"3600\",\"\",\"-1\"\r\n");
    SettingsData back;
    back.columnWidths.assign(6, 0);
    ASSERT_EQ(LoadSettingsFile(path, back, 42), SettingsLoad::LOADED);
    EXPECT_EQ(back.targets, targets);
}

TEST(SettingsFile, LoadTellsMissingFromUnreadable) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        SettingsLoad load;
    };
    // A file with nothing but white space counts as missing, since it holds no settings to lose.
    // Content that cannot be understood is unreadable instead, here semicolons in place of commas.
    // The first line alone is enough to load.
    const Case cases[] = {
        {"no file", [](const std::string&) {}, SettingsLoad::MISSING},
        {"empty", [](const std::string& p) { Touch(p); }, SettingsLoad::MISSING},
        {"blank lines", [](const std::string& p) { Touch(p, "\r\n  \r\n"); },
         SettingsLoad::MISSING},
        {"mistyped first line", [](const std::string& p) { Touch(p, "\"800\";\"600\"\r\n"); },
         SettingsLoad::UNREADABLE},
        {"a folder", [](const std::string& p) { fs::create_directory(p); },
         SettingsLoad::UNREADABLE},
        {"good", [](const std::string& p) { Touch(p, "\"1\",\"2\"\r\n"); }, SettingsLoad::LOADED},
    };
    for (const auto& c : cases) {
        // A path for each case, so that nothing made for one is found by the next.
        const std::string path = folder.File(std::string(c.name) + ".txt");
        c.make(path);
        SettingsData data;
        EXPECT_EQ(LoadSettingsFile(path, data, 42), c.load) << c.name;
    }
}

TEST(SettingsFile, SetAsideKeepsTheFileUnderANewName) {
    TempFolder folder;
    const std::string path = folder.File("Settings.txt");
    Touch(path, "mistyped");
    const Time64 when = 1709802302; // 2024-03-07 09:05:02 UTC
    const std::string first = SetSettingsAside(path, when);
    ASSERT_FALSE(first.empty());
    // The stamp is in UTC whatever the machine's time zone: 1709802302 is 32,702 seconds into its
    // day, which is 9 h, 5 min and 2 s.
    EXPECT_EQ(GetFileNamePart(first), "Settings.unreadable-20240307-090502.txt");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Read(first), "mistyped");
    Touch(path, "again");
    const std::string second = SetSettingsAside(path, when); // same second: a name of its own
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    // The second call must not have replaced the file set aside by the first.
    EXPECT_EQ(Read(first), "mistyped");
    EXPECT_EQ(Read(second), "again");
    EXPECT_EQ(SetSettingsAside(path, when), ""); // nothing there
}

TEST(ProgramFolder, ExecutablesFolderWhenWritableElseTheUsersDataFolder) {
    TempFolder folder;
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the text that old points to. After that, old only
    // tells whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", folder.File("data").c_str(), 1);
    const std::string data = folder.File("data") + "/Quorvil";
    EXPECT_EQ(ResolveProgramFolder(folder.Path()), folder.Path());
    EXPECT_EQ(ResolveProgramFolder("/usr/bin"), data); // never the system's folders, even for root
    EXPECT_TRUE(fs::is_directory(data));               // made on first use
    // A folder that does not exist is not created but passed over for the data folder.
    EXPECT_EQ(ResolveProgramFolder(folder.File("missing")), data);
    // The environment belongs to the whole test process. A variable that was unset is removed
    // again, as an empty value is not the same as none.
    if (old) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}
