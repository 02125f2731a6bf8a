// Add, Delete and Modify through the window: targets, rows, selection, command states and the
// settings file, also when a result arrives while the dialog is open.
#include "../TestFolder.h"
#include "ExpectationsPrint.h"
#include "FakeWorld.h"
#include "Settle.h"

#include "app/Commands.h"
#include "app/DlgMain.h"
#include "listview/StatusPictures.h"
#include "listview/TargetListCtrl.h"
#include "monitor/DlgCom.h"
#include "targets/DlgProperty.h"
#include "targets/TimeText.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {
const char* const HEADER =
    "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n0\r\n";

std::string Line(char name, int counter = -1) {
    const std::string n(1, name);
    return "\"" + n + "\",\"" + std::to_string(name - 'a' + 1) + "\",\"" +
           std::to_string(name - 'a' + 1) + "\",\"" + n + " note\",\"" + std::to_string(counter) +
           "\"\r\n";
}

class Commands : public ::testing::Test {
protected:
    DlgMain& Open(const std::string& names) {
        std::string lines;
        for (char c : names) {
            lines += Line(c, c == 'c' ? 3 : -1);
        }
        m_dlg.reset(); // it saves as it goes
        m_folder.Write("Settings.txt", HEADER + lines);
        m_dlg = std::make_unique<DlgMain>(m_folder.Path(), m_world.Services());
        m_dlg->show();
        Settle();
        return *m_dlg;
    }
    std::string Addresses() const {
        std::string all;
        for (const auto& t : m_dlg->Engine().m_targets) {
            all += t.m_address;
        }
        return all;
    }
    void Select(std::initializer_list<int> rows) {
        m_dlg->m_listCtrl->clearSelection();
        for (int row : rows) {
            m_dlg->m_listCtrl->SelectAndFocus(row);
        }
    }
    std::vector<bool> States() const {
        return {m_dlg->Action(ID_DELETE)->isEnabled(), m_dlg->Action(ID_MODIFY)->isEnabled(),
                m_dlg->Action(ID_RUN)->isEnabled()};
    }
    // Whether the settings file on disk holds these targets, in order.
    std::string Saved() const {
        std::string all;
        const std::string file = m_folder.Read("Settings.txt");
        for (std::size_t at = file.find("\r\n\"", file.find("\r\n0\r\n")); at != std::string::npos;
             at = file.find("\r\n\"", at + 2)) {
            all += file[at + 3];
        }
        return all;
    }
    // Answers the next property dialog: fills boxes, then OK or Cancel.
    void Answer(std::function<void(DlgProperty&)> fill, bool ok) {
        m_world.answerDialog = [fill, ok](QDialog& dialog) {
            auto& property = static_cast<DlgProperty&>(dialog);
            fill(property);
            if (ok) {
                property.OkButton()->click();
            } else {
                property.CancelButton()->click();
            }
            return dialog.result() == QDialog::Accepted;
        };
    }

    // What Checks.json holds, as the checks read it.
    ExpectationsMap Checks() const {
        std::string problem;
        ExpectationsMap map = ExpectationsFile::Read(m_folder.Read("Checks.json"), problem);
        EXPECT_EQ(problem, "");
        return map;
    }

    TestFolder m_folder;
    FakeWorld m_world;
    std::unique_ptr<DlgMain> m_dlg;
};
} // namespace

// The monitor never waits for a dialog: a target that fails while the Add form is open is
// checked at its time, its NG line written and the failure counted, before the form closes.
TEST_F(Commands, ATargetFailsWhileTheAddFormIsOpen) {
    DlgMain& dlg = Open("ab");
    m_world.defaultResult = 7;
    Answer(
        [&](DlgProperty&) {
            m_world.now += 1;
            dlg.Engine().OnTimer();
            dlg.Engine().OnTimer();
            ASSERT_TRUE(WaitUntil([&] { return dlg.Engine().ChecksInFlight() == 0; }));
            EXPECT_EQ(m_folder.Lines("error_log.txt").size(), 2u);
            EXPECT_EQ(dlg.StatusText(), "2 Response Failure");
        },
        false);
    dlg.Action(ID_ADD)->trigger();
    EXPECT_EQ(m_world.dialogsShown, 1);
    EXPECT_EQ(dlg.Engine().m_targets[0].m_status, STATUS_NG);
}

