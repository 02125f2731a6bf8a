#pragma once

#include "app/TrayIcon.h"
#include "targets/SettingsFile.h"
#include "targets/TargetList.h"

#include <QDialog>
#include <QIcon>

#include <map>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class TargetListCtrl;

// The main window. It lives as long as the program and owns the targets, the list that
// shows them, the status bar and the notification-area icon.
class DlgMain : public QDialog {
    Q_OBJECT
public:
    // Outer size the window has when no settings give one.
    static constexpr int DEFAULT_WIDTH = 760;
    static constexpr int DEFAULT_HEIGHT = 420;

    // programFolder holds Settings.txt and the program's other files.
    explicit DlgMain(std::string programFolder, QWidget* parent = nullptr);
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

    QIcon m_hIcon;
    QIcon m_hAlertIcon;
    QIcon m_hNormalIcon;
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
    void done(int result) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void OnInitDialog();
    SettingsData StoredState() const;
    void CreateActions();
    void CreateMenus();
    void ConnectSignals();
    void ApplyStoredSize();
    void FitStoredSizeToFrame();
    void CentreOnScreen();

    bool HasHandler(int id) const;
    void UpdateFormatChecks();
    void OnHide();
    void OnOpen();
    void OnExit();
    void OnVersion();
    void OnFormat(int formatIndex);
    void OnListMenu();
    void OnListDoubleClick();
    void OnTrayActivated(int reason);

    std::string m_programFolder;
    std::map<int, QAction*> m_actions;
    QMenuBar* m_menuBar = nullptr;
    QMenu* m_trayMenu = nullptr;
    QMenu* m_listMenu = nullptr;
    QLabel* m_statusText = nullptr;
    bool m_shownOnce = false;
    bool m_fittingFrame = false;
    QSize m_restoredSize; // the outer size taken from the settings
    QSize m_fittedMargins;
};
