// The built program, started in a folder of its own as a user would start it.
#include "../TestFolder.h"
#include "LoopbackServers.h"
#include "WaitExit.h"
#include "platform/VxHttp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {
// A folder holding a copy of the program: a whole installation.
class Installation : public TestFolder {
public:
    Installation() { fs::copy_file(QUORVIL_BINARY, Program()); }
    std::string Program() const { return File("quorvil"); }

    // Starts the program in its folder with the given extra environment (the rest is cleared),
    // its standard output and error into files.
    pid_t Start(std::vector<std::string> arguments, std::vector<std::string> environment) const {
        arguments.insert(arguments.begin(), Program());
        std::vector<char*> argv;
        for (auto& a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string output = File("stdout.txt");
        const std::string errors = File("stderr.txt");
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Relative paths land in the installation, not wherever the tests run.
        posix_spawn_file_actions_addchdir_np(&files, Path().c_str());
        pid_t pid = -1;
        posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        return pid;
    }
};

bool WaitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 1500; ++i) { // a generous 30 s: the machine may be busy
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const char* const UNIX_SETTINGS =
    "\"640\",\"480\"\n\"70\",\"120\",\"60\",\"150\",\"150\",\"160\"\n7\n"
    "\"127.0.0.2\",\"80\",\"60\",\"n\"\n";
const char* const SAVED_SETTINGS =
    "\"640\",\"480\"\r\n\"70\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n"
    "\"127.0.0.2\",\"80\",\"60\",\"n\",\"-1\"\r\n";
} // namespace

