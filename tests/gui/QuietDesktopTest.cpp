// Notifications that name the failing targets, and their actions, on a desktop session whose
// notification service is a stand-in that clicks as a desktop does (see with-desktop).
#include "../TestFolder.h"
#include "FakeWorld.h"
#include "NotificationStandIn.h"

#include "app/DlgMain.h"
#include "monitor/DlgCom.h"
#include "platform/Process.h"

#include <QRegularExpression>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(QuietDesktop, NotificationNamesTheTargetBeforeTheMailAndItsActionsWork) {
    NotificationStandIn service;
    ASSERT_TRUE(service.Registered());
    ASSERT_TRUE(WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    TestFolder folder;
    folder.Write("Settings.txt", "\"640\",\"480\"\r\n\"60\"\r\n0\r\n"
                                 "\"127.0.0.1\",\"8080\",\"1\",\"web front\",\"1\"\r\n");
    // The mail program answers only once the test lets it.
    folder.Write("Postvane", "#!/bin/sh\nwhile [ ! -e release ]; do sleep 0.05; done\n"
                             "printf 'Send OK\\r\\nEnd\\r\\n' > \"$2\"\n");
    fs::permissions(folder.File("Postvane"), fs::perms::owner_all);
    FakeWorld world;
    DlgMain::Services services = world.Services();
    services.mailProgram = folder.File("Postvane");
    int launches = 0;
    services.launch = FakeWorld::CountingLaunch(launches);
    std::size_t notifiedDuringMail = 0;
    services.mailPollMs = 20;
    services.beforeMailPoll = [&] {
        // What the notification service has got while the mail exchange runs.
        notifiedDuringMail = service.Calls().size();
        if (notifiedDuringMail > 0) {
            std::ofstream(folder.File("release"));
        }
    };
    DlgMain dlg(folder.Path(), services);
    dlg.StartHidden();
    ASSERT_TRUE(
        WaitUntil([&] { return dlg.m_trayIcon.IsShown() && dlg.Notifier().ShowsActions(); }));

    world.defaultResult = 7;
    world.now += 61;
    dlg.Engine().OnTimer();
    ASSERT_TRUE(WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty() && launches == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return !service.Calls().empty(); }));
    // It came while the mail exchange still ran, which the notification lets end.
    ASSERT_TRUE(WaitUntil([&] { return dlg.Engine().MailsInFlight() == 0; }));
    EXPECT_EQ(notifiedDuringMail, 1u);
    const NotificationStandIn::Call first = service.Calls().front();
    EXPECT_EQ(first.appName, "Quorvil");
    EXPECT_EQ(first.summary, "Please check");
    EXPECT_EQ(first.body, "1 Response Failure\nnew: 127.0.0.1:8080 web front - refused");
    EXPECT_EQ(first.actions, QStringList({"acknowledge", "Acknowledge", "snooze-1h",
                                          "Snooze 1 hour", "history", "History"}));

    // Another program's notification of the same name is not ours to act on.
    service.Click(first.id + 100, "snooze-1h");
    service.Click(first.id, "acknowledge");
    const std::string key = TargetKey("127.0.0.1", "8080");
    ASSERT_TRUE(WaitUntil([&] { return dlg.Engine().Alerts().AcknowledgementOf(key) != nullptr; }));
    EXPECT_FALSE(dlg.Engine().Alerts().SnoozedUntil(key, world.now * 1000));
    EXPECT_EQ(dlg.m_trayIcon.Icon().cacheKey(), dlg.m_hNormalIcon.cacheKey());

    // Acknowledged: a further failure brings no notification and no mail.
    world.now += 61;
    dlg.Engine().OnTimer();
    ASSERT_TRUE(WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty(); }));
    WaitUntil([] { return false; }, 300); // whatever would still come
    EXPECT_EQ(service.Calls().size(), 1u);
    EXPECT_EQ(launches, 1);

    // Its first answer: one word of its own, with the outage's length; it replaces nothing.
    world.defaultResult = 0;
    world.now += 61;
    dlg.Engine().OnTimer();
    ASSERT_TRUE(WaitUntil([&] { return service.Calls().size() == 2; }));
    EXPECT_EQ(service.Calls()[1].body, "127.0.0.1:8080 web front answers again after 2 min 2 s");
    EXPECT_EQ(service.Calls()[1].replacesId, 0u);
    EXPECT_EQ(dlg.Engine().Alerts().AcknowledgementOf(key), nullptr);
    EXPECT_EQ(launches, 1); // no recovery mail unless chosen

    // Snooze 1 hour from a new failure's notification.
    world.defaultResult = 7;
    world.now += 61;
    dlg.Engine().OnTimer();
    ASSERT_TRUE(WaitUntil([&] { return service.Calls().size() == 3 && launches == 2; }));
    service.Click(service.Calls()[2].id, "snooze-1h");
    ASSERT_TRUE(WaitUntil(
        [&] { return dlg.Engine().Alerts().SnoozedUntil(key, world.now * 1000).has_value(); }));
    EXPECT_EQ(*dlg.Engine().Alerts().SnoozedUntil(key, world.now * 1000),
              (world.now + 3600) * 1000);
}

