#pragma once

#include "alerts/AlertBook.h"
#include "alerts/AlertPolicy.h"
#include "alerts/ClockSteps.h"
#include "alerts/HoldBook.h"
#include "alerts/WarningBook.h"
#include "app/ControlRequests.h"
#include "app/ErrorLogViewer.h"
#include "app/StatusReport.h"
#include "app/TrayIcon.h"
#include "history/HistoryStore.h"
#include "monitor/DlgCom.h"
#include "monitor/MailExchange.h"
#include "monitor/MessageWait.h"
#include "targets/CheckExpectations.h"
#include "targets/SettingsFile.h"
#include "targets/TargetList.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QIcon>
#include <QKeyCombination>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class HistoryWindow;
class TargetListCtrl;
struct CheckTexts;
struct PropertyTexts;

// The main window. It lives as long as the program and owns the targets, the list that
// shows them, the status bar, the notification-area icon and the checks in flight.
//
// Re-entrancy: the property dialog, menus and the mail wait run nested event loops, so
// ticks, check results and commands can run inside any handler. Every handler leaves the
// window's state consistent before it can be re-entered, and finds its targets again after.
class SystemWatch;

class DlgMain : public QDialog {
    Q_OBJECT
public:
    // Outer size the window has when no settings give one.
    static constexpr int DEFAULT_WIDTH = 760;
    static constexpr int DEFAULT_HEIGHT = 420;
    static constexpr int CHECK_TIMER_MS = 1000;
    static constexpr int HISTORY_TIMER_MS = 1000;
    static constexpr int HISTORY_UPKEEP_TICKS = 5; // one small step of upkeep every five seconds
    static constexpr int KEEP_MINIMISED_MS = 10000;
    static constexpr int KEEP_MINIMISED_CHECK_MS = 250;
    // Alert mails due within this while of the first go out as one, when so chosen.
    static constexpr TimeMs GATHER_MAIL_MS = 30000;

    // What the window takes from the world outside; tests put stand-ins here.
    struct Services {
        std::function<TimeMs()> nowMs; // the clock, to the millisecond
        RequestFunction request = nullptr;
        MailWait wait;          // empty: the window's own waits
        ProgramLauncher launch; // starts the mail program
        // Opens a file in the desktop's application; calls its second argument when none did.
        std::function<void(const std::string&, std::function<void()>)> openFile;
        std::string mailProgram; // full path of Postvane
        // Runs a property dialog (or the export's failure message); empty: the real one,
        // modal. Returns true for OK.
        std::function<bool(QDialog&)> runDialog;
        // Asks for the folder to export to; empty: the desktop's folder chooser. An empty
        // answer means cancelled.
        std::function<std::string()> chooseExportFolder;
        int checkTimerMs = CHECK_TIMER_MS; // tests tick by hand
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
    };
    static Services DefaultServices();

    // programFolder holds Settings.txt and the program's other files.
    explicit DlgMain(std::string programFolder, Services services = DefaultServices(),
                     QWidget* parent = nullptr);
    ~DlgMain() override;

    // The "-task" start: the window is never shown by the start itself.
    void StartHidden();

    // Runs a command now, or after the current event.
    void OnCommand(int id);
    void PostCommand(int id);
    QAction* Action(int id) const;

    void LoadSettings();
    void SaveSettings();
    void SelectNextTarget();
    void UpdateButtons();

    // The scheduler's tick; the check timer calls it every second.
    void OnTimer();
    // Handles a finished check and destroys its probe.
    void OnCheckDone(DlgCom* probe);
    // One mail exchange for the target; MAIL_OK when the mail went out.
    int SendMail(TargetInfo& target);

    const QTimer& CheckTimer() const { return m_checkTimer; }
    HistoryStore& History() { return *m_history; }
    // The row's tooltip: the target, its last check, its uptime and its last outage.
    QString TargetToolTip(const TargetInfo& target);
    // The open History window of a target, if any.
    HistoryWindow* HistoryWindowOf(const std::string& address, const std::string& port) const;
    const std::string& ProgramFolder() const { return m_programFolder; }
    const AlertBook& Alerts() const { return m_alerts; }
    // The program's own view of the error log, while it is open.
    ErrorLogViewer* ErrorLogView() const { return m_errorLogViewer; }
    QString StatusText() const;

    // Requests from scripts (quorvil --status, --run, ...): one request line in, the encoded
    // reply out.
    std::string AnswerControl(const std::string& request);