TEST_F(Commands, AddAppendsADueTargetAndSaves) {
    DlgMain& dlg = Open("ab");
    EXPECT_TRUE(dlg.Action(ID_ADD)->isEnabled());
    m_folder.Write("Settings.txt", "untouched");
    Answer([](DlgProperty&) {}, false);
    dlg.Action(ID_ADD)->trigger();
    EXPECT_EQ(m_world.dialogsShown, 1);
    EXPECT_EQ(Addresses(), "ab");
    EXPECT_EQ(m_folder.Read("Settings.txt"), "untouched"); // a cancelled Add writes nothing
    EXPECT_EQ(dlg.Engine().m_nextTarget, &dlg.Engine().m_targets[0]); // scheduling goes on

    Select({1});
    m_world.now += 5;
    Answer(
        [](DlgProperty& d) {
            d.AddressBox()->setText("svc.test");
            d.SendMailBox()->click();
        },
        true);
    dlg.Action(ID_ADD)->trigger();
    ASSERT_EQ(Addresses(), "absvc.test");
    const TargetInfo& added = dlg.Engine().m_targets[2];
    EXPECT_EQ(added.m_port, "80");
    EXPECT_EQ(added.m_interval, 60u);
    EXPECT_EQ(added.m_mailCounter, 1);
    EXPECT_EQ(added.m_mailRemaining, 1);
    EXPECT_EQ(added.m_nextUpdate, m_world.now);
    const auto* model = dlg.m_listCtrl->model();
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(2, 1).data().toString(), "svc.test");
    EXPECT_EQ(model->index(2, 3).data().toString(), "");
    EXPECT_EQ(model->index(2, 4).data().toString(), "2024/03/07 09:05'07");
    EXPECT_EQ(dlg.m_listCtrl->GetSelectedIndices(), std::vector<int>{1}); // the new row is not
    EXPECT_EQ(Saved(), "abs");
    EXPECT_NE(m_folder.Read("Settings.txt").find("\"svc.test\",\"80\",\"60\",\"\",\"1\"\r\n"),
              std::string::npos);
}

TEST_F(Commands, DeleteRemovesTheSelectedRowsAndSaves) {
    struct Case {
        std::initializer_list<int> selected;
        const char* left;
        std::vector<int> selectedAfter;
        std::vector<bool> states;
    };
    const Case cases[] = {
        {{1, 3}, "ace", {1}, {true, true, true}},
        {{4}, "abcd", {}, {false, false, false}},
        {{0, 1, 2, 3, 4}, "", {}, {false, false, false}},
        {{}, "abcde", {}, {false, false, false}},
    };
    for (const auto& c : cases) {
        DlgMain& dlg = Open("abcde");
        Select(c.selected);
        dlg.OnCommand(ID_DELETE); // also with nothing selected: the rows and the file are rewritten
        EXPECT_EQ(Addresses(), c.left);
        EXPECT_EQ(Saved(), c.left);
        EXPECT_EQ(dlg.m_listCtrl->RowCount(), static_cast<int>(std::string(c.left).size()));
        EXPECT_EQ(dlg.m_listCtrl->GetSelectedIndices(), c.selectedAfter) << c.left;
        EXPECT_EQ(States(), c.states) << c.left;
        EXPECT_EQ(dlg.Engine().m_nextTarget,
                  dlg.Engine().m_targets.empty() ? nullptr : &dlg.Engine().m_targets[0]);
    }
}

