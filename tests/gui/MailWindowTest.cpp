// Alert mail as the window does it: the failure count that decides, the exchange with a
// stand-in mail program, and what runs while the window waits for its reply.
#include "../TestFolder.h"
#include "FakeWorld.h"
#include "KeyboardOrder.h"
#include "Settle.h"

#include "app/Commands.h"
#include "app/DlgMain.h"
#include "app/HistoryWindow.h"
#include "listview/TargetListCtrl.h"
#include "monitor/DlgCom.h"
#include "platform/Process.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {
const char* const HEADER =
    "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n0\r\n";

class Mail : public ::testing::Test {
protected:
    // A window whose mail program is a stand-in script doing action, whose waits are short.
    DlgMain& Open(const std::string& targets, const std::string& action) {
        m_folder.Write("Postvane", "#!/bin/sh\n" + action + "\n");
        fs::permissions(m_folder.File("Postvane"), fs::perms::owner_all);
        m_folder.Write("Settings.txt", HEADER + targets);
        DlgMain::Services services = m_world.Services();
        services.launch = FakeWorld::CountingLaunch(m_launches);
        services.mailProgram = m_folder.File("Postvane");
        // The monitor's own exchange, only quicker: polls come 20 ms apart.
        services.mailPollMs = 20;
        services.beforeMailPoll = [this] {
            if (m_duringWait) {
                std::exchange(m_duringWait, nullptr)();
            }
        };
        m_dlg = std::make_unique<DlgMain>(m_folder.Path(), services);
        return *m_dlg;
    }
    // One check of the watched target, failed, handled to its end, its mail included.
    void FailOnce() {
        m_world.now += 61;
        m_dlg->Engine().OnTimer();
        ASSERT_TRUE(Settled());
    }
    // No check runs, and no mail exchange.
    bool Settled() {
        return WaitUntil([this] {
            return m_dlg->findChildren<DlgCom*>().isEmpty() && m_dlg->Engine().MailsInFlight() == 0;
        });
    }
    std::vector<std::string> LogLines() const { return m_folder.Lines("error_log.txt"); }
    bool TempFilesLeft() const {
        return std::any_of(fs::directory_iterator(m_folder.Path()), {}, [](const auto& e) {
            const std::string name = e.path().filename().string();
            return name.rfind("tmp", 0) == 0 && name.ends_with(".tmp");
        });
    }

    TestFolder m_folder;
    FakeWorld m_world;
    std::unique_ptr<DlgMain> m_dlg;
    int m_launches = 0;
    std::function<void()> m_duringWait;
};

