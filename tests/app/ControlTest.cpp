// The control requests and the status report, without a window or a socket.
#include "engine/ControlRequests.h"
#include "engine/StatusReport.h"
#include "platform/ControlSocket.h"
#include "platform/InstanceGuard.h"

#include "../TestFolder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {
// Exactly on the hour, so clock times are easy to follow: "until 18:00" is NOW + 3600, and "until
// 17:00" is this very moment. Reading them as local time needs the UTC zone.
constexpr Time64 NOW = 1797354000; // 2026-12-15 17:00:00 UTC (the tests run with TZ=UTC0)

// Puts a program name in front, as argv has it. The result has three forms the tests tell apart:
// nullopt when the words are no control request, a ParsedControl with a call, or one without a
// call whose fault says why.
std::optional<ParsedControl> Parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "quorvil");
    return ParseControlCommandLine(arguments, NOW);
}

// The other fields keep their defaults. Status entries store a pointer to the target, so callers
// keep the result in a variable that outlives the entries.
TargetInfo MakeTarget(const std::string& address, const std::string& note) {
    TargetInfo target;
    target.m_address = address;
    target.m_port = "80";
    target.m_note = note;
    return target;
}
} // namespace

TEST(ControlRequests, CommandLinesBecomeCallsOrUsageFaults) {
    // The requests treat a missing or general target differently: --run accepts "all" but needs a
    // target, --ack refuses "all", and --unsnooze without a target means "all". In rows with a
    // fault just the fault is compared; the fields after it are fillers.
    const struct {
        std::vector<std::string> arguments;
        const char* fault; // empty: a call
        ControlKind kind;
        std::string target;
        bool json;
        std::string comment;
        Time64 until;
    } cases[] = {
        {{"--status"}, "", ControlKind::STATUS, "", false, "", 0},
        {{"--json", "--status"}, "", ControlKind::STATUS, "", true, "", 0},
        {{"--run", "all"}, "", ControlKind::RUN, "all", false, "", 0},
        {{"--run", "[::1]:80"}, "", ControlKind::RUN, "[::1]:80", false, "", 0},
        {{"--run", "web"}, "not a target: web", ControlKind::RUN, "", false, "", 0},
        {{"--run"}, "no target given", ControlKind::RUN, "", false, "", 0},
        {{"--ack", "127.0.0.1:8080", "--comment", "a b"},
         "",
         ControlKind::ACK,
         "127.0.0.1:8080",
         false,
         "a b",
         0},
        {{"--ack", "all"}, "not a target: all", ControlKind::ACK, "", false, "", 0},
        {{"--ack", "127.0.0.1:80", "--comment"},
         "--comment needs a text",
         ControlKind::ACK,
         "",
         false,
         "",
         0},
        {{"--snooze", "127.0.0.1:80", "15m"},
         "",
         ControlKind::SNOOZE,
         "127.0.0.1:80",
         false,
         "",
         NOW + 900},
        {{"--snooze", "all", "until", "18:00"},
         "",
         ControlKind::SNOOZE,
         "all",
         false,
         "",
         NOW + 3600},
        {{"--snooze", "all"}, "no length given", ControlKind::SNOOZE, "", false, "", 0},
        {{"--snooze", "all", "soon"}, "not a length", ControlKind::SNOOZE, "", false, "", 0},
        {{"--unsnooze"}, "", ControlKind::UNSNOOZE, "all", false, "", 0},
        {{"--unsnooze", "h:1"}, "", ControlKind::UNSNOOZE, "h:1", false, "", 0},
        {{"--status", "--show"}, "one request at a time", ControlKind::STATUS, "", false, "", 0},
        {{"--ack", "h:1", "--comment", "caf\xc3\xa9 \"ok\" \xe2\x82\xac"},
         "",
         ControlKind::ACK,
         "h:1",
         false,
         "caf\xc3\xa9 \"ok\" \xe2\x82\xac",
         0},
    };
    // The whole call is compared, so an option that wrongly leaks into another field fails the row
    // too. The fault is searched for as a part, because the parser's text goes on after it.
    for (const auto& c : cases) {
        const auto parsed = Parse(c.arguments);
        ASSERT_TRUE(parsed) << c.arguments[0];
        // Tests the first character: an empty fault marks a row that must give a call.
        if (*c.fault) {
            EXPECT_FALSE(parsed->call) << c.arguments[0];
            EXPECT_NE(parsed->fault.find(c.fault), std::string::npos) << parsed->fault;
            continue;
        }
        ASSERT_TRUE(parsed->call) << c.arguments[0] << ": " << parsed->fault;
        ControlCall expected;
        expected.kind = c.kind;
        expected.target = c.target;
        expected.json = c.json;
        expected.comment = c.comment;
        expected.until = c.until;
        EXPECT_EQ(*parsed->call, expected) << c.arguments[0] << " " << parsed->call->target;
    }
    // These words belong to other command lines, so the answer is nullopt and not a fault; the
    // caller can tell "not mine" from "mine but wrong".
    EXPECT_FALSE(Parse({"-task"}));
    EXPECT_FALSE(Parse({"--export-prometheus", "x"}));

    // Every word is the request's or refused with the usage line: none is dropped unseen. A
    // comment is one line, as the window's dialog makes it.
    const char* const ONE_LINE = "--comment takes one line without control characters";
    // Each row starts with a valid request word, so it must be refused and not passed on as
    // nullopt. The last two comments hold U+0085 and U+2028 in UTF-8: they break a line as "\n"
    // does, although none of their bytes is an ASCII control character.
    const struct {
        std::vector<std::string> arguments;
        const char* fault;
    } refused[] = {
        {{"--snooze", "h:1", "1h", "30m"}, "an extra word: 30m"},
        {{"--snooze", "all", "1h", "extra", "junk"}, "extra words: extra junk"},
        {{"--show", "-task"}, "an extra word: -task"},
        {{"--run", "all", "--json"}, "an extra word: --json"},
        {{"--status", "--json", "--json"}, "an extra word: --json"},
        {{"--unsnooze", "--now"}, "an extra word: --now"},
        {{"--snooze", "all", "until", "-1:00"},
         "not a length between a minute and 30 days: until -1:00"},
        {{"--ack", "h:1", "--comment", "two\nlines"}, ONE_LINE},
        {{"--ack", "h:1", "--comment", "\x1b[2J"}, ONE_LINE},
        {{"--ack", "h:1", "--comment", "nel\xc2\x85"}, ONE_LINE},
        {{"--ack", "h:1", "--comment", "ls\xe2\x80\xa8"}, ONE_LINE},
    };
    for (const auto& r : refused) {
        const auto parsed = Parse(r.arguments);
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(parsed->call) << r.fault;
        // The fault must be followed directly by the usage line of the same request, for example
        // "an extra word: 30m", a line break, then "Usage: quorvil --snooze".
        EXPECT_NE(parsed->fault.find(std::string(r.fault) + "\nUsage: quorvil " + r.arguments[0]),
                  std::string::npos)
            << parsed->fault;
    }
}

