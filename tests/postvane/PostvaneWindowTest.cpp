// Postvane's settings window, driven with the mouse and keyboard: what it shows of the
// settings and how it warns; with a real keyring (PasswordWindow, run inside with-keyring)
// the password's whole path.
#include "../TestFolder.h"
#include "SmtpServer.h"

#include "KeyboardOrder.h"
#include "Keyring.h"
#include "PostvaneWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>

namespace {
bool Shows(const PostvaneWindow& window, const char* text) {
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains(QString::fromUtf8(text))) {
            return true;
        }
    }
    return false;
}

template <typename Widget> Widget* Named(const PostvaneWindow& window, const char* name) {
    auto* widget = window.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

void Click(const PostvaneWindow& window, const char* button) {
    QTest::mouseClick(Named<QPushButton>(window, button), Qt::LeftButton);
}

// Selects what the box holds and types over it.
void Retype(const PostvaneWindow& window, const char* box, const QString& text) {
    auto* edit = Named<QLineEdit>(window, box);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
}

// What the window says about the password, once it says this.
bool TellsPassword(const PostvaneWindow& window, const QString& text) {
    auto* state = Named<QLabel>(window, "passwordState");
    const bool told = QTest::qWaitFor([&] { return state->text() == text; }, 30000);
    EXPECT_TRUE(told) << "it says: " << state->text().toStdString();
    return told;
}

QString Ini(const TestFolder& folder) {
    return QString::fromStdString(folder.File("Postvane.ini"));
}
} // namespace

TEST(PostvaneWindow, ShowsTheSettingsAndWarnsWhenSafetyIsOff) {
    TestFolder folder;
    folder.Write("Postvane.ini", "[smtp]\nhost=mail.example.test\nsecurity=tls\n"
                                 "verify_certificate=false\nuser=alert\nfrom=q@example.test\n"
                                 "to=a@example.test, b@example.test\n");
    PostvaneWindow window(Ini(folder));
    window.show();
    const MailSettings shown = window.FormSettings();
    EXPECT_EQ(shown.host, "mail.example.test");
    EXPECT_EQ(shown.port, 465);
    EXPECT_EQ(shown.to, (std::vector<std::string>{"a@example.test", "b@example.test"}));
    EXPECT_TRUE(Shows(window, "pose as the server"));
    QTest::mouseClick(window.findChild<QCheckBox*>(), Qt::LeftButton);
    EXPECT_FALSE(Shows(window, "pose as the server"));

    // Plain text with a login: the password would cross the network readable.
    auto* security = window.findChild<QComboBox*>();
    security->setFocus();
    QTest::keyClick(security, Qt::Key_End); // the last choice: none
    EXPECT_TRUE(Shows(window, "plain text"));
    EXPECT_EQ(window.FormSettings().port, 25); // the port followed the kind of connection

    Click(window, "save");
    EXPECT_EQ(window.Outcome(), "Saved.");
    const std::string saved = folder.Read("Postvane.ini");
    EXPECT_NE(saved.find("security=none"), std::string::npos) << saved;
    EXPECT_NE(saved.find("verify_certificate=true"), std::string::npos) << saved;

    // A test mail to a server that is not there: the reason, in the window.
    folder.Write("Postvane.ini", "[smtp]\nhost=127.0.0.1\nport=1\nsecurity=none\n"
                                 "from=q@example.test\nto=a@example.test\ntimeout_seconds=5\n");
    PostvaneWindow fresh(Ini(folder));
    fresh.show();
    Click(fresh, "testMail");
    EXPECT_TRUE(fresh.Outcome().startsWith("mail not sent: ")) << fresh.Outcome().toStdString();
}

