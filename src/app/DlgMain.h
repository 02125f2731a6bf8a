#pragma once

#include "app/ErrorLogViewer.h"
#include "app/Notifications.h"
#include "app/TrayIcon.h"
#include "engine/Monitor.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QIcon>
#include <QKeyCombination>
#include <QPointer>
#include <QTimer>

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

// The main window: the list of targets, the menus, the status bar, the notification-area icon
// and the dialogs. It shows what its monitor (the engine, which it owns) says and asks it to
// act; it decides nothing about checks or alarms and holds no copy of the monitor's state.
// Notifications are the monitor's, shown whatever the window does.
//
// The property dialog and menus run nested event loops for the person; the monitor goes on
// meanwhile, so every handler finds its rows again after one.
class DlgMain : public QDialog {
    Q_OBJECT
public:
    // Outer size the window has when no settings give one.
    static constexpr int DEFAULT_WIDTH = Monitor::DEFAULT_WIDTH;
    static constexpr int DEFAULT_HEIGHT = Monitor::DEFAULT_HEIGHT;
    static constexpr int KEEP_MINIMISED_MS = 10000;
    static constexpr int KEEP_MINIMISED_CHECK_MS = 250;

    // What the window and its monitor take from the world outside; tests put stand-ins here.
    struct Services : Monitor::Services {
        // Opens a file in the desktop's application; calls its second argument when none did.
        std::function<void(const std::string&, std::function<void()>)> openFile;
        // Runs a property dialog (or the export's failure message); empty: the real one,
        // modal. Returns true for OK.
        std::function<bool(QDialog&)> runDialog;
        // Asks for the folder to export to; empty: the desktop's folder chooser. An empty
        // answer means cancelled.
        std::function<std::string()> chooseExportFolder;
    };
    static Services DefaultServices();

    // programFolder holds Settings.txt and the program's other files; the window's monitor
    // reads them and starts.
    explicit DlgMain(std::string programFolder, Services services = DefaultServices(),
                     QWidget* parent = nullptr);
    ~DlgMain() override;

    // The "-task" start: the window is never shown by the start itself.
    void StartHidden();

    // Runs a command now, or after the current event.
    void OnCommand(int id);
    void PostCommand(int id);
    QAction* Action(int id) const;

    void SaveSettings();
    void UpdateButtons();

    Monitor& Engine() { return *m_engine; }
    const Monitor& Engine() const { return *m_engine; }
    Notifications& Notifier() { return *m_notifications; }
    // The open History window of a target, if any.
    HistoryWindow* HistoryWindowOf(const std::string& address, const std::string& port) const;
    const std::string& ProgramFolder() const { return m_engine->ProgramFolder(); }
    // The program's own view of the error log, while it is open.
    ErrorLogViewer* ErrorLogView() const { return m_errorLogViewer; }
    QString StatusText() const;
    QString TargetToolTip(const TargetInfo& target);

    QIcon m_hIcon;
    QIcon m_hAlertIcon;
    QIcon m_hNormalIcon;
    QIcon m_hPausedIcon;
    TrayIcon m_trayIcon;
    TargetListCtrl* m_listCtrl = nullptr;
    QStatusBar* m_statusBar = nullptr;
    int m_windowWidth = DEFAULT_WIDTH;
    int m_windowHeight = DEFAULT_HEIGHT;

signals:
    void CommandRun(int id);

protected:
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
    void ConnectEngine();
    void ApplyStoredSize();
    void LayOutList();
    void FitStoredSizeToFrame();
    void CentreOnScreen();
    bool RunPropertyDialog(QDialog& dialog);
    void ShowTargets();
    void ShowRow(int row);
    void UpdateAlertDisplays();
    void UpdateMailChecks();
    void ShowNoticeOnIcon(const Notice& notice);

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
    void OnHistoryAsked(int row);
    void OnHistoryWritten(const std::set<std::string>& keys);
    void OnAcknowledge();
    void OnAcknowledgeAll();
    std::optional<TimeMs> AskSnoozeEnd(const QString& whom);
    // lengthMs 0: until a time the operator chooses.
    void OnSnooze(TimeMs lengthMs, bool everything);
    void OnRecoveryMail();
    void OnGatherMail();
    void OnRemindEvery(TimeMs everyMs);
    void UpdateRemindChecks();

    Services m_services;
    std::unique_ptr<Monitor> m_engine;
    std::unique_ptr<Notifications> m_notifications;
    std::map<std::string, QPointer<HistoryWindow>> m_historyWindows; // by address NUL port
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
    QSize m_restoredSize; // the outer size taken from the settings
    QSize m_fittedMargins;
};
