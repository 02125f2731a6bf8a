#pragma once

#include "alerts/AlertBook.h"
#include "alerts/AlertPolicy.h"
#include "alerts/ClockSteps.h"
#include "alerts/HoldBook.h"
#include "alerts/WarningBook.h"
#include "engine/ControlRequests.h"
#include "engine/Notice.h"
#include "engine/StatusReport.h"
#include "history/HistoryStore.h"
#include "monitor/DlgCom.h"
#include "monitor/MailExchange.h"
#include "monitor/RowQuiet.h"
#include "targets/CheckExpectations.h"
#include "targets/PropertyTexts.h"
#include "targets/SettingsFile.h"
#include "targets/TargetList.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class MailJob;
class SystemWatch;

// The monitor without a window: the targets, when each is checked, what each result means,
// what is held back, alarmed, mailed, logged and recorded, and the answers to scripts. It takes
// commands as calls and says what changed as signals; a window, a tray or nothing at all shows
// it. Nothing in it waits: a check, a mail exchange and a save are each steps driven by events,
// so no command, dialog or exchange ever holds up the schedule.
class Monitor : public QObject {
    Q_OBJECT
public:
    // The window's outer size where the settings give none.
    static constexpr int DEFAULT_WIDTH = 760;
    static constexpr int DEFAULT_HEIGHT = 420;
    static constexpr int CHECK_TIMER_MS = 1000;
    static constexpr int HISTORY_TIMER_MS = 1000;
    static constexpr int HISTORY_UPKEEP_TICKS = 5; // one small step of upkeep every five seconds
    // Alert mails due within this while of the first go out as one, when so chosen.
    static constexpr TimeMs GATHER_MAIL_MS = 30000;
    // Checks running at once, at the most: past it, due targets wait for the next tick.
    static constexpr int MAX_CHECKS_IN_FLIGHT = 256;
    // A target due longer than this is late: ticks alone would not keep it on time.
    static constexpr Time64 OVERDUE_SECONDS = 1;
    // Mail exchanges running at once, at the most; alert mails due meanwhile go out together
    // when one ends, so a mail server that never answers cannot pile exchanges up.
    static constexpr int MAX_MAIL_EXCHANGES = 4;
    // A change of the alert state is written this long after it, with those that follow.
    static constexpr int ALERTS_SAVE_MS = 2000;

    // What the monitor takes from the world outside; tests put stand-ins here.
    struct Services {
        std::function<TimeMs()> nowMs; // the clock, to the millisecond
        RequestFunction request = nullptr;
        ProgramLauncher launch;  // starts the mail program
        std::string mailProgram; // full path of Postvane
        // How far apart a mail exchange looks at its reply; runs before each look (tests).
        unsigned mailPollMs = MAIL_POLL_MS;
        std::function<void()> beforeMailPoll;
        int checkTimerMs = CHECK_TIMER_MS;     // tests tick by hand
        int historyTimerMs = HISTORY_TIMER_MS; // and write the history by hand
        // The kernel's signs on this computer's network, for judging whether a check was made
        // at all; empty: every check counts.
        std::optional<NetworkSigns> signs;
        // The desktop's network state; empty: what its system services say.
        std::function<DesktopReport()> desktop;
        // A clock that runs on while the computer sleeps, to the millisecond; a tick that finds
        // it far ahead has seen a sleep or a freeze.
        std::function<TimeMs()> bootMs;
        // A clock that is never set, to the millisecond: durations, and the wall clock's steps.
        std::function<TimeMs()> steadyMs;
        // How long after an alarm the next ones are gathered into one.
        TimeMs gatherAlarmsMs = AlertPolicy::GATHER_MS;
        // Whether the system's own services (NetworkManager, logind, the kernel) are watched.
        bool watchSystem = true;
    };
    static Services DefaultServices();

    // programFolder holds Settings.txt and the program's other files. Start() reads them.
    explicit Monitor(std::string programFolder, Services services = DefaultServices(),
                     QObject* parent = nullptr);
    ~Monitor() override;

    // Reads the settings, the alert state and the expectations, and starts the schedule.
    void Start();
    // No check starts any more; mail exchanges still open end without their reply, and what
    // waits is written.
    void Stop();

    // The scheduler's tick; the check timer calls it every second.
    void OnTimer();
    void SelectNextTarget();
    // Handles a finished check and destroys its probe.
    void OnCheckDone(DlgCom* probe);

