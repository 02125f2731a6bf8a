// The monitor's life, its settings file and its schedule: when each target is checked.
#include "engine/Monitor.h"

#include "history/HistoryText.h"
#include "monitor/MailJob.h"
#include "monitor/ResultRules.h"
#include "platform/ModulePath.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "platform/SystemWatch.h"
#include "platform/TempFiles.h"
#include "platform/VxHttp.h"
#include "targets/PathOps.h"
#include "targets/TextServices.h"
#include "targets/TimeText.h"

#include <QEvent>

#include <algorithm>
#include <ctime>
#include <unistd.h>

Monitor::Services Monitor::DefaultServices() {
    Services services;
    services.nowMs = CurrentTimeMs;
    services.request = HttpCheck;
    services.launch = LaunchDetached;
    services.signs = NetworkSigns{};
    services.bootMs = [] {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return TimeMs(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    // The boot clock is never set and counts sleep, as the wall clock does.
    services.steadyMs = services.bootMs;
    // The mail program is installed beside this one.
    services.mailProgram = JoinPath(GetFolderPart(GetModulePath()), "Postvane");
    return services;
}

Monitor::Monitor(std::string programFolder, Services services, QObject* parent)
    : QObject(parent), m_programFolder(std::move(programFolder)), m_services(std::move(services)),
      m_alerts(m_programFolder),
      m_policy([this](const std::string& key) { return m_alerts.IsQuiet(key, NowMs()); }),
      m_expectations(m_programFolder) {
    // Files a cut-short mail exchange or save left behind.
    SweepTempFiles(m_programFolder);
    m_history = std::make_unique<HistoryStore>(m_programFolder, m_services.nowMs);
    m_view.windowWidth = DEFAULT_WIDTH;
    m_view.windowHeight = DEFAULT_HEIGHT;
    m_view.columnWidths = {60, 120, 60, 150, 150, 160};
    m_checkTimer.setInterval(m_services.checkTimerMs);
    connect(&m_checkTimer, &QTimer::timeout, this, &Monitor::OnTimer);
    m_historyTimer.setInterval(m_services.historyTimerMs);
    connect(&m_historyTimer, &QTimer::timeout, this, &Monitor::FlushHistory);
    m_alertsSave.setSingleShot(true);
    m_alertsSave.setInterval(ALERTS_SAVE_MS);
    connect(&m_alertsSave, &QTimer::timeout, this, &Monitor::FlushAlerts);
}

Monitor::~Monitor() {
    Stop();
    // Checks still running are not waited for: their probes go first, so that no result
    // reaches a monitor that is going away.
    for (DlgCom* probe : std::exchange(m_probes, {})) {
        delete probe;
    }
    m_history->Flush();
}

void Monitor::Start() {
    LoadSettings();
    LoadAlerts();
    CarryFailures();
    RefreshExpectations();
    SelectNextTarget();
    m_checkTimer.start();
    m_historyTimer.start();
    if (m_services.watchSystem) {
        m_systemWatch = new SystemWatch(this);
        connect(m_systemWatch, &SystemWatch::NetworkChanged, this,
                &Monitor::OnDesktopNetworkChanged);
        connect(m_systemWatch, &SystemWatch::KernelNetworkChanged, this,
                &Monitor::OnKernelNetworkChanged);
        connect(m_systemWatch, &SystemWatch::Resumed, this, &Monitor::OnResumed);
    }
    emit TargetsChanged();
    if (!m_alertsFileNotice.empty()) {
        emit DisplaysChanged(); // else the summary is empty until the first result
    }
}

void Monitor::Stop() {
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    m_checkTimer.stop();
    m_historyTimer.stop();
    // What still waits for a mail is written, with why the mail did not go.
    SendGatheredMail();
    for (MailJob* job : std::vector<MailJob*>(m_mailJobs.begin(), m_mailJobs.end())) {
        job->Abandon();
    }
    StartNextMail();
    WritePendingLog();
    FlushAlerts();
}

bool Monitor::event(QEvent* event) {
    if (const CheckDoneEvent* done = CheckDoneEvent::From(event)) {
        OnCheckDone(done->Probe());
        return true;
    }
    return QObject::event(event);
}

void Monitor::Say(const Notice& notice) {
    emit NoticeRaised(notice);
}

// The first, in list order, of the targets due soonest; with every target at "never" the
// first target, which is then never due.
void Monitor::SelectNextTarget() {
    m_nextTarget = m_targets.empty() ? nullptr : &m_targets.front();
    Time64 best = TIME_NEVER;
    for (auto& target : m_targets) {
        if (target.m_nextUpdate < best) {
            m_nextTarget = &target;
            best = target.m_nextUpdate;
        }
    }
}

bool Monitor::DueNow(const TargetInfo* target) const {
    return target && Now() > target->m_nextUpdate;
}

bool Monitor::Overdue(const TargetInfo* target) const {
    return target && target->m_nextUpdate != TIME_NEVER &&
           Now() > target->m_nextUpdate + OVERDUE_SECONDS;
}

// One check starts per tick while that keeps every target on time. Targets that are overdue
// (after a pause, or more of them due together than ticks can start) start at once, in order,
// as long as fewer than MAX_CHECKS_IN_FLIGHT run, and again as running ones end; a schedule
// that still cannot be kept is said.
void Monitor::OnTimer() {
    WatchAlertsFile();
    EndPassedSnoozes();
    WatchThisComputer();
    ShowAlertOutcome(m_policy.OnTick(SteadyMs())); // gathered alarms, reminders
    if (!m_gathered.empty() && SteadyMs() >= m_gatherDueMs) {
        SendGatheredMail();
    }
    if (m_expectations.HoldsAny()) {
        RefreshExpectations(); // targets held for it are checked as soon as it can be read
    }
    if (DueNow(m_nextTarget) && ChecksInFlight() < MAX_CHECKS_IN_FLIGHT) {
        RefreshExpectations(); // edited by hand meanwhile: the next checks follow it
        StartCheck(*m_nextTarget);
        SelectNextTarget();
        StartOverdue();
        emit TargetsChanged();
    }
    UpdateLateness();
}

int Monitor::StartOverdue() {
    int started = 0;
    while (Overdue(m_nextTarget) && ChecksInFlight() < MAX_CHECKS_IN_FLIGHT) {
        StartCheck(*m_nextTarget);
        SelectNextTarget();
        ++started;
    }
    return started;
}

void Monitor::StartCheck(TargetInfo& target) {
    if (m_expectations.HeldReason(ExpectationsKey(target.m_address, target.m_port))) {
        // Checked without what it expects, it could pass what it should not: held until the
        // file can be read, and shown so.
        target.m_prevStatus = target.m_status;
        target.m_status = STATUS_UNREAD;
        target.m_nextUpdate = Now() + static_cast<Time64>(target.m_interval) * 60;
        return;
    }
    auto* probe = new DlgCom(this, m_services.request);
    m_probes.insert(probe);
    // Without a thread the target stays pending until it is run or modified again.
    probe->SetRow(m_targets.WatchOf(&target));
    probe->StartCheck(target, NowMs(),
                      m_expectations.Of(ExpectationsKey(target.m_address, target.m_port)));
    WatchCheckStart(*probe);
    target.m_prevStatus = target.m_status;
    target.m_status = STATUS_PENDING;
    target.m_nextUpdate = TIME_NEVER;
}

// Targets left due because too many checks run: how late they are, and what it would take.
void Monitor::UpdateLateness() {
    std::string text;
    if (Overdue(m_nextTarget) && ChecksInFlight() >= MAX_CHECKS_IN_FLIGHT) {
        const Time64 now = Now();
        int late = 0;
        Time64 worst = 0;
        for (const TargetInfo& target : m_targets) {
            if (target.m_nextUpdate != TIME_NEVER && now > target.m_nextUpdate) {
                ++late;
                worst = std::max(worst, now - target.m_nextUpdate);
            }
        }
        text = "Checks late: " + std::to_string(late) + " target(s) due, up to " +
               DescribeDuration(worst * MS_PER_SECOND) + " behind; " +
               std::to_string(MAX_CHECKS_IN_FLIGHT) +
               " checks run at once - longer intervals or fewer targets keep them on time";
    }
    if (text != m_lateText) {
        m_lateText = std::move(text);
        emit DisplaysChanged();
    }
}

void Monitor::RunRows(const std::vector<int>& rows) {
    const Time64 now = Now();
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_targets.size()) {
            m_targets[static_cast<std::size_t>(row)].m_nextUpdate = now;
        }
    }
    SelectNextTarget();
    emit TargetsChanged();
}