TEST(Program, PoliteEndRequestsSaveTheSettings) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        for (bool task : {false, true}) {
            Installation install;
            install.Write("Settings.txt", UNIX_SETTINGS);
            install.Write("tmp1A2B.tmp", "left over");
            const pid_t pid =
                install.Start(task ? std::vector<std::string>{"-task"} : std::vector<std::string>{},
                              {"QT_QPA_PLATFORM=offscreen", "HOME=/tmp"});
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(WaitUntil([&] { return !fs::exists(install.File("tmp1A2B.tmp")); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(pid, signalNumber);
            EXPECT_EQ(WaitExit(pid), 0) << signalNumber << " task=" << task;
            EXPECT_EQ(install.Read("Settings.txt"), SAVED_SETTINGS)
                << signalNumber << " task=" << task;
        }
    }
}

TEST(Program, KilledProgramKeepsTheOldSettings) {
    Installation install;
    install.Write("Settings.txt", UNIX_SETTINGS);
    install.Write("tmp1A2B.tmp", "left over");
    const pid_t pid = install.Start({}, {"QT_QPA_PLATFORM=offscreen", "HOME=/tmp"});
    ASSERT_GT(pid, 0);
    // A sign of life first: the program sweeps its folder as it starts.
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(install.File("tmp1A2B.tmp")); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(WaitExit(pid), 128 + SIGKILL);
    EXPECT_EQ(install.Read("Settings.txt"), UNIX_SETTINGS);
}

TEST(Program, WithoutADisplayItSaysSoAndFails) {
    Installation install;
    const pid_t pid = install.Start({}, {"HOME=/tmp"});
    EXPECT_EQ(WaitExit(pid), 1);
    const std::string errors = install.Read("stderr.txt");
    EXPECT_NE(errors.find("no display"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_FALSE(fs::exists(install.File("Settings.txt")));
}

namespace {
std::string Target(const std::string& address, int port, const std::string& note) {
    return "\"" + address + "\",\"" + std::to_string(port) + "\",\"1\",\"" + note + "\",\"-1\"\r\n";
}

const char* const HEADER =
    "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n0\r\n";
} // namespace

// The real one-second timer, the real requests: a server that answers gets its empty POST, a
// closed port gets its line in the error log, and nothing else is logged.
TEST(Program, ChecksTargetsOnItsOwnTimer) {
    LoopbackServer http(LoopbackServer::Kind::HTTP);
    const int closed = ClosedPort();
    Installation install;
    install.Write("Settings.txt", std::string(HEADER) + Target("127.0.0.1", http.Port(), "up") +
                                      Target("127.0.0.1", closed, "down"));
    const pid_t pid = install.Start({"-task"}, {"QT_QPA_PLATFORM=offscreen", "HOME=/tmp"});
    ASSERT_GT(pid, 0);
    // One start per tick, the first after the load second has passed: within about 3 s.
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(install.File("error_log.txt")); }));
    EXPECT_TRUE(WaitUntil([&] { return http.Requests().size() == 1; }));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
    const auto requests = http.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "");
    const std::string log = install.Read("error_log.txt");
    EXPECT_EQ(log.find("NG "), 0u) << log;
    EXPECT_NE(log.find(" 127.0.0.1:" + std::to_string(closed) + "/ down\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// Checks stuck on servers that never answer do not hold the end up, and leave the settings saved.
TEST(Program, EndsPromptlyWithChecksInFlight) {
    LoopbackServer silent(LoopbackServer::Kind::SILENT);
    Installation install;
    std::string settings = HEADER;
    for (int i = 0; i < 3; ++i) {
        settings += Target("127.0.0.1", silent.Port(), "silent " + std::to_string(i));
    }
    install.Write("Settings.txt", settings);
    const pid_t pid = install.Start({}, {"QT_QPA_PLATFORM=offscreen", "HOME=/tmp"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return silent.Connections() >= 2; }));
    const auto start = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
    // Had it waited for them, it would have ended only at their time-out; a busy machine may
    // take a few seconds to end a program, so the bound leaves room below that time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(HttpTotalTimeoutMs() - 2000));
    EXPECT_EQ(install.Read("Settings.txt"), settings);
    EXPECT_FALSE(fs::exists(install.File("error_log.txt"))); // no result of theirs was handled
}

// The program ends while it waits for its mail program, which hangs: the mail program is
// ended too, and neither it nor a file of the exchange is left behind.
TEST(Program, EndingDuringAMailWaitLeavesNoMailProgramAndNoFile) {
    const int closed = ClosedPort();
    Installation install;
    install.Write("Postvane", "#!/bin/sh\necho $$ > postvane.pid\nexec sleep 600\n");
    fs::permissions(install.File("Postvane"), fs::perms::owner_all);
    install.Write("Settings.txt", std::string(HEADER) + "\"127.0.0.1\",\"" +
                                      std::to_string(closed) + "\",\"1\",\"down\",\"1\"\r\n");
    const pid_t pid = install.Start({"-task"}, {"QT_QPA_PLATFORM=offscreen", "HOME=/tmp"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return !install.Read("postvane.pid").empty(); }));
    const int mailerPid = std::stoi(install.Read("postvane.pid"));
    const std::string mailer = "/proc/" + std::to_string(mailerPid);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
    // Gone, or at most an exit status nobody collected yet.
    std::ifstream stat(mailer + "/stat");
    std::string state;
    if (std::getline(stat, state)) {
        EXPECT_EQ(state.substr(state.find(") ") + 2, 1), "Z") << state;
    }
    for (const auto& entry : fs::directory_iterator(install.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("tmp") && name.ends_with(".tmp")) << name;
    }
    EXPECT_TRUE(
        install.Read("error_log.txt")
            .ends_with("/ down\t[Send mail error] Quorvil ended before Postvane replied\r\n"))
        << install.Read("error_log.txt");
    ::kill(mailerPid, SIGKILL); // should the test have failed, nothing may hold its output open
}

namespace {
const std::vector<std::string> OFFSCREEN = {"QT_QPA_PLATFORM=offscreen", "HOME=/tmp"};

bool Running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Starts the program and waits for its sign of life: the start-up sweep of its folder.
pid_t StartAndWait(const Installation& install, std::vector<std::string> arguments) {
    install.Write("tmp5EED.tmp", "left over");
    const pid_t pid = install.Start(std::move(arguments), OFFSCREEN);
    if (pid > 0 && !WaitUntil([&] { return !fs::exists(install.File("tmp5EED.tmp")); })) {
        ::kill(pid, SIGKILL);
        WaitExit(pid);
        return -1;
    }
    return pid;
}

// A second start on the same folder, which must end by itself: one that stayed would be a
// second monitor, and is killed after a generous ceiling.
int SecondStart(const Installation& install, std::vector<std::string> arguments) {
    const pid_t second = install.Start(std::move(arguments), OFFSCREEN);
    return WaitExit(second);
}
} // namespace

