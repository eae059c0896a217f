#pragma once

// The main window: the address box, the actions that start and stop a
// check, the live URL tree, the log pane of the debug mode and the status
// bar. It shows what its monitor does and forwards what the user asks.
// GUI thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDateTime>
#include <QMainWindow>

#include "report/suggestions.h"

#include "monitor/monitor.h"
#include "monitor/run_mode.h"
#include "engine/site_check.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"
#include "ui/broken_address_model.h"
#include "ui/icons.h"
#include "ui/url_filter_model.h"
#include "ui/url_match_model.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QStackedWidget;
class QPlainTextEdit;
class QSplitter;
class QToolBar;
class QTreeView;
class QSystemTrayIcon;
class QTimer;

namespace ypk {

class ElidedLabel;

class OptionsDialog;
class ReportWindow;
class UrlFilterModel;
class SitesDialog;
class UrlTreeModel;

class MainWindow : public QMainWindow, public CheckObserver {
    Q_OBJECT
public:
    // Loads the settings of iniPath, makes the monitor and fills the address
    // box from the history. report is the program's report window (not owned).
    MainWindow(RunMode mode, ReportWindow* report = nullptr,
               const std::string& iniPath = configFilePath(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // A node of the check entered the tree or changed.
    void notify(UrlNode* node) override;
    // Sets the text of status-bar panel 0 (state), 1 (summary or address),
    // 2 (readers or next check) or 3 (the last notice: mail, webhook,
    // history), each a field of its own.
    void setStatusText(const QString& text, int panel);
    // What loading config.ini found wrong with its numbers, told at start.
    const std::vector<std::string>& settingsNotes() const { return m_store->loadNotes(); }
    QString statusText(int panel) const;
    // Appends "stamp: text" to the log pane in the debug mode; else drops it.
    void addLog(const std::string& text);

    Monitor* monitor() const { return m_monitor; }
    bool isChecking() const;
    void setReportWindow(ReportWindow* report) { m_report = report; }
    RunMode runMode() const { return m_mode; }
    SiteCheck* siteCheck() const;
    UrlTreeModel* treeModel() const { return m_model; }
    QTreeView* treeView() const { return m_tree; }
    // What the view shows besides the tree itself: the tree sorted by a
    // column, the filter bar's matches (one list in the order found), and
    // the matches sorted by a column.
    UrlMatchModel* matchModel() const { return m_matches; }
    // The sites dialog while it is open; null else.
    SitesDialog* sitesDialog() const { return m_sitesDialog; }
    // Shows only the rows of that status whose address or label holds text,
    // as one list, as the filter bar does.
    void setFilter(StatusFilter status, const QString& text);
    // Shows the broken links by address in place of the tree, those whose
    // address, reason or page holds text, as Show's last entry does.
    void showBrokenAddresses(const QString& text);
    bool showsBrokenAddresses() const;
    BrokenAddressModel* brokenModel() const { return m_broken; }
    // The broken addresses as shown: filtered by Find, sorted by a column.
    QSortFilterProxyModel* shownBrokenModel() const { return m_sortedBroken; }
    QTreeView* brokenView() const { return m_brokenView; }
    // The shown broken addresses as CSV, a header first, in the view's order.
    std::string brokenViewCsv() const;
    // Asks for a file and writes brokenViewCsv() there.
    void exportBrokenView();
    // Copies the selected broken addresses, a line each, their fields
    // separated by tabs.
    void copyBrokenRows();
    // Shows the tree with the first link to the broken address of row (a
    // row of the shown broken addresses) selected.
    void showBrokenInTree(int row);
    // The source row of a row of the view, whichever model it shows.
    QModelIndex sourceIndex(const QModelIndex& viewIndex) const;
    QProgressBar* progressBar() const { return m_progress; }
    // Shows how far the running check is, in the status bar and its bar;
    // runs every second while a check runs.
    void updateProgress();

    // What the tray icon shows, kept also where no tray exists.
    TrayState trayState() const { return m_trayState; }
    QString trayToolTip() const { return m_trayToolTip; }
    // The last desktop notification, as title and text.
    QString lastNotification() const { return m_lastNotification; }
    QComboBox* addressBox() const { return m_address; }
    // The options dialog while it is open; null otherwise.
    OptionsDialog* optionsDialog() const { return m_options; }

    // Shows what the check reported since the last time: new rows, changed
    // rows, the status bar. Runs on a short timer while a check reports.
    void flushTree();

    // Expands or collapses every row of the focused row's level, collapsed
    // branches included; nothing without a focused row.
    void setLevelExpanded(bool expand);
    void showSites();
    // Opens every row that has rows below it.
    void expandEveryPage();

    // True once the start-up check was requested in this run.
    bool startupCheckRequested() const { return m_autoStarted; }
    // The text of the first tray item, as minimizing and the tray item set it.
    QString trayToggleCaption() const;
    // Hides or shows the window from the tray, as its first item does.
    void toggleFromTray();
    int trayToggleState() const { return m_trayToggleState; }
    // Brings the window to the front, as a second launch asks.
    void bringToFront();

public slots:
    void startCheck();
    void stopCheck();
    void showPreferences();
    void showReport();
    void mailReport();
    void runLocalCheck();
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
    void createTreeMenu();
    // "Copy suggested address" and "Open suggested address" for the row
    // focusedAddress names, offered when it has a suggested fix.
    void addSuggestionActions(QMenu* menu, const QString& name,
                              std::function<std::string()> focusedAddress);
    void createStatusBar();
    void connectMonitor();
    void createTray();
    void requestStartupCheck();
    void fillHistory();
    void onCheckStarting(const QString& address);
    void onCheckFinished(const QString& summary);
    void onCheckStopped();
    void setBusy(bool busy);
    // Queues a new row for node; false when it has one or is queued.
    bool addRow(UrlNode* node);
    void scheduleFlush();
    void showContextMenu(const QPoint& at);
    void createFilterBar(QWidget* bar);
    // Filters the tree's rows as setFilter does, without touching the
    // filter bar.
    void filterTree(StatusFilter status, const QString& text);
    void createBrokenView();
    // Whether the rows added or changed are kept for a filtered view.
    bool followsChanges() const;
    void showFilteredOrWhole();
    // The same, keeping current (a row of the tree model) in view.
    void showFilteredOrWhole(const QModelIndex& current);
    void setTrayState(TrayState state);
    void updateTrayToolTip();
    void notifyDesktop(const QString& title, const QString& text);
    void tellUnattended(const QString& text);
    void saveWindowState();
    void restoreWindowState();
    void openFocusedUrl();
    void copyFocusedUrl();

    RunMode m_mode;
    ReportWindow* m_report;
    std::unique_ptr<SettingsStore> m_store;
    Monitor* m_monitor = nullptr; // owned (child)
    OptionsDialog* m_options = nullptr;
    UrlTreeModel* m_model = nullptr;
    UrlMatchModel* m_matches = nullptr;
    // Rows added or changed since the last flush, for the matches to follow.
    std::vector<const UrlNode*> m_touched;
    QTreeView* m_tree = nullptr;
    BrokenAddressModel* m_broken = nullptr;
    SitesDialog* m_sitesDialog = nullptr; // while open
    QSortFilterProxyModel* m_sortedBroken = nullptr;
    QTreeView* m_brokenView = nullptr;
    QMenu* m_brokenMenu = nullptr;
    QPushButton* m_exportBroken = nullptr; // shown with the broken addresses
    QStackedWidget* m_views = nullptr;     // the tree or the broken addresses
    QComboBox* m_statusFilter = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_matchCount = nullptr; // "N rows" while the view is filtered
    void showMatchCount();
    QProgressBar* m_progress = nullptr;
    QTimer* m_progressTimer = nullptr;
    int m_knownUrls = -1; // at the last progress; the bar is busy while it grows
    QPlainTextEdit* m_log = nullptr;
    QSplitter* m_splitter = nullptr;
    QComboBox* m_address = nullptr;
    ElidedLabel* m_panels[4] = {};
    // A notice in a field of its own, so the summary and the next check
    // stay in sight; it stays until the next one or the next check.
    void showNotice(const QString& text);
    QToolBar* m_mainBar = nullptr;
    QMenu* m_treeMenu = nullptr;
    FixSuggestions m_fixes; // of the last completed check
    bool m_autoStarted = false;
    QTimer* m_flushTimer = nullptr;
    // The node last added or changed, whose address the status bar shows
    // at the next flush; it lives as long as the queued rows.
    const UrlNode* m_lastReported = nullptr;
    bool m_showReaders = false;
    QSystemTrayIcon* m_tray = nullptr; // null where no tray host exists
    QMenu* m_trayMenu = nullptr;
    QAction* m_trayToggle = nullptr;
    int m_trayToggleState = 0;
    TrayState m_trayState = TrayState::Idle;
    TrayState m_completedTray = TrayState::Idle; // after the last completed check
    QString m_trayToolTip;
    QString m_lastNotification;

public:
    // The actions, shared by menus and tool buttons.
    QAction* checkAction = nullptr;
    QAction* stopAction = nullptr;
    QAction* preferencesAction = nullptr;
    QAction* helpAction = nullptr;
    QAction* exitAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* reportAction = nullptr;
    QAction* mailAction = nullptr;
    QAction* localCheckAction = nullptr;
    QAction* homepageAction = nullptr;
    QAction* sitesAction = nullptr;
    QAction* findAction = nullptr;    // Ctrl+F: the search box
    QAction* addressAction = nullptr; // Ctrl+L: the address box
};

} // namespace ypk
