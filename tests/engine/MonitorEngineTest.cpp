// The monitor without a window: which targets each tick starts, what results, mail exchanges
// and scripts make of them, on a clock that moves only when told, with no widget anywhere.
// Probes run on their own threads with answers the test chooses; results are handled when
// events run.
#include "../TestFolder.h"
#include "EngineWorld.h"

#include "engine/Monitor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {
const char* const HEADER =
    "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n0\r\n";

std::string Line(const std::string& address, const std::string& port, int counter = -1) {
    return "\"" + address + "\",\"" + port + "\",\"1\",\"n\",\"" + std::to_string(counter) +
           "\"\r\n";
}

std::string Url(const std::string& address, const std::string& port) {
    return "http://" + address + ":" + port + "/";
}

const char* const REPLY_OK = "printf 'Send OK\\r\\nEnd\\r\\n' > \"$2\"";

class Engine : public ::testing::Test {
protected:
    // A monitor over these target lines, started at world.now; its mail program a script doing
    // action, its mail polls 20 ms apart.
    Monitor& Open(const std::string& lines, const std::string& mailAction = REPLY_OK) {
        m_folder.Write("Settings.txt", HEADER + lines);
        m_folder.Write("Postvane", "#!/bin/sh\n" + mailAction + "\n");
        fs::permissions(m_folder.File("Postvane"), fs::perms::owner_all);
        Monitor::Services services = m_world.Services();
        services.mailProgram = m_folder.File("Postvane");
        services.launch = EngineWorld::CountingLaunch(m_launches);
        services.mailPollMs = 20;
        services.watchSystem = false;
        if (m_launcher) {
            services.launch = m_launcher;
        }
        m_monitor = std::make_unique<Monitor>(m_folder.Path(), services);
        m_monitor->Start();
        return *m_monitor;
    }
    // No check runs, and no mail exchange.
    bool Settled(int ms = 30000) {
        return WaitUntil(
            [this] { return m_monitor->ChecksInFlight() == 0 && m_monitor->MailsInFlight() == 0; },
            ms);
    }
    std::string Pending() const {
        std::string pending;
        for (const auto& t : m_monitor->m_targets) {
            pending += t.m_status == STATUS_PENDING && t.m_nextUpdate == TIME_NEVER ? "P" : ".";
        }
        return pending;
    }
    std::vector<std::string> LogLines() const { return m_folder.Lines("error_log.txt"); }
    int TempFiles() const {
        return static_cast<int>(
            std::count_if(fs::directory_iterator(m_folder.Path()), {}, [](const auto& e) {
                const std::string name = e.path().filename().string();
                return name.rfind("tmp", 0) == 0 && name.ends_with(".tmp");
            }));
    }

    TestFolder m_folder;
    EngineWorld m_world;
    int m_launches = 0;
    ProgramLauncher m_launcher;
    std::unique_ptr<Monitor> m_monitor;
};

// One event at a time, on the fake clock: how far the clock moves before the tick, and which
// targets are being checked after it.
struct Step {
    Time64 advance;
    const char* pending;
    bool results; // the results are handled after the tick
};

TEST_F(Engine, OneCheckATickWhileOnTimeTheOverdueAtOnce) {
    Monitor& monitor = Open(Line("a", "1") + Line("b", "2") + Line("c", "3") + Line("d", "4"));
    m_world.defaultResult = 1;
    const Step steps[] = {
        {0, "....", false},  // loaded this second: not due
        {1, "P...", false},  // all due: the first
        {0, "PP..", true},   // the next, one second on
        {1, "..PP", true},   // c and d overdue now: both start
        {59, "....", false}, // the interval not yet over for any
        {1, "P...", false},  // a and b due again, one a tick
        {3600, "PPPP", true} // a long pause: every target at once
    };
    for (const Step& step : steps) {
        m_world.now += step.advance;
        monitor.OnTimer();
        EXPECT_EQ(Pending(), step.pending) << "after " << step.advance << " s";
        if (step.results) {
            ASSERT_TRUE(Settled());
        }
    }
    // Each result set its next check one interval on, and none was lost.
    EXPECT_EQ(m_world.Requests().size(), 8u);
    for (const TargetInfo& target : monitor.m_targets) {
        EXPECT_EQ(target.m_status, STATUS_NG);
        EXPECT_EQ(target.m_nextUpdate, m_world.now + 60);
    }
}