// One monitor per program folder: later starts hand over and end at once, the first runs on;
// --help and --version answer whatever runs.
TEST(SingleInstance, LaterStartsOnTheSameFolderEndAtOnce) {
    Installation install;
    const pid_t first = StartAndWait(install, {"-task"});
    ASSERT_GT(first, 0);
    EXPECT_EQ(SecondStart(install, {"-task"}), 0);
    EXPECT_EQ(SecondStart(install, {}), 0); // asks the first to show its window
    EXPECT_EQ(SecondStart(install, {"some", "words", "-task"}), 0);
    EXPECT_TRUE(Running(first));
    for (const char* question : {"--version", "--help"}) {
        EXPECT_EQ(SecondStart(install, {question}), 0) << question;
        EXPECT_FALSE(install.Read("stdout.txt").empty()) << question;
    }
    EXPECT_EQ(install.Read("stdout.txt").rfind("Usage: quorvil", 0), 0u);
    EXPECT_TRUE(Running(first));
    EXPECT_TRUE(fs::exists(install.File("Quorvil.lock")));
    ::kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0);
}

// The lock goes with the process, however it ends: after a SIGKILL a new start monitors, and
// later starts reach it.
TEST(SingleInstance, AKilledFirstLeavesNoStaleLock) {
    Installation install;
    const pid_t killed = StartAndWait(install, {"-task"});
    ASSERT_GT(killed, 0);
    ::kill(killed, SIGKILL);
    EXPECT_EQ(WaitExit(killed), 128 + SIGKILL);
    const pid_t next = StartAndWait(install, {"-task"});
    ASSERT_GT(next, 0);
    EXPECT_EQ(SecondStart(install, {}), 0);
    EXPECT_TRUE(Running(next));
    ::kill(next, SIGTERM);
    EXPECT_EQ(WaitExit(next), 0);
}

// Two portable copies run side by side, and each later start reaches its own folder's.
TEST(SingleInstance, TwoFoldersRunSideBySide) {
    Installation a;
    Installation b;
    const pid_t first = StartAndWait(a, {"-task"});
    const pid_t second = StartAndWait(b, {"-task"});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(Running(first));
    EXPECT_TRUE(Running(second));
    EXPECT_EQ(SecondStart(a, {}), 0);
    EXPECT_EQ(SecondStart(b, {}), 0);
    ::kill(first, SIGTERM);
    ::kill(second, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0);
    EXPECT_EQ(WaitExit(second), 0);
}

// The running one cannot be reached (as another user's on a shared folder could not): the
// later start says so in one line and fails, in a moment, and the running one goes on.
TEST(SingleInstance, UnreachableRunningOneIsReportedInOneLine) {
    Installation install;
    TestFolder ownRuntime;
    TestFolder otherRuntime;
    install.Write("tmp5EED.tmp", "left over");
    std::vector<std::string> environment = OFFSCREEN;
    environment.push_back("XDG_RUNTIME_DIR=" + ownRuntime.Path());
    const pid_t first = install.Start({"-task"}, environment);
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(install.File("tmp5EED.tmp")); }));
    environment.back() = "XDG_RUNTIME_DIR=" + otherRuntime.Path();
    const pid_t second = install.Start({}, environment);
    EXPECT_EQ(WaitExit(second), 1);
    const std::string errors = install.Read("stderr.txt");
    EXPECT_NE(errors.find("already runs for this folder"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_TRUE(Running(first));
    ::kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0);
}

// --export-prometheus reads the program folder's settings (targets, mail and what the checks
// expect) and writes the files: no display, no lock, no window.
TEST(ExportForPrometheus, WritesTheFilesFromTheSettingsWithoutADisplay) {
    Installation install;
    const std::string settings = std::string(HEADER) + Target("127.0.0.1", 8080, "web") +
                                 "\"::1\",\"81\",\"20\",\"IPv6 \\\"x\\\"\",\"3\"\r\n";
    install.Write("Settings.txt", settings);
    install.Write("Postvane.ini",
                  "[smtp]\nhost=127.0.0.1\nport=2525\nsecurity=none\nfrom=q@example.org\n"
                  "to=a@example.org\n");
    install.Write("Checks.json",
                  R"({"targets": {"[::1]:81": {"scheme": "https", "path": "/healthz"}}})");
    const std::string folder = install.File("made/for/prometheus");
    const pid_t pid = install.Start({"--export-prometheus", folder}, {"HOME=/tmp"});
    EXPECT_EQ(WaitExit(pid), 0) << install.Read("stderr.txt");
    EXPECT_EQ(install.Read("stderr.txt"), "");
    for (const char* name : {"quorvil-targets.json", "blackbox.yml", "prometheus.yml",
                             "quorvil-alerts.yml", "alertmanager.yml", "README.txt"}) {
        EXPECT_TRUE(fs::is_regular_file(folder + "/" + name)) << name;
    }
    const std::string json = install.Read("made/for/prometheus/quorvil-targets.json");
    EXPECT_NE(json.find("[\"127.0.0.1:8080\"]"), std::string::npos) << json;
    EXPECT_NE(json.find("[\"https://[::1]:81/healthz\"]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"mail_after\": \"3\""), std::string::npos) << json;
    const std::string blackbox = install.Read("made/for/prometheus/blackbox.yml");
    EXPECT_NE(blackbox.find("fail_if_not_ssl: true"), std::string::npos) << blackbox;
    // The mail goes where Postvane.ini in the program folder says.
    const std::string alertmanager = install.Read("made/for/prometheus/alertmanager.yml");
    EXPECT_NE(alertmanager.find("smarthost: \"127.0.0.1:2525\""), std::string::npos)
        << alertmanager;
    EXPECT_EQ(install.Read("Settings.txt"), settings);
    EXPECT_FALSE(fs::exists(install.File("Quorvil.lock")));
}