// A right click below the rows, as a person makes it: the press, the menu opening while the
// button is still down, the release going to the menu. The selection is gone with the press,
// so the menu's Delete (its access key typed at once) has nothing to remove.
TEST_F(Commands, RightClickBelowTheRowsClearsTheSelectionBeforeTheMenuOpens) {
    DlgMain& dlg = Open("abc");
    QWidget* viewport = dlg.m_listCtrl->viewport();
    const QRect row1 = dlg.m_listCtrl->visualRect(dlg.m_listCtrl->model()->index(1, 1));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, row1.center());
    ASSERT_EQ(dlg.m_listCtrl->GetSelectedIndices(), std::vector<int>{1});

    const QPoint empty(viewport->width() / 2, viewport->height() - 5);
    const QPoint global = viewport->mapToGlobal(empty);
    QCursor::setPos(global); // the menu opens where the mouse is
    bool menuOpened = false;
    std::vector<bool> statesInMenu;
    QTimer::singleShot(50, [&] {
        QWidget* menu = QApplication::activePopupWidget();
        menuOpened = menu != nullptr;
        if (!menu) {
            return;
        }
        QTest::mouseRelease(menu, Qt::RightButton, {}, menu->mapFromGlobal(global));
        statesInMenu = States();
        QTest::keyClick(menu, Qt::Key_D);
        if (QApplication::activePopupWidget() == menu) {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    QTest::mousePress(viewport, Qt::RightButton, {}, empty);
    Settle(); // the menu opens and runs its own loop until the timer's keys end it
    EXPECT_TRUE(menuOpened);
    EXPECT_EQ(statesInMenu, std::vector<bool>(3, false));
    EXPECT_EQ(Addresses(), "abc");
    EXPECT_EQ(dlg.m_listCtrl->GetFirstSelected(), -1);
}

// From the keyboard, the Menu key and Shift+F10 open the same menu for the selection, under its
// row; its Delete then removes the selected row.
TEST_F(Commands, MenuKeyAndShiftF10OpenTheRowsMenu) {
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}};
    for (const auto& k : keys) {
        DlgMain& dlg = Open("abc");
        QWidget* viewport = dlg.m_listCtrl->viewport();
        const QRect row1 = dlg.m_listCtrl->visualRect(dlg.m_listCtrl->model()->index(1, 1));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, row1.center());
        QPoint menuAt;
        QTimer::singleShot(50, [&] {
            QWidget* menu = QApplication::activePopupWidget();
            if (!menu) {
                return;
            }
            menuAt = menu->pos();
            QTest::keyClick(menu, Qt::Key_D);
            if (QApplication::activePopupWidget() == menu) {
                QTest::keyClick(menu, Qt::Key_Escape);
            }
        });
        QTest::keyClick(dlg.m_listCtrl, k.key, k.modifiers);
        Settle();
        EXPECT_EQ(Addresses(), "ac") << k.key;
        const QPoint belowRow = viewport->mapToGlobal(row1.bottomLeft());
        EXPECT_NEAR(menuAt.y(), belowRow.y(), row1.height()) << k.key;
    }
}

// A double click with several rows selected (the second click with Shift, which keeps the
// range) modifies all of them.
TEST_F(Commands, DoubleClickModifiesEverySelectedRow) {
    DlgMain& dlg = Open("abcd");
    QWidget* viewport = dlg.m_listCtrl->viewport();
    auto rowCentre = [&](int row) {
        return dlg.m_listCtrl->visualRect(dlg.m_listCtrl->model()->index(row, 1)).center();
    };
    int shownWith = 0;
    Answer(
        [&](DlgProperty& d) {
            shownWith = d.m_mode;
            d.NoteBox()->selectAll();
            QTest::keyClicks(d.NoteBox(), "together");
        },
        true);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowCentre(0));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, rowCentre(2));
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::ShiftModifier, rowCentre(2));
    Settle();
    EXPECT_EQ(shownWith, DlgProperty::PROPERTY_MODIFY_MANY);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dlg.Engine().m_targets[i].m_note == "together", i < 3) << i;
    }
}

