// File > Export for Prometheus: the window's targets, into the folder the user picks.
#include "../TestFolder.h"
#include "FakeWorld.h"
#include "Settle.h"

#include "app/Commands.h"
#include "app/DlgMain.h"
#include "export/PrometheusExport.h"
#include "targets/PropertyTexts.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {
const char* const ONE_TARGET =
    "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n"
    "\"127.0.0.1\",\"8080\",\"5\",\"from the file\",\"3\"\r\n";
} // namespace

TEST(ExportCommand, WritesTheWindowsTargetsIntoTheChosenFolder) {
    TestFolder program;
    TestFolder chosen;
    program.Write("Settings.txt", ONE_TARGET);
    // What the checks expect, read from the program folder at the export.
    program.Write("Checks.json", R"({"targets": {"[::1]:81": {"method": "GET", "path": "/up"}}})");
    FakeWorld world;
    DlgMain::Services services = world.Services();
    int asked = 0;
    std::string answer = chosen.File("for/prometheus");
    services.chooseExportFolder = [&] {
        ++asked;
        return answer;
    };
    QString shown;
    world.answerDialog = [&](QDialog& dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            shown = box->text();
        }
        return true;
    };
    DlgMain dlg(program.Path(), services);
    dlg.show();
    Settle();
    // A target only the window has yet: the export takes the list as it is now.
    dlg.Engine().AddTarget(PropertyTexts{"::1", "81", "added", "20", "-1", false});
    QAction* item = dlg.findChild<QMenuBar*>()->actions()[0]->menu()->actions()[0];

    item->trigger();
    Settle();
    EXPECT_EQ(asked, 1);
    const std::string json = chosen.Read("for/prometheus/quorvil-targets.json");
    EXPECT_EQ(json,
              MakeTargetsJson(dlg.Engine().m_targets, LoadExportExpectations(program.Path())));
    EXPECT_NE(json.find("\"127.0.0.1:8080\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"http://[::1]:81/up\""), std::string::npos) << json;
    EXPECT_TRUE(chosen.Exists("for/prometheus/quorvil-alerts.yml"));
    EXPECT_TRUE(dlg.m_statusBar->currentMessage().contains(QString::fromStdString(answer)))
        << dlg.m_statusBar->currentMessage().toStdString();
    EXPECT_EQ(world.dialogsShown, 0);

    // Cancelled: nothing is written and nothing is said.
    fs::remove_all(chosen.File("for"));
    answer.clear();
    item->trigger();
    Settle();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(chosen.Exists("for"));
    EXPECT_EQ(world.dialogsShown, 0);

    // A folder that cannot be made: the reason in a message and in the status bar.
    chosen.Write("file", "in the way");
    answer = chosen.File("file/export");
    item->trigger();
    Settle();
    EXPECT_EQ(world.dialogsShown, 1);
    EXPECT_TRUE(shown.contains("cannot make the folder " + QString::fromStdString(answer)))
        << shown.toStdString();
    EXPECT_TRUE(dlg.m_statusBar->currentMessage().contains("cannot make the folder"))
        << dlg.m_statusBar->currentMessage().toStdString();

    // A read-only file among the old ones: the message says that none of them changed.
    answer = chosen.File("again");
    item->trigger();
    Settle();
    ASSERT_EQ(world.dialogsShown, 1);
    const std::string before = chosen.Read("again/quorvil-targets.json");
    fs::permissions(chosen.File("again/prometheus.yml"), fs::perms::owner_read);
    dlg.Engine().AddTarget(PropertyTexts{"127.0.0.1", "82", "one more", "7", "2", false});
    item->trigger();
    Settle();
    EXPECT_EQ(world.dialogsShown, 2);
    EXPECT_TRUE(shown.startsWith("The export for Prometheus failed:")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("prometheus.yml: the file is read-only; no file in the folder was "
                               "changed"))
        << shown.toStdString();
    EXPECT_EQ(chosen.Read("again/quorvil-targets.json"), before);
}