    // --- Targets, as the editing commands change them.
    // With Check texts, what a check of the target expects is written too.
    void AddTarget(const PropertyTexts& texts, const CheckTexts* checks = nullptr);
    void DeleteRows(const std::vector<int>& rows);
    // The records of these rows, held so that they are found again after anything changed the
    // list meanwhile (a dialog was open).
    using HeldRows = std::vector<std::pair<int, std::weak_ptr<TargetInfo>>>;
    HeldRows HoldRows(const std::vector<int>& rows) const;
    void ModifyRows(const std::vector<int>& rows, const PropertyTexts& texts);
    // What each target's check expects follows it to a new address or port; with Check texts,
    // it is changed as they say.
    void ModifyHeld(const HeldRows& held, const PropertyTexts& texts,
                    const CheckTexts* checks = nullptr);
    // The targets of these rows are due now.
    void RunRows(const std::vector<int>& rows);
    // What the checks of these rows expect, read again from the file if it changed.
    std::vector<CheckExpectations> ExpectationsOfRows(const std::vector<int>& rows);
    // Every expectation in the file, by key, read again if it changed.
    const std::map<std::string, CheckExpectations>& AllExpectations();

    // --- What the operator says of failures.
    // The number of targets acknowledged.
    int AcknowledgeRows(const std::vector<int>& rows, const std::string& comment);
    int AcknowledgeTargets(const std::vector<const TargetInfo*>& targets,
                           const std::string& comment);
    int AcknowledgeHeld(const HeldRows& held, const std::string& comment);
    int AcknowledgeAll();
    void SnoozeRows(const std::vector<int>& rows, TimeMs untilMs);
    void SnoozeHeld(const HeldRows& held, TimeMs untilMs);
    void SnoozeEverything(TimeMs untilMs);
    void EndSnoozeRows(const std::vector<int>& rows);
    void EndEverySnooze();
    void SetRecoveryMail(bool on);
    void SetGatherMail(bool on);
    void SetRemindEvery(TimeMs everyMs);
    // A notification's button: its channel and key.
    void OnNotificationAction(NoticeChannel channel, const std::string& action);

    // --- What is shown.
    // "No Error - 2 acknowledged, 1 snoozed": the summary with what is quiet.
    std::string CalmSummary() const;
    // The status bar's text: the summary, and whatever pauses checks or mail.
    std::string StatusText() const;
    // The tray's tip after the program's name.
    std::string TipText() const;
    enum class Mood { NORMAL, ALERT, PAUSED };
    Mood CurrentMood() const;
    bool IsLoudFailure(const TargetInfo& target) const;
    RowQuiet QuietOf(const TargetInfo& target) const;
    // "not checked: Checks.json cannot be read (line 3, column 5)" for a target held for it.
    std::string UnreadText(const TargetInfo& target) const;
    // The row's tooltip: the target, its last check, its uptime and its last outage.
    std::string ToolTipOf(const TargetInfo& target);
    // "15:00", or with its date when it is not today.
    std::string WhenText(TimeMs ms) const;
    // A failing target not yet acknowledged among these rows.
    bool AnyUnacknowledgedFailure(const std::vector<int>& rows) const;

    // Requests from scripts (quorvil --status, --run, ...): one request line in, the encoded
    // reply out.
    std::string AnswerControl(const std::string& request);
    // Whether a window answers "show"; a monitor without one refuses it.
    void SetHasWindow(bool has) { m_hasWindow = has; }

    // --- The settings file: the targets and, kept as they were read, the window's own values.
    void LoadSettings();
    void SaveSettings();
    const SettingsData& ViewSettings() const { return m_view; }
    // The window's values as it has them now, written at the next save.
    void SetViewSettings(const SettingsData& view);
    int DateFormat() const { return m_view.dateFormat; }
    void SetDateFormat(int format);

    const std::string& ProgramFolder() const { return m_programFolder; }
    HistoryStore& History() { return *m_history; }
    const AlertBook& Alerts() const { return m_alerts; }
    const AlertPolicy& Policy() const { return m_policy; }
    const QTimer& CheckTimer() const { return m_checkTimer; }
    // Checks running now.
    int ChecksInFlight() const { return static_cast<int>(m_probes.size()); }
    // Mail exchanges running, and waiting for their turn.
    int MailsInFlight() const { return m_mailRunning + static_cast<int>(m_mailQueue.size()); }
    // Writes the alert state now if it waits to be written.
    void FlushAlerts();
    // The history timer's work: the results recorded since go to the file, with a step of
    // upkeep every few times.
    void FlushHistory();