// Insert adds, F5 runs and Delete deletes, as the menus say.
TEST_F(Commands, InsertAddsF5RunsDeleteDeletes) {
    DlgMain& dlg = Open("ab");
    EXPECT_EQ(dlg.Action(ID_ADD)->shortcut(), QKeySequence(Qt::Key_Insert));
    EXPECT_EQ(dlg.Action(ID_RUN)->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(dlg.Action(ID_DELETE)->shortcut(), QKeySequence(Qt::Key_Delete));
    dlg.activateWindow();
    dlg.m_listCtrl->setFocus();
    Settle();
    Answer([](DlgProperty& d) { QTest::keyClicks(d.AddressBox(), "127.0.0.9"); }, true);
    QTest::keyClick(dlg.m_listCtrl, Qt::Key_Insert);
    Settle();
    EXPECT_EQ(m_world.dialogsShown, 1);
    EXPECT_EQ(Addresses(), "ab127.0.0.9");

    dlg.activateWindow(); // back from the dialog
    Settle();
    Select({1});
    m_world.now += 100;
    QTest::keyClick(dlg.m_listCtrl, Qt::Key_F5);
    EXPECT_EQ(dlg.Engine().m_targets[1].m_nextUpdate, m_world.now);
    QTest::keyClick(dlg.m_listCtrl, Qt::Key_Delete);
    Settle();
    EXPECT_EQ(Addresses(), "a127.0.0.9");
    EXPECT_EQ(m_folder.Read("Settings.txt").find("\"b\""), std::string::npos) << "stored so";
}

TEST_F(Commands, ModifyAppliesAllButAsIsToTheSelectedTargets) {
    DlgMain& dlg = Open("abcd");
    // A result first, so that the rows have a colour to keep.
    m_world.defaultResult = 1;
    m_world.now += 1;
    dlg.Engine().OnTimer();
    ASSERT_TRUE(WaitUntil([&] { return dlg.Engine().m_targets[0].m_status == STATUS_NG; }));
    Select({0, 2});
    m_world.now += 10;
    Answer([](DlgProperty& d) { d.NoteBox()->setText("shared"); }, true);
    dlg.Action(ID_MODIFY)->trigger();
    for (std::size_t i : {0u, 2u}) {
        const TargetInfo& t = dlg.Engine().m_targets[i];
        EXPECT_EQ(t.m_note, "shared");
        EXPECT_EQ(t.m_address, std::string(1, static_cast<char>('a' + i))); // AsIs kept
        EXPECT_EQ(t.m_interval, i + 1);
        EXPECT_EQ(t.m_updateTime, TIME_NEVER);
        EXPECT_EQ(t.m_status, STATUS_PENDING);
        EXPECT_EQ(t.m_nextUpdate, m_world.now);
    }
    // Only c sent mail, so the box started off: OK turns mail off for both.
    EXPECT_EQ(dlg.Engine().m_targets[2].m_mailCounter, -1);
    EXPECT_EQ(dlg.Engine().m_targets[1].m_note, "b note");
    EXPECT_EQ(dlg.Engine().m_targets[0].m_prevStatus, STATUS_NG);
    const auto* model = dlg.m_listCtrl->model();
    EXPECT_EQ(model->index(0, 5).data().toString(), "shared");
    EXPECT_EQ(model->index(0, 3).data().toString(), "");
    EXPECT_EQ(model->index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
              MakeStatusPictures()[IMAGE_NG].toImage()); // the colour of the last result
    EXPECT_EQ(dlg.m_listCtrl->GetSelectedIndices(), (std::vector<int>{0, 2})); // untouched
    EXPECT_NE(m_folder.Read("Settings.txt").find("\"c\",\"3\",\"3\",\"shared\",\"-1\""),
              std::string::npos);

    // One target, mail switched on again: both counters follow the box.
    Select({2});
    Answer(
        [](DlgProperty& d) {
            d.SendMailBox()->click();
            d.MailCounterBox()->setText("5");
        },
        true);
    dlg.Action(ID_MODIFY)->trigger();
    EXPECT_EQ(dlg.Engine().m_targets[2].m_mailCounter, 5);
    EXPECT_EQ(dlg.Engine().m_targets[2].m_mailRemaining, 5);
}

namespace {
// A key pressed and let go in the dialog, where the focus is.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    Settle();
}

void Ready(QDialog& dialog) {
    dialog.activateWindow();
    Settle();
}
} // namespace