// --- The settings file.

void Monitor::LoadSettings() {
    // Loading changes only what the file holds, so it starts from the current state.
    SettingsData data = m_view;
    const SettingsLoad load = LoadSettingsFile(GetSettingsPath(m_programFolder), data, Now());
    // A file that is there but cannot be read is kept, not saved over.
    m_settingsUnreadable = load == SettingsLoad::UNREADABLE;
    if (load != SettingsLoad::LOADED) {
        return;
    }
    m_targets = std::move(data.targets);
    data.targets = {};
    m_view = std::move(data);
    SelectNextTarget();
}

void Monitor::SaveSettings() {
    const std::string path = GetSettingsPath(m_programFolder);
    if (m_settingsUnreadable) {
        if (::access(path.c_str(), F_OK) == 0 && SetSettingsAside(path, Now()).empty()) {
            return; // never over a file that could not be kept
        }
        m_settingsUnreadable = false;
    }
    SaveSettingsFile(path, m_view, m_targets);
}

void Monitor::SetViewSettings(const SettingsData& view) {
    const int format = m_view.dateFormat;
    m_view = view;
    m_view.targets = {};
    m_view.dateFormat = format; // changed only through SetDateFormat
}

void Monitor::SetDateFormat(int format) {
    m_view.dateFormat = format;
    emit TargetsChanged();
}