// Waits without handling any event, so that what is posted meanwhile stays queued.
bool WaitUntilNoEvents(const std::function<bool()>& condition) {
    for (int i = 0; i < 3000 && !condition(); ++i) { // a generous 30 s
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

const char* const REPLY_OK = "printf 'Send OK\\r\\nEnd\\r\\n' > \"$2\"";
const char* const REPLY_REFUSED = "printf 'refused\\r\\nEnd\\r\\n' > \"$2\"";
} // namespace

TEST_F(Mail, EveryThirdFailureMailsAndTheLogSaysHowItWent) {
    DlgMain& dlg = Open("\"svc\",\"80\",\"1\",\"n\",\"3\"\r\n", REPLY_OK);
    m_world.defaultResult = 1;
    FailOnce();
    FailOnce();
    EXPECT_EQ(m_launches, 0);
    EXPECT_EQ(dlg.Engine().m_targets[0].m_mailRemaining, 1);
    FailOnce(); // the third in a row
    EXPECT_EQ(m_launches, 1);
    EXPECT_EQ(dlg.Engine().m_targets[0].m_mailRemaining, 3);
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].ends_with("svc:80/ n")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with("svc:80/ n\t[Send mail success]")) << lines[2];
    EXPECT_FALSE(TempFilesLeft());

    // A mail program that refuses: the note says so, with its reason, the status bar says it
    // until a mail goes out, and the next failure tries again.
    m_folder.Write("Postvane", std::string("#!/bin/sh\n") + REPLY_REFUSED + "\n");
    FailOnce();
    FailOnce();
    FailOnce();
    EXPECT_EQ(dlg.Engine().m_targets[0].m_mailRemaining, 0);
    EXPECT_TRUE(LogLines().back().ends_with("\t[Send mail error] refused")) << LogLines().back();
    EXPECT_TRUE(dlg.StatusText().endsWith(" - Alert mail failing since 09:11: refused"))
        << dlg.StatusText().toStdString();
    EXPECT_NE(dlg.TargetToolTip(dlg.Engine().m_targets[0]).indexOf("Last alert mail: "), -1);
    FailOnce();
    EXPECT_EQ(m_launches, 3);
    EXPECT_TRUE(LogLines().back().ends_with("\t[Send mail error] refused"));
    int mailNoticesClosed = 0;
    QObject::connect(&dlg.Engine(), &Monitor::NoticeClosed, [&](NoticeChannel channel) {
        mailNoticesClosed += channel == NoticeChannel::MAIL ? 1 : 0;
    });
    m_folder.Write("Postvane", std::string("#!/bin/sh\n") + REPLY_OK + "\n");
    FailOnce();
    EXPECT_EQ(m_launches, 4);
    EXPECT_FALSE(dlg.StatusText().contains("Alert mail failing")) << "a mail went out";
    EXPECT_EQ(mailNoticesClosed, 1) << "its notice, no longer true, is closed";
    EXPECT_EQ(dlg.Engine().m_targets[0].m_mailRemaining, 3);
    // A success starts the count again and never mails.
    m_world.defaultResult = 0;
    FailOnce();
    EXPECT_EQ(dlg.Engine().m_targets[0].m_mailRemaining, 3);
    EXPECT_EQ(m_launches, 4);
    EXPECT_EQ(LogLines().size(), 8u);
    EXPECT_FALSE(TempFilesLeft());
}