// A certificate near its end: one notification when the warning starts, none at the checks
// that follow, one more when the days left cross into the last one; no mail, no NG line.
TEST(QuietDesktop, AnExpiringCertificateIsSaidOnceAndAgainWhenWorse) {
    NotificationStandIn service;
    ASSERT_TRUE(service.Registered());
    TestFolder folder;
    folder.Write("Settings.txt", "\"640\",\"480\"\r\n\"60\"\r\n1\r\n"
                                 "\"127.0.0.1\",\"8443\",\"1\",\"shop\",\"1\"\r\n");
    folder.Write("Checks.json", R"({"targets": {"127.0.0.1:8443": {"scheme": "https"}}})");
    FakeWorld world;
    DlgMain::Services services = world.Services();
    int launches = 0;
    services.launch = FakeWorld::CountingLaunch(launches);
    DlgMain dlg(folder.Path(), services);
    dlg.StartHidden();
    const auto answer = [&](Time64 endsIn) {
        HttpResult result = FakeWorld::ResultOf(0);
        result.certificate = CertificateFacts{};
        result.certificate->notAfter = world.now + endsIn;
        world.AnswerWith("https://127.0.0.1:8443/", result);
    };
    const auto check = [&] {
        world.now += 61;
        dlg.Engine().OnTimer();
        ASSERT_TRUE(WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty(); }));
    };
    answer(5 * 86400);
    check();
    ASSERT_TRUE(WaitUntil([&] { return service.Calls().size() == 1; }));
    EXPECT_EQ(service.Calls()[0].summary, "Warning");
    EXPECT_EQ(service.Calls()[0].body, "127.0.0.1:8443 shop: expires in 5 days");
    for (int i = 0; i < 3; ++i) {
        check();
    }
    answer(3600);
    check();
    ASSERT_TRUE(WaitUntil([&] { return service.Calls().size() == 2; }));
    EXPECT_EQ(service.Calls()[1].body, "127.0.0.1:8443 shop: expires within a day");
    WaitUntil([] { return false; }, 300); // whatever would still come
    EXPECT_EQ(service.Calls().size(), 2u);
    EXPECT_EQ(launches, 0);
    EXPECT_FALSE(fs::exists(folder.File("error_log.txt")));
    EXPECT_EQ(dlg.StatusText().toStdString(), "No Error - 1 warning");
    // Its history keeps what was said, and when the warning ended.
    HttpResult renewed = FakeWorld::ResultOf(0);
    renewed.certificate = CertificateFacts{};
    renewed.certificate->notAfter = world.now + 90 * 86400;
    renewed.certificate->sha256 = "AA";
    world.AnswerWith("https://127.0.0.1:8443/", renewed);
    check();
    dlg.Engine().History().Flush();
    std::vector<std::string> notes;
    for (const auto& note :
         dlg.Engine().History().Notes("127.0.0.1", "8443", 0, (world.now + 1) * 1000)) {
        notes.push_back(note.text);
    }
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "warning: expires in 5 days", "warning: expires within a day",
                         // the same check's notes, in the order of their words
                         "new certificate expires on 06/05/2024", "warning ended"}));
}