TEST(ExportForPrometheus, AFailureIsOneLineOnStandardError) {
    const struct {
        const char* what;
        bool settings;
        std::vector<std::string> arguments; // after the program; "@" is the installation
        int status;
        const char* says;
    } cases[] = {
        {"folder cannot be made",
         true,
         {"--export-prometheus", "@/Settings.txt/export"},
         1,
         "cannot make the folder"},
        {"no settings file", false, {"--export-prometheus", "@/export"}, 1, "Settings.txt"},
        {"no folder",
         true,
         {"-task", "--export-prometheus"},
         2,
         "Usage: quorvil --export-prometheus FOLDER"},
        {"an option for a folder",
         true,
         {"--export-prometheus", "-task"},
         2,
         "--export-prometheus needs a folder, not -task"},
    };
    for (const auto& c : cases) {
        Installation install;
        if (c.settings) {
            install.Write("Settings.txt", std::string(HEADER) + Target("127.0.0.1", 80, "n"));
        }
        std::vector<std::string> arguments;
        for (const auto& a : c.arguments) {
            arguments.push_back(a.starts_with("@") ? install.Path() + a.substr(1) : a);
        }
        const pid_t pid = install.Start(arguments, {"HOME=/tmp"});
        EXPECT_EQ(WaitExit(pid), c.status) << c.what;
        const std::string errors = install.Read("stderr.txt");
        EXPECT_NE(errors.find(c.says), std::string::npos) << c.what << ": " << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << c.what << ": " << errors;
        EXPECT_FALSE(fs::exists(install.File("export"))) << c.what;
        EXPECT_FALSE(fs::exists(install.File("-task"))) << c.what;
    }
}

// Mail settings that Postvane refuses stop the export in Postvane's words: exit 1, nothing
// made.
TEST(ExportForPrometheus, RefusesTheMailSettingsPostvaneRefuses) {
    Installation install;
    install.Write("Settings.txt", std::string(HEADER) + Target("127.0.0.1", 80, "n"));
    install.Write("Postvane.ini", "[smtp]\nhost=mail.example.org:2525\nfrom=q@example.org\n"
                                  "to=a@example.org\n");
    const pid_t pid = install.Start({"--export-prometheus", install.File("export")}, {"HOME=/tmp"});
    EXPECT_EQ(WaitExit(pid), 1);
    EXPECT_EQ(install.Read("stderr.txt"), "quorvil: host=mail.example.org:2525 in Postvane.ini: "
                                          "give the server alone, and its port as port=2525\n");
    EXPECT_FALSE(fs::exists(install.File("export")));
}

namespace {
// A command of the control line, its exit status and what it printed.
struct Said {
    int status;
    std::string out;
    std::string errors;
};
Said Ask(const Installation& install, std::vector<std::string> arguments) {
    const pid_t pid = install.Start(std::move(arguments), {"HOME=/tmp"});
    const int status = WaitExit(pid);
    return {status, install.Read("stdout.txt"), install.Read("stderr.txt")};
}

// The status once its first line begins with the state: after the first check.
Said StatusOnceIn(const Installation& install, const std::string& state) {
    Said status;
    WaitUntil([&] {
        status = Ask(install, {"--status"});
        return status.out.starts_with(state);
    });
    return status;
}
} // namespace