// Closing with edits that Save has not written asks first, whichever way the window is closed:
// Cancel keeps the window and the edit, Discard closes and writes nothing, Save writes and
// closes. Without edits it closes at once.
TEST(PostvaneWindow, ClosingAsksBeforeEditsAreThrownAway) {
    const std::string ini = "[smtp]\nhost=127.0.0.1\nsecurity=none\nfrom=q@example.test\n"
                            "to=a@example.test\n";
    struct Case {
        const char* name;
        void (*close)(PostvaneWindow&);
        QMessageBox::StandardButton answer; // NoButton: no edit, so no question
        bool stays, saved;
    };
    const Case cases[] = {
        {"Escape, Cancel", [](PostvaneWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); },
         QMessageBox::Cancel, true, false},
        {"Close button, Discard",
         [](PostvaneWindow& w) {
             for (QPushButton* b : w.findChildren<QPushButton*>()) {
                 if (b->text().remove('&') == "Close") {
                     QTest::mousePress(b, Qt::LeftButton);
                     QTest::qWait(80);
                     QTest::mouseRelease(b, Qt::LeftButton);
                 }
             }
         },
         QMessageBox::Discard, false, false},
        {"close box, Save", [](PostvaneWindow& w) { w.close(); }, QMessageBox::Save, false, true},
        {"no edit, Escape", [](PostvaneWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); },
         QMessageBox::NoButton, false, false},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        folder.Write("Postvane.ini", ini);
        PostvaneWindow window(Ini(folder));
        window.show();
        if (c.answer != QMessageBox::NoButton) {
            Retype(window, "to", QStringLiteral("b@example.test"));
        }
        QString question;
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                return;
            }
            answer.stop();
            question = box->text();
            std::set<QChar> keys; // Save, Discard and Cancel each with an access key of its own
            for (const QAbstractButton* b : box->buttons()) {
                keys.insert(AccessKey(b->text()));
            }
            EXPECT_EQ(keys.size(), 3u) << c.name;
            EXPECT_FALSE(keys.contains(QChar())) << c.name;
            QAbstractButton* button = box->button(c.answer);
            ASSERT_NE(button, nullptr) << c.name;
            QTest::mousePress(button, Qt::LeftButton);
            QTest::qWait(80);
            QTest::mouseRelease(button, Qt::LeftButton);
        });
        answer.start();
        c.close(window);
        QApplication::processEvents();
        EXPECT_EQ(question.isEmpty(), c.answer == QMessageBox::NoButton) << c.name;
        EXPECT_EQ(window.isVisible(), c.stays) << c.name;
        const bool written =
            folder.Read("Postvane.ini").find("to=b@example.test") != std::string::npos;
        EXPECT_EQ(written, c.saved) << c.name;
        if (c.stays) {
            EXPECT_EQ(window.FormSettings().to, std::vector<std::string>{"b@example.test"});
        }
    }
}

// Tab goes down the form, then to the test mail, then Save and Close in the order they stand;
// every button has an access key, none the same as a field's.
TEST(PostvaneWindow, KeyboardReachesEverythingInOrder) {
    TestFolder folder;
    PostvaneWindow window(Ini(folder));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Named<QLineEdit>(window, "host")->setFocus();
    ExpectKeyboardWorks(&window,
                        {Named<QPushButton>(window, "save"), Named<QPushButton>(window, "close")});
}

// Every label of the form shows its whole text, at this run's scale (the suite runs again at
// 150 %): drawn wider than its place, no ink may lie beyond that place.
TEST(PostvaneWindow, NoLabelIsClipped) {
    TestFolder folder;
    PostvaneWindow window(Ini(folder));
    window.show();
    QApplication::processEvents();
    auto* form = window.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    int labels = 0;
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole);
        auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
        if (!label || label->text().isEmpty()) {
            continue;
        }
        ++labels;
        // The same label, given room for a moment.
        const int width = label->width();
        label->resize(width + 40, label->height());
        QImage drawn(label->size(), QImage::Format_ARGB32);
        drawn.fill(Qt::transparent);
        label->render(&drawn, {}, {}, QWidget::DrawChildren);
        label->resize(width, label->height());
        bool inkBeyond = false;
        for (int x = width; x < drawn.width() && !inkBeyond; ++x) {
            for (int y = 0; y < drawn.height() && !inkBeyond; ++y) {
                inkBeyond = qAlpha(drawn.pixel(x, y)) > 0;
            }
        }
        EXPECT_FALSE(inkBeyond) << label->text().toStdString() << " in " << width << " px";
    }
    EXPECT_GE(labels, 8);
}

// What the file holds that cannot be used is shown, with the form at values that can; the
// user corrects the rest and saves a file without problems.
TEST(PostvaneWindow, ShowsTheFilesProblemsUntilCorrected) {
    TestFolder folder;
    folder.Write("Postvane.ini", "[smtp]\nhost=127.0.0.1\nsecurity=ssl\nport=99999\n"
                                 "timeout_seconds=300\nfrom=q@example.test\n"
                                 "to=a@example.test b@example.test\n");
    PostvaneWindow window(Ini(folder));
    window.show();
    EXPECT_TRUE(Shows(window, "security=ssl in Postvane.ini: use none, starttls or tls"));
    EXPECT_TRUE(Shows(window, "port=99999 in Postvane.ini: use a whole number from 1 to 65535"));
    EXPECT_TRUE(Shows(window, "to=a@example.test b@example.test in Postvane.ini"));
    auto* timeout = Named<QSpinBox>(window, "timeout");
    EXPECT_EQ(timeout->value(), 90); // the cap, shown
    EXPECT_EQ(timeout->minimum(), 5);
    EXPECT_EQ(timeout->maximum(), 90);
    EXPECT_EQ(window.FormSettings().security, Security::STARTTLS);

    Retype(window, "to", QStringLiteral("a@example.test, b@example.test"));
    Click(window, "save");
    EXPECT_EQ(window.Outcome(), "Saved.");
    EXPECT_FALSE(Named<QLabel>(window, "fileProblems")->isVisible());
    const LoadedMailSettings saved = LoadMailSettings(Ini(folder));
    EXPECT_TRUE(saved.problems.empty()) << saved.Problems();
    EXPECT_EQ(saved.settings.timeoutSeconds, 90);
}