    QIcon m_hIcon;
    QIcon m_hAlertIcon;
    QIcon m_hNormalIcon;
    QIcon m_hPausedIcon;
    TrayIcon m_trayIcon;
    TargetListCtrl* m_listCtrl = nullptr;
    QStatusBar* m_statusBar = nullptr;
    int m_windowWidth = DEFAULT_WIDTH;
    int m_windowHeight = DEFAULT_HEIGHT;
    int m_dateFormat = 1;
    TargetList m_targets;
    TargetInfo* m_nextTarget = nullptr; // the watched target; null for none

signals:
    void CommandRun(int id);

protected:
    bool event(QEvent* event) override;
    void done(int result) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // WITH_FAILING_SELECTION: a failing target not yet acknowledged among the selection.
    enum class Enabling { ALWAYS, WITH_SELECTION, WITH_FAILING_SELECTION };
    // One command: its number, menu text (none for commands no menu shows), handler and
    // enabling rule; a format item is checked while its format is chosen. A key, when it has
    // one, is shown in the menus and works in the window.
    struct CommandRow {
        int id;
        const char* text;
        void (*handler)(DlgMain&);
        Enabling enabling;
        int formatIndex;
        QKeyCombination key = {}; // none when empty
    };
    static const std::vector<CommandRow>& CommandTable();
    static const CommandRow* FindCommand(int id);

    void OnInitDialog();
    SettingsData StoredState() const;
    void CreateActions();
    void CreateMenus();
    void ConnectSignals();
    void ApplyStoredSize();
    void LayOutList();
    void FitStoredSizeToFrame();
    void CentreOnScreen();
    Time64 Now() const { return m_services.nowMs() / MS_PER_SECOND; }
    TimeMs NowMs() const { return m_services.nowMs(); }
    bool Wait(unsigned ms);
    void ShowStatusSummary();
    MailSetup MakeMailSetup();
    bool RunPropertyDialog(QDialog& dialog);

    void UpdateFormatChecks();
    void OnHide();
    void KeepMinimised();
    void OnOpen();
    void OnExit();
    void OnVersion();
    void OnFormat(int formatIndex);
    void OnListMenu(QPoint globalPos);
    void OnListDoubleClick();
    void OnTrayActivated(int reason);
    void OnRun();
    void OnViewErrorLog();
    void ShowErrorLog(const std::string& path);
    void OnMailSettings();
    void OnExportPrometheus();
    void OnAdd();
    void OnDelete();
    void OnModify();
    void OnHistory();
    void OnHistoryTimer();
    // Lines of the error log, in the order of their results; one waits for its mail's note.
    struct PendingLogLine {
        TargetInfo target;
        Time64 time = 0;                 // when the result came
        std::optional<MailOutcome> mail; // none: no mail was tried
        bool recovery = false;           // a recovery mail's line, not an NG line
        std::string failure;             // the reason of a failed expectation, said in the line
        bool ready = false;
    };
    void WritePendingLog();

    // Alert mail (DlgMainMail.cpp): with the facts, gathered when so chosen, and what becomes
    // of it said where the operator sees it.
    MailFacts MailFactsOf(const std::string& key, const std::string& reason) const;
    void SendAlertMail(const std::shared_ptr<TargetInfo>& row, const std::string& key,
                       const MailFacts& facts, Time64 resultTime,
                       const std::shared_ptr<PendingLogLine>& line);
    void AfterAlertMail(const std::weak_ptr<TargetInfo>& row, const std::string& key,
                        const MailOutcome& mail);
    void SendGatheredMail();
    void NoteMailOutcome(const std::vector<std::string>& keys, const MailOutcome& mail);
    std::string MailFailingText() const;
    void OnGatherMail();
    void RecordResult(const DlgCom& probe, std::optional<HttpOutcome> instead = {});
    void NoteControlCheck(const std::string& address, const std::string& port,
                          const CheckRecord& record);
    ControlReply ControlStatus(const ControlCall& call);
    ControlReply ControlRun(const ControlCall& call);
    ControlReply ControlHooked(const ControlCall& call);

