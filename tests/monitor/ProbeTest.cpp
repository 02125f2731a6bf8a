// The check's request against real servers on the loopback interface, and the probe that
// runs it on a thread of its own.
#include "../support/LoopbackServers.h"
#include "../support/Offline.h"

#include "monitor/DlgCom.h"
#include "platform/Workers.h"
#include "platform/VxHttp.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <thread>

// Outcomes by name in failure messages.
void PrintTo(HttpOutcome outcome, std::ostream* out) {
    *out << OutcomeName(outcome);
}

namespace {
using Kind = LoopbackServer::Kind;
using Clock = std::chrono::steady_clock;

std::string Url(const std::string& address, int port) {
    TargetInfo target;
    target.m_address = address;
    target.m_port = std::to_string(port);
    return DlgCom::MakeUrl(target);
}

// Short limits, so that the cases that must time out do so quickly.
class ShortTimeouts : public ::testing::Test {
protected:
    void SetUp() override { SetHttpTimeouts(1000, 1500); }
    void TearDown() override { SetHttpTimeouts(HTTP_CONNECT_TIMEOUT_MS, HTTP_TOTAL_TIMEOUT_MS); }
};

// A probe's owner: takes the probe's event and keeps the result.
class Receiver : public QObject {
public:
    bool event(QEvent* e) override {
        const CheckDoneEvent* done = CheckDoneEvent::From(e);
        if (!done) {
            return QObject::event(e);
        }
        DlgCom* probe = done->Probe();
        results.push_back(probe->Result());
        addresses.push_back(probe->m_target.m_address);
        delete probe;
        return true;
    }
    bool WaitFor(std::size_t count, int ms = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (results.size() < count && timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return results.size() >= count;
    }
    std::vector<int> results;
    std::vector<std::string> addresses;
};

int CountEntries(const char* folder) {
    int count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (::readdir(dir)) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// The process's threads once the checks' threads have ended: they are kept a while for the
// next checks, so here they wait only briefly. Waited for, with a ceiling.
int ThreadsWithoutIdleWorkers() {
    SetWorkerIdle(std::chrono::milliseconds(50));
    QElapsedTimer timer;
    timer.start();
    while (WorkerThreads() > 0 && timer.elapsed() < 30000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return CountEntries("/proc/self/task");
}

// Whether the threads come back to this many (an ended worker leaves the list a moment after).
bool ThreadsBackTo(int threads) {
    QElapsedTimer timer;
    timer.start();
    while (ThreadsWithoutIdleWorkers() != threads && timer.elapsed() < 30000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return CountEntries("/proc/self/task") == threads;
}

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}
} // namespace

TEST(ProbeUrl, PlainConcatenationAndBracketsForIpv6) {
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"example.test", "80"}, "http://example.test:80/"},
        {{"", ""}, "http://:/"},
        {{"http://x", "80"}, "http://http://x:80/"},
        {{"host/path", "8080"}, "http://host/path:8080/"},
        {{"::1", "8080"}, "http://[::1]:8080/"},
        {{"2001:db8::5", "80"}, "http://[2001:db8::5]:80/"},
        {{"fe80::1%eth0", "80"}, "http://[fe80::1%25eth0]:80/"},
        {{"a:b", "80"}, "http://a:b:80/"}, // not an address: as stored
        {{"[::1]", "80"}, "http://[::1]:80/"},
    };
    for (const auto& [input, url] : cases) {
        TargetInfo t;
        t.m_address = input.first;
        t.m_port = input.second;
        EXPECT_EQ(DlgCom::MakeUrl(t), url) << input.first;
    }
}

TEST_F(ShortTimeouts, PostsAnEmptyBodyAndTakesAnyHttpAnswerAsSuccess) {
    LoopbackServer http(Kind::HTTP);
    EXPECT_EQ(VxHttpPostData(Url("127.0.0.1", http.Port()).c_str(), "", 0, 0), 0);
    const auto requests = http.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/");
    EXPECT_EQ(requests[0].Header("Content-Length"), "0");
    EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + std::to_string(http.Port()));
    EXPECT_EQ(requests[0].body, "");

    LoopbackServer http6(Kind::HTTP, true);
    EXPECT_EQ(VxHttpPostData(Url("::1", http6.Port()).c_str(), "", 0, 0), 0);
    EXPECT_EQ(http6.Requests().size(), 1u);
}

