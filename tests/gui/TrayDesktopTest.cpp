// The notification-area icon on a real desktop session: a StatusNotifierItem watcher and
// host, and the notification daemon, on a private bus (see with-desktop).
#include "../TestFolder.h"
#include "FakeWorld.h"

#include "app/Commands.h"
#include "app/DlgMain.h"
#include "monitor/DlgCom.h"

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {
QVariant Property(const QString& service, const QString& path, const QString& interface,
                  const QString& name) {
    auto call =
        QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
    call << interface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QStringList RegisteredItems() {
    const QVariant items =
        Property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                 "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
    return items.toStringList();
}

// An item is registered as "service" or "service/path".
std::pair<QString, QString> ServiceAndPath(const QString& item) {
    const auto slash = item.indexOf('/');
    return slash < 0 ? std::pair{item, QStringLiteral("/StatusNotifierItem")}
                     : std::pair{item.left(slash), item.mid(slash)};
}

// The pixmaps of an icon, as the item sends them: width, height, ARGB bytes each.
std::vector<QByteArray> Pixmaps(const QDBusArgument& argument) {
    std::vector<QByteArray> pixmaps;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
        pixmaps.push_back(pixels);
    }
    argument.endArray();
    return pixmaps;
}

QString ToolTipTitle(const QString& item) {
    const auto [service, path] = ServiceAndPath(item);
    const QVariant value = Property(service, path, "org.kde.StatusNotifierItem", "ToolTip");
    const auto argument = value.value<QDBusArgument>();
    QString icon, title, subTitle;
    argument.beginStructure();
    argument >> icon;
    Pixmaps(argument);
    argument >> title >> subTitle;
    argument.endStructure();
    return title;
}

// Whether the item shows the alert picture: more red than blue pixels in its largest pixmap
// (the normal picture is the same drawing in blue).
bool ShowsAlertPicture(const QString& item) {
    const auto [service, path] = ServiceAndPath(item);
    QByteArray largest;
    for (const QByteArray& pixels :
         Pixmaps(Property(service, path, "org.kde.StatusNotifierItem", "IconPixmap")
                     .value<QDBusArgument>())) {
        if (pixels.size() > largest.size()) {
            largest = pixels;
        }
    }
    int red = 0, blue = 0;
    for (qsizetype i = 0; i + 3 < largest.size(); i += 4) { // ARGB, network order
        const auto r = static_cast<unsigned char>(largest[i + 1]);
        const auto b = static_cast<unsigned char>(largest[i + 3]);
        red += r > b + 40 ? 1 : 0;
        blue += b > r + 40 ? 1 : 0;
    }
    return red > blue;
}

// The program name of the process that owns a bus name.
QString OwnerProgram(const QString& name) {
    auto call =
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    call << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return reply.errorMessage();
    }
    std::ifstream commandLine("/proc/" + std::to_string(reply.arguments().first().toUInt()) +
                              "/cmdline");
    std::string program;
    std::getline(commandLine, program, '\0');
    return QString::fromStdString(program.substr(program.find_last_of('/') + 1));
}