    // Acknowledgements, snoozes and what is said about failures (DlgMainAlerts.cpp).
    void LoadAlerts();
    void SaveAlerts();
    void ForgetGoneTargets(); // after a delete or modify
    bool IsLoudFailure(const TargetInfo& target) const;
    std::vector<const TargetInfo*> LoudFailures() const;
    // "No Error - 2 acknowledged, 1 snoozed": the summary with what is quiet.
    std::string CalmSummary() const;
    void UpdateAlertDisplays();
    // Checks.json read again when it changed; a problem in it said once.
    void RefreshExpectations();
    // What a finished check warned of, said once when it starts or grows worse.
    // failure: the reason of a failed expectation, if that is why it failed.
    void NoteCheckWarning(const std::string& key, const TargetInfo& target, const DlgCom& probe,
                          bool failed, const std::string& failure);
    void ShowAlertOutcome(const AlertPolicy::Outcome& outcome);
    std::vector<int> RowsOfKeys(const std::vector<std::string>& keys) const;
    void OnNotificationAction(TrayIcon::Channel channel, const QString& action);
    void NoteInJournal(const TargetInfo& target, const std::string& text);
    void NoteInJournalOf(const std::string& key, const std::string& text);
    void ShowAlertChange();
    // "15:00", or with its date when it is not today.
    std::string WhenText(TimeMs ms) const;
    void OnAcknowledge();
    void OnAcknowledgeAll();
    std::optional<TimeMs> AskSnoozeEnd(const QString& whom);
    // lengthMs 0: until a time the operator chooses.
    void OnSnooze(TimeMs lengthMs, bool everything);
    void OnRecoveryMail();
    void OnRemindEvery(TimeMs everyMs);
    void UpdateRemindChecks();
    void EndPassedSnoozes();
    int SendRecoveryMail(const TargetInfo& target, TimeMs outageStartMs, TimeMs outageMs);
    // This computer's own trouble: offline, asleep, clock steps (DlgMainOffline.cpp).
    // The record a finished check is of; none when it was deleted, or changed to another
    // target, while the check ran.
    std::shared_ptr<TargetInfo> CheckedRow(const DlgCom& probe) const;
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
    TimeMs SteadyMs() const { return m_services.steadyMs ? m_services.steadyMs() : NowMs(); }
    DesktopReport Desktop() const;
    std::string PauseStateText() const;
    void ShowPauseNotice(const HoldBook::Notice& notice);

public:
    // The editing commands' work after their dialog, also used without one.
    // With Check texts, what a check of the target expects is written too.
    void AddTarget(const PropertyTexts& texts, const CheckTexts* checks = nullptr);
    void DeleteRows(const std::vector<int>& rows);
    void ModifyRows(const std::vector<int>& rows, const PropertyTexts& texts);
    // Quieting failures, also without a menu; the number of targets acknowledged.
    int AcknowledgeRows(const std::vector<int>& rows, const std::string& comment);
    int AcknowledgeTargets(const std::vector<const TargetInfo*>& targets,
                           const std::string& comment);
    void SnoozeRows(const std::vector<int>& rows, TimeMs untilMs);
    void SnoozeEverything(TimeMs untilMs);
    void EndSnoozeRows(const std::vector<int>& rows);
    void EndEverySnooze();

private:
    using HeldRows = std::vector<std::pair<int, std::weak_ptr<TargetInfo>>>;
    HeldRows HoldRows(const std::vector<int>& rows) const;
    // What each target's check expects follows it to a new address or port; with Check texts,
    // it is changed as they say.
    void ModifyHeld(const HeldRows& held, const PropertyTexts& texts,
                    const CheckTexts* checks = nullptr);
    // Entries of Checks.json that no target holds any more are removed with their targets.
    void ForgetExpectationsOf(const std::set<std::string>& keys);
    void StoreExpectations(const std::string& key, const CheckExpectations& expectations);

    std::string m_programFolder;
    Services m_services;
    MessageWait m_waits;
    QTimer m_checkTimer;
    std::unique_ptr<HistoryStore> m_history;
    QTimer m_historyTimer; // writes the results once a second, and does the upkeep
    int m_historyTicks = 0;
    std::map<std::string, QPointer<HistoryWindow>> m_historyWindows; // by address NUL port
    std::set<std::string> m_recordedSinceFlush;
    AlertBook m_alerts;
    AlertPolicy m_policy;
    // What each target's check expects (Checks.json), what the last checks warned of, and the
    // last check's own words and certificate, for the rows' tooltips.
    ExpectationsFile m_expectations;
    std::string m_expectationsNotice; // the file's problem, once said
    WarningBook m_warnings;
    struct ExpectationFacts {
        std::string failure; // the reason of a failed expectation
        std::optional<CertificateFacts> certificate;
    };
    std::map<std::string, ExpectationFacts> m_checkFacts;
    std::string m_alertsFileNotice; // said once a damaged Alerts.json was set aside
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
    bool m_settingsUnreadable = false; // the file found at start is set aside before a save
    std::map<int, QAction*> m_actions;
    QMenuBar* m_menuBar = nullptr;
    QMenu* m_trayMenu = nullptr;
    QMenu* m_listMenu = nullptr;
    std::vector<QAction*> m_snoozeMenus; // the Snooze submenus of the selection
    QLabel* m_statusText = nullptr;
    QPointer<ErrorLogViewer> m_errorLogViewer;
    bool m_shownOnce = false;
    // After a hidden start where there is no notification area: the window manager's
    // restoring is undone until then, checked by the timer.
    QDeadlineTimer m_keepMinimised{0};
    QTimer m_keepMinimisedCheck;
    bool m_fittingFrame = false;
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
    QSize m_restoredSize; // the outer size taken from the settings
    QSize m_fittedMargins;
};