    TargetList m_targets;
    TargetInfo* m_nextTarget = nullptr; // the watched target; null for none

signals:
    // The list of targets changed: rows came, went or moved, or any row's values changed.
    void TargetsChanged();
    // One row changed in place; the others and their order did not.
    void RowChanged(int row);
    // The summary, the tray's picture or tip, or the commands' states may read otherwise.
    void DisplaysChanged();
    void NoticeRaised(const Notice& notice);
    void NoticeClosed(NoticeChannel channel);
    // The History of the first of these rows is asked for (a notification's button).
    void HistoryAsked(int row);
    // A script asked for the window.
    void ShowAsked();
    // Results or journal notes of these targets were written to the history.
    void HistoryWritten(const std::set<std::string>& keys);
    // The mail settings are asked for (a notification's button).
    void MailSettingsAsked();
    // The options kept with the alert state (recovery mail, gathering, reminders) were read
    // again.
    void AlertOptionsChanged();

protected:
    bool event(QEvent* event) override;

private:
    Time64 Now() const { return m_services.nowMs() / MS_PER_SECOND; }
    TimeMs NowMs() const { return m_services.nowMs(); }
    TimeMs SteadyMs() const { return m_services.steadyMs ? m_services.steadyMs() : NowMs(); }
    void Say(const Notice& notice);
    void StartCheck(TargetInfo& target);
    bool DueNow(const TargetInfo* target) const;
    bool Overdue(const TargetInfo* target) const;
    // Starts the overdue targets while there is room; how many started.
    int StartOverdue();
    void UpdateLateness();

    // Results (MonitorResults.cpp).
    std::shared_ptr<TargetInfo> CheckedRow(const DlgCom& probe) const;
    void RecordResult(const DlgCom& probe, std::optional<HttpOutcome> instead = {});
    void NoteControlCheck(const std::string& address, const std::string& port,
                          const CheckRecord& record);
    void NoteCheckWarning(const std::string& key, const TargetInfo& target, const DlgCom& probe,
                          bool failed, const std::string& failure);
    void RefreshExpectations();
    void StoreExpectations(const std::string& key, const CheckExpectations& expectations);
    void ForgetExpectationsOf(const std::set<std::string>& keys);

    // Lines of the error log, in the order of their results; one waits for its mail's note.
    struct PendingLogLine {
        TargetInfo target;
        Time64 time = 0;                 // when the result came
        std::optional<MailOutcome> mail; // none: no mail was tried
        bool recovery = false;           // a recovery mail's line, not an NG line
        std::string failure;             // the reason of a failed expectation, said in the line
        std::string leftOut; // why its alert was left out of a gathered mail
        bool ready = false;
    };
    void WritePendingLog();

    // Alert mail (MonitorMail.cpp).
    MailSetup MakeMailSetup();
    MailFacts MailFactsOf(const std::string& key, const std::string& reason) const;
    using MailDone = std::function<void(const MailOutcome&)>;
    // Runs the exchange now, or when one of those running ends.
    void SendMessage(std::string message, MailDone done);
    void StartNextMail();
    void SendAlertMail(const std::shared_ptr<TargetInfo>& row, const std::string& key,
                       const MailFacts& facts, Time64 resultTime,
                       const std::shared_ptr<PendingLogLine>& line);
    void AfterAlertMail(const std::weak_ptr<TargetInfo>& row, const std::string& key,
                        const MailOutcome& mail);
    void SendGatheredMail();
    struct GatheredMail;
    // Why a gathered alert is no longer to be mailed (acknowledged, answering again, ...);
    // empty while it is.
    std::string LeftOutOfMail(const GatheredMail& mail) const;
    void SendRecoveryMail(const TargetInfo& target, TimeMs outageStartMs, TimeMs outageMs);
    void NoteMailOutcome(const std::vector<std::string>& keys, const MailOutcome& mail);
    std::string MailFailingText() const;

    // Acknowledgements, snoozes and what is said about failures (MonitorAlerts.cpp).
    void LoadAlerts();
    void WatchAlertsFile();
    void NoteAlertsFile(); // as this program last read or wrote it
    // The failures the last run left: said again at their first check, as still failing, or
    // as answering again.
    void CarryFailures();
    void SaveAlerts();
    void ForgetGoneTargets(); // after a delete or modify
    std::vector<const TargetInfo*> LoudFailures() const;
    void ShowAlertOutcome(const AlertPolicy::Outcome& outcome);
    std::vector<int> RowsOfKeys(const std::vector<std::string>& keys) const;
    void NoteInJournal(const TargetInfo& target, const std::string& text);
    void NoteInJournalOf(const std::string& key, const std::string& text);
    void ShowAlertChange();
    void EndPassedSnoozes();