TEST(ControlRequests, TimeoutIsSecondsWithinAnHour) {
    // Seconds on the command line become milliseconds: 2.5 gives 2500 and 0.25 gives 250. The
    // range leaves out zero and includes 3600. Exponents, units, a number without a leading digit
    // and a repeated option are refused. Without the option CONTROL_TIMEOUT_MS applies.
    const struct {
        std::vector<std::string> arguments;
        int timeoutMs; // 0: refused
    } cases[] = {
        {{"--status"}, CONTROL_TIMEOUT_MS},
        {{"--status", "--timeout", "3"}, 3000},
        {{"--timeout", "2.5", "--status", "--json"}, 2500},
        {{"--run", "all", "--timeout", "0.25"}, 250},
        {{"--status", "--timeout", "3600"}, 3600000},
        {{"--status", "--timeout", "0"}, 0},
        {{"--status", "--timeout", "-1"}, 0},
        {{"--status", "--timeout", "3601"}, 0},
        {{"--status", "--timeout", "1e3"}, 0},
        {{"--status", "--timeout", "5s"}, 0},
        {{"--status", "--timeout", ".5"}, 0},
        {{"--status", "--timeout"}, 0},
        {{"--status", "--timeout", "1", "--timeout", "2"}, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = Parse(c.arguments);
        ASSERT_TRUE(parsed);
        // Zero can stand for "refused" in the table because a timeout of zero is itself not
        // accepted.
        if (c.timeoutMs == 0) {
            EXPECT_FALSE(parsed->call) << c.arguments.back();
            EXPECT_NE(parsed->fault.find("Usage: quorvil"), std::string::npos) << parsed->fault;
        } else {
            ASSERT_TRUE(parsed->call) << parsed->fault;
            EXPECT_EQ(parsed->timeoutMs, c.timeoutMs) << c.arguments.back();
        }
    }
}

TEST(ControlRequests, SnoozeLengthsAreCheckedWhole) {
    // The limits apply to the sum and not to the parts: "29d25h" has days below 30 but comes to 30
    // days and an hour, so it is refused, while "30d" is just allowed. "until 9:05" is past for
    // today at 17:00, so it means tomorrow: 7 hours to midnight plus 9 hours 5 minutes, 16 hours 5
    // minutes in all. The row of many nines must be refused, not wrapped round to some small
    // length.
    const struct {
        const char* text;
        std::optional<Time64> end;
    } cases[] = {
        {"15m", NOW + 900},
        {"1h", NOW + 3600},
        {"2h30m", NOW + 9000},
        {"90s", NOW + 90},
        {"1d", NOW + 86400},
        {"30d", NOW + 30 * 86400},
        {"until 18:00", NOW + 3600},
        {"until 17:00", NOW + 86400}, // now is no longer "until": tomorrow's
        {"until 9:05", NOW + 16 * 3600 + 5 * 60},
        {"30s", std::nullopt},
        {"0m", std::nullopt},
        {"31d", std::nullopt},
        {"29d25h", std::nullopt},
        {"15", std::nullopt},
        {"m", std::nullopt},
        {"", std::nullopt},
        {"-5m", std::nullopt},
        {"5m ", std::nullopt},
        {"1w", std::nullopt},
        {"99999999999999999999999m", std::nullopt},
        {"until 24:00", std::nullopt},
        {"until 18:60", std::nullopt},
        {"until 18:0", std::nullopt},
        {"until 180:00", std::nullopt},
        {"until 18:00x", std::nullopt},
        {"until", std::nullopt},
        {"until -1:00", std::nullopt},
        {"until 0:-5", std::nullopt},
        {"until +1:00", std::nullopt},
        {"until 1: 5", std::nullopt},
        {"until  1:05", std::nullopt},
    };
    for (const auto& c : cases) {
        // The whole optional is compared, so a refused text must give nullopt and an accepted one
        // the exact second.
        EXPECT_EQ(ParseSnoozeEnd(c.text, NOW), c.end) << c.text;
    }
}

TEST(ControlRequests, AnyBytesCrossTheLineAndGarbageIsRefused) {
    ControlCall call;
    call.kind = ControlKind::ACK;
    call.target = "[::1]:80";
    // Covers every byte value, including zero, the line break, "%" and the blank, all of which
    // could confuse a text line made of words and %XX codes.
    for (int c = 0; c < 256; ++c) {
        call.comment += static_cast<char>(c);
    }
    call.until = 123;
    const std::string line = EncodeControlCall(call);
    // The line break ends a request on the socket, so one inside the encoded call would cut the
    // request short.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(DecodeControlCall(line), call);
    // The decoder refuses instead of guessing: an unknown request, a word without "=", an unknown
    // key, a code that is not hexadecimal or is cut off, and a number with something after it.
    for (const char* bad : {"", "bogus", "status x", "status colour=1", "ack comment=%G1",
                            "ack comment=%4", "snooze until=1x"}) {
        EXPECT_FALSE(DecodeControlCall(bad)) << bad;
    }
    const ControlReply reply{2, true, "a\nb\n"};
    EXPECT_EQ(DecodeControlReply(EncodeControlReply(reply)), reply);
    // Refused in turn: nothing at all, a first line without its line break, a status that is no
    // number, and an unknown word after the status.
    for (const char* bad : {"", "0 out", "x out\n", "0 foo\n"}) {
        EXPECT_FALSE(DecodeControlReply(bad)) << bad;
    }
}

TEST(StatusReport, ExitStatusFollowsTheMonitoringPlugins) {
    using S = TargetState;
    const TargetInfo target = MakeTarget("127.0.0.1", "");
    // The worst state decides, though not by the size of the number: FAILED gives 2 even beside an
    // OFFLINE target, which alone would give 3. In turn 3 outranks the 1 of a snoozed or
    // acknowledged failure. An empty list, and targets not checked yet, give 0.
    const struct {
        std::vector<S> states;
        int status;
    } cases[] = {
        {{}, 0},
        {{S::ANSWERED, S::NOT_CHECKED}, 0},
        {{S::ANSWERED, S::SNOOZED}, 1},
        {{S::ACKNOWLEDGED, S::SNOOZED}, 1},
        {{S::ACKNOWLEDGED, S::FAILED}, 2},
        {{S::FAILED, S::ANSWERED}, 2},
        // A target not checked, held back: nobody knows whether it works.
        {{S::ANSWERED, S::OFFLINE}, 3},
        {{S::SNOOZED, S::LOGIN_PAGE, S::ACKNOWLEDGED}, 3},
        {{S::OFFLINE, S::FAILED}, 2},
    };
    for (const auto& c : cases) {
        std::vector<StatusEntry> entries;
        for (S state : c.states) {
            // Every entry points to the same target; only the state matters for the exit status.
            entries.push_back({&target, state, std::nullopt, std::nullopt});
        }
        EXPECT_EQ(StatusExit(entries), c.status) << c.states.size();
    }
    // While a check is pending, the state comes from the status before it, so a running check does
    // not make a failed target look well for a moment. PENDING after PENDING means that no result
    // has come yet.
    const struct {
        int status;
        int previous;
        S state;
    } records[] = {
        {STATUS_OK, STATUS_PENDING, S::ANSWERED},         {STATUS_NG, STATUS_OK, S::FAILED},
        {STATUS_PENDING, STATUS_NG, S::FAILED},           {STATUS_PENDING, STATUS_OK, S::ANSWERED},
        {STATUS_PENDING, STATUS_PENDING, S::NOT_CHECKED}, {STATUS_OFFLINE, STATUS_NG, S::OFFLINE},
        {STATUS_PENDING, STATUS_OFFLINE, S::OFFLINE},
    };
    for (const auto& r : records) {
        TargetInfo t = target;
        t.m_status = r.status;
        t.m_prevStatus = r.previous;
        EXPECT_EQ(StateOfRecord(t), r.state) << r.status << r.previous;
    }
}

TEST(StatusReport, JsonStringsAreEscapedAndBadUtf8IsMarked) {
    // Every byte that is not part of valid UTF-8 becomes its own U+FFFD: two for the overlong
    // slash, three for the surrogate, two for the sequence cut short. Valid characters of three
    // and four bytes pass through unchanged.
    const struct {
        std::string text;
        const char* json;
        bool valid;
    } cases[] = {
        {"plain", "\"plain\"", true},
        {"q\"b\\", "\"q\\\"b\\\\\"", true},
        {"\x01\n", "\"\\u0001\\n\"", true},
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "\"\xe2\x82\xac \xf0\x9f\x98\x80\"", true},
        {"a\xff", "\"a\xef\xbf\xbd\"", false},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", false},                 // overlong '/'
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", false}, // a surrogate
        {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\"", false},                 // cut short
    };
    for (const auto& c : cases) {
        // Starts as the opposite of what is expected, so the row fails if JsonString leaves the
        // flag alone, whether the text is valid or not.
        bool valid = !c.valid;
        EXPECT_EQ(JsonString(c.text, &valid), c.json) << c.text;
        EXPECT_EQ(valid, c.valid) << c.text;
    }
}