// More targets overdue than checks may run: as many as may start; the rest start as those end,
// without waiting for a tick; while it lasts, the status says so and what would keep them on
// time.
TEST_F(Engine, ChecksInFlightAreBoundedAndTheRestFollowAsTheyEnd) {
    std::string lines;
    const int count = Monitor::MAX_CHECKS_IN_FLIGHT + 40;
    for (int i = 0; i < count; ++i) {
        lines += Line("10.0.0." + std::to_string(i % 250), std::to_string(1000 + i));
    }
    Monitor& monitor = Open(lines);
    m_world.now += 120;
    monitor.OnTimer(); // the results wait in the event queue meanwhile
    EXPECT_EQ(monitor.ChecksInFlight(), Monitor::MAX_CHECKS_IN_FLIGHT);
    EXPECT_NE(monitor.StatusText().find("Checks late: 40 target(s) due, up to 2 min behind"),
              std::string::npos)
        << monitor.StatusText();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(m_world.Requests().size(), static_cast<std::size_t>(count)); // no tick came
    EXPECT_EQ(monitor.StatusText().find("Checks late"), std::string::npos);
    EXPECT_EQ(monitor.StatusText(), "No Error");
}

// A mail exchange longer than the check interval: checks go on meanwhile, the other target's
// lines follow in the order of the results, and the exchange's own verdict is read when the
// mail program gives it, not when the program ends.
TEST_F(Engine, MailLongerThanTheIntervalKeepsTheLogGoing) {
    // The mail program replies once the test lets it: "refused", as after a server's time-out.
    Monitor& monitor = Open(Line("a", "1", 1) + Line("b", "2"),
                            "while [ ! -e release ]; do sleep 0.02; done\n"
                            "printf 'Reason\\ttimed out after 90 s\\r\\nEnd\\r\\n' > \"$2\"");
    m_world.defaultResult = 7;
    // Checks run on worker threads: each result is waited for, so a's comes before b's.
    const auto checkOne = [&] {
        monitor.OnTimer();
        return WaitUntil([&] { return monitor.ChecksInFlight() == 0; });
    };
    m_world.now += 1;
    ASSERT_TRUE(checkOne()); // a fails: its mail starts
    ASSERT_TRUE(checkOne()); // b
    ASSERT_TRUE(WaitUntil([&] { return m_launches == 1; }));
    // Three more rounds while the mail waits: every check is made and handled.
    for (int round = 0; round < 3; ++round) {
        m_world.now += 61;
        ASSERT_TRUE(checkOne());
        ASSERT_TRUE(checkOne());
    }
    EXPECT_EQ(m_world.Requests().size(), 8u);
    EXPECT_TRUE(LogLines().empty()) << "the lines wait for the first one's mail";
    m_folder.Write("release", "");
    ASSERT_TRUE(Settled());
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_TRUE(lines[0].ends_with(" a:1/ n\t[Send mail error] timed out after 90 s")) << lines[0];
    int ofB = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ofB += lines[i].find(" b:2/ n") != std::string::npos ? 1 : 0;
        EXPECT_LE(lines[i - 1].substr(3, 19), lines[i].substr(3, 19)) << "in result order";
    }
    EXPECT_EQ(ofB, 4);
    EXPECT_NE(monitor.StatusText().find("Alert mail failing since"), std::string::npos);
    EXPECT_EQ(TempFiles(), 0);
}