QByteArray NotifyLog() {
    QFile log(qEnvironmentVariable("QUORVIL_NOTIFY_LOG"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// The Notify calls in the log, each as its first argument lines (name, replaced id, icon,
// title, text) and then the rest of the call in one line, for its hints.
std::vector<QStringList> NotifyCalls() {
    std::vector<QStringList> calls;
    bool inNotify = false;
    for (const QString& line : QString::fromUtf8(NotifyLog()).split('\n')) {
        if (line.startsWith(QStringLiteral("method ")) ||
            line.startsWith(QStringLiteral("signal "))) {
            inNotify = line.contains(QStringLiteral("member=Notify"));
            if (inNotify) {
                calls.emplace_back();
            }
        } else if (inNotify && calls.back().size() < 5) {
            calls.back() << line.trimmed();
        } else if (inNotify) {
            if (calls.back().size() == 5) {
                calls.back() << QString();
            }
            calls.back()[5] += line.trimmed() + QLatin1Char(' ');
        }
    }
    return calls;
}

// Whether a call asked for critical urgency (kept until dismissed).
bool Critical(const QStringList& call) {
    return call.value(5).simplified().contains(QStringLiteral("string \"urgency\" variant byte 2"));
}
} // namespace

TEST(TrayDesktop, HideShowsTheIconOpenRemovesItBalloonReachesTheDesktop) {
    ASSERT_TRUE(WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    TestFolder folder;
    folder.Write("Settings.txt", "\"640\",\"480\"\r\n\"60\"\r\n0\r\n\"a\",\"1\",\"1\",\"\"\r\n"
                                 "\"b\",\"2\",\"1\",\"\"\r\n\"c\",\"3\",\"1\",\"\"\r\n");
    FakeWorld world;
    DlgMain dlg(folder.Path(), world.Services());

    // The "-task" start: only the icon, with the program's tip.
    dlg.StartHidden();
    ASSERT_TRUE(WaitUntil([] { return RegisteredItems().size() == 1; }));
    EXPECT_FALSE(dlg.isVisible());
    const QString item = RegisteredItems().first();
    EXPECT_EQ(ToolTipTitle(item), "Quorvil");

    // A failed check while hidden: the alert picture and a balloon, which goes to the desktop's
    // notification service with the information icon.
    world.defaultResult = 7;
    world.now += 1;
    dlg.Engine().OnTimer();
    // The monitor may write a call's head before its arguments: wait for the whole call.
    ASSERT_TRUE(WaitUntil([] {
        const auto calls = NotifyCalls();
        return calls.size() == 1 && calls[0].value(5).contains(QStringLiteral("int32"));
    })) << NotifyLog().toStdString();
    EXPECT_EQ(dlg.m_trayIcon.Icon().cacheKey(), dlg.m_hAlertIcon.cacheKey());
    const QStringList first = NotifyCalls()[0];
    EXPECT_EQ(first.value(1), "uint32 0");
    EXPECT_EQ(first.value(2), "string \"dialog-information\"");
    EXPECT_EQ(first.value(3), "string \"Please check\"");
    // The summary, then the failing target on a line of its own.
    EXPECT_EQ(first.value(4), "string \"1 Response Failure");
    EXPECT_TRUE(NotifyLog().contains("a:1 - refused\""));
    EXPECT_EQ(OwnerProgram("org.freedesktop.Notifications"), "notification-daemon");

    EXPECT_TRUE(Critical(first)) << first.join('|').toStdString();

    // Failures close behind the first are gathered into one more notification, which replaces
    // it instead of stacking; a long title is cut to 63 bytes. Each call is waited for: they
    // come in order.
    dlg.Engine().OnTimer();
    dlg.Engine().OnTimer();
    ASSERT_TRUE(WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty(); }));
    world.now += 10;
    dlg.Engine().OnTimer();
    ASSERT_TRUE(WaitUntil([] {
        const auto calls = NotifyCalls();
        return calls.size() == 2 && calls[1].value(4) == "string \"3 Response Failure";
    })) << NotifyLog().toStdString();
    Notice notice;
    notice.title = std::string(100, 'T');
    notice.text = "text";
    dlg.Notifier().Show(notice);
    const QString cut = "string \"" + QString(63, 'T') + "\"";
    ASSERT_TRUE(WaitUntil([&] {
        const auto calls = NotifyCalls();
        return calls.size() == 3 && calls[2].value(3) == cut;
    })) << NotifyLog().toStdString();
    const auto calls = NotifyCalls();
    const QString replaced = calls[1].value(1);
    EXPECT_NE(replaced, "uint32 0");
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].value(1), replaced) << i;
    }

    // The host's activation (its click on the icon) opens the window and removes the icon.
    const auto [service, path] = ServiceAndPath(item);
    auto activate =
        QDBusMessage::createMethodCall(service, path, "org.kde.StatusNotifierItem", "Activate");
    activate << 0 << 0;
    QDBusConnection::sessionBus().asyncCall(activate);
    EXPECT_TRUE(WaitUntil([&] { return dlg.isVisible() && RegisteredItems().isEmpty(); }));

    // Minimising hides the window to the icon again; the menu's Open brings it back.
    dlg.showMinimized();
    EXPECT_TRUE(WaitUntil([&] { return !dlg.isVisible() && RegisteredItems().size() == 1; }));
    dlg.Action(ID_OPEN)->trigger();
    EXPECT_TRUE(WaitUntil(
        [&] { return dlg.isVisible() && !dlg.isMinimized() && RegisteredItems().isEmpty(); }));
}

// Failures reach the person whatever the window does: a failure while the window is shown is
// notified, and kept until dismissed; an unchanged failure says nothing more; its answer is a
// word of its own, and takes the failure's notification away. A success says nothing. The
// alert picture waits for the hide, as the icon is only shown then. The desktop hears a
// process's calls in order, so the last call that must come shows what came before it.
TEST(TrayDesktop, NotifiedWhateverTheWindowDoesOnChangeOnly) {
    ASSERT_TRUE(WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    TestFolder folder;
    folder.Write("Settings.txt", "\"640\",\"480\"\r\n\"60\"\r\n0\r\n\"a\",\"1\",\"1\",\"\"\r\n"
                                 "\"b\",\"2\",\"1\",\"\"\r\n");
    FakeWorld world;
    const std::size_t earlier = NotifyCalls().size(); // of tests before this one
    DlgMain dlg(folder.Path(), world.Services());
    dlg.show();
    world.Answer("http://b:2/", 0);
    const auto checkBoth = [&](int resultOfA, Time64 after) {
        world.Answer("http://a:1/", resultOfA);
        world.now += after;
        dlg.Engine().OnTimer();
        dlg.Engine().OnTimer();
        return WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty(); });
    };

    ASSERT_TRUE(checkBoth(7, 1)); // a fails, b answers, the window shown
    ASSERT_TRUE(WaitUntil([&] { return NotifyCalls().size() == earlier + 1; }, 2000))
        << "notified within 2 s with the window open\n"
        << NotifyLog().toStdString();
    const QStringList failure = NotifyCalls().back();
    EXPECT_EQ(failure.value(4), "string \"1 Response Failure");
    EXPECT_TRUE(Critical(failure));

    ASSERT_TRUE(checkBoth(7, 60)); // unchanged: nothing
    dlg.OnCommand(ID_HIDE);
    ASSERT_TRUE(WaitUntil([] { return RegisteredItems().size() == 1; }));
    EXPECT_TRUE(WaitUntil([] { return ShowsAlertPicture(RegisteredItems().value(0)); }));

    ASSERT_TRUE(checkBoth(0, 60)); // a answers: its own word, the failure's taken away
    ASSERT_TRUE(WaitUntil([&] {
        const auto calls = NotifyCalls();
        return !calls.empty() && calls.back().value(4).startsWith("string \"a:1 answers again");
    })) << NotifyLog().toStdString();
    const auto calls = NotifyCalls();
    EXPECT_EQ(calls.size(), earlier + 2) << NotifyLog().toStdString();
    EXPECT_FALSE(Critical(calls.back()));
    EXPECT_TRUE(WaitUntil([] { return NotifyLog().contains("member=CloseNotification"); }));
    EXPECT_TRUE(WaitUntil([] { return !ShowsAlertPicture(RegisteredItems().value(0)); }));
}