TEST(StatusReport, OneLineAndOneJsonObjectPerTarget) {
    // An IPv6 address, which needs brackets before a port, and a note with a line break, a byte
    // that is no UTF-8 and a quote.
    const TargetInfo odd = MakeTarget("::1", "line\nbreak \xff\"");
    const TargetInfo plain = MakeTarget("127.0.0.1", "web");
    CheckRecord last;
    // NOW is in seconds while the record and the entries are in milliseconds.
    last.startMs = NOW * 1000;
    last.durationMs = 12;
    last.outcome = HttpOutcome::ANSWERED;
    last.httpStatus = 204;
    const std::vector<StatusEntry> entries = {
        {&odd, TargetState::FAILED, std::nullopt, std::nullopt},
        {&plain, TargetState::ANSWERED, last, NOW * 1000 - 5000},
    };
    const std::string text = StatusText(entries, 0);
    // The note's line break and bad byte are written as codes, so the target still takes one line.
    // The second target's "since" lies 5000 ms before NOW, hence 16:59'55.
    EXPECT_EQ(text, "failed [::1]:80 \"line\\x0abreak \\xff\\\"\" no check yet\n"
                    "answered 127.0.0.1:80 \"web\" last check 2026/12/15 17:00'00 answered HTTP "
                    "204 in 12 ms since 2026/12/15 16:59'55\n");

    const std::string json = StatusJson(entries, NOW * 1000);
    QJsonParseError error;
    // Read back with Qt's parser instead of compared as text, which proves that the output is
    // valid JSON and leaves the layout free.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
    const QJsonObject root = document.object();
    // The same number as the exit status: one failed target makes it 2.
    EXPECT_EQ(root["status"].toInt(), 2);
    const QJsonArray targets = root["targets"].toArray();
    ASSERT_EQ(targets.size(), 2);
    const QJsonObject first = targets[0].toObject();
    EXPECT_EQ(first["state"].toString(), "failed");
    EXPECT_EQ(first["address"].toString(), "::1");
    EXPECT_EQ(first["note"].toString(), QString::fromUtf8("line\nbreak \xef\xbf\xbd\""));
    // The note string had to replace the bad byte with U+FFFD, so the exact bytes travel beside it
    // in base64. For the other target, whose note is valid UTF-8, the key is absent.
    EXPECT_EQ(QByteArray::fromBase64(first["note_base64"].toString().toLatin1()).toStdString(),
              odd.m_note);
    // Unknown values are present as null, not left out, so a reader finds the same keys.
    EXPECT_TRUE(first["last_check"].isNull());
    EXPECT_TRUE(first["since_ms"].isNull());
    const QJsonObject second = targets[1].toObject();
    EXPECT_FALSE(second.contains("note_base64"));
    const QJsonObject check = second["last_check"].toObject();
    EXPECT_EQ(check["duration_ms"].toInt(), 12);
    EXPECT_EQ(check["http_status"].toInt(), 204);
    EXPECT_TRUE(check["answered"].toBool());
    // Milliseconds since 1970 do not fit an int, so this needs toInteger and not toInt.
    EXPECT_EQ(check["time_ms"].toInteger(), NOW * 1000);
    EXPECT_EQ(second["since_ms"].toInteger(), NOW * 1000 - 5000);
}