// A mail program that never replies, with many mailing targets failing round after round:
// no more exchanges run than the bound, alert mails due meanwhile go out together, every
// failure gets its line in order once its mail gave up, and nothing is left behind.
TEST_F(Engine, MailThatNeverAnswersPilesNothingUp) {
    int started = 0;
    m_launcher = [&started](const std::string&, const std::vector<std::string>&,
                            const std::string&) {
        ++started;
        return Launch{true, {}}; // started, and never writes its reply
    };
    std::string lines;
    const int targets = 12;
    for (int i = 0; i < targets; ++i) {
        lines += Line("10.0.1." + std::to_string(i), "80", 1);
    }
    Monitor& monitor = Open(lines);
    m_world.defaultResult = 7;
    int mostTempFiles = 0;
    int mostMails = 0;
    const int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        m_world.now += 61;
        monitor.OnTimer();
        m_world.now += 1; // the rest overdue: every target is checked each round
        monitor.OnTimer();
        ASSERT_TRUE(WaitUntil([&] {
            mostTempFiles = std::max(mostTempFiles, TempFiles());
            mostMails = std::max(mostMails, monitor.MailsInFlight());
            return monitor.ChecksInFlight() == 0;
        }));
    }
    ASSERT_TRUE(Settled(120000)); // each exchange gives up after its polls
    EXPECT_LE(mostTempFiles, 2 * Monitor::MAX_MAIL_EXCHANGES);
    EXPECT_LE(mostMails, Monitor::MAX_MAIL_EXCHANGES + 1);
    EXPECT_LT(started, rounds * targets) << "mails due meanwhile went together";
    const auto log = LogLines();
    ASSERT_EQ(log.size(), static_cast<std::size_t>(rounds * targets));
    for (const std::string& line : log) {
        EXPECT_NE(line.find("\t[Send mail error] no reply from Postvane within 120 s"),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(TempFiles(), 0);
}

// A target that mails after three failures starts flapping on a check that answered: one mail
// says it flaps; the failures keep their lines.
TEST_F(Engine, FlappingThatStartsOnAnAnswerMailsOnce) {
    Monitor& monitor = Open(Line("a", "1", 3),
                            "cp \"$1\" \"message-$(date +%s%N).txt\"\n" + std::string(REPLY_OK));
    for (int result : {1, 0, 1, 0, 1, 0}) {
        m_world.defaultResult = result;
        m_world.now += 61;
        monitor.OnTimer();
        ASSERT_TRUE(Settled());
    }
    EXPECT_EQ(m_launches, 1);
    std::string message;
    for (const auto& entry : fs::directory_iterator(m_folder.Path())) {
        if (entry.path().filename().string().rfind("message-", 0) == 0) {
            message = m_folder.Read(entry.path().filename().string());
        }
    }
    EXPECT_NE(message.find("\tFlapping\r\na\t1\r\n"), std::string::npos) << message;
    const auto log = LogLines();
    ASSERT_EQ(log.size(), 3u);
    for (const std::string& line : log) {
        EXPECT_TRUE(line.starts_with("NG ")) << line;
    }
}

// The alert state is written when its meaning changes, a moment later and with what follows;
// the count of failures in a row, which changes at every check, waits for that or the end.
TEST_F(Engine, AlertStateIsWrittenWhenItsMeaningChanges) {
    Monitor& monitor = Open(Line("a", "1"));
    m_world.defaultResult = 7;
    const auto check = [&] {
        m_world.now += 61;
        monitor.OnTimer();
        ASSERT_TRUE(Settled());
        monitor.FlushAlerts(); // what the timer would do a moment later
    };
    check();
    const std::string first = m_folder.Read("Alerts.json");
    EXPECT_NE(first.find("\"failures\": 1"), std::string::npos) << first;
    const auto written = fs::last_write_time(m_folder.File("Alerts.json"));
    for (int i = 0; i < 4; ++i) {
        check();
    }
    EXPECT_EQ(m_folder.Read("Alerts.json"), first) << "only a count changed";
    EXPECT_EQ(fs::last_write_time(m_folder.File("Alerts.json")), written);
    monitor.Stop();
    EXPECT_NE(m_folder.Read("Alerts.json").find("\"failures\": 5"), std::string::npos);
    // The answer ends the failure: that is written.
    Monitor& again = Open(Line("a", "1"));
    m_world.defaultResult = 0;
    m_world.now += 61;
    again.OnTimer();
    ASSERT_TRUE(Settled());
    again.FlushAlerts();
    EXPECT_EQ(m_folder.Read("Alerts.json").find("\"failures\""), std::string::npos);
}

// Scripts' requests, answered by the monitor itself.
TEST_F(Engine, ControlAnswersWithoutAWindow) {
    Monitor& monitor = Open(Line("127.0.0.1", "1") + Line("127.0.0.1", "2"));
    m_world.Answer(Url("127.0.0.1", "1"), 7);
    m_world.now += 120;
    monitor.OnTimer();
    ASSERT_TRUE(Settled());
    const auto ask = [&](ControlKind kind, const std::string& target = {}) {
        ControlCall call;
        call.kind = kind;
        call.json = true;
        call.target = target;
        return DecodeControlReply(monitor.AnswerControl(EncodeControlCall(call)));
    };
    const auto status = ask(ControlKind::STATUS);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 2);
    EXPECT_NE(status->text.find("\"port\":\"1\""), std::string::npos) << status->text;
    EXPECT_NE(status->text.find("\"port\":\"2\""), std::string::npos) << status->text;
    // No window to show: said, not pretended.
    const auto show = ask(ControlKind::SHOW);
    ASSERT_TRUE(show);
    EXPECT_EQ(show->status, CONTROL_REFUSED);
    EXPECT_NE(show->text.find("without a window"), std::string::npos) << show->text;
    // Run: due now, started by the next tick.
    const auto run = ask(ControlKind::RUN, "127.0.0.1:2");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, CONTROL_DONE);
    m_world.now += 1;
    monitor.OnTimer();
    EXPECT_EQ(Pending(), ".P");
    ASSERT_TRUE(Settled());
}
} // namespace