// The dialog's Check group, filled in with a person's keys, is what Checks.json then holds for
// the target's address and port (Settings.txt holds the target as before); the entry follows
// the target to another port, and goes with it on Delete. Add writes the new target's.
TEST_F(Commands, TheCheckGroupWritesWhatTheTargetsCheckExpects) {
    DlgMain& dlg = Open("ab");
    const std::string settings = m_folder.Read("Settings.txt");
    Select({0});
    Answer(
        [](DlgProperty& d) {
            Ready(d);
            Press(Qt::Key_S, Qt::AltModifier);
            Press(Qt::Key_Down); // https
            Press(Qt::Key_E, Qt::AltModifier);
            Press(Qt::Key_Down); // GET
            Press(Qt::Key_T, Qt::AltModifier);
            QTest::keyClicks(QApplication::focusWidget(), "200-399");
        },
        true);
    dlg.Action(ID_MODIFY)->trigger();
    CheckExpectations want;
    want.https = true;
    want.method = CheckMethod::GET;
    want.statuses = {{200, 399}};
    EXPECT_EQ(Checks(), (ExpectationsMap{{"a:1", want}}));
    EXPECT_EQ(m_folder.Read("Settings.txt"), settings);

    Select({0});
    Answer(
        [](DlgProperty& d) {
            Ready(d);
            d.PortBox()->setFocus();
            d.PortBox()->selectAll();
            QTest::keyClicks(d.PortBox(), "8443");
        },
        true);
    dlg.Action(ID_MODIFY)->trigger();
    ASSERT_EQ(dlg.Engine().m_targets[0].m_port, "8443");
    EXPECT_EQ(Checks(), (ExpectationsMap{{"a:8443", want}}));

    Answer(
        [](DlgProperty& d) {
            Ready(d);
            QTest::keyClicks(d.AddressBox(), "svc.test");
            Press(Qt::Key_P, Qt::AltModifier);
            QTest::keyClicks(QApplication::focusWidget(), "/health");
        },
        true);
    dlg.Action(ID_ADD)->trigger();
    ASSERT_EQ(Addresses(), "absvc.test");
    CheckExpectations health;
    health.path = "/health";
    EXPECT_EQ(Checks(), (ExpectationsMap{{"a:8443", want}, {"svc.test:80", health}}));

    Select({0});
    dlg.Action(ID_DELETE)->trigger();
    ASSERT_EQ(Addresses(), "bsvc.test");
    EXPECT_EQ(Checks(), (ExpectationsMap{{"svc.test:80", health}}));
}

// Two targets whose methods differ: the method shows AsIs, and a path typed for both leaves
// each its own method and scheme.
TEST_F(Commands, ModifyingSeveralChecksKeepsWhatEachHasOfItsOwn) {
    m_folder.Write("Checks.json", R"({"targets": {"a:1": {"method": "GET"},
        "b:2": {"method": "HEAD", "scheme": "https"}}})");
    DlgMain& dlg = Open("abc");
    Select({0, 1});
    QString methodShown;
    Answer(
        [&](DlgProperty& d) {
            Ready(d);
            methodShown = d.MethodBox()->currentText();
            Press(Qt::Key_P, Qt::AltModifier);
            QTest::keyClicks(QApplication::focusWidget(), "/status");
        },
        true);
    dlg.Action(ID_MODIFY)->trigger();
    EXPECT_EQ(methodShown, "AsIs");
    CheckExpectations a;
    a.method = CheckMethod::GET;
    a.path = "/status";
    CheckExpectations b;
    b.https = true;
    b.method = CheckMethod::HEAD;
    b.path = "/status";
    EXPECT_EQ(Checks(), (ExpectationsMap{{"a:1", a}, {"b:2", b}}));
}

TEST_F(Commands, ModifyCancelledOrWithoutSelectionStillSaves) {
    DlgMain& dlg = Open("ab");
    m_folder.Write("Settings.txt", "stale");
    Select({1});
    Answer([](DlgProperty& d) { d.NoteBox()->setText("dropped"); }, false);
    dlg.Action(ID_MODIFY)->trigger();
    EXPECT_EQ(dlg.Engine().m_targets[1].m_note, "b note");
    EXPECT_EQ(Saved(), "ab");
    m_folder.Write("Settings.txt", "stale");
    dlg.m_listCtrl->clearSelection();
    dlg.OnCommand(ID_MODIFY);
    EXPECT_EQ(m_world.dialogsShown, 1); // no dialog without a selection
    EXPECT_EQ(Saved(), "ab");
    EXPECT_EQ(dlg.Engine().m_nextTarget, &dlg.Engine().m_targets[0]);
}