// Any field may hold what a terminal or a line splitter acts on: written so that it cannot.
TEST(StatusReport, EveryFieldOfALineIsEscaped) {
    // In the address a blank is escaped as \x20, because blanks separate the fields of a line;
    // inside the quoted note it may stay. Invalid bytes, U+0085, U+2028 and U+2029 are written
    // byte by byte, while the no-break space is printable and kept. The port literal is split in
    // two so that the "0" does not become part of the \x1b escape.
    const struct {
        std::string address;
        std::string port;
        std::string note;
        const char* line;
    } cases[] = {
        {"127.0.0.1\rfailed x", "80", "n",
         "answered 127.0.0.1\\x0dfailed\\x20x:80 \"n\" no check yet\n"},
        {"\x1b[2Jh",
         "8\x1b"
         "0",
         "\x1b]0;t\x07", "answered \\x1b[2Jh:8\\x1b0 \"\\x1b]0;t\\x07\" no check yet\n"},
        // NEL (a C1 control), the line and paragraph separators escaped; a no-break space kept.
        {"h\xc2\x85x", "80", "a\xe2\x80\xa8z\xe2\x80\xa9\xc2\xa0",
         "answered h\\xc2\\x85x:80 \"a\\xe2\\x80\\xa8z\\xe2\\x80\\xa9\xc2\xa0\" no check yet\n"},
        {"h\"\\\x7f", "80", "\xff\x9b[1m \xe2\x82",
         "answered h\\\"\\\\\\x7f:80 \"\\xff\\x9b[1m \\xe2\\x82\" no check yet\n"},
    };
    for (const auto& c : cases) {
        TargetInfo target = MakeTarget(c.address, c.note);
        target.m_port = c.port;
        EXPECT_EQ(StatusText({{&target, TargetState::ANSWERED, std::nullopt, std::nullopt}}, 0),
                  c.line)
            << c.address;
    }
}

