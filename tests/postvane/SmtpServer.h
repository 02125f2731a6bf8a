/*
 * Runs a Python SMTP server as a child process for as long as an SmtpServer object lives, and
 * reads back from files what it received. The child and the test meet in a temporary folder: the
 * port number arrives in one file there, and each mail as a .eml and a .json file under mail/. The
 * constructor waits for the port file, so a test can ask for the port straight away. A Certificate
 * has to be made first and must outlive the server's use of it, as just its file paths are handed
 * over.
 */
#pragma once
// A real SMTP server on 127.0.0.1 for Postvane's tests (smtp-server, on Debian's aiosmtpd),
// and a certificate for it.
#include "../TestFolder.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

// Waits for a sign, looking every 20 ms; false when it did not come in time.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // The steady clock keeps the limit right when the system time is changed. The condition is
    // tried before the limit, so one that already holds gives true even with a limit of 0.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A certificate for 127.0.0.1, made for this run.
struct Certificate {
    Certificate() {
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
            "/CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
            " -keyout " +
            folder.File("key.pem") + " -out " + folder.File("cert.pem") + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string Cert() const { return folder.File("cert.pem"); }
    std::string Key() const { return folder.File("key.pem"); }
    TestFolder folder;
};

class SmtpServer {
public:
    // mode: plain, starttls, tls or silent.
    explicit SmtpServer(const std::string& mode, const Certificate* certificate = nullptr,
                        const std::string& user = {}, const std::string& password = {},
                        const std::vector<std::string>& more = {}) {
        std::vector<std::string> argv = {
            "/usr/bin/python3", SMTP_SERVER,           "--mode",   mode,
            "--port-file",      m_folder.File("port"), "--folder", m_folder.File("mail")};
        if (certificate) {
            argv.insert(argv.end(), {"--cert", certificate->Cert(), "--key", certificate->Key()});
        }
        if (!user.empty()) {
            argv.insert(argv.end(), {"--user", user, "--password", password});
        }
        argv.insert(argv.end(), more.begin(), more.end());
        // These pointers lead into the strings of argv, so argv must not change between here and
        // the spawn. The closing null marks the end of the list.
        std::vector<char*> args;
        for (auto& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        posix_spawn(&m_pid, args[0], nullptr, nullptr, args.data(), environ);
        EXPECT_TRUE(WaitUntil([&] { return m_folder.Exists("port"); })) << "no SMTP server";
        m_port = std::atoi(m_folder.Read("port").c_str());
    }
    // Waiting for the child leaves no zombie behind, and it has ended before m_folder, destroyed
    // after this body, goes away.
    ~SmtpServer() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    int Port() const { return m_port; }
    // Counts the .eml files alone, as each mail has a .json beside it; 0 while the mail folder
    // does not exist yet.
    int Count() const {
        return m_folder.Exists("mail")
                   ? static_cast<int>(std::count_if(
                         std::filesystem::directory_iterator(m_folder.File("mail")), {},
                         [](const auto& e) { return e.path().extension() == ".eml"; }))
                   : 0;
    }
    // Mails are numbered from 1: Mail(1) reads mail/mail-1.eml.
    std::string Mail(int n) const {
        return m_folder.Read("mail/mail-" + std::to_string(n) + ".eml");
    }
    std::string Envelope(int n) const {
        return m_folder.Read("mail/mail-" + std::to_string(n) + ".json");
    }
    std::string MailFile(int n) const {
        return m_folder.File("mail/mail-" + std::to_string(n) + ".eml");
    }
    // The envelope is kept last: once it is there, the mail is stored whole.
    bool Stored(int n) const { return m_folder.Exists("mail/mail-" + std::to_string(n) + ".json"); }

private:
    TestFolder m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
};