// A restart shows only what is true: the alert the last run left on screen is taken off; a
// failure carried over is said as still failing since its time, not as new; one acknowledged
// or snoozed stays quiet; one that answers at its first check is said to answer again.
TEST(QuietDesktop, ARestartShowsOnlyWhatIsTrue) {
    NotificationStandIn service;
    ASSERT_TRUE(service.Registered());
    TestFolder folder;
    std::string settings = "\"640\",\"480\"\r\n\"60\"\r\n0\r\n";
    for (const char* name : {"a", "b", "c", "d"}) {
        settings += std::string("\"") + name + "\",\"80\",\"1\",\"" + name + "\",\"-1\"\r\n";
    }
    folder.Write("Settings.txt", settings);
    FakeWorld world;
    world.defaultResult = 7;
    const auto checkAll = [&](DlgMain& dlg) {
        world.now += 61;
        for (int i = 0; i < 4; ++i) {
            dlg.Engine().OnTimer(); // one a tick, each result handled before the next
            if (!WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty(); })) {
                return false;
            }
        }
        return true;
    };
    uint stale = 0;
    {
        DlgMain dlg(folder.Path(), world.Services());
        dlg.StartHidden();
        ASSERT_TRUE(checkAll(dlg));
        world.now += 31; // the gathered alarm's while
        dlg.Engine().OnTimer();
        ASSERT_TRUE(WaitUntil([&] {
            return !service.Calls().empty() &&
                   service.Calls().back().body.startsWith("4 Response Failure");
        })) << (service.Calls().empty() ? "" : service.Calls().back().body.toStdString());
        stale = service.Calls().back().id;
        dlg.Engine().AcknowledgeHeld(dlg.Engine().HoldRows({1}), "known");
        dlg.Engine().SnoozeHeld(dlg.Engine().HoldRows({2}), (world.now + 86400) * 1000);
        ASSERT_TRUE(WaitUntil([&] { return service.Calls().back().body.startsWith("2 Resp"); }));
        stale = service.Calls().back().id;
    }
    ASSERT_TRUE(fs::exists(folder.File("Notifications.json")));
    const std::size_t before = service.Calls().size();

    world.Answer("http://d:80/", 0); // mended while the program was stopped
    DlgMain dlg(folder.Path(), world.Services());
    dlg.StartHidden();
    ASSERT_TRUE(WaitUntil([&] {
        return std::find(service.Closed().begin(), service.Closed().end(), stale) !=
               service.Closed().end();
    })) << "the last run's alert is taken off the screen";
    ASSERT_TRUE(checkAll(dlg));
    world.now += 31;
    dlg.Engine().OnTimer();
    ASSERT_TRUE(WaitUntil([&] { return service.Calls().size() >= before + 2; }));
    WaitUntil([] { return false; }, 300); // whatever would still come
    std::vector<QString> bodies;
    for (std::size_t i = before; i < service.Calls().size(); ++i) {
        bodies.push_back(service.Calls()[i].body);
    }
    EXPECT_NE(std::find_if(bodies.begin(), bodies.end(),
                           [](const QString& body) {
                               // d, carried over, may be named too until its answer comes
                               return body.contains(
                                   QRegularExpression("\nstill failing since [0-9:]+: a:80 a - "
                                                      "refused(\n|$)"));
                           }),
              bodies.end())
        << bodies.front().toStdString();
    EXPECT_NE(std::find_if(bodies.begin(), bodies.end(),
                           [](const QString& body) {
                               return body.startsWith("d:80 d answers again after ");
                           }),
              bodies.end());
    for (const QString& body : bodies) {
        EXPECT_FALSE(body.contains("new:")) << body.toStdString();
        EXPECT_FALSE(body.contains("b:80") || body.contains("c:80")) << body.toStdString();
    }
}