namespace {
// A deadline on the steady clock, which does not jump when the wall clock is set. It counts from
// the call, so make it right before it is used.
std::chrono::steady_clock::time_point In(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// The path has to fit into sun_path, which is short (108 bytes on Linux); snprintf ends it with a
// zero and cuts a longer one.
sockaddr_un UnixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
}

// Runs the server's events until done holds, with a ceiling; whether it holds.
bool Pump(const std::function<bool()>& done) {
    // The server lives in this thread's event loop, so clients in other threads get an answer only
    // while this runs. The ceiling keeps a failing test from hanging, and the last call of done
    // decides the result, even when the condition came true just as time ran out.
    const auto ceiling = In(60000);
    while (!done() && std::chrono::steady_clock::now() < ceiling) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// A listener that answers each connection as scripted, for what a client makes of it.
class ScriptedListener {
public:
    // One reply per connection, sent once the request line is in; a reply ending in HOLD
    // keeps the connection open after the rest, until the client goes.
    static constexpr const char* HOLD = "\x01hold";

    // The socket is bound and listening when the constructor returns, so a client may connect at
    // once. With no replies no thread is started: connections then queue up and nobody accepts
    // them, which the test of a full queue uses.
    ScriptedListener(const std::string& path, std::vector<std::string> replies, int backlog = 8)
        : m_replies(std::move(replies)) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = UnixAddress(path);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, backlog), 0);
        if (!m_replies.empty()) {
            m_thread = std::thread([this] { Serve(); });
        }
    }
    // Joins before closing, because Serve still uses m_fd. The join waits until each scripted
    // reply had its connection, unless the socket was shut down first. The socket's file stays on
    // disk, and the tests use that to get a name on which nobody listens.
    ~ScriptedListener() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        ::close(m_fd);
    }
    int Fd() const { return m_fd; }

