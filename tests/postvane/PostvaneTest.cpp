// Postvane end to end against a real SMTP server on 127.0.0.1 (Debian's aiosmtpd), with the
// password in a real keyring (this runs inside with-keyring), and once the whole chain: the
// real quorvil launching the real Postvane for a failing target.
#include "../TestFolder.h"
#include "SmtpServer.h"

#include "monitor/ErrorLog.h"
#include "monitor/MailExchange.h"
#include "platform/Process.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
struct Outcome {
    int status = -1;
    std::string out;
    std::chrono::milliseconds took{};
};

// A program started in a folder; stdin from a text, stdout and stderr captured.
struct Running {
    pid_t pid = -1;
    std::string out;
    std::chrono::steady_clock::time_point start;
};

Running Start(const std::string& folder, std::vector<std::string> argv,
              const std::string& input = {}, std::vector<std::string> extraEnvironment = {}) {
    static int serial = 0;
    const std::string stem = folder + "/run-" + std::to_string(++serial);
    const std::string in = stem + ".in";
    Running running;
    running.out = stem + ".out";
    {
        std::FILE* f = std::fopen(in.c_str(), "wb");
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, running.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    // This process's environment, with the extra settings in place of the same names.
    std::vector<std::string> environment = extraEnvironment;
    for (char** e = environ; *e; ++e) {
        const std::string name = std::string(*e).substr(0, std::string(*e).find('=') + 1);
        if (std::none_of(extraEnvironment.begin(), extraEnvironment.end(),
                         [&](const std::string& x) { return x.rfind(name, 0) == 0; })) {
            environment.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    running.start = std::chrono::steady_clock::now();
    if (posix_spawn(&running.pid, args[0], &files, nullptr, args.data(), envp.data()) != 0) {
        running.pid = -1;
    }
    posix_spawn_file_actions_destroy(&files);
    return running;
}

Outcome Finish(const Running& running) {
    Outcome run;
    if (running.pid > 0) {
        int status = 0;
        ::waitpid(running.pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - running.start);
    std::ifstream captured(running.out, std::ios::binary);
    run.out.assign(std::istreambuf_iterator<char>(captured), {});
    return run;
}

Outcome Execute(const std::string& folder, std::vector<std::string> argv,
                const std::string& input = {}, std::vector<std::string> extraEnvironment = {}) {
    return Finish(Start(folder, std::move(argv), input, std::move(extraEnvironment)));
}

// A folder holding Postvane (and, for the chain, quorvil): a whole installation.
class Installation : public TestFolder {
public:
    Installation() { fs::copy_file(POSTVANE_BINARY, File("Postvane")); }
    void Settings(const std::string& lines) { Write("Postvane.ini", "[smtp]\n" + lines); }
    static std::string Plain(int port, const std::string& more = {}) {
        return "host=127.0.0.1\nport=" + std::to_string(port) +
               "\nsecurity=none\nfrom=quorvil@example.test\nto=ops@example.test, "
               "oncall@example.test\ntimeout_seconds=5\n" +
               more;
    }
    static constexpr const char* ALERT = "12/15/2026 06:20'00\tResponse Failure\r\n"
                                         "web.example.test\t8080\r\n";
    // An exchange as Quorvil starts it: message file, empty reply file, Postvane.
    Running StartExchange(const std::string& message = ALERT) {
        Write("tmpA1.tmp", message);
        Write("tmpA2.tmp", "");
        return Start(Path(), {File("Postvane"), "tmpA1.tmp", "tmpA2.tmp"});
    }
    // One exchange as Quorvil runs it; the reply file's text.
    std::string Exchange(int* status = nullptr, const std::string& message = ALERT,
                         Outcome* outcome = nullptr) {
        const Outcome run = Finish(StartExchange(message));
        if (outcome) {
            *outcome = run;
        }
        if (status) {
            *status = run.status;
        }
        return Read("tmpA2.tmp");
    }
    Outcome Command(const std::string& option, const std::string& input = {},
                    std::vector<std::string> environment = {}) {
        return Execute(Path(), {File("Postvane"), option}, input, std::move(environment));
    }
};

std::string Header(const std::string& mail, const std::string& name) {
    const std::string all = "\r\n" + mail;
    const auto at = all.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return {};
    }
    const auto start = at + name.size() + 4;
    return all.substr(start, all.find("\r\n", start) - start);
}
} // namespace

TEST(Postvane, DeliversTheAlertAndRepliesWhenDone) {
    SmtpServer server("plain");
    Installation install;
    install.Settings(Installation::Plain(server.Port()));
    int status = -1;
    EXPECT_EQ(install.Exchange(&status), "Send OK\r\nEnd\r\n");
    EXPECT_EQ(status, 0);
    ASSERT_EQ(server.Count(), 1);
    const std::string mail = server.Mail(1);
    EXPECT_EQ(Header(mail, "From"), "Quorvil <quorvil@example.test>");
    EXPECT_EQ(Header(mail, "To"), "ops@example.test, oncall@example.test");
    EXPECT_EQ(Header(mail, "Subject"), "Quorvil: web.example.test:8080 Response Failure");
    EXPECT_EQ(Header(mail, "Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_FALSE(Header(mail, "Date").empty());
    EXPECT_TRUE(Header(mail, "Message-ID").ends_with("@example.test>"));
    EXPECT_NE(mail.find("\r\nTime:     12/15/2026 06:20'00\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\r\nPort:     8080\r\n"), std::string::npos);
    EXPECT_EQ(server.Envelope(1),
              "{\"from\": \"quorvil@example.test\", \"to\": [\"ops@example.test\", "
              "\"oncall@example.test\"], \"login\": false}");
}

// Nothing in the message file can add a header line or a recipient.
TEST(Postvane, MessageFileTextStaysText) {
    SmtpServer server("plain");
    Installation install;
    install.Settings(Installation::Plain(server.Port()));
    EXPECT_EQ(
        install.Exchange(nullptr, "t\tResponse Failure\r\nsvc\rBcc: victim@evil.test\t80\r\n"),
        "Send OK\r\nEnd\r\n");
    ASSERT_EQ(server.Count(), 1);
    const std::string mail = server.Mail(1);
    EXPECT_EQ(mail.find("\nBcc:"), std::string::npos) << mail;
    for (std::size_t cr = mail.find('\r'); cr != std::string::npos; cr = mail.find('\r', cr + 1)) {
        ASSERT_EQ(mail[cr + 1], '\n')
            << "a bare carriage return at " << cr; // no line break but CR LF
    }
    EXPECT_EQ(Header(mail, "Subject"), "Quorvil: svcBcc: victim@evil.test:80 Response Failure");
    EXPECT_EQ(server.Envelope(1).find("victim"), std::string::npos);

    int status = -1;
    const std::string reply = install.Exchange(&status, "not an alert at all");
    EXPECT_EQ(reply, "the message file is not an alert from Quorvil\r\n"
                     "Reason\tthe message file is not an alert from Quorvil\r\nEnd\r\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(server.Count(), 1);
}

TEST(Postvane, EncryptedConnectionsVerifyTheServer) {
    Certificate certificate;
    struct Case {
        const char* name;
        const char* serverMode;
        const char* settings;
        bool sent;
        const char* reasonHas;
    };
    const std::string trust = "ca_file=" + certificate.Cert() + "\n";
    const Case cases[] = {
        {"STARTTLS, trusted", "starttls", "security=starttls\n", true, ""},
        {"STARTTLS, unknown certificate", "starttls", "security=starttls\nca_file=\n", false,
         "certificate"},
        {"STARTTLS, not verified", "starttls",
         "security=starttls\nverify_certificate=false\nca_file=\n", true, ""},
        {"TLS, trusted", "tls", "security=tls\n", true, ""},
        {"TLS, unknown certificate", "tls", "security=tls\nca_file=\n", false, "certificate"},
        {"TLS, not verified", "tls", "security=tls\nverify_certificate=false\nca_file=\n", true,
         ""},
        {"STARTTLS asked, plain server", "plain", "security=starttls\n", false, "STARTTLS"},
    };
    for (const auto& c : cases) {
        SmtpServer server(c.serverMode, &certificate);
        Installation install;
        // Later keys win in this file, so a case may blank the trusted certificate again.
        install.Settings("host=127.0.0.1\nport=" + std::to_string(server.Port()) +
                         "\nfrom=quorvil@example.test\nto=ops@example.test\ntimeout_seconds=5\n" +
                         trust + c.settings);
        const std::string reply = install.Exchange();
        EXPECT_EQ(reply == "Send OK\r\nEnd\r\n", c.sent) << c.name << ": " << reply;
        EXPECT_NE(reply.find(c.reasonHas), std::string::npos) << c.name << ": " << reply;
        EXPECT_EQ(server.Count(), c.sent ? 1 : 0) << c.name;
    }
}

TEST(Postvane, LoginWithThePasswordFromTheKeyring) {
    Certificate certificate;
    SmtpServer server("starttls", &certificate, "alert", "s3cret pass");
    Installation install;
    install.Settings("host=127.0.0.1\nport=" + std::to_string(server.Port()) +
                     "\nsecurity=starttls\nca_file=" + certificate.Cert() +
                     "\nuser=alert\nfrom=quorvil@example.test\nto=ops@example.test\n");
    const Outcome stored = install.Command("--set-password", "s3cret pass\n");
    ASSERT_EQ(stored.status, 0) << stored.out;
    EXPECT_EQ(stored.out, "password stored in the system keyring for alert@127.0.0.1\n");
    EXPECT_EQ(install.Read("Postvane.ini").find("s3cret"), std::string::npos);

    EXPECT_EQ(install.Exchange(), "Send OK\r\nEnd\r\n");
    ASSERT_EQ(server.Count(), 1);
    EXPECT_NE(server.Envelope(1).find("\"login\": true"), std::string::npos);

    const Outcome test = install.Command("--test-mail");
    EXPECT_EQ(test.status, 0);
    EXPECT_EQ(test.out, "test mail sent\n");
    ASSERT_EQ(server.Count(), 2);
    EXPECT_EQ(Header(server.Mail(2), "Subject"), "Quorvil: test mail from Postvane");

    // A refused login: the reason, never the password.
    ASSERT_EQ(install.Command("--set-password", "wrong\n").status, 0);
    int status = -1;
    const std::string reply = install.Exchange(&status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(reply.find("Send OK"), std::string::npos);
    EXPECT_TRUE(reply.ends_with("\r\nEnd\r\n"));
    EXPECT_EQ(reply.find("wrong"), std::string::npos) << reply;
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 3) << reply; // reason, Reason, End
    EXPECT_EQ(server.Count(), 2);
}

// Why a mail was not sent, from the real Postvane to Quorvil: its reply names the reason on a
// line of its own, the exchange as Quorvil runs it gives that reason, and so does the log line.
TEST(Postvane, WhyAMailWasNotSentReachesQuorvil) {
    SmtpServer server("plain", nullptr, "alert", "right");
    const struct {
        const char* name;
        int port;
        std::string reason; // how it begins
    } cases[] = {
        {"login refused", server.Port(), "Login denied (server reply 535)"},
        {"nothing listens", 1, "Failed to connect to 127.0.0.1 port 1"}, // nothing on port 1 here
    };
    for (const auto& c : cases) {
        Installation install;
        install.Settings(Installation::Plain(c.port, "user=alert\n"));
        ASSERT_EQ(install.Command("--set-password", "wrong\n").status, 0) << c.name;
        const std::string reply = install.Exchange();
        const auto line = reply.find("\r\nReason\t");
        ASSERT_NE(line, std::string::npos) << c.name << ": " << reply;
        const std::string given = reply.substr(line + 9, reply.find("\r\n", line + 9) - line - 9);
        EXPECT_TRUE(given.starts_with(c.reason)) << c.name << ": " << reply;
        EXPECT_TRUE(reply.ends_with(given + "\r\nEnd\r\n")) << c.name;

        MailSetup setup;
        setup.folder = install.Path();
        setup.program = install.File("Postvane");
        setup.launch = LaunchDetached;
        setup.now = [] { return static_cast<Time64>(std::time(nullptr)); };
        setup.wait = [](unsigned ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return true;
        };
        const MailOutcome outcome = ExchangeMail(setup, Installation::ALERT);
        EXPECT_EQ(outcome.result, MAIL_ERR_TIMEOUT) << c.name;
        EXPECT_EQ(outcome.reason, given) << c.name;
        TargetInfo target;
        target.m_address = "127.0.0.1";
        target.m_port = "8080";
        target.m_note = "web front";
        EXPECT_TRUE(MakeErrorLogLine(1, 0, target, outcome)
                        .ends_with(" 127.0.0.1:8080/ web front\t[Send mail error] " +
                                   outcome.reason + "\r\n"))
            << c.name;
    }
    EXPECT_EQ(server.Count(), 0);
}

namespace {
// "Postvane --set-password" on a pseudo-terminal of its own, as a person at a terminal runs
// it. This side keeps the terminal's other end open, to look at its settings afterwards.
class OnTerminal {
public:
    explicit OnTerminal(const Installation& install) {
        EXPECT_EQ(::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
        std::string program = install.File("Postvane");
        std::string option = "--set-password";
        char* argv[] = {program.data(), option.data(), nullptr};
        const std::string folder = install.Path();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setsid();
            ::ioctl(m_slave, TIOCSCTTY, 0);
            ::dup2(m_slave, 0);
            ::dup2(m_slave, 1);
            ::dup2(m_slave, 2);
            ::close(m_master);
            ::close(m_slave);
            if (::chdir(folder.c_str()) == 0) {
                ::execv(argv[0], argv);
            }
            ::_exit(127);
        }
    }
    ~OnTerminal() {
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_master);
        ::close(m_slave);
    }
    pid_t Pid() const { return m_pid; }
    void Type(const std::string& keys) const {
        EXPECT_EQ(::write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Everything the terminal has shown so far, once it shows this text.
    bool Shows(const std::string& text, std::chrono::milliseconds limit = 10s) {
        return WaitUntil(
            [&] {
                char buffer[512];
                pollfd ready{m_master, POLLIN, 0};
                while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
                    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                    if (n <= 0) {
                        break;
                    }
                    m_shown.append(buffer, static_cast<std::size_t>(n));
                }
                return m_shown.find(text) != std::string::npos;
            },
            limit);
    }
    const std::string& Shown() const { return m_shown; }
    bool Echoes() const {
        termios settings{};
        ::tcgetattr(m_slave, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }
    // How the program ended: its exit status, or 128 and the signal.
    int End() {
        int status = 0;
        const bool ended = WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; });
        m_pid = -1;
        if (!ended) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    int m_master = -1;
    int m_slave = -1;
    pid_t m_pid = -1;
    std::string m_shown;
};
} // namespace

// The prompt shows, the typing does not, the terminal echoes again afterwards, and what was
// typed is the password the server takes.
TEST(SetPassword, AtATerminalTheTypingIsHidden) {
    SmtpServer server("plain", nullptr, "alert", "tty s3cret");
    Installation install;
    install.Settings(Installation::Plain(server.Port(), "user=alert\n"));
    OnTerminal terminal(install);
    ASSERT_TRUE(terminal.Shows("Password for alert@127.0.0.1: ")) << terminal.Shown();
    EXPECT_FALSE(terminal.Echoes());
    terminal.Type("tty s3cret\r");
    EXPECT_TRUE(terminal.Shows("password stored in the system keyring for alert@127.0.0.1"))
        << terminal.Shown();
    EXPECT_EQ(terminal.End(), 0);
    // The next output starts on a line of its own.
    EXPECT_NE(terminal.Shown().find("Password for alert@127.0.0.1: \r\npassword stored"),
              std::string::npos)
        << terminal.Shown();
    EXPECT_EQ(terminal.Shown().find("s3cret"), std::string::npos) << terminal.Shown();
    EXPECT_TRUE(terminal.Echoes());

    EXPECT_EQ(install.Exchange(), "Send OK\r\nEnd\r\n");
    ASSERT_EQ(server.Count(), 1);
    EXPECT_NE(server.Envelope(1).find("\"login\": true"), std::string::npos);
}

// Ended while the password is being typed: the terminal echoes again, nothing is stored, and
// the program ends by the signal as it would have without its handler.
TEST(SetPassword, TerminalIsRestoredWhenInterrupted) {
    struct Case {
        const char* name;
        int signal;
        const char* keys; // null: the signal is sent
    };
    for (const Case c : {Case{"Ctrl+C", SIGINT, "\x03"}, Case{"SIGTERM", SIGTERM, nullptr},
                         Case{"hang-up", SIGHUP, nullptr}}) {
        Installation install;
        install.Settings(Installation::Plain(25, "user=interrupted\n"));
        OnTerminal terminal(install);
        ASSERT_TRUE(terminal.Shows("Password for interrupted@127.0.0.1: ")) << c.name;
        terminal.Type("half typ");
        if (c.keys) {
            terminal.Type(c.keys);
        } else {
            ::kill(terminal.Pid(), c.signal);
        }
        EXPECT_EQ(terminal.End(), 128 + c.signal) << c.name;
        EXPECT_TRUE(terminal.Echoes()) << c.name;
        terminal.Shows("");
        EXPECT_EQ(terminal.Shown().find("half"), std::string::npos) << c.name;
        EXPECT_EQ(terminal.Shown().find("stored"), std::string::npos) << c.name;
    }
}

TEST(Postvane, WithoutAKeyringItSaysSo) {
    Installation install;
    install.Settings(Installation::Plain(25, "user=alert\n"));
    const std::vector<std::string> noBus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    const Outcome stored = install.Command("--set-password", "pw\n", noBus);
    EXPECT_EQ(stored.status, 1);
    EXPECT_NE(stored.out.find("no system keyring is reachable"), std::string::npos) << stored.out;
    const Outcome test = install.Command("--test-mail", {}, noBus);
    EXPECT_EQ(test.status, 1);
    EXPECT_NE(test.out.find("no password for alert@127.0.0.1"), std::string::npos) << test.out;
}

namespace {
// The mail as Python's email package reads it (see read-mail).
QJsonObject ReadBack(const std::string& mailFile) {
    TestFolder scratch;
    const Outcome read = Execute(scratch.Path(), {"/usr/bin/python3", READ_MAIL, mailFile});
    EXPECT_EQ(read.status, 0) << read.out;
    return QJsonDocument::fromJson(QByteArray::fromStdString(read.out)).object();
}

std::string Text(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString().toStdString();
}

// Long texts compared, the first difference shown rather than both whole.
testing::AssertionResult Same(const std::string& got, const std::string& want) {
    if (got == want) {
        return testing::AssertionSuccess();
    }
    const auto at = static_cast<std::size_t>(
        std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin())
            .first -
        got.begin());
    const auto near = at < 20 ? 0 : at - 20;
    return testing::AssertionFailure()
           << "differ at byte " << at << " of " << got.size() << " (want " << want.size()
           << "): got \"" << got.substr(near, 60) << "\", want \"" << want.substr(near, 60) << "\"";
}
} // namespace

// Addresses that once could not go out: a TAB, 1,100 characters, not ASCII. Each mail reads
// back whole, and keeps the limits of header lines, encoded words and its body's encoding.
TEST(Postvane, EveryAddressMakesAMailThatReadsBack) {
    std::string mixed = "h\xC3\xB4te\t";
    for (int i = 0; i < 300; ++i) {
        mixed += "\xC3\xBC-\xE2\x82\xAC";
    }
    struct Case {
        const char* name;
        std::string address;
        const char* encoding;
    };
    const Case cases[] = {
        {"TAB", "web\tfront.example.test", "7bit"},
        {"1,100 characters", std::string(1100, 'a'), "quoted-printable"},
        {"not ASCII", "h\xC3\xB4te-\xC3\xBC.example", "quoted-printable"},
        {"all of these", mixed, "quoted-printable"},
    };
    SmtpServer server("plain");
    Installation install;
    install.Settings(Installation::Plain(server.Port()));
    int n = 0;
    for (const auto& c : cases) {
        int status = -1;
        const std::string reply = install.Exchange(
            &status, "12/15/2026 06:20'00\tResponse Failure\r\n" + c.address + "\t8080\r\n");
        EXPECT_EQ(reply, "Send OK\r\nEnd\r\n") << c.name;
        ASSERT_EQ(server.Count(), ++n) << c.name;
        const QJsonObject mail = ReadBack(server.MailFile(n));
        std::string inHeader = c.address;
        std::replace(inHeader.begin(), inHeader.end(), '\t', ' ');
        EXPECT_TRUE(Same(Text(mail, "subject"), "Quorvil: " + inHeader + ":8080 Response Failure"))
            << c.name;
        EXPECT_TRUE(Same(Text(mail, "body"),
                         "Quorvil could not get an answer from a service it watches.\n\nTime:  "
                         "   12/15/2026 06:20'00\nAddress:  " +
                             c.address + "\nPort:     8080\nStatus:   Response Failure\n"))
            << c.name;
        EXPECT_EQ(Text(mail, "from"), "Quorvil <quorvil@example.test>") << c.name;
        EXPECT_EQ(Text(mail, "to"), "ops@example.test, oncall@example.test") << c.name;
        EXPECT_EQ(Text(mail, "encoding"), c.encoding) << c.name;
        EXPECT_LE(mail.value(QLatin1String("longest_header_line")).toInt(), 78) << c.name;
        EXPECT_LE(mail.value(QLatin1String("longest_encoded_word")).toInt(), 75) << c.name;
        EXPECT_TRUE(mail.value(QLatin1String("problems")).toArray().isEmpty())
            << c.name << ": "
            << QJsonDocument(mail.value(QLatin1String("problems")).toArray())
                   .toJson()
                   .toStdString();
    }
}

// What keeps the settings file from being used is the reply, and no mail is attempted.
TEST(Postvane, SettingsProblemsAreTheReply) {
    SmtpServer server("plain");
    Installation install;
    install.Settings(Installation::Plain(server.Port(), "security=ssl\n"));
    int status = -1;
    EXPECT_EQ(install.Exchange(&status),
              "security=ssl in Postvane.ini: use none, starttls or tls\r\n"
              "Reason\tsecurity=ssl in Postvane.ini: use none, starttls or tls\r\nEnd\r\n");
    EXPECT_EQ(status, 1);
    const Outcome test = install.Command("--test-mail");
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(test.out, "security=ssl in Postvane.ini: use none, starttls or tls\n");
    EXPECT_EQ(server.Count(), 0);

    install.Settings(Installation::Plain(server.Port(), "security=NONE\n"));
    EXPECT_EQ(install.Exchange(), "Send OK\r\nEnd\r\n");
}

// The server keeps the mail but answers the end of its data after the time-out.
TEST(Postvane, LateConfirmationEndsInTimeAndMayHaveBeenDelivered) {
    SmtpServer server("plain", nullptr, {}, {}, {"--answer-delay", "30"});
    Installation install;
    install.Settings(Installation::Plain(server.Port(), "timeout_seconds=5\n"));
    Outcome run;
    int status = -1;
    const std::string reply = install.Exchange(&status, Installation::ALERT, &run);
    EXPECT_LT(run.took, 20s); // the server answers only after 30 s
    EXPECT_EQ(status, 1);
    EXPECT_EQ(reply, "the server did not confirm the mail within 5 s; it may have been "
                     "delivered\r\nReason\tthe server did not confirm the mail within 5 s; it "
                     "may have been delivered\r\nEnd\r\n");
    EXPECT_EQ(server.Count(), 1);
}

// Quorvil removes the reply file when it stops waiting; Postvane must not make it again.
TEST(Postvane, RemovedReplyFileIsNotCreated) {
    SmtpServer server("plain", nullptr, {}, {}, {"--answer-delay", "1"});
    Installation install;
    install.Settings(Installation::Plain(server.Port()));
    const Running postvane = install.StartExchange();
    ASSERT_TRUE(WaitUntil([&] { return server.Stored(1); }));
    fs::remove(install.File("tmpA2.tmp"));
    const Outcome run = Finish(postvane);
    EXPECT_EQ(run.status, 1); // the mail went out, the reply could not be given
    EXPECT_FALSE(install.Exists("tmpA2.tmp"));
}

// Slow by nature, so in a CTest entry of its own: a time-out far beyond what Quorvil waits
// for, with a server that never speaks (given up on once the connection's 15 s are over) and
// one that keeps the mail and never confirms it (which takes the whole capped time-out). Both
// run at once.
TEST(PostvaneSlow, TimeOutIsCappedAtNinetySeconds) {
    SmtpServer silent("silent");
    SmtpServer mute("plain", nullptr, {}, {}, {"--answer-delay", "600"});
    Installation toSilent;
    Installation toMute;
    toSilent.Settings(Installation::Plain(silent.Port(), "timeout_seconds=300\n"));
    toMute.Settings(Installation::Plain(mute.Port(), "timeout_seconds=300\n"));
    const Running first = toSilent.StartExchange();
    const Running second = toMute.StartExchange();
    const Outcome silentRun = Finish(first);
    const Outcome muteRun = Finish(second);
    EXPECT_LT(silentRun.took, 120s); // not the 300 s asked for
    EXPECT_EQ(silentRun.status, 1);
    EXPECT_TRUE(toSilent.Read("tmpA2.tmp")
                    .starts_with("mail not sent: the server did not get through its greeting "
                                 "and login within 15 s, the time allowed to connect\r\n"))
        << toSilent.Read("tmpA2.tmp");
    EXPECT_GE(muteRun.took, 89s);  // the cap's 90 s, not the default 30 s
    EXPECT_LT(muteRun.took, 120s); // nor the 300 s asked for
    EXPECT_EQ(toMute.Read("tmpA2.tmp"),
              "the server did not confirm the mail within 90 s; it may have been delivered\r\n"
              "Reason\tthe server did not confirm the mail within 90 s; it may have been "
              "delivered\r\nEnd\r\n");
}

TEST(Postvane, ServersThatAreDownOrSilentEndInBoundedTime) {
    struct Case {
        const char* name;
        const char* mode; // null: nothing listens
    };
    for (const Case c : {Case{"down", nullptr}, Case{"silent", "silent"}}) {
        std::unique_ptr<SmtpServer> server;
        int port = 1; // nothing listens on port 1 here
        if (c.mode) {
            server = std::make_unique<SmtpServer>(c.mode);
            port = server->Port();
        }
        Installation install;
        install.Settings(Installation::Plain(port, "timeout_seconds=5\n"));
        int status = -1;
        Outcome run;
        const std::string reply = install.Exchange(&status, Installation::ALERT, &run);
        EXPECT_LT(run.took, 20s) << c.name; // the 5 s time-out, not the default 30 s
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_TRUE(reply.starts_with("mail not sent: ")) << c.name << ": " << reply;
        EXPECT_TRUE(reply.ends_with("\r\nEnd\r\n")) << c.name;
        if (c.mode) { // which deadline ran out, in words rather than the library's
            EXPECT_NE(reply.find("the server did not get through its greeting and login within "
                                 "5 s, the time allowed to connect\r\n"),
                      std::string::npos)
                << reply;
        }
    }
}

TEST(Postvane, CommandLineIsCheckedAndNeverWaitsForInput) {
    Installation install;
    EXPECT_EQ(install.Command("--no-such-option").status, 2);
    const Outcome missing = install.Command("--set-password");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "set host and user in " + install.File("Postvane.ini") + " first\n");
}

namespace {
const char* const QUORVIL_SETTINGS_HEAD =
    "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n0\r\n";

pid_t StartQuorvil(const Installation& install) {
    std::string program = install.File("quorvil");
    std::string task = "-task";
    char* argv[] = {program.data(), task.data(), nullptr};
    std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("DBUS_", 0) == 0 || std::string(*e).rfind("HOME=", 0) == 0 ||
            std::string(*e).rfind("XDG_", 0) == 0) {
            environment.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addchdir_np(&files, install.Path().c_str());
    posix_spawn(&pid, argv[0], &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// Whether some process runs this program file.
bool Runs(const std::string& program) {
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(process.path() / "exe", unreadable) == program) {
            return true;
        }
    }
    return false;
}

int Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace

// The whole chain: a failing target with mail counter 1, the real quorvil starting the real
// Postvane, the mail at the server, the log line noting it.
TEST(Chain, FailingTargetMailsThroughPostvane) {
    SmtpServer server("plain");
    Installation install;
    fs::copy_file(QUORVIL_BINARY, install.File("quorvil"));
    install.Settings(Installation::Plain(server.Port()));
    install.Write("Settings.txt", std::string(QUORVIL_SETTINGS_HEAD) +
                                      "\"127.0.0.1\",\"1\",\"1\",\"closed port\",\"1\"\r\n");
    const pid_t pid = StartQuorvil(install);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitUntil([&] {
        return install.Exists("error_log.txt") &&
               install.Read("error_log.txt").find("\r\n") != std::string::npos;
    }));
    EXPECT_EQ(Stop(pid), 0);
    const std::string log = install.Read("error_log.txt");
    EXPECT_TRUE(log.ends_with(" 127.0.0.1:1/ closed port\t[Send mail success]\r\n")) << log;
    ASSERT_EQ(server.Count(), 1);
    EXPECT_EQ(Header(server.Mail(1), "Subject"), "Quorvil: 127.0.0.1:1 Response Failure");
    EXPECT_TRUE(std::none_of(fs::directory_iterator(install.Path()), {}, [](const auto& e) {
        return e.path().filename().string().rfind("tmp", 0) == 0;
    })); // both exchange files are gone
}

// Ending while Quorvil waits for the mail program's reply ends at once, settings saved.
TEST(Chain, EndingDuringTheMailWaitIsPrompt) {
    SmtpServer silent("silent");
    Installation install;
    fs::copy_file(QUORVIL_BINARY, install.File("quorvil"));
    install.Settings(Installation::Plain(silent.Port()));
    const std::string settings =
        std::string(QUORVIL_SETTINGS_HEAD) + "\"127.0.0.1\",\"1\",\"1\",\"closed port\",\"1\"\r\n";
    install.Write("Settings.txt", settings);
    const pid_t pid = StartQuorvil(install);
    ASSERT_GT(pid, 0);
    // The exchange has begun once its two files are there.
    ASSERT_TRUE(WaitUntil([&] {
        return std::count_if(fs::directory_iterator(install.Path()), {}, [](const auto& e) {
                   return e.path().filename().string().rfind("tmp", 0) == 0;
               }) == 2;
    }));
    std::this_thread::sleep_for(500ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Stop(pid), 0);
    // Not the mail wait's minutes; a busy machine may take some seconds to end a program.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(install.Read("Settings.txt"), settings);
    // Postvane gives up on the silent server by itself.
    EXPECT_TRUE(WaitUntil([&] { return !Runs(install.File("Postvane")); }));
    EXPECT_FALSE(std::any_of(fs::directory_iterator(install.Path()), {}, [](const auto& e) {
        return e.path().filename().string().rfind("tmp", 0) == 0;
    })); // nor did it make the reply file again
}