// Checks.json edited by hand never makes a check laxer. A good reading stays in force while
// the file cannot be read (said once, with where); a failure stays a failure and keeps its
// acknowledgement; and a start without any good reading holds the targets the file names,
// shown as not checked, until it can be read.
TEST_F(Engine, ChecksFileThatCannotBeReadNeverMakesACheckLaxer) {
    const std::string good = "{\"targets\": {\n  \"a:1\": {\"statuses\": \"200-399\"}\n}}\n";
    const std::string comma = "{\"targets\": {\n  \"a:1\": {\"statuses\": \"200-399\"},\n}}\n";
    HttpResult unavailable;
    unavailable.outcome = HttpOutcome::ANSWERED;
    unavailable.httpStatus = 503;
    m_world.AnswerWith(Url("a", "1"), unavailable);
    std::vector<Notice> notices;
    const auto checkBoth = [&](Time64 after) {
        m_world.now += after;
        m_monitor->OnTimer();
        m_monitor->OnTimer();
        return WaitUntil([&] { return m_monitor->ChecksInFlight() == 0; });
    };

    m_folder.Write("Checks.json", good);
    Monitor& monitor = Open(Line("a", "1") + Line("b", "2"));
    QObject::connect(&monitor, &Monitor::NoticeRaised, [&](const Notice& notice) {
        if (notice.channel == NoticeChannel::NEWS) {
            notices.push_back(notice); // what is said of the program's own files
        }
    });
    ASSERT_TRUE(checkBoth(1));
    ASSERT_EQ(monitor.m_targets[0].m_status, STATUS_NG);
    monitor.AcknowledgeHeld(monitor.HoldRows({0}), "known");
    const std::string key = TargetKey("a", "1");
    ASSERT_TRUE(monitor.Alerts().AcknowledgementOf(key));

    m_folder.Write("Checks.json", comma);
    ASSERT_TRUE(checkBoth(61));
    EXPECT_EQ(monitor.m_targets[0].m_status, STATUS_NG) << "the 503 still fails";
    EXPECT_TRUE(monitor.Alerts().AcknowledgementOf(key)) << "the acknowledgement stays";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].text.find("Checks.json: cannot be read (line 3, column 2)"),
              std::string::npos)
        << notices[0].text;
    EXPECT_NE(notices[0].text.find("the last reading that could be read stays in force"),
              std::string::npos)
        << notices[0].text;
    ASSERT_TRUE(checkBoth(61)); // said once
    EXPECT_EQ(notices.size(), 1u);

    m_folder.Write("Checks.json", good + " ");
    ASSERT_TRUE(checkBoth(61));
    EXPECT_EQ(monitor.m_targets[0].m_status, STATUS_NG);
    EXPECT_TRUE(monitor.Alerts().AcknowledgementOf(key)) << "not alarmed again as new";
    EXPECT_EQ(notices.size(), 1u);

    // A start with no good reading: a is not checked and says why; b, not named, is.
    m_monitor.reset();
    notices.clear();
    m_folder.Write("Checks.json", comma);
    const std::size_t before = m_world.Requests().size();
    Monitor& again = Open(Line("a", "1") + Line("b", "2"));
    ASSERT_TRUE(checkBoth(1));
    const auto requests = m_world.Requests();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<long>(before), requests.end()),
              std::vector<std::string>{Url("b", "2")});
    EXPECT_TRUE(again.m_targets[0].Unread());
    EXPECT_EQ(again.QuietOf(again.m_targets[0]).warning,
              "not checked: Checks.json cannot be read (line 3, column 2)");
    EXPECT_EQ(again.StatusText(), "No Error - 1 warning");
    const auto status = DecodeControlReply(again.AnswerControl(EncodeControlCall({})));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 1);
    EXPECT_NE(status->text.find("not checked: Checks.json cannot be read (line 3, column 2)"),
              std::string::npos)
        << status->text;

    // A target added with expectations meanwhile: the file, holding a hand edit not yet
    // mended, is not written over from what could be read of it; that is said.
    QObject::connect(&again, &Monitor::NoticeRaised, [&](const Notice& notice) {
        if (notice.channel == NoticeChannel::NEWS) {
            notices.push_back(notice);
        }
    });
    CheckTexts strict;
    strict.statuses = "200";
    PropertyTexts added;
    added.address = "c";
    added.port = "3";
    again.AddTarget(added, &strict);
    EXPECT_EQ(m_folder.Read("Checks.json"), comma);
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices.back().text.find("was not kept: the file cannot be read; mend it first"),
              std::string::npos)
        << notices.back().text;

    // Mended: checked within a second, as the file asks, not after a whole interval.
    m_folder.Write("Checks.json", good);
    again.OnTimer(); // read: due from now
    m_world.now += 1;
    again.OnTimer();
    ASSERT_TRUE(WaitUntil([&] { return again.ChecksInFlight() == 0; }));
    EXPECT_EQ(again.m_targets[0].m_status, STATUS_NG);
    EXPECT_EQ(m_world.Requests().back(), Url("a", "1"));
}