private:
    void Serve() {
        for (const std::string& reply : m_replies) {
            // After a shutdown of the listening socket accept fails with -1. The calls on that
            // descriptor then fail too, so the remaining replies run through quickly and the
            // thread ends.
            const int fd = ::accept(m_fd, nullptr, nullptr);
            char c = 0;
            // Reads byte by byte up to the line break, so the reply is sent only after the whole
            // request line, or after the client has closed.
            while (::read(fd, &c, 1) == 1 && c != '\n') {
            }
            const bool hold = reply.ends_with(HOLD);
            const std::string sent =
                hold ? reply.substr(0, reply.size() - std::strlen(HOLD)) : reply;
            ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
            // Waits for the client to close: read returns 0 then. Without it the close below would
            // end the answer, and the client would see it cut short instead of late.
            while (hold && ::read(fd, &c, 1) > 0) {
            }
            ::close(fd);
        }
    }
    int m_fd = -1;
    std::vector<std::string> m_replies;
    std::thread m_thread;
};

} // namespace

// The client takes an answer only whole: one cut short, unframed or late is said as such, a
// busy listener is asked again until the deadline, and a full queue does not hold it.
TEST(ControlSocket, AnAnswerCountsOnlyWhole) {
    using K = ControlAnswer::Kind;
    const std::string big(300000, 'x');
    // An answer is its length in decimal, a line break, then that many bytes. "100\nhello" is
    // therefore cut short at 5 of 100 when the connection closes, but timed out when it stays
    // open. An answer without a complete first line counts as cut short if something came and as
    // failed if nothing did. The two busy frames before "2\nok" show that the client asks again;
    // 200 of them are meant to outlast the 300 ms deadline.
    const struct {
        std::vector<std::string> replies;
        int deadlineMs;
        K kind;
        std::string says; // the reply when answered, else part of the problem
    } cases[] = {
        {{"5\nhello"}, 10000, K::ANSWERED, "hello"},
        {{"0\n"}, 10000, K::ANSWERED, ""},
        {{FrameAnswer(big)}, 10000, K::ANSWERED, big},
        {{"100\nhello"}, 10000, K::CUT_SHORT, "answer cut short: 5 of 100 bytes came"},
        {{"10"}, 10000, K::CUT_SHORT, "answer cut short"},
        {{"0 out\nsaid the old way"}, 10000, K::FAILED, "not understood"},
        {{""}, 10000, K::FAILED, "without answering"},
        {{ScriptedListener::HOLD}, 300, K::TIMED_OUT, ""},
        {{std::string("100\nhello") + ScriptedListener::HOLD},
         300,
         K::TIMED_OUT,
         "only 5 of 100 bytes came by then"},
        {{BUSY_FRAME, BUSY_FRAME, "2\nok"}, 10000, K::ANSWERED, "ok"},
        {std::vector<std::string>(200, BUSY_FRAME), 300, K::BUSY, "busy"},
    };
    for (const auto& c : cases) {
        TestFolder folder;
        const std::string path = folder.File("s.sock");
        ControlAnswer answer;
        {
            ScriptedListener listener(path, c.replies);
            // The listener sits in a block of its own, so its thread is joined before the answer
            // is examined. The shutdown after this call is needed for the busy script, where the
            // client gives up before the 200 replies are used; the join would otherwise wait for
            // ever.
            answer = AskControl({path}, "status", In(c.deadlineMs));
            ::shutdown(listener.Fd(), SHUT_RDWR); // the busy script's remaining accepts end
        }
        EXPECT_EQ(answer.kind, c.kind) << c.says << ": " << answer.problem;
        if (c.kind == K::ANSWERED) {
            EXPECT_EQ(answer.reply, c.says);
        } else {
            // An empty text is found in any problem, so the row with a bare HOLD checks only the
            // kind.
            EXPECT_NE(answer.problem.find(c.says), std::string::npos) << answer.problem;
        }
    }
    // Nothing there, or a name nobody listens on: no monitor runs.
    TestFolder folder;
    EXPECT_EQ(AskControl({folder.File("none.sock")}, "status", In(10000)).kind, K::NOT_RUNNING);
    // A temporary: it binds the name and closes again within this statement, leaving a socket file
    // whose listener is gone.
    ScriptedListener(folder.File("stale.sock"), {});
    EXPECT_EQ(AskControl({folder.File("stale.sock")}, "status", In(10000)).kind, K::NOT_RUNNING);
    // A listener that never accepts, its queue full: no connect waits past the deadline.
    const std::string path = folder.File("full.sock");
    // A backlog of zero and no thread, so the queue fills after very few connections and stays
    // full.
    ScriptedListener stopped(path, {}, 0);
    std::vector<int> queued;
    // Fills the queue with non-blocking connects until one is turned away; 64 is only a ceiling.
    // The descriptor is stored before the result is looked at, so the refused one is closed as
    // well.
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address = UnixAddress(path);
        const bool in = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        queued.push_back(fd);
        if (!in) {
            break;
        }
    }
    // A blocking connect would wait here for a place in the queue that never comes free; the
    // client has to give up at its deadline.
    const ControlAnswer answer = AskControl({path}, "status", In(300));
    EXPECT_EQ(answer.kind, K::TIMED_OUT) << answer.problem;
    for (int fd : queued) {
        ::close(fd);
    }
}