// While one mail is under way, another failure is handled in full, its own mail exchange
// running beside the first; each line is written only after its mail.
TEST_F(Mail, ResultsAreHandledWhileAMailIsUnderWayTheirMailsSideBySide) {
    // Each mail program notes when it starts and ends, with the address it mails about. a's
    // ends once b's has started, b's once a's has ended: only exchanges that run side by side
    // get that far in time (otherwise a's gives up waiting and b's starts after it).
    DlgMain& dlg = Open("\"a\",\"1\",\"1\",\"\",\"1\"\r\n\"b\",\"2\",\"1\",\"\",\"1\"\r\n",
                        "address=$(sed -n 2p \"$1\" | cut -f1)\n"
                        "echo \"start $address\" >> events.txt\n"
                        "if [ $address = a ]; then sign='start b'; else sign='end a'; fi\n"
                        "for i in $(seq 40); do grep -q \"$sign\" events.txt && break; "
                        "sleep 0.05; done\n"
                        "echo \"end $address\" >> events.txt\n" +
                            std::string(REPLY_OK));
    m_world.defaultResult = 1;
    m_world.now += 1;
    // a's result, then b's, both queued before either is handled.
    dlg.Engine().OnTimer();
    ASSERT_TRUE(WaitUntilNoEvents([&] { return m_world.Requests().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dlg.Engine().OnTimer();
    ASSERT_TRUE(WaitUntilNoEvents([&] { return m_world.Requests().size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    ASSERT_TRUE(Settled());
    EXPECT_EQ(m_launches, 2);
    // b's exchange ran beside a's: both began before either ended (the two mail programs
    // may note their starts in either order: they start side by side).
    const std::string events = m_folder.Read("events.txt");
    EXPECT_TRUE(events == "start a\nstart b\nend a\nend b\n" ||
                events == "start b\nstart a\nend a\nend b\n")
        << events;
    // The log keeps the order of the results, although b's exchange ended first.
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" a:1/ \t[Send mail success]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" b:2/ \t[Send mail success]"), std::string::npos) << lines[1];
    EXPECT_EQ(dlg.StatusText(), "2 Response Failure");
    EXPECT_EQ(dlg.Engine().m_targets[0].m_mailRemaining, 1);
    EXPECT_EQ(dlg.Engine().m_targets[1].m_mailRemaining, 1);
    EXPECT_FALSE(TempFilesLeft());
}

// The user deletes the target whose mail is under way: its result writes into no target, not
// even the one that moved into its row (whose count of failures still to come differs from
// its counter, so a write would show).
TEST_F(Mail, TargetDeletedDuringTheWaitIsNotWrittenInto) {
    DlgMain& dlg = Open("\"a\",\"1\",\"1\",\"\",\"2\"\r\n\"b\",\"2\",\"1\",\"\",\"4\"\r\n",
                        std::string("sleep 0.2; ") + REPLY_OK);
    m_world.defaultResult = 1;
    FailOnce(); // both overdue since the start: a one failure of two before its mail, b of four
    ASSERT_EQ(dlg.Engine().m_targets[0].m_mailRemaining, 1);
    ASSERT_EQ(dlg.Engine().m_targets[1].m_mailRemaining, 3);
    m_duringWait = [&] {
        dlg.m_listCtrl->clearSelection();
        dlg.m_listCtrl->SelectAndFocus(0);
        dlg.Action(ID_DELETE)->trigger();
    };
    FailOnce(); // a's second: its mail, and a deleted meanwhile
    EXPECT_EQ(m_launches, 1);
    ASSERT_EQ(dlg.Engine().m_targets.size(), 1u);
    EXPECT_EQ(dlg.Engine().m_targets[0].m_address, "b");
    EXPECT_EQ(dlg.Engine().m_targets[0].m_mailRemaining, 3); // untouched
    EXPECT_EQ(dlg.Engine().m_targets[0].m_mailCounter, 4);
    EXPECT_TRUE(LogLines().back().ends_with(" a:1/ \t[Send mail success]"));
    EXPECT_EQ(dlg.StatusText(), "1 Response Failure");
}

TEST_F(Mail, MailSettingsStartsTheMailProgramAndReturns) {
    // The settings window stays open until the test lets it go (at most 30 s).
    DlgMain& dlg = Open("", "for i in $(seq 600); do [ -e release ] && break; sleep 0.05; done\n"
                            "touch ended");
    ASSERT_TRUE(dlg.Action(ID_MAIL_SETTINGS)->isEnabled());
    dlg.Action(ID_MAIL_SETTINGS)->trigger();
    EXPECT_EQ(m_launches, 1);
    EXPECT_FALSE(m_folder.Exists("ended")); // it returned while the mail program runs on
    m_folder.Write("release", "");
    EXPECT_TRUE(WaitUntilNoEvents([&] { return m_folder.Exists("ended"); }));
}

namespace {
// Opens the row's menu as a person does (a right press on the row, the release in the menu)
// and types keys into it, one at a time; a key that opens a submenu goes on in the submenu.
// A dialog as a keyboard user meets it, from its first control (see KeyboardOrder.h), OK and
// Cancel last.
void ExpectDialogKeyboard(QDialog& dialog, QWidget* first) {
    dialog.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    first->setFocus();
    auto* box = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    ExpectKeyboardWorks(&dialog,
                        {box->button(QDialogButtonBox::Ok), box->button(QDialogButtonBox::Cancel)});
    first->setFocus();
}

void RowMenuKeys(DlgMain& dlg, int row, const std::vector<Qt::Key>& keys) {
    QWidget* viewport = dlg.m_listCtrl->viewport();
    const QPoint at = dlg.m_listCtrl->visualRect(dlg.m_listCtrl->model()->index(row, 1)).center();
    const QPoint global = viewport->mapToGlobal(at);
    QCursor::setPos(global);
    QTimer::singleShot(50, [&] {
        QWidget* menu = QApplication::activePopupWidget();
        ASSERT_NE(menu, nullptr);
        QTest::mouseRelease(menu, Qt::RightButton, {}, menu->mapFromGlobal(global));
        for (Qt::Key key : keys) {
            QWidget* open = QApplication::activePopupWidget();
            ASSERT_NE(open, nullptr);
            QTest::keyClick(open, key);
        }
    });
    QTest::mousePress(viewport, Qt::RightButton, {}, at);
    Settle();
    QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
}

QString RowStatus(DlgMain& dlg, int row) {
    return dlg.m_listCtrl->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
}
} // namespace

// Acknowledged from the row's menu with a comment: no mail and no alert while it fails, the
// row says so, and the first answer ends it, so that the next failure mails again.
TEST_F(Mail, AcknowledgedTargetGetsNoMailUntilItAnswersAgain) {
    DlgMain& dlg = Open("\"127.0.0.1\",\"8080\",\"1\",\"web front\",\"1\"\r\n", REPLY_OK);
    dlg.show();
    m_world.defaultResult = 7;
    FailOnce();
    EXPECT_EQ(m_launches, 1);
    EXPECT_EQ(dlg.StatusText(), "1 Response Failure");

    m_world.answerDialog = [](QDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>();
        EXPECT_NE(edit, nullptr);
        if (edit) {
            ExpectDialogKeyboard(dialog, edit);
            QTest::keyClicks(edit, "on it");
        }
        return true;
    };
    RowMenuKeys(dlg, 0, {Qt::Key_C});
    ASSERT_EQ(m_world.dialogsShown, 1);
    EXPECT_EQ(RowStatus(dlg, 0), "failed: refused, acknowledged");
    EXPECT_EQ(dlg.StatusText(), "No Error - 1 acknowledged") << "calm, but not hiding it";
    EXPECT_EQ(dlg.m_trayIcon.Icon().cacheKey(), dlg.m_hNormalIcon.cacheKey());
    EXPECT_NE(dlg.TargetToolTip(dlg.Engine().m_targets[0]).indexOf("Acknowledged at"), -1);

    for (int i = 0; i < 3; ++i) {
        FailOnce();
    }
    EXPECT_EQ(m_launches, 1); // none while acknowledged
    EXPECT_EQ(RowStatus(dlg, 0), "failed: refused, acknowledged");
    EXPECT_EQ(LogLines().size(), 4u); // the log still has every failure

    // The journal keeps it with the outage.
    RowMenuKeys(dlg, 0, {Qt::Key_H});
    HistoryWindow* history = dlg.HistoryWindowOf("127.0.0.1", "8080");
    ASSERT_NE(history, nullptr);
    ASSERT_GE(history->OutageList()->topLevelItemCount(), 1);
    EXPECT_NE(history->OutageList()->topLevelItem(0)->text(4).indexOf("acknowledged: on it"), -1)
        << history->OutageList()->topLevelItem(0)->text(4).toStdString();

    m_world.defaultResult = 0;
    m_world.now += 61;
    dlg.Engine().OnTimer();
    ASSERT_TRUE(WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty(); }));
    EXPECT_EQ(RowStatus(dlg, 0), "answered");
    m_world.defaultResult = 7;
    FailOnce();
    EXPECT_EQ(m_launches, 2);
}

// Snoozed from the row's menu for an hour: the snooze shows in the row, lasts over a restart,
// ends by itself.
TEST_F(Mail, SnoozeShowsInTheRowLastsOverARestartAndEnds) {
    Open("\"127.0.0.1\",\"8080\",\"1\",\"web front\",\"1\"\r\n", REPLY_OK);
    m_dlg->show();
    RowMenuKeys(*m_dlg, 0, {Qt::Key_S, Qt::Key_H});
    // 09:05:02 now, so until 10:05.
    EXPECT_EQ(RowStatus(*m_dlg, 0), "not checked yet, snoozed until 10:05");
    m_world.defaultResult = 7;
    FailOnce();
    EXPECT_EQ(m_launches, 0);
    EXPECT_EQ(RowStatus(*m_dlg, 0), "failed: refused, snoozed until 10:05");
    EXPECT_EQ(m_dlg->StatusText(), "No Error - 1 snoozed");

    m_dlg.reset();
    Open("\"127.0.0.1\",\"8080\",\"1\",\"web front\",\"1\"\r\n", REPLY_OK);
    EXPECT_EQ(RowStatus(*m_dlg, 0), "not checked yet, snoozed until 10:05");
    m_world.now += 3600;
    FailOnce(); // the tick ends the snooze before the check
    EXPECT_EQ(RowStatus(*m_dlg, 0), "failed: refused");
    EXPECT_EQ(m_launches, 1);
}

// With the recovery mail chosen in the Mail menu, the first answer after a mailed failure
// sends one more mail, which carries the outage.
TEST_F(Mail, RecoveryMailWhenChosenCarriesTheOutage) {
    DlgMain& dlg = Open("\"127.0.0.1\",\"8080\",\"1\",\"web front\",\"1\"\r\n",
                        "cp \"$1\" \"message-$(date +%s%N).txt\"\n" + std::string(REPLY_OK));
    QAction* option = dlg.Action(ID_RECOVERY_MAIL);
    ASSERT_NE(option, nullptr);
    EXPECT_FALSE(option->isChecked());
    // Mail menu, then the item's access key, as a person chooses it.
    dlg.show();
    auto* bar = dlg.findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QAction* mailMenu = bar->actions().value(2);
    ASSERT_NE(mailMenu, nullptr);
    HeldClick(bar, bar->actionGeometry(mailMenu).center());
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_NE(menu, nullptr);
    QTest::keyClick(menu, Qt::Key_A);
    EXPECT_TRUE(option->isChecked());
    EXPECT_TRUE(dlg.Engine().Alerts().RecoveryMail());
    m_world.defaultResult = 7;
    FailOnce();
    m_world.defaultResult = 0;
    m_world.now += 61;
    dlg.Engine().OnTimer();
    ASSERT_TRUE(WaitUntil([&] { return m_launches == 2; }));
    ASSERT_TRUE(Settled());
    std::vector<std::string> messages;
    for (const auto& entry : fs::directory_iterator(m_folder.Path())) {
        if (entry.path().filename().string().rfind("message-", 0) == 0) {
            messages.push_back(m_folder.Read(entry.path().filename().string()));
        }
    }
    std::sort(messages.begin(), messages.end(),
              [](const auto& a, const auto& b) { return a.find("Outage") < b.find("Outage"); });
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("\tAnswers again\r\n127.0.0.1\t8080\r\nOutage\t"), std::string::npos)
        << messages[0];
    EXPECT_NE(messages[0].find("\t1 min 1 s\r\n"), std::string::npos) << messages[0];
    EXPECT_NE(messages[1].find("Response Failure"), std::string::npos) << messages[1];
}

// Snooze until a time: the dialog offers today and tomorrow, starting an hour ahead; a key on
// its first part moves the end to the same time tomorrow.
TEST_F(Mail, SnoozeUntilATimeChosenTomorrow) {
    DlgMain& dlg = Open("\"127.0.0.1\",\"8080\",\"1\",\"web front\",\"1\"\r\n", REPLY_OK);
    dlg.show();
    m_world.answerDialog = [](QDialog& dialog) {
        auto* edit = dialog.findChild<QDateTimeEdit*>();
        EXPECT_NE(edit, nullptr);
        if (edit) {
            ExpectDialogKeyboard(dialog, edit);
            QTest::keyClick(edit, Qt::Key_Up);
            QTest::keyClick(edit, Qt::Key_Up); // past tomorrow: held at the last day offered
        }
        return true;
    };
    RowMenuKeys(dlg, 0, {Qt::Key_S, Qt::Key_U});
    ASSERT_EQ(m_world.dialogsShown, 1);
    const std::string key = TargetKey("127.0.0.1", "8080");
    EXPECT_EQ(dlg.Engine().Alerts().SnoozedUntil(key, m_world.now * 1000),
              (m_world.now + 3600 + 86400) * 1000);
    // Tomorrow's 10:05 is said with its date (the file's format: year first).
    EXPECT_EQ(RowStatus(dlg, 0), "not checked yet, snoozed until 2024/03/08 10:05");
}

// Gathered: the alert mails of failures close together go out as one mail, naming them all,
// once the while after the first is over; each failure keeps its own log line, in order, and
// counts the one mail.
TEST_F(Mail, FailuresCloseTogetherGoOutAsOneMail) {
    m_folder.Write("Alerts.json", "{\"gatherMail\": true}");
    DlgMain& dlg = Open("\"a\",\"1\",\"1\",\"\",\"1\"\r\n\"b\",\"2\",\"1\",\"\",\"1\"\r\n"
                        "\"c\",\"3\",\"1\",\"\",\"1\"\r\n",
                        std::string("cp \"$1\" message.txt\n") + REPLY_OK);
    ASSERT_TRUE(dlg.Action(ID_GATHER_MAIL)->isChecked());
    m_world.defaultResult = 7;
    // Due this second, none overdue: one a tick, in order, each result handled before the next.
    m_world.now += 1;
    for (int i = 0; i < 3; ++i) {
        dlg.Engine().OnTimer();
        ASSERT_TRUE(WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty(); }));
    }
    m_world.now += 29;
    dlg.Engine().OnTimer();
    EXPECT_EQ(m_launches, 0) << "the while is not over";
    EXPECT_TRUE(LogLines().empty()) << "the lines wait for their mail";
    m_world.now += 1; // 30 s after the first
    dlg.Engine().OnTimer();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(m_launches, 1);
    const std::string message = m_folder.Read("message.txt");
    EXPECT_EQ(message.find("\tResponse Failure\r\na\t1\r\n"), 19u) << message;
    EXPECT_NE(message.find("\tb\t2\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("\tc\t3\r\n"), std::string::npos) << message;
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(lines[i].find(std::string(1, char('a' + i)) + ":" + std::to_string(i + 1) +
                                "/ \t[Send mail success]"),
                  std::string::npos)
            << lines[i];
    }
    for (const TargetInfo& target : dlg.Engine().m_targets) {
        EXPECT_EQ(target.m_mailRemaining, 1) << target.m_address;
    }
}

// What becomes true while failures are gathered counts when the mail goes out: an acknowledged
// target and one answering again are left out, and their lines say so; a quit inside the while
// writes every line with why no mail went.
TEST_F(Mail, GatheredMailTellsOnlyWhatIsStillTrue) {
    m_folder.Write("Alerts.json", "{\"gatherMail\": true}");
    DlgMain& dlg = Open("\"a\",\"1\",\"1\",\"\",\"1\"\r\n\"b\",\"2\",\"1\",\"\",\"1\"\r\n"
                        "\"c\",\"3\",\"1\",\"\",\"1\"\r\n",
                        std::string("cp \"$1\" message.txt\n") + REPLY_OK);
    m_world.defaultResult = 7;
    const auto tickOnce = [&] {
        dlg.Engine().OnTimer();
        return WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty(); });
    };
    m_world.now += 1;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(tickOnce());
    }
    dlg.Engine().AcknowledgeHeld(dlg.Engine().HoldRows({0}), "known");
    m_world.Answer("http://b:2/", 0);
    dlg.Engine().RunRows({1});
    m_world.now += 10;
    ASSERT_TRUE(tickOnce());
    ASSERT_EQ(dlg.Engine().m_targets[1].m_status, STATUS_OK);
    m_world.now += 20; // 30 s after the first
    dlg.Engine().OnTimer();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(m_launches, 1);
    const std::string message = m_folder.Read("message.txt");
    EXPECT_EQ(message.find("\ta\t1\r\n"), std::string::npos) << message;
    EXPECT_EQ(message.find("\tb\t2\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("c\t3\r\n"), std::string::npos) << message;
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with("a:1/ \t[Mail left out] acknowledged before the mail went out"))
        << lines[0];
    EXPECT_TRUE(
        lines[1].ends_with("b:2/ \t[Mail left out] answering again before the mail went out"))
        << lines[1];
    EXPECT_TRUE(lines[2].ends_with("c:3/ \t[Send mail success]")) << lines[2];

    // a (acknowledged: no mail) and c fail again, due this second, one a tick; c is gathered;
    // the program ends inside the while.
    m_world.now += 31;
    ASSERT_TRUE(tickOnce());
    ASSERT_TRUE(tickOnce());
    ASSERT_EQ(LogLines().size(), 4u) << "c's line waits for the mail: " << LogLines().back();
    EXPECT_TRUE(LogLines().back().ends_with("a:1/ ")) << LogLines().back();
    m_dlg.reset();
    lines = LogLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[4].ends_with("c:3/ \t[Send mail error] Quorvil ended before the mail went out"))
        << lines[4];
    EXPECT_EQ(m_launches, 1);
}
