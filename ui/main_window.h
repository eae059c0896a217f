#pragma once

// The main window: the address box, the actions that start and stop a
// check, the live URL tree, the log pane of the debug mode and the status
// bar. It owns the one site check and reacts to its end. GUI thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDateTime>
#include <QMainWindow>

#include "desktop/network_state.h"
#include "engine/site_check.h"
#include "history/check_history.h"
#include "report/check_report.h"
#include "settings/settings_file.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QToolBar;
class QTreeView;
class QSystemTrayIcon;
class QTimer;

namespace ypk {

class OptionsDialog;
class ReportWindow;
class UrlTreeModel;

class MainWindow : public QMainWindow, public CheckObserver {
    Q_OBJECT
public:
    // Loads the settings of iniPath through the options dialog, creates the
    // site check and fills the address box from the history. report is the
    // program's report window (not owned).
    MainWindow(RunMode mode, ReportWindow* report = nullptr,
               const std::string& iniPath = configFilePath(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // A node of the check entered the tree or changed.
    void notify(UrlNode* node) override;
    // Sets the text of status-bar panel 0, 1 or 2.
    void setStatusText(const QString& text, int panel);
    QString statusText(int panel) const;
    // Appends "stamp: text" to the log pane in the debug mode; else drops it.
    void addLog(const std::string& text);

    bool isChecking() const { return m_checking; }
    void setReportWindow(ReportWindow* report) { m_report = report; }
    RunMode runMode() const { return m_mode; }
    SiteCheck* siteCheck() const { return m_site.get(); }
    UrlTreeModel* treeModel() const { return m_model; }
    QTreeView* treeView() const { return m_tree; }
    OptionsDialog* optionsDialog() const { return m_options; }
    // The moment the next timed check is counted from.
    const QDateTime& lastCheckTime() const { return m_lastCheckTime; }

    // Shows what the check reported since the last time: new rows, changed
    // rows, the status bar. Runs on a short timer while a check reports.
    void flushTree();

    // Expands or collapses every row of the focused row's level, collapsed
    // branches included; nothing without a focused row.
    void setLevelExpanded(bool expand);

    // What a check's options are made of besides the settings: how often the
    // check looks at its readers (tests shorten it).
    std::chrono::milliseconds tickInterval{200};

    // Timed checks: the one-second timer runs while idle with autoCheck on.
    QTimer* checkTimer() const { return m_checkTimer; }
    // One tick of that timer: shows the next check's time and starts the
    // check when it is due.
    void onCheckTimer();
    // The time the next timed check is due, as the last tick computed it.
    const QDateTime& nextCheck() const { return m_nextCheck; }
    // The clock of timed checks; tests set their own.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // True once the start-up check was requested in this run.
    bool startupCheckRequested() const { return m_autoStarted; }
    // The text of the first tray item, as minimizing and the tray item set it.
    QString trayToggleCaption() const;
    // Hides or shows the window from the tray, as its first item does.
    void toggleFromTray();
    int trayToggleState() const { return m_trayToggleState; }

    // Asked for before the address is checked, when it names localhost;
    // and when a check ends or is stopped. The local check sets them.
    std::function<void(const QString& address)> beforeLocalhostCheck;
    std::function<void()> afterCheck;

    // The history file each completed check is recorded in and compared with.
    std::string historyPath = defaultHistoryPath();
    // Whether the machine is on a network, asked before the report is mailed.
    std::function<bool()> connected = isConnected;
    // The report of the last completed check, with its changes; none after a
    // stop or before the first check.
    const std::optional<CheckReport>& lastReport() const { return m_lastReport; }

signals:
    // A check started on the address as typed, ended with its summary, or
    // was stopped; the program writes its log file from these.
    void checkStarted(const QString& address);
    void checkEnded(const QString& summary);
    void checkStopped();

public slots:
    void startCheck();
    void stopCheck();
    void showPreferences();
    void showReport();
    void mailReport();
    void showHelp();
    void showAbout();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createToolBars();
    void createCentralWidgets();
    void createStatusBar();
    void createSiteCheck();
    void createTray();
    void followAutoCheck();
    void requestStartupCheck();
    void fillHistory();
    void rememberAddress(const QString& address);
    void finishCheck();
    void recordHistory();
    void setBusy(bool busy);
    void addRow(UrlNode* node);
    void scheduleFlush();
    void showContextMenu(const QPoint& at);
    void openFocusedUrl();
    void copyFocusedUrl();

    RunMode m_mode;
    ReportWindow* m_report;
    std::unique_ptr<SiteCheck> m_site;
    OptionsDialog* m_options = nullptr; // owned (child)
    UrlTreeModel* m_model = nullptr;
    QTreeView* m_tree = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QSplitter* m_splitter = nullptr;
    QComboBox* m_address = nullptr;
    QLabel* m_panels[3] = {};
    QToolBar* m_mainBar = nullptr;
    QMenu* m_treeMenu = nullptr;
    bool m_checking = false;
    bool m_autoStarted = false;
    QDateTime m_lastCheckTime;
    QDateTime m_nextCheck;
    QTimer* m_checkTimer = nullptr;
    QTimer* m_flushTimer = nullptr;
    // The node last added or changed, whose address the status bar shows
    // at the next flush; it lives as long as the queued rows.
    const UrlNode* m_lastReported = nullptr;
    bool m_showReaders = false;
    QSystemTrayIcon* m_tray = nullptr; // null where no tray host exists
    QMenu* m_trayMenu = nullptr;
    QAction* m_trayToggle = nullptr;
    int m_trayToggleState = 0;
    std::optional<CheckReport> m_lastReport;
    QString m_historyWarning; // the last one shown, so a monitor shows it once

public:
    // The actions, shared by menus and tool buttons.
    QAction* actGo = nullptr;
    QAction* actStop = nullptr;
    QAction* actOption = nullptr;
    QAction* actHelp = nullptr;
    QAction* actExit = nullptr;
    QAction* actAbout = nullptr;
    QAction* actReport = nullptr;
    QAction* actEmailNotify = nullptr;
    QAction* actLocalCheck = nullptr;
    QAction* actVisitHomepage = nullptr;
};

} // namespace ypk