// The listener never drops a connection it is answering to take another: one over the limit
// hears "busy" at once, and many large answers at the same time all arrive whole.
// A reader is dropped when it stops reading, not for the time the monitor itself was busy
// (making another answer): here the reader has not caught up when the monitor comes back, and
// its answer still arrives whole.
TEST(ControlSocket, AReaderIsNotDroppedForTheMonitorsOwnBusyTime) {
    TestFolder folder;
    const std::string path = folder.File("s.sock");
    // Eight megabytes, meant to be far more than a socket buffer takes, so the first answer is
    // still partly unsent while its reader sleeps.
    const std::string big(8 << 20, 'y');
    std::atomic<int> asked{0};
    std::atomic<bool> busyOver{false};
    // The handler runs in the thread that pumps the events, so sleeping in it stops the whole
    // server. The second request does this for longer than STALL_MS, during which the first
    // connection makes no progress through no fault of its reader.
    ControlServer server([&](const std::string&) {
        if (++asked == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ControlServer::STALL_MS + 700));
            busyOver = true;
        }
        return big;
    });
    ASSERT_TRUE(server.Listen(path)) << server.Problem();
    // The first reader asks, then reads only once the monitor's busy time is over and the
    // monitor has run its loop a while.
    std::atomic<bool> firstDone{false};
    // Needs no atomic: the first thread writes it, and it is read after the join.
    std::size_t firstGot = 0;
    std::thread first([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = UnixAddress(path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, "status\n", 7, MSG_NOSIGNAL) == 7) {
            // Reading nothing until the busy time is over, and for 300 ms more, gives the server's
            // loop time to run while this reader is still behind. A server that counted its own
            // sleep as the reader's stall would drop the connection in that time.
            while (!busyOver) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            char buffer[65536];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                firstGot += static_cast<std::size_t>(n);
            }
        }
        ::close(fd);
        firstDone = true;
    });
    // The first request must have reached the handler before the second client starts; otherwise
    // the wrong one could meet the sleep.
    ASSERT_TRUE(Pump([&] { return asked == 1; }));
    std::optional<ControlAnswer> second;
    std::thread asker([&] { second = AskControl({path}, "status", In(60000)); });
    EXPECT_TRUE(Pump([&] { return firstDone && second.has_value(); }));
    first.join();
    asker.join();
    // The raw bytes include the frame's length line, so they are compared with the framed size. A
    // dropped connection would end the reading early and leave the count short.
    EXPECT_EQ(firstGot, FrameAnswer(big).size());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->kind, ControlAnswer::Kind::ANSWERED) << second->problem;
}