// The monitor goes on while the dialog is open: the next due target is checked, a result for
// one of the edited targets arrives, and the values still go to the targets the user chose.
TEST_F(Commands, ResultWhileTheModifyDialogIsOpen) {
    DlgMain& dlg = Open("abc");
    m_world.defaultResult = 1;
    m_world.now += 1;
    dlg.Engine().OnTimer(); // a's check runs
    Select({0, 2});
    Answer(
        [&](DlgProperty& d) {
            EXPECT_EQ(dlg.Engine().m_nextTarget, &dlg.Engine().m_targets[1]); // still watched
            dlg.Engine().OnTimer(); // b's check starts, the dialog open
            EXPECT_EQ(dlg.Engine().m_targets[1].m_status, STATUS_PENDING);
            ASSERT_TRUE(WaitUntil([&] {
                return dlg.Engine().m_targets[0].m_status == STATUS_NG &&
                       dlg.Engine().m_targets[1].m_status == STATUS_NG;
            }));
            EXPECT_EQ(dlg.Engine().m_nextTarget,
                      &dlg.Engine().m_targets[2]); // the result chose again
            d.IntervalBox()->setText("7");
        },
        true);
    dlg.Action(ID_MODIFY)->trigger();
    EXPECT_EQ(dlg.Engine().m_targets[0].m_interval, 7u);
    EXPECT_EQ(dlg.Engine().m_targets[2].m_interval, 7u);
    EXPECT_EQ(dlg.Engine().m_targets[1].m_interval, 2u);
    EXPECT_EQ(dlg.Engine().m_targets[0].m_status, STATUS_PENDING);
    EXPECT_EQ(dlg.Engine().m_targets[0].m_prevStatus, STATUS_NG);
    EXPECT_EQ(dlg.m_listCtrl->model()->index(0, 3).data().toString(), "");
}

TEST_F(Commands, ModifyAfterTheListChangedUnderTheDialogReachesOnlyTheChosenTargets) {
    DlgMain& dlg = Open("abcd");
    Select({1, 3});
    Answer(
        [&](DlgProperty& d) {
            dlg.Engine().DeleteRows({0, 1}); // as a command run inside a mail wait could
            d.NoteBox()->setText("changed");
        },
        true);
    dlg.Action(ID_MODIFY)->trigger();
    ASSERT_EQ(Addresses(), "cd");
    EXPECT_EQ(dlg.Engine().m_targets[0].m_note, "c note");
    EXPECT_EQ(dlg.Engine().m_targets[1].m_note, "changed");
    EXPECT_EQ(dlg.m_listCtrl->model()->index(1, 5).data().toString(), "changed");
}