// Scripts ask the running monitor: the status of every target with the monitoring plugins'
// exit statuses, and commands answered in one line; 3 when no monitor runs.
TEST(ControlLine, StatusAndCommandsReachTheRunningMonitor) {
    LoopbackServer up(LoopbackServer::Kind::HTTP);
    Installation install;
    const std::string upTarget = "127.0.0.1:" + std::to_string(up.Port());
    install.Write("Settings.txt",
                  std::string(HEADER) + Target("127.0.0.1", up.Port(), "up\ttab \u00fc"));
    Said none = Ask(install, {"--status"});
    EXPECT_EQ(none.status, 3) << none.errors;
    EXPECT_NE(none.errors.find("no Quorvil runs"), std::string::npos) << none.errors;
    EXPECT_EQ(Ask(install, {"--show"}).status, 3);

    const pid_t monitor = StartAndWait(install, {"-task"});
    ASSERT_GT(monitor, 0);
    const Said status = StatusOnceIn(install, "answered");
    ASSERT_TRUE(status.out.starts_with("answered")) << status.out << status.errors;
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.out.find(upTarget + " \"up\\x09tab \u00fc\" last check "), std::string::npos)
        << status.out;
    EXPECT_EQ(std::count(status.out.begin(), status.out.end(), '\n'), 1) << status.out;

    const Said json = Ask(install, {"--status", "--json"});
    EXPECT_EQ(json.status, 0);
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out;
    const QJsonObject target = document.object()["targets"].toArray()[0].toObject();
    EXPECT_EQ(target["state"].toString(), "answered");
    EXPECT_EQ(target["note"].toString(), QString::fromUtf8("up\ttab \u00fc"));
    EXPECT_TRUE(target["last_check"].toObject()["answered"].toBool());

    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* says; // on standard output for 0, else on standard error
    } commands[] = {
        {{"--run", upTarget}, 0, "Checking 1 target(s)"},
        {{"--run", "all"}, 0, "Checking 1 target(s)"},
        {{"--run", "127.0.0.9:1"}, 1, "no target 127.0.0.9:1"},
        {{"--show"}, 0, "shows its window"},
        {{"--ack", upTarget, "--comment", "known"}, 1, "is not failing"},
        {{"--snooze", "all", "1h"}, 0, "Snoozed all until"},
        {{"--unsnooze"}, 0, "Snooze of all ended"},
        {{"--snooze", "all", "1x"}, 2, "Usage: quorvil --snooze"},
        {{"--run"}, 2, "no target given"},
    };
    for (const auto& command : commands) {
        const Said said = Ask(install, command.arguments);
        EXPECT_EQ(said.status, command.status) << command.arguments[0] << said.errors;
        const std::string& text = command.status == 0 ? said.out : said.errors;
        EXPECT_NE(text.find(command.says), std::string::npos) << command.arguments[0] << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), command.status == 2 ? 2 : 1) << text;
    }
    EXPECT_TRUE(Running(monitor));
    ::kill(monitor, SIGTERM);
    EXPECT_EQ(WaitExit(monitor), 0);
}

// A failing target makes the status critical (2); acknowledged from a script, a warning (1),
// which the running monitor keeps over its restart.
TEST(ControlLine, AFailingTargetIsCriticalUntilAcknowledged) {
    Installation install;
    install.Write("Settings.txt", std::string(HEADER) + Target("127.0.0.1", 1, "closed"));
    const pid_t monitor = StartAndWait(install, {"-task"});
    ASSERT_GT(monitor, 0);
    const Said status = StatusOnceIn(install, "failed");
    ASSERT_TRUE(status.out.starts_with("failed")) << status.out << status.errors;
    EXPECT_EQ(status.status, 2);
    EXPECT_NE(status.out.find("refused"), std::string::npos) << status.out;
    const Said ack = Ask(install, {"--ack", "127.0.0.1:1", "--comment", "port closed on purpose"});
    EXPECT_EQ(ack.status, 0) << ack.errors;
    EXPECT_EQ(ack.out, "Acknowledged 127.0.0.1:1\n");
    const Said quiet = Ask(install, {"--status"});
    EXPECT_EQ(quiet.status, 1) << quiet.out;
    EXPECT_TRUE(quiet.out.starts_with("acknowledged 127.0.0.1:1")) << quiet.out;
    ::kill(monitor, SIGTERM);
    EXPECT_EQ(WaitExit(monitor), 0);

    const pid_t again = StartAndWait(install, {"-task"});
    ASSERT_GT(again, 0);
    const Said kept = StatusOnceIn(install, "acknowledged");
    EXPECT_EQ(kept.status, 1) << kept.out << kept.errors;
    ::kill(again, SIGTERM);
    EXPECT_EQ(WaitExit(again), 0);
}