TEST(ControlSocket, ManyLargeAnswersArriveWholeAndOneTooManyHearsBusy) {
    TestFolder folder;
    const std::string path = folder.File("s.sock");
    const std::string big(2 << 20, 'y');
    ControlServer server([&big](const std::string&) { return big; });
    ASSERT_TRUE(server.Listen(path)) << server.Problem();

    std::atomic<int> finished{0};
    // Sized before the threads start and not changed afterwards, because each thread writes
    // through a reference to its own element.
    std::vector<ControlAnswer> answers(40);
    std::vector<std::thread> clients;
    for (auto& answer : answers) {
        clients.emplace_back([&answer, &finished, &path] {
            // A client turned away as busy asks again until its deadline. The 60 seconds leave
            // room for all 40 to get through, whatever the limit on connections.
            answer = AskControl({path}, "status", In(60000));
            ++finished;
        });
    }
    EXPECT_TRUE(Pump([&] { return finished == 40; }));
    for (auto& client : clients) {
        client.join();
    }
    for (const auto& answer : answers) {
        // The answers are read only after the joins, so no client still writes to them.
        EXPECT_EQ(answer.kind, ControlAnswer::Kind::ANSWERED) << answer.problem;
        EXPECT_EQ(answer.reply.size(), big.size());
    }

    // Every place taken by a client that has not asked yet.
    std::vector<int> idle;
    // These clients connect but send no request, so each keeps its place. A connect succeeds as
    // soon as it is queued, before the server accepts it; the Pump that follows lets the server
    // take them in and waits until the limit is reached.
    for (int i = 0; i < ControlServer::MAX_CONNECTIONS; ++i) {
        idle.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address = UnixAddress(path);
        ASSERT_EQ(::connect(idle.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(Pump([&] { return server.Connections() == ControlServer::MAX_CONNECTIONS; }));
    std::optional<ControlAnswer> late;
    // Runs in a thread of its own, because the server can say "busy" only while this thread pumps.
    // No place becomes free, so the client asks again until its 500 ms are over and reports BUSY.
    std::thread one([&] { late = AskControl({path}, "status", In(500)); });
    EXPECT_TRUE(Pump([&] { return late.has_value(); }));
    one.join();
    EXPECT_EQ(late->kind, ControlAnswer::Kind::BUSY) << late->problem;
    EXPECT_EQ(server.Connections(), ControlServer::MAX_CONNECTIONS); // none of them dropped
    for (int fd : idle) {
        ::close(fd);
    }
}

// A lock path that is no plain file is refused without opening it: a FIFO would hold the open
// for ever. A lock this process holds, with no socket to be reached, is said as running and
// unreachable, with the reason, never as "no Quorvil runs".
TEST(InstanceGuard, RefusesWhatIsNotALockAndSaysWhyItsOwnerCannotBeReached) {
    // Each row puts something other than a plain file where the lock belongs. The socket row uses
    // a listener that is gone at once; its file is enough.
    const struct {
        const char* kind;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a named pipe (FIFO)", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); }},
        {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }},
        {"a socket", [](const std::string& p) { ScriptedListener(p, {}); }},
    };
    for (const auto& c : cases) {
        TestFolder folder;
        const std::string lock = folder.File(InstanceGuard::LOCK_FILE);
        c.make(lock);
        // With the FIFO in place a plain open could block for ever, so merely returning from this
        // constructor is part of the test.
        InstanceGuard guard(folder.Path());
        EXPECT_FALSE(guard.IsFirst()) << c.kind;
        EXPECT_NE(guard.Refusal().find(lock + " is " + c.kind + ", not a lock file"),
                  std::string::npos)
            << guard.Refusal();
        // A path that is no lock file has no owner, so asking reports that nothing runs for the
        // folder.
        EXPECT_EQ(InstanceGuard::Ask(folder.Path(), "status", 1000).problem,
                  "no Quorvil runs for this folder (" + folder.Path() + ")");
    }

    TestFolder folder;
    TestFolder runtime;
    ::chmod(runtime.Path().c_str(), 0777);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied before setenv, which may make the pointer from getenv invalid. Later
    // saved is only compared with null, to tell a variable that was not set from one that was
    // empty.
    const std::string before = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    {
        // The block ends before the environment is restored, so the guard is created, asked and
        // destroyed under the same XDG_RUNTIME_DIR.
        InstanceGuard held(folder.Path()); // holds the lock; listens nowhere
        ASSERT_TRUE(held.IsFirst());
        const ControlAnswer answer = InstanceGuard::Ask(folder.Path(), "status", 1000);
        EXPECT_EQ(answer.kind, ControlAnswer::Kind::UNREACHABLE);
        // The answer names the holder of the lock, here the test's own process, although no socket
        // could be asked.
        EXPECT_EQ(answer.process, ::getpid());
        // The mode comes from the chmod above: a folder open to other users is not accepted for
        // the socket, and the reason names both the folder and its mode.
        EXPECT_TRUE(answer.problem.starts_with("its socket folder " + runtime.Path() +
                                               " is not usable: open to other users (mode 777)"))
            << answer.problem;
    }
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}