// Alerts.json edited by another hand while the program runs is read again, said once, and what
// it says counts: an acknowledgement taken back there makes the failure loud again, and is
// not written back by the next save.
TEST_F(Engine, AlertsFileEditedWhileRunningIsReadAgain) {
    Monitor& monitor = Open(Line("a", "1"));
    std::vector<Notice> notices;
    QObject::connect(&monitor, &Monitor::NoticeRaised,
                     [&](const Notice& notice) { notices.push_back(notice); });
    m_world.defaultResult = 7;
    m_world.now += 1;
    monitor.OnTimer();
    ASSERT_TRUE(Settled());
    const std::string key = TargetKey("a", "1");
    monitor.AcknowledgeHeld(monitor.HoldRows({0}), "known");
    monitor.FlushAlerts();
    ASSERT_NE(m_folder.Read("Alerts.json").find("known"), std::string::npos);

    // Taken back in an editor, and gathering switched on there.
    QJsonObject file = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                   m_folder.Read("Alerts.json")))
                           .object();
    file.remove("acknowledged");
    file.insert("gatherMail", true);
    m_folder.Write("Alerts.json", QJsonDocument(file).toJson().toStdString());
    notices.clear();
    monitor.OnTimer();
    EXPECT_FALSE(monitor.Alerts().AcknowledgementOf(key));
    EXPECT_TRUE(monitor.Alerts().GatherMail());
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0].text, "Alerts.json was changed outside Quorvil: read again");
    m_world.now += 31; // alarms close behind the last are gathered for a while
    monitor.OnTimer();
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [](const Notice& n) {
        return n.channel == NoticeChannel::ALERT && n.text.starts_with("1 Response Failure");
    })) << "loud again";
    const std::size_t said = notices.size();
    monitor.OnTimer();
    EXPECT_EQ(notices.size(), said) << "read once";

    m_world.now += 30;
    monitor.OnTimer();
    ASSERT_TRUE(Settled());
    monitor.FlushAlerts();
    EXPECT_EQ(m_folder.Read("Alerts.json").find("known"), std::string::npos);
    EXPECT_FALSE(monitor.Alerts().AcknowledgementOf(key));
}

