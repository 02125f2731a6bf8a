// Postvane's settings window: what it shows of the settings and how it warns.
#include "../TestFolder.h"

#include "PostvaneWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace {
bool Shows(const PostvaneWindow& window, const char* text) {
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains(QString::fromUtf8(text))) {
            return true;
        }
    }
    return false;
}
} // namespace

TEST(PostvaneWindow, ShowsTheSettingsAndWarnsWhenSafetyIsOff) {
    TestFolder folder;
    folder.Write("Postvane.ini", "[smtp]\nhost=mail.example.test\nsecurity=tls\n"
                                 "verify_certificate=false\nuser=alert\nfrom=q@example.test\n"
                                 "to=a@example.test, b@example.test\n");
    PostvaneWindow window(QString::fromStdString(folder.File("Postvane.ini")));
    window.show();
    const MailSettings shown = window.FormSettings();
    EXPECT_EQ(shown.host, "mail.example.test");
    EXPECT_EQ(shown.port, 465);
    EXPECT_EQ(shown.to, (std::vector<std::string>{"a@example.test", "b@example.test"}));
    EXPECT_TRUE(Shows(window, "pose as the server"));
    auto* verify = window.findChild<QCheckBox*>();
    verify->setChecked(true);
    EXPECT_FALSE(Shows(window, "pose as the server"));

    // Plain text with a login: the password would cross the network readable.
    auto* security = window.findChild<QComboBox*>();
    security->setCurrentIndex(security->findData(static_cast<int>(Security::NONE)));
    EXPECT_TRUE(Shows(window, "plain text"));
    EXPECT_EQ(window.FormSettings().port, 25); // the port followed the kind of connection

    window.OnSave();
    EXPECT_EQ(window.Outcome(), "Saved.");
    const std::string saved = folder.Read("Postvane.ini");
    EXPECT_NE(saved.find("security=none"), std::string::npos) << saved;
    EXPECT_NE(saved.find("verify_certificate=true"), std::string::npos) << saved;

    // A test mail to a server that is not there: the reason, in the window.
    folder.Write("Postvane.ini", "[smtp]\nhost=127.0.0.1\nport=1\nsecurity=none\n"
                                 "from=q@example.test\nto=a@example.test\ntimeout_seconds=3\n");
    PostvaneWindow fresh(QString::fromStdString(folder.File("Postvane.ini")));
    fresh.OnTestMail();
    EXPECT_TRUE(fresh.Outcome().startsWith("mail not sent: ")) << fresh.Outcome().toStdString();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
