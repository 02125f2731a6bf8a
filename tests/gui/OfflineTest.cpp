// The window while this computer is offline: failed checks it could not make are held back,
// counted nowhere, and the targets are asked again as soon as the network returns.
#include "../TestFolder.h"
#include "FakeWorld.h"

#include "app/DlgMain.h"
#include "listview/StatusPictures.h"
#include "listview/TargetListCtrl.h"
#include "monitor/DlgCom.h"
#include "platform/SystemWatch.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
const char* const SETTINGS =
    "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n0\r\n"
    "\"10.0.0.1\",\"80\",\"1\",\"far\",\"3\"\r\n"
    "\"127.0.0.1\",\"81\",\"1\",\"here\",\"-1\"\r\n";

class Offline : public ::testing::Test {
protected:
    Offline() {
        m_folder.Write("Settings.txt", SETTINGS);
        m_world.defaultResult = 7; // refused
        m_dlg = std::make_unique<DlgMain>(m_folder.Path(), m_world.Services());
    }
    // Ticks once per target after a pause and handles the results.
    void CheckAllAfter(Time64 seconds) {
        m_world.now += seconds;
        m_dlg->Engine().OnTimer();
        m_dlg->Engine().OnTimer();
        ASSERT_TRUE(WaitUntil([this] { return m_dlg->findChildren<DlgCom*>().empty(); }));
    }
    QVariant Data(int row, int role) const {
        return m_dlg->m_listCtrl->model()->index(row, 0).data(role);
    }
    std::vector<Outage> Outages() {
        m_dlg->Engine().History().Flush();
        return m_dlg->Engine().History().Outages("10.0.0.1", "80", 0, INT64_MAX);
    }

    TestFolder m_folder;
    FakeWorld m_world;
    std::unique_ptr<DlgMain> m_dlg;
};
} // namespace

TEST_F(Offline, HeldChecksCountNothingAndTheTargetsAreAskedAgainWhenTheNetworkReturns) {
    DlgMain& dlg = *m_dlg;
    // A real failure first: it counts, and opens an outage.
    CheckAllAfter(1);
    EXPECT_EQ(dlg.Engine().m_targets[0].m_status, STATUS_NG);
    EXPECT_EQ(dlg.Engine().m_targets[0].m_mailRemaining, 2);
    const std::string logBefore = m_folder.Read("error_log.txt");
    ASSERT_EQ(Outages().size(), 1u);
    EXPECT_FALSE(Outages().front().endMs);

    // Offline: the far target is held, the one on this computer still counts.
    m_world.offlineAddresses = {"10.0.0.1"};
    CheckAllAfter(61);
    const TimeMs heldMs = m_world.now * 1000;
    const TargetInfo& far = dlg.Engine().m_targets[0];
    EXPECT_EQ(far.m_status, STATUS_OFFLINE);
    EXPECT_EQ(far.m_mailRemaining, 2) << "a held check is no failure";
    EXPECT_EQ(far.m_nextUpdate, m_world.now + 60);
    EXPECT_EQ(Data(0, Qt::DisplayRole).toString(), "offline");
    EXPECT_EQ(Data(0, Qt::AccessibleTextRole).toString(), "offline");
    EXPECT_EQ(Data(0, Qt::DecorationRole).value<QPixmap>().toImage(),
              MakeStatusPictures()[IMAGE_OFFLINE].toImage());
    EXPECT_EQ(dlg.Engine().m_targets[1].m_status, STATUS_NG);
    const std::string log = m_folder.Read("error_log.txt");
    EXPECT_EQ(log.substr(0, logBefore.size()), logBefore);
    EXPECT_EQ(log.find("10.0.0.1", logBefore.size()), std::string::npos) << log;
    EXPECT_TRUE(m_world.launched.empty());
    const QString since = "This computer is offline: checks paused since 09:06";
    EXPECT_TRUE(dlg.StatusText().contains(since)) << dlg.StatusText().toStdString();
    EXPECT_NE(dlg.m_trayIcon.Tip().find(since.toStdString()), std::string::npos);
    // The open outage ends where nobody could see the target any more, and stays so.
    ASSERT_EQ(Outages().size(), 1u);
    EXPECT_EQ(Outages().front().endMs, std::optional<TimeMs>(heldMs));
    ASSERT_TRUE(dlg.Engine().History().LastResult("10.0.0.1", "80"));
    EXPECT_EQ(dlg.Engine().History().LastResult("10.0.0.1", "80")->outcome,
              HttpOutcome::NOT_CHECKED);
    CheckAllAfter(61);
    EXPECT_EQ(far.m_status, STATUS_OFFLINE);
    EXPECT_EQ(far.m_mailRemaining, 2);
    ASSERT_EQ(Outages().size(), 1u);
    EXPECT_EQ(Outages().front().endMs, std::optional<TimeMs>(heldMs));
    EXPECT_TRUE(dlg.StatusText().contains(since)) << "the first held check's time stays";

    // Back online, as the kernel announces it: the held target falls due at once, before its
    // interval.
    m_world.offlineAddresses.clear();
    m_world.now += 5;
    emit dlg.findChild<SystemWatch*>()->KernelNetworkChanged();
    dlg.Engine().OnTimer();
    EXPECT_EQ(far.m_nextUpdate, m_world.now);
    EXPECT_FALSE(dlg.StatusText().contains("offline"));
    EXPECT_EQ(dlg.m_trayIcon.Tip(), "Quorvil\n1 Response Failure");
    m_world.now += 1;
    dlg.Engine().OnTimer();
    EXPECT_EQ(far.m_status, STATUS_PENDING);
    EXPECT_EQ(far.m_prevStatus, STATUS_OFFLINE);
}