// The target has answered once a status line arrived, whatever the status and whatever the
// body does after it; everything else is a failure, each of its own kind, and bounded.
TEST_F(ShortTimeouts, AnswersAndFailuresAgainstRealServers) {
    struct Case {
        const char* name;
        Kind kind;
        int status; // set on an HTTP server; answered with it, or 0 for a failure
        HttpOutcome outcome;
    };
    const Case cases[] = {
        {"200", Kind::HTTP, 200, HttpOutcome::ANSWERED},
        {"204", Kind::HTTP, 204, HttpOutcome::ANSWERED},
        {"301 not followed", Kind::HTTP, 301, HttpOutcome::ANSWERED},
        {"404", Kind::HTTP, 404, HttpOutcome::ANSWERED},
        {"500", Kind::HTTP, 500, HttpOutcome::ANSWERED},
        {"503", Kind::HTTP, 503, HttpOutcome::ANSWERED},
        {"body cut short", Kind::SHORT_BODY, 200, HttpOutcome::ANSWERED},
        {"body stalls past the time-out", Kind::STALLED_BODY, 200, HttpOutcome::ANSWERED},
        {"endless stream", Kind::STREAM, 200, HttpOutcome::ANSWERED},
        {"no reply", Kind::CLOSE_AT_ONCE, 0, HttpOutcome::CLOSED},
        {"empty reply", Kind::EMPTY_REPLY, 0, HttpOutcome::CLOSED},
        {"garbage", Kind::GARBAGE, 0, HttpOutcome::NOT_HTTP},
        {"silent", Kind::SILENT, 0, HttpOutcome::NO_ANSWER},
    };
    for (const auto& c : cases) {
        LoopbackServer server(c.kind);
        if (c.kind == Kind::HTTP) {
            server.SetStatus(c.status);
        }
        const std::string url = Url("127.0.0.1", server.Port());
        // An answer must not wait for the body: with a long time-out, a probe that waited would
        // take it whole, far beyond any delay a busy machine adds.
        SetHttpTimeouts(1000, c.status != 0 ? 20000 : 1500);
        const auto start = Clock::now();
        const HttpResult result = HttpPost(url.c_str(), "");
        const auto took = Clock::now() - start;
        EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << result.detail;
        EXPECT_EQ(result.httpStatus, c.status) << c.name;
        EXPECT_EQ(result.code == 0, c.status != 0) << c.name;
        EXPECT_EQ(VxHttpPostData(url.c_str(), "", 0, 0) == 0, c.status != 0) << c.name;
        EXPECT_LE(result.duration, took) << c.name;
        if (c.status != 0) {
            EXPECT_LT(took, std::chrono::seconds(10)) << c.name; // not held by the body
            EXPECT_EQ(server.Connections(), 2) << c.name;        // no redirect followed
        } else {
            EXPECT_FALSE(result.detail.empty()) << c.name;
            // Ended by the time-out, never left hanging.
            EXPECT_LT(took, std::chrono::milliseconds(HttpTotalTimeoutMs() + 15000)) << c.name;
        }
    }
    const std::string closed = Url("127.0.0.1", ClosedPort());
    const HttpResult refused = HttpPost(closed.c_str(), "");
    EXPECT_EQ(refused.outcome, HttpOutcome::REFUSED) << refused.detail;
    EXPECT_NE(refused.code, 0);
}

// Names that cannot be found, and text that is no URL at all: failures, in time.
TEST_F(ShortTimeouts, NamesNotFoundAndMalformedUrlsFailInTime) {
    RUN_OFFLINE_OR_SKIP(); // a name is looked up
    const std::pair<const char*, HttpOutcome> cases[] = {
        {"http://no-such-host.invalid:80/", HttpOutcome::NAME_NOT_FOUND},
        {"http://a b:x/", HttpOutcome::OTHER},
    };
    for (const auto& [url, outcome] : cases) {
        const auto start = Clock::now();
        const HttpResult result = HttpPost(url, "");
        EXPECT_NE(result.code, 0) << url;
        EXPECT_EQ(result.outcome, outcome) << url << ": " << result.detail;
        EXPECT_NE(VxHttpPostData(url, "", 0, 0), 0) << url;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << url; // ended, not hung
    }
}

// Whatever the user typed: a result within the time-out, and never a request by any scheme
// but HTTP.
TEST_F(ShortTimeouts, BadInputGivesAResultAndSpeaksOnlyHttp) {
    RUN_OFFLINE_OR_SKIP(); // the mistyped addresses are names to look up
    LoopbackServer http(Kind::HTTP);
    const std::string port = std::to_string(http.Port());
    struct Case {
        std::string address, port;
        bool answered; // reaches the loopback server
    };
    const Case cases[] = {
        {"", port, false},
        {"127.0.0.1 ", port, false},
        {" 127.0.0.1", port, false},
        {"http://127.0.0.1", port, false},
        {"127.0.0.1:" + port + "/x", "80", true}, // the port and path typed into the address
        {"file:///etc/passwd", "80", false},
        {"ftp://127.0.0.1", port, false},
        {"user@127.0.0.1", port, true},
        {"host:1/../x", port, false},
        {"h\xC3\xA9te.invalid", port, false},
        {std::string(10000, 'a'), port, false},
        {"127.0.0.1", "", false},
        {"127.0.0.1", "99999", false},
        {"127.0.0.1", "abc", false},
        {"127.0.0.1", port + "/../x", true},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        TargetInfo t;
        t.m_address = c.address;
        t.m_port = c.port;
        const auto start = Clock::now();
        const int result = VxHttpPostData(DlgCom::MakeUrl(t).c_str(), "", 0, 0);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << c.address.substr(0, 40);
        EXPECT_EQ(result == 0, c.answered) << c.address.substr(0, 40) << " " << c.port;
        expected += c.answered ? 1 : 0;
    }
    const auto requests = http.Requests();
    EXPECT_EQ(requests.size(), expected);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.body, "");
    }
}