// Requests from scripts: acknowledging only a failing target, snoozing one or everything,
// each with its reason when refused, and the states they leave in the status; run marks its
// target due.
TEST_F(Commands, ControlRequestsAcknowledgeSnoozeAndRun) {
    DlgMain& dlg = Open("ab");
    const auto reply = [&](const std::string& line) {
        return DecodeControlReply(dlg.Engine().AnswerControl(line))
            .value_or(ControlReply{-1, true, ""});
    };
    EXPECT_EQ(reply("nonsense").status, CONTROL_USAGE);
    EXPECT_EQ(reply("ack target=a:1").status, CONTROL_REFUSED); // not failing
    EXPECT_EQ(reply("ack target=z:9").status, CONTROL_REFUSED);

    // Both fail.
    EXPECT_EQ(reply("run target=all").status, CONTROL_DONE);
    m_world.defaultResult = 7;
    m_world.now += 1;
    for (int i = 0; i < 2; ++i) {
        dlg.Engine().OnTimer();
        ASSERT_TRUE(WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty(); }));
    }
    EXPECT_EQ(reply("status").status, 2);
    EXPECT_EQ(reply("ack target=a:1 comment=a%20reason"),
              (ControlReply{CONTROL_DONE, false, "Acknowledged a:1\n"}));
    ASSERT_NE(dlg.Engine().Alerts().AcknowledgementOf(TargetKey("a", "1")), nullptr);
    EXPECT_EQ(dlg.Engine().Alerts().AcknowledgementOf(TargetKey("a", "1"))->comment, "a reason");
    EXPECT_EQ(reply("ack target=a:1").status, CONTROL_REFUSED); // already
    EXPECT_EQ(reply("status").status, 2);                       // b still fails unacknowledged
    const std::string until = std::to_string(m_world.now + 3600);
    EXPECT_EQ(reply("snooze target=b:2 until=" + until).status, CONTROL_DONE);
    ControlReply status = reply("status");
    EXPECT_EQ(status.status, 1) << status.text;
    EXPECT_NE(status.text.find("acknowledged a:1"), std::string::npos) << status.text;
    EXPECT_NE(status.text.find("snoozed b:2"), std::string::npos) << status.text;
    m_world.now += 1;
    EXPECT_EQ(reply("unsnooze target=b:2"),
              (ControlReply{CONTROL_DONE, false, "Snooze of b:2 ended\n"}));
    EXPECT_EQ(reply("status").status, 2);
    EXPECT_EQ(reply("unsnooze target=b:2"),
              (ControlReply{CONTROL_DONE, false, "b:2 was not snoozed\n"}));
    // Everything snoozed: one target's end cannot lift it, and is refused with the reason;
    // ending every snooze is journalled for each target it quieted. (A second apart each: the
    // journal keeps one of the same note at the same time.)
    const auto notes = [&](const char* address, const char* port) {
        std::string texts;
        for (const auto& note :
             dlg.Engine().History().Notes(address, port, 0, (m_world.now + 1) * 1000)) {
            texts += note.text + ";";
        }
        return texts;
    };
    const TimeMs untilMs = std::stoll(until) * 1000;
    const std::string clock =
        ClockOrDateTime(dlg.Engine().DateFormat(), untilMs, m_world.now * 1000);
    m_world.now += 1;
    EXPECT_EQ(reply("snooze target=all until=" + until).status, CONTROL_DONE);
    EXPECT_EQ(dlg.Engine().Alerts().AllSnoozedUntil(m_world.now * 1000), untilMs);
    EXPECT_EQ(reply("status").status, 1);
    EXPECT_EQ(reply("unsnooze target=b:2"),
              (ControlReply{CONTROL_REFUSED, true,
                            "quorvil: b:2 is held by Snooze all until " + clock +
                                "; quorvil --unsnooze ends every snooze\n"}));
    EXPECT_EQ(reply("status").status, 1);
    EXPECT_EQ(notes("b", "2"),
              "snoozed until " + clock + ";snooze ended;all snoozed until " + clock + ";");
    m_world.now += 1;
    EXPECT_EQ(reply("unsnooze target=all").status, CONTROL_DONE);
    EXPECT_FALSE(dlg.Engine().Alerts().AllSnoozedUntil(m_world.now * 1000));
    EXPECT_EQ(notes("b", "2"), "snoozed until " + clock + ";snooze ended;all snoozed until " +
                                   clock + ";snooze ended;");
    EXPECT_EQ(notes("a", "1"),
              "acknowledged: a reason;all snoozed until " + clock + ";snooze ended;");
    // A comment is one line, as the window's dialog makes it, whoever sends the request.
    EXPECT_EQ(reply("ack target=b:2 comment=two%0Alines").status, CONTROL_USAGE);
    EXPECT_FALSE(dlg.Engine().Alerts().AcknowledgementOf(TargetKey("b", "2")));

    for (auto& target : dlg.Engine().m_targets) {
        target.m_nextUpdate = m_world.now + 600;
    }
    EXPECT_EQ(reply("run target=b:2").status, CONTROL_DONE);
    EXPECT_EQ(dlg.Engine().m_targets[1].m_nextUpdate, m_world.now);
    EXPECT_NE(dlg.Engine().m_targets[0].m_nextUpdate, m_world.now);
    const ControlReply unknown = reply("run target=b:3");
    EXPECT_EQ(unknown.status, CONTROL_REFUSED);
    EXPECT_EQ(unknown.text, "quorvil: no target b:3 in this Quorvil\n");
}