    // This computer's own trouble: offline, asleep, clock steps (MonitorOffline.cpp).
    bool HoldIfNotChecked(const DlgCom& probe, TargetInfo* row);
    void HoldTarget(const DlgCom& probe, TargetInfo* row, const Judgement& judgement);
    bool RetryAfterResume(const DlgCom& probe, TargetInfo* row);
    bool AskAgainAt(TargetInfo* row, Time64 when);
    void WatchThisComputer();
    void WatchCheckStart(const DlgCom& probe);
    void OnResumed();
    void OnDesktopNetworkChanged();
    void OnKernelNetworkChanged();
    void ReleaseHeld(const std::vector<std::string>& keys);
    void OnClockStepped(TimeMs stepMs);
    DesktopReport Desktop() const;
    std::string PauseStateText() const;
    void ShowPauseNotice(const HoldBook::Notice& notice);

    // Control answers (MonitorControl.cpp).
    ControlReply ControlStatus(const ControlCall& call);
    ControlReply ControlRun(const ControlCall& call);
    ControlReply ControlHooked(const ControlCall& call);

    std::string m_programFolder;
    Services m_services;
    SettingsData m_view;               // the window's values in the settings file, targets aside
    bool m_settingsUnreadable = false; // the file found at start is set aside before a save
    bool m_hasWindow = false;
    bool m_stopped = false;
    QTimer m_checkTimer;
    std::set<DlgCom*> m_probes; // the checks in flight
    std::string m_lateText;     // the schedule that cannot be kept, in words

    std::unique_ptr<HistoryStore> m_history;
    QTimer m_historyTimer; // writes the results once a second, and does the upkeep
    int m_historyTicks = 0;
    std::set<std::string> m_recordedSinceFlush;

    AlertBook m_alerts;
    QTimer m_alertsSave; // a change of the alert state, written with those that follow
    AlertPolicy m_policy;
    // What each target's check expects (Checks.json), what the last checks warned of, and the
    // last check's own words and certificate, for the rows' tooltips.
    ExpectationsFile m_expectations;
    std::string m_expectationsNotice; // the file's problem, once said
    WarningBook m_warnings;
    std::vector<std::pair<std::string, std::string>> m_warningsSaid; // key, words; newest first
    struct ExpectationFacts {
        std::string failure; // the reason of a failed expectation
        std::optional<CertificateFacts> certificate;
    };
    std::map<std::string, ExpectationFacts> m_checkFacts;
    std::string m_alertsFileNotice; // said once a damaged Alerts.json was set aside
    std::optional<FileStamp> m_alertsStamp; // the file as this program last read or wrote it
    std::string m_alertsBytes;

    std::deque<std::shared_ptr<PendingLogLine>> m_pendingLog;
    // Alert mails waiting to go out together, and when they go (steady clock).
    struct GatheredMail {
        std::weak_ptr<TargetInfo> row;
        std::string key;
        MailItem item;
        std::shared_ptr<PendingLogLine> line;
    };
    std::vector<GatheredMail> m_gathered;
    TimeMs m_gatherDueMs = 0;
    // Mail exchanges running, and messages waiting for one to end. Alert mails that wait are
    // sent together.
    struct WaitingMail {
        std::string message;
        MailDone done;
        std::vector<GatheredMail> alerts; // instead of the message: alert mails to gather
    };
    std::deque<WaitingMail> m_mailQueue;
    int m_mailRunning = 0;
    std::set<MailJob*> m_mailJobs;
    // The last mail about each target, and since when mail fails (until one goes out).
    struct LastMail {
        TimeMs atMs = 0;
        MailOutcome outcome;
    };
    std::map<std::string, LastMail> m_lastMail;
    struct MailFailing {
        TimeMs sinceMs = 0;
        std::string reason;
    };
    std::optional<MailFailing> m_mailFailing;

    struct ControlCheck {
        CheckRecord last;
        TimeMs sinceMs = 0; // the first check of this run with the same outcome
    };
    std::map<std::string, ControlCheck> m_controlChecks; // by address NUL port

    HoldBook m_holds;                             // checks this computer could not make
    std::map<const DlgCom*, RunSigns> m_runSigns; // what each running check has seen
    ClockStepWatch m_clockSteps;
    TimeMs m_nextRejudgeMs = 0; // a held target is judged again at the latest then
    SystemWatch* m_systemWatch = nullptr;
    std::optional<TimeMs> m_lastTickBootMs;
    // After a resume, until then (on the boot clock), a failed check is tried once more; the
    // targets whose next check is that second try.
    TimeMs m_retryUntilBootMs = 0;
    std::set<std::string> m_retrying;
};