TEST_F(ShortTimeouts, ProbesReportToTheirOwnerInTheOrderTheyEnd) {
    LoopbackServer http(Kind::HTTP);
    LoopbackServer silent(Kind::SILENT);
    Receiver receiver;
    TargetInfo slow;
    slow.m_address = "127.0.0.1";
    slow.m_port = std::to_string(silent.Port());
    TargetInfo quick = slow;
    quick.m_port = std::to_string(http.Port());
    quick.m_note = "quick";
    (new DlgCom(&receiver, HttpCheck))->StartCheck(slow);
    auto* probe = new DlgCom(&receiver, HttpCheck);
    ASSERT_TRUE(probe->StartCheck(quick));
    EXPECT_EQ(probe->m_target, quick); // its own copy
    ASSERT_TRUE(receiver.WaitFor(2));
    EXPECT_EQ(receiver.results[0], 0);
    EXPECT_NE(receiver.results[1], 0);
    EXPECT_EQ(receiver.results[1], 28); // timed out
}

// Probes whose owner goes while their requests still run: the workers drop their results and
// touch nothing (this runs under the sanitizers too).
TEST_F(ShortTimeouts, ProbesOutlivedByTheirOwnerAreSafe) {
    LoopbackServer silent(Kind::SILENT);
    TargetInfo t;
    t.m_address = "127.0.0.1";
    t.m_port = std::to_string(silent.Port());
    const int threads = ThreadsWithoutIdleWorkers();
    {
        Receiver receiver;
        for (int i = 0; i < 20; ++i) {
            (new DlgCom(&receiver, HttpCheck))->StartCheck(t);
        }
        EXPECT_EQ(CountEntries("/proc/self/task"), threads + 20);
    } // the receiver deletes its probes with itself
    // The workers run into their time-out and end without a probe to report to.
    EXPECT_TRUE(ThreadsBackTo(threads)) << CountEntries("/proc/self/task") << " threads";
    QCoreApplication::processEvents(); // nothing was posted to the receiver that is gone
}

// A few hundred checks of a server that never answers: afterwards threads, descriptors and
// memory are back where they were.
TEST(ProbeSoak, ResourcesReturnToTheirBaseline) {
    SetHttpTimeouts(200, 300);
    LoopbackServer silent(Kind::SILENT);
    TargetInfo t;
    t.m_address = "127.0.0.1";
    t.m_port = std::to_string(silent.Port());
    Receiver receiver;
    const int threads = ThreadsWithoutIdleWorkers();
    auto round = [&](int count) {
        receiver.results.clear();
        for (int i = 0; i < count; ++i) {
            (new DlgCom(&receiver, HttpCheck))->StartCheck(t);
        }
        ASSERT_TRUE(receiver.WaitFor(static_cast<std::size_t>(count)));
        for (int result : receiver.results) {
            ASSERT_NE(result, 0);
        }
        // Workers may still be unwinding after their event: wait for them to go, or find below
        // that one stayed.
        ThreadsBackTo(threads);
    };
    round(50); // warms up the allocator
    const int fds = CountEntries("/proc/self/fd");
    [[maybe_unused]] const long rss = ResidentKb();
    for (int i = 0; i < 6; ++i) {
        round(50);
    }
    EXPECT_TRUE(ThreadsBackTo(threads)) << CountEntries("/proc/self/task") << " threads";
    // The silent server (in this process) closes its side once it sees each hang-up: wait for
    // it, or find below that a descriptor stayed.
    QElapsedTimer timer;
    timer.start();
    while (CountEntries("/proc/self/fd") > fds && timer.elapsed() < 30000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LE(CountEntries("/proc/self/fd"), fds);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__) // they keep freed memory
    EXPECT_LT(ResidentKb(), rss + 4096) << "grew from " << rss << " kB";
#endif
    SetHttpTimeouts(HTTP_CONNECT_TIMEOUT_MS, HTTP_TOTAL_TIMEOUT_MS);
}