// An acknowledgement given to a flapping target lasts while it flaps, not only until its next
// answer; it ends, and the journal says so, once the target has settled answering.
TEST_F(Engine, AcknowledgedFlappingStaysQuietUntilItSettles) {
    Monitor& monitor = Open(Line("a", "1"));
    const std::string key = TargetKey("a", "1");
    const auto checkWith = [&](int code) {
        m_world.Answer(Url("a", "1"), code);
        m_world.now += 61;
        monitor.OnTimer();
        return Settled();
    };
    for (int code : {7, 0, 7, 0, 7}) { // three changes among the last checks: flapping
        ASSERT_TRUE(checkWith(code));
    }
    ASSERT_TRUE(monitor.Policy().IsFlapping(key));
    monitor.AcknowledgeHeld(monitor.HoldRows({0}), "known to flap");
    const auto status = [&] {
        return DecodeControlReply(monitor.AnswerControl(EncodeControlCall({})))->status;
    };
    EXPECT_EQ(status(), 1);
    ASSERT_TRUE(checkWith(0));
    EXPECT_TRUE(monitor.Alerts().AcknowledgementOf(key)) << "one answer does not end the flapping";
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(monitor.CurrentMood(), Monitor::Mood::NORMAL);
    ASSERT_TRUE(checkWith(7));
    EXPECT_TRUE(monitor.Alerts().AcknowledgementOf(key));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(checkWith(0));
    }
    EXPECT_FALSE(monitor.Policy().IsFlapping(key));
    EXPECT_FALSE(monitor.Alerts().AcknowledgementOf(key)) << "settled answering: it ended";
    EXPECT_EQ(status(), 0);
}

// Warnings of different targets do not replace each other: the notification names each one
// said that still holds, the newest first; a server error says how to count it as down.
TEST_F(Engine, WarningsOfSeveralTargetsAreNamedTogether) {
    HttpResult serverError;
    serverError.outcome = HttpOutcome::ANSWERED;
    serverError.httpStatus = 502;
    m_world.AnswerWith(Url("a", "1"), serverError);
    m_world.AnswerWith(Url("b", "2"), serverError);
    Monitor& monitor = Open(Line("a", "1") + Line("b", "2"));
    std::vector<Notice> warnings;
    QObject::connect(&monitor, &Monitor::NoticeRaised, [&](const Notice& notice) {
        if (notice.channel == NoticeChannel::WARNING) {
            warnings.push_back(notice);
        }
    });
    m_world.now += 1;
    for (int i = 0; i < 2; ++i) { // one a tick, each result before the next
        monitor.OnTimer();
        ASSERT_TRUE(Settled());
    }
    ASSERT_EQ(warnings.size(), 2u);
    const std::string hint = ". To count it as down, give it the statuses that are up (Edit > "
                             "Modify, Statuses: 200-399).";
    EXPECT_EQ(warnings[0].title, "Warning");
    EXPECT_EQ(warnings[0].text, "a:1 n: answered HTTP 502, a server error" + hint);
    EXPECT_EQ(warnings[1].title, "2 warnings");
    EXPECT_EQ(warnings[1].text, "b:2 n: answered HTTP 502, a server error" + hint +
                                    "\na:1 n: answered HTTP 502, a server error" + hint);
    EXPECT_EQ(monitor.StatusText(), "No Error - 2 warnings");
}