// Stored on Save, moved along when the user and then the server change, and told truthfully
// at every step, also by a window opened afresh.
TEST(PasswordWindow, PasswordFollowsItsAccount) {
    TestFolder folder;
    folder.Write("Postvane.ini", "[smtp]\nhost=127.0.0.1\nsecurity=none\nuser=alert\n"
                                 "from=q@example.test\nto=a@example.test\n");
    PostvaneWindow window(Ini(folder));
    window.show();
    ASSERT_TRUE(TellsPassword(window, "No password stored for alert@127.0.0.1"));
    auto* password = Named<QLineEdit>(window, "password");
    EXPECT_FALSE(password->placeholderText().contains(QStringLiteral("kept")));

    Retype(window, "password", QStringLiteral("first secret"));
    Click(window, "save");
    EXPECT_EQ(window.Outcome(), "Saved.");
    EXPECT_EQ(ReadSecret("alert@127.0.0.1").secret, "first secret");
    EXPECT_TRUE(password->text().isEmpty());
    TellsPassword(window, "Password stored in the system keyring for alert@127.0.0.1");

    struct Step {
        const char* box;
        const char* typed;
        const char* before;
        const char* after;
    };
    for (const Step step : {Step{"user", "alerts", "alert@127.0.0.1", "alerts@127.0.0.1"},
                            Step{"host", "::1", "alerts@127.0.0.1", "alerts@::1"}}) {
        Retype(window, step.box, QString::fromLatin1(step.typed));
        TellsPassword(window,
                      QStringLiteral("No password stored for %1; Save moves the one of "
                                     "%2 here")
                          .arg(QString::fromLatin1(step.after), QString::fromLatin1(step.before)));
        Click(window, "save");
        EXPECT_EQ(window.Outcome(), "Saved.") << step.box;
        const KeyringAnswer moved = ReadSecret(step.after);
        EXPECT_TRUE(moved.ok) << step.box << ": " << moved.error;
        EXPECT_EQ(moved.secret, "first secret") << step.box;
        EXPECT_TRUE(ReadSecret(step.before).notFound) << step.box << ": the old key stayed";
        TellsPassword(window, QStringLiteral("Password stored in the system keyring for ") +
                                  QString::fromLatin1(step.after));
    }
    PostvaneWindow reopened(Ini(folder));
    reopened.show();
    TellsPassword(reopened, QStringLiteral("Password stored in the system keyring for alerts@::1"));

    // An account that has a password of its own keeps it.
    ASSERT_TRUE(WriteSecret("other@::1", "its own").ok);
    Retype(reopened, "user", QStringLiteral("other"));
    TellsPassword(reopened, QStringLiteral("Password stored in the system keyring for other@::1"));
    Click(reopened, "save");
    EXPECT_EQ(reopened.Outcome(), "Saved. The password already stored for other@::1 is kept.");
    EXPECT_EQ(ReadSecret("other@::1").secret, "its own");
}

// A typed password is tried by the test mail (the server's login takes it) and not stored.
TEST(PasswordWindow, TestMailUsesTheTypedPasswordWithoutStoringIt) {
    SmtpServer server("plain", nullptr, "tester", "typed only");
    TestFolder folder;
    folder.Write("Postvane.ini", "[smtp]\nhost=127.0.0.1\nport=" + std::to_string(server.Port()) +
                                     "\nsecurity=none\nuser=tester\nfrom=q@example.test\n"
                                     "to=a@example.test\ntimeout_seconds=5\n");
    PostvaneWindow window(Ini(folder));
    window.show();
    ASSERT_TRUE(TellsPassword(window, "No password stored for tester@127.0.0.1"));
    Retype(window, "password", QStringLiteral("typed only"));
    Click(window, "testMail");
    EXPECT_EQ(window.Outcome(), "Test mail sent.");
    ASSERT_EQ(server.Count(), 1);
    EXPECT_NE(server.Envelope(1).find("\"login\": true"), std::string::npos);
    EXPECT_TRUE(ReadSecret("tester@127.0.0.1").notFound);
    EXPECT_EQ(folder.Read("Postvane.ini").find("typed only"), std::string::npos);
    TellsPassword(window, "No password stored for tester@127.0.0.1");
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
