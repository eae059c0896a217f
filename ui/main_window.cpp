/*
 * Builds the main window and ties it to the monitor that runs the checks. Nodes reported to notify
 * are only queued in the tree model; a single-shot timer then has flushTree pass the whole batch
 * to the model and to the view on show. The same URLs appear in three forms: the whole tree, a
 * flat list of matches in the same tree view, and the broken links by address in a second view,
 * with setFilter and showBrokenAddresses switching between them. Signals of the monitor drive the
 * start, end and stop of a check, and with them the actions, the status panels and the tray.
 */
#include "ui/main_window.h"

#include "report/suggestions.h"

#include "ui/elided_label.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include "desktop/desktop_notice.h"
#include "desktop/autostart.h"
#include "desktop/online_mode.h"
#include "desktop/open_external.h"
#include "desktop/user_folders.h"
#include "engine/text.h"
#include "engine/url_tree.h"
#include "report/check_report.h"
#include "ui/about_box.h"
#include "ui/icons.h"
#include "ui/mail_window.h"
#include "ui/message_boxes.h"
#include "ui/options_dialog.h"
#include "ui/qt_text.h"
#include "ui/report_window.h"
#include "ui/sites_dialog.h"
#include "ui/url_filter_model.h"
#include "ui/url_tree_model.h"

namespace ypk {

namespace {

// The tree view, letting the window ask for one layout of all rows before it
// opens many parents: each opening then only records itself.
// Show's last entry, after one per StatusFilter: the broken links by
// address.
constexpr int BrokenByAddressEntry = 10;

// The using line makes public a function that Qt declares protected. flushTree and expandEveryPage
// reach it by casting m_tree to this type with static_cast, which holds only because
// createCentralWidgets makes m_tree as a UrlTreeView; another view class there would break both
// casts without a word from the compiler.
class UrlTreeView : public QTreeView {
public:
    using QAbstractItemView::scheduleDelayedItemsLayout;
    using QTreeView::QTreeView;
};

} // namespace

// The steps depend on their order. Menus and tool bars take actions that createActions made,
// connectMonitor and the notes about config.ini write to panels and a log that must exist, and
// createTray builds a tool tip from the monitor. restoreWindowState comes last, as it needs the
// loaded settings as well as the finished tree header.
MainWindow::MainWindow(RunMode mode, ReportWindow* report, const std::string& iniPath,
                       QWidget* parent)
    : QMainWindow(parent), m_mode(mode), m_report(report) {
    setObjectName("frmMain");
    setWindowIcon(applicationIcon());
    createActions();
    createMenus();
    createToolBars();
    createCentralWidgets();
    createStatusBar();

    // The log pane is for the debug mode only.
    m_log->setVisible(m_mode == RunMode::Debug);
    (void)setOnlineMode();
    SettingsStore::Hooks hooks;
    hooks.addToStartup = &addToStartup;
    hooks.removeFromStartup = &removeFromStartup;
    m_store = std::make_unique<SettingsStore>(iniPath, hooks);
    // Loaded before the monitor is made from the store and before loadNotes is read below, so that
    // both meet the settings of the ini file.
    m_store->load();
    m_monitor = new Monitor(m_store.get(), this);
    connectMonitor();
    // A hand-edited number that could not be used is said once, in the log
    // and the status bar, not mended silently.
    if (const std::vector<std::string>& notes = m_store->loadNotes(); !notes.empty()) {
        // The log gets one line per note, the status bar one joined text: notes "a" and "b" become
        // "config.ini: a; b", the prefix being added only while told is still empty. Outside the
        // debug mode addLog drops its lines, which leaves the status bar as the place where the
        // notes are seen.
        std::string told;
        for (const std::string& note : notes) {
            addLog("config.ini: " + note);
            told += (told.empty() ? "config.ini: " : "; ") + note;
        }
        showNotice(toQString(told));
    }
    fillHistory();
    m_address->setEditText(toQString(m_monitor->settings().lastUrl));
    m_autoStarted = false;
    m_flushTimer = new QTimer(this);
    // Single shot, because scheduleFlush starts it anew for each batch and leaves it alone while
    // it runs. The interval set here is a starting value that scheduleFlush replaces.
    m_flushTimer->setSingleShot(true);
    // Rows appear in batches this often, so the window stays responsive
    // however fast a check reports.
    m_flushTimer->setInterval(50);
    connect(m_flushTimer, &QTimer::timeout, this, &MainWindow::flushTree);
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(1000);
    connect(m_progressTimer, &QTimer::timeout, this, &MainWindow::updateProgress);
    createTray();
    setWindowTitle("Zelmo Website Monitor");
    // Neither has anything to act on before the first check. onCheckStarting enables Stop through
    // setBusy, and the end or stop of a check enables the report.
    reportAction->setEnabled(false);
    stopAction->setEnabled(false);
    updateTrayToolTip();
    restoreWindowState();
}

// The monitor is a child object of the window, so Qt deletes it after this body has run. The
// models are emptied while the nodes still stand, the two lists before the tree model they were
// built over, and the observer is taken away so that the check no longer calls a window that is
// being torn down.
MainWindow::~MainWindow() {
    // The rows read the check's nodes, which go with the monitor.
    m_matches->clear();
    m_broken->clear();
    m_model->clear();
    m_monitor->siteCheck().setObserver(nullptr);
}

bool MainWindow::isChecking() const {
    return m_monitor->isChecking();
}

SiteCheck* MainWindow::siteCheck() const {
    return &m_monitor->siteCheck();
}

// A table describes the actions, and the loop makes a QAction from each entry and stores it
// through the entry's pointer to the member. Until the loop has run these members hold no action,
// so the connects must stay below it. A new entry needs its own connect, since the table carries
// no handler.
void MainWindow::createActions() {
    struct Spec {
        QAction** action;
        const char* name;
        const char* caption;
        QKeySequence shortcut;
        const char* hint;
        QIcon icon;
    };
    const Spec specs[] = {
        {&checkAction, "actGo", "&Check", Qt::Key_F9, "Begin checking...",
         themedIcon("media-playback-start", "check")},
        {&stopAction, "actStop", "&Stop", Qt::Key_F7, "Stop checking",
         themedIcon("process-stop", "stop")},
        {&preferencesAction, "actOption", "&Preferences...", QKeySequence("Ctrl+,"),
         "Set up the program", themedIcon("preferences-system", "options")},
        {&helpAction, "actHelp", "&Help", Qt::Key_F1, "On line help information",
         themedIcon("help-contents", "help")},
        {&exitAction, "actExit", "E&xit", QKeySequence::Quit, "Quit the program",
         themedIcon("application-exit", "exit")},
        {&aboutAction,
         "actAbout",
         "&About...",
         {},
         "About information",
         themedIcon("help-about", "about")},
        {&reportAction, "actReport", "&Report of last check", Qt::Key_F8,
         "View report after website check", themedIcon("x-office-document", "report")},
        {&mailAction, "actEmailNotify", "Email &notify", Qt::Key_F3, "",
         themedIcon("mail-send", "mail")},
        {&localCheckAction,
         "actLocalCheck",
         "&Local Check",
         {},
         "Perform a local check",
         themedIcon("folder", "local")},
        {&sitesAction,
         "actSites",
         "S&ites...",
         {},
         "The sites the timed checks go through",
         themedIcon("view-list-details", "report")},
        {&homepageAction,
         "mnuVisitHomepage",
         "&Visit Our Homepage",
         {},
         "",
         themedIcon("go-home", "home")},
    };
    for (const Spec& spec : specs) {
        auto* action = new QAction(spec.icon, spec.caption, this);
        action->setObjectName(spec.name);
        // Some platforms define no key for QKeySequence::Quit; Exit then falls back to Ctrl+Q. The
        // test names exitAction so that the other entries with an empty shortcut, such as About,
        // stay without one.
        action->setShortcut(spec.shortcut.isEmpty() && spec.action == &exitAction
                                ? QKeySequence("Ctrl+Q")
                                : spec.shortcut);
        action->setStatusTip(spec.hint);
        // An entry without a hint shows its caption as tool tip with the mnemonic mark taken out:
        // "Email &notify" gives "Email notify".
        action->setToolTip(QString(spec.hint).isEmpty() ? QString(spec.caption).remove('&')
                                                        : QString(spec.hint));
        *spec.action = action;
    }
    connect(checkAction, &QAction::triggered, this, &MainWindow::startCheck);
    connect(stopAction, &QAction::triggered, this, &MainWindow::stopCheck);
    connect(preferencesAction, &QAction::triggered, this, &MainWindow::showPreferences);
    connect(sitesAction, &QAction::triggered, this, &MainWindow::showSites);
    connect(helpAction, &QAction::triggered, this, &MainWindow::showHelp);
    // Exit closes the window rather than quitting the application directly, so closeEvent still
    // asks about a running check and saves the window's state.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    connect(localCheckAction, &QAction::triggered, this, &MainWindow::runLocalCheck);
    connect(aboutAction, &QAction::triggered, this, &MainWindow::showAbout);
    connect(reportAction, &QAction::triggered, this, &MainWindow::showReport);
    connect(mailAction, &QAction::triggered, this, &MainWindow::mailReport);
    findAction = new QAction("&Find...", this);
    findAction->setObjectName("actFind");
    findAction->setShortcut(QKeySequence::Find);
    // m_search does not exist yet when this is connected. The lambda reads the member when it is
    // triggered, by which time createFilterBar has made the box; the same goes for m_address in
    // the action below.
    connect(findAction, &QAction::triggered, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });
    addressAction = new QAction("Go to the &address box", this);
    addressAction->setObjectName("actAddress");
    addressAction->setShortcut(QKeySequence("Ctrl+L"));
    connect(addressAction, &QAction::triggered, this, [this] {
        m_address->setFocus(Qt::ShortcutFocusReason);
        m_address->lineEdit()->selectAll();
    });
    addActions({findAction, addressAction});
    // The bundled help pages stand in for the maker's home page.
    connect(homepageAction, &QAction::triggered, this, [] { ypk::showHelp(""); });
}

void MainWindow::createMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    file->addActions({localCheckAction, checkAction, stopAction});
    file->addSeparator();
    file->addAction(exitAction);
    QMenu* tools = menuBar()->addMenu("&Tools");
    tools->addActions({findAction, addressAction});
    tools->addSeparator();
    tools->addActions({reportAction, mailAction});
    tools->addSeparator();
    tools->addActions({sitesAction, preferencesAction});
    QMenu* help = menuBar()->addMenu("&Help");
    // A second action with its own name and caption, so it has to be kept in step by hand: its
    // trigger is passed on to helpAction, and its enabled state is copied whenever helpAction
    // reports a change. The icon is copied once, here.
    QAction* contents = help->addAction(helpAction->icon(), "&Help Contents");
    contents->setObjectName("mnuHelpContents");
    connect(contents, &QAction::triggered, helpAction, &QAction::trigger);
    connect(helpAction, &QAction::changed, contents,
            [this, contents] { contents->setEnabled(helpAction->isEnabled()); });
    help->addSeparator();
    help->addAction(homepageAction);
    help->addSeparator();
    help->addAction(aboutAction);
}

void MainWindow::createToolBars() {
    m_mainBar = addToolBar("Main");
    m_mainBar->setObjectName("tbMain");
    m_mainBar->setAccessibleName("Main toolbar");
    m_mainBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_mainBar->setMovable(false);
    // An entry with a null action stands for a separator; the loop tests for it before it touches
    // the name or the caption.
    const struct {
        QAction* action;
        const char* name;
        const char* caption;
    } buttons[] = {{checkAction, "GoButton", "Check"},
                   {stopAction, "CancelBtn", "Stop"},
                   {preferencesAction, "btnOption", "Preferences"},
                   {reportAction, "btnReport", "Report"},
                   {helpAction, "ToolButton3", "Help"},
                   {nullptr, nullptr, nullptr},
                   {exitAction, "btnExit", "Exit"}};
    // The buttons carry no mnemonics of their own: Alt+letter opens the
    // menus, and every action has its shortcut.
    for (const auto& b : buttons) {
        if (!b.action) {
            m_mainBar->addSeparator();
            continue;
        }
        auto* button = new QToolButton(m_mainBar);
        button->setObjectName(b.name);
        button->setDefaultAction(b.action);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        // The button's own caption; the action keeps the menus' one.
        const QString caption = b.caption;
        button->setText(caption);
        // A tool button takes over its default action's text whenever the action changes, and
        // enabling or disabling is such a change. Without this the Report button would turn into
        // "Report of last check" at the first check. For the same reason setDefaultAction must
        // come before the setText above.
        connect(b.action, &QAction::changed, button,
                [button, caption] { button->setText(caption); });
        m_mainBar->addWidget(button);
    }

    addToolBarBreak();
    QToolBar* address = addToolBar("Address");
    address->setObjectName("tbAddress");
    address->setMovable(false);
    auto* label = new QLabel("Address", address);
    label->setObjectName("lbAdress");
    label->setContentsMargins(6, 0, 6, 0);
    label->setAlignment(Qt::AlignCenter);
    address->addWidget(label);
    m_address = new QComboBox(address);
    m_address->setAccessibleName("Address");
    label->setBuddy(m_address);
    m_address->setObjectName("URLs");
    m_address->setEditable(true);
    // Without this, Enter would make the combo box add the typed text to its list by itself. The
    // list is meant to mirror the stored history, which fillHistory copies in.
    m_address->setInsertPolicy(QComboBox::NoInsert);
    m_address->setToolTip("Enter the address of the site to check, or a folder. "
                          "Delete removes an address from the list.");
    // Enter in the address box starts or stops a check; Delete in its list
    // removes the address under the cursor.
    m_address->lineEdit()->installEventFilter(this);
    // Enter in the address box starts a check, or stops the running one. The
    // combo box keeps the focus and hands keys to its line edit directly,
    // past any event filter: only the line edit's own signal sees them.
    connect(m_address->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (m_monitor->isChecking())
            stopAction->trigger();
        else
            checkAction->trigger();
    });
    // The list that drops down is a widget of its own; eventFilter tells it from the line edit by
    // comparing the watched object with this view.
    m_address->view()->installEventFilter(this);
    m_address->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The width the box asks for is reckoned from 20 characters and not from the longest address
    // in the history, so that one long entry cannot widen the tool bar. The expanding size policy
    // still gives it the room that is left.
    m_address->setMinimumContentsLength(20);
    m_address->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    address->addWidget(m_address);
    auto* local = new QToolButton(address);
    local->setObjectName("btnLocalCheck");
    local->setDefaultAction(localCheckAction);
    local->setToolButtonStyle(Qt::ToolButtonIconOnly);
    address->addWidget(local);
}

// The models come first, then the tree, then the filter bar and the broken view, and last the
// stack that holds the two views. Code that asks showsBrokenAddresses reads that stack, so no
// signal leading there may fire before m_views is made.
void MainWindow::createCentralWidgets() {
    m_model = new UrlTreeModel(m_mode, this);
    m_matches = new UrlMatchModel(m_model, this);
    m_tree = new UrlTreeView;
    m_tree->setObjectName("vt");
    m_tree->setAccessibleName("URLs of the check");
    m_tree->setModel(m_model);
    m_tree->setUniformRowHeights(true); // rows of one height: a large tree stays fast
    m_tree->setRootIsDecorated(true);
    m_tree->setAlternatingRowColors(false);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->header()->setSectionsMovable(true);
    m_tree->header()->setStretchLastSection(false);
    // Starting widths. Saved columns replace them in restoreWindowState, and so do widths measured
    // from the font at a first start; they remain when a window geometry was saved but no columns.
    // The address column is stretched below, so its 450 gives way to the room there is.
    const int widths[] = {450, 200, 80, 90, 60};
    for (int column = 0; column < 5; ++column)
        m_tree->setColumnWidth(column, widths[column]);
    m_tree->header()->setMinimumSectionSize(20);
    // The addresses take the room the window gives; the other columns keep
    // their widths.
    m_tree->header()->setSectionResizeMode(UrlTreeModel::UrlColumn, QHeaderView::Stretch);
    // A header click sorts the rows shown (the models sort themselves); the
    // address column in ascending order is the order links were found.
    m_tree->setSortingEnabled(true);
    // Set before the signal is connected on purpose: the handler runs showFilteredOrWhole, which
    // ends up asking m_views what is on show, and m_views is not made until further down.
    m_tree->header()->setSortIndicator(UrlTreeModel::UrlColumn, Qt::AscendingOrder);
    connect(m_tree->header(), &QHeaderView::sortIndicatorChanged, this,
            [this] { showFilteredOrWhole(); });
    connect(m_tree, &QTreeView::customContextMenuRequested, this, &MainWindow::showContextMenu);
    connect(m_tree, &QTreeView::doubleClicked, this, [this] { openFocusedUrl(); });
    m_tree->installEventFilter(this);

    m_log = new QPlainTextEdit;
    m_log->setObjectName("mmLog");
    m_log->setReadOnly(true);
    m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_splitter = new QSplitter(Qt::Vertical);
    m_splitter->setObjectName("Splitter1");
    m_splitter->setHandleWidth(3);
    auto* treePane = new QWidget;
    auto* treeLayout = new QVBoxLayout(treePane);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->setSpacing(2);
    auto* filterBar = new QWidget(treePane);
    createFilterBar(filterBar);
    treeLayout->addWidget(filterBar);
    createBrokenView();
    m_views = new QStackedWidget(treePane);
    m_views->addWidget(m_tree);
    m_views->addWidget(m_brokenView);
    treeLayout->addWidget(m_views);
    m_splitter->addWidget(treePane);
    m_splitter->addWidget(m_log);
    // When the window grows, the tree pane takes the added height and the log keeps its own. The
    // two sizes are shares that the splitter scales to the height it really has.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setSizes({400, 168});
    setCentralWidget(m_splitter);

    createTreeMenu();
}

// The tree's context menu: open, copy, expand and collapse.
void MainWindow::createTreeMenu() {
    m_treeMenu = new QMenu(this);
    m_treeMenu->setObjectName("PopupMenu1");
    QAction* open = m_treeMenu->addAction(themedIcon("document-open", "local"), "&Open");
    open->setObjectName("mnuOpenURL");
    open->setShortcut(QKeySequence("Ctrl+O"));
    open->setStatusTip("Double click to open the selected URL.");
    connect(open, &QAction::triggered, this, [this] { openFocusedUrl(); });
    QAction* copy = m_treeMenu->addAction(themedIcon("edit-copy", "report"), "&Copy");
    copy->setObjectName("Copy1");
    copy->setShortcut(QKeySequence("Ctrl+C"));
    connect(copy, &QAction::triggered, this, [this] { copyFocusedUrl(); });
    QMenu* expand = m_treeMenu->addMenu("E&xpand");
    expand->setObjectName("Expand1");
    QMenu* collapse = m_treeMenu->addMenu("C&ollapse");
    collapse->setObjectName("Close1");
    // Both submenus have the same three entries and differ in the flag alone: true opens, false
    // closes. The separator is put in front of Collapse, which is why it is inserted after both
    // menus were added.
    const struct {
        QMenu* menu;
        bool expand;
        const char* current;
        const char* level;
        const char* all;
    } subs[] = {{expand, true, "Current1", "mnuExpndLvl", "All1"},
                {collapse, false, "Current2", "mnuCollapseLvl", "AllNodes1"}};
    m_treeMenu->insertSeparator(collapse->menuAction());
    for (const auto& sub : subs) {
        QAction* current = sub.menu->addAction("Current &node");
        current->setObjectName(sub.current);
        // The flag is copied into the lambda, since the table and the loop variable are gone when
        // the menu is used. The view keeps a row's open state at its first column, while the focus
        // may be in any column; hence the step to column 0.
        connect(current, &QAction::triggered, this, [this, e = sub.expand] {
            const QModelIndex focused = m_tree->currentIndex();
            if (focused.isValid())
                m_tree->setExpanded(focused.siblingAtColumn(0), e);
        });
        QAction* level = sub.menu->addAction("&Same level");
        level->setObjectName(sub.level);
        connect(level, &QAction::triggered, this, [this, e = sub.expand] { setLevelExpanded(e); });
        sub.menu->addSeparator();
        QAction* all = sub.menu->addAction("&All nodes");
        all->setObjectName(sub.all);
        connect(all, &QAction::triggered, this, [this, e = sub.expand] {
            if (e)
                expandEveryPage();
            else
                m_tree->collapseAll();
        });
    }
    // The function is asked anew each time the menu opens or an entry is chosen, so it follows the
    // focused row. With no row focused it gives an empty address.
    addSuggestionActions(m_treeMenu, "Tree", [this] {
        const QModelIndex focused = m_tree->currentIndex();
        return focused.isValid() ? m_model->urlText(sourceIndex(focused)) : std::string();
    });
    // The shortcuts work in the tree without opening the menu.
    m_tree->addActions({open, copy});
    // The tree and the broken view each have an action on Ctrl+O and one on Ctrl+C. Bound to the
    // widget that has the focus, the pairs do not clash, and Ctrl+C in the address or search box
    // stays with the box.
    open->setShortcutContext(Qt::WidgetShortcut);
    copy->setShortcutContext(Qt::WidgetShortcut);
}

// The four panels have fixed parts: 0 tells the state or progress of the check, 1 the address,
// summary or error, 2 the reader count or the time of the next check, 3 the notices from
// showNotice. The progress bar sits at the right and stays hidden until a check starts.
void MainWindow::createStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar");
    // Texts give way rather than overlap when the window is narrow: the
    // address shrinks first.
    const int stretches[] = {0, 2, 0, 1};
    for (int i = 0; i < 4; ++i) {
        m_panels[i] = new ElidedLabel(bar);
        m_panels[i]->setObjectName(QString("StatusPanel%1").arg(i));
        // A panel with a stretch ignores the width its text would ask for, so a long address
        // cannot force the window wider. Of the room left by panels 0 and 2, panel 1 gets two
        // parts and panel 3 one.
        m_panels[i]->setSizePolicy(stretches[i] > 0 ? QSizePolicy::Ignored : QSizePolicy::Preferred,
                                   QSizePolicy::Preferred);
        bar->addWidget(m_panels[i], stretches[i]);
    }
    m_panels[2]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_progress = new QProgressBar(bar);
    m_progress->setObjectName("ProgressBar");
    m_progress->setAccessibleName("Check progress");
    m_progress->setMaximumWidth(160);
    m_progress->setTextVisible(false);
    m_progress->hide();
    bar->addPermanentWidget(m_progress);
}

// Two kinds of link are made here. The std::function hooks are called by the monitor for an answer
// or a service, such as whether a timed check may start now; the Qt signals only tell the window
// what happened. The widgets these handlers write to must exist before this runs.
void MainWindow::connectMonitor() {
    // The log pane shows only in the debug mode; without a listener the
    // check neither writes its lines nor waits for each reader's thread.
    if (m_mode == RunMode::Debug)
        m_monitor->onLog = [this](const std::string& text) { addLog(text); };
    m_monitor->siteCheck().setObserver(this);
    // A timed check waits while any dialog or message box is open.
    m_monitor->mayStartTimedCheck = [] { return QApplication::activeModalWidget() == nullptr; };
    m_monitor->sendMail = [this](const MailServer& server, const CheckReport& report,
                                 bool withChanges) {
        // The mail window lives for this one mail: send comes back with the result when the
        // sending is over, and the window goes with the end of the call. What became of the mail
        // is told through mailDone below.
        MailWindow window(this);
        return window.send(server, report, withChanges);
    };
    connect(m_monitor, &Monitor::checkStarting, this, &MainWindow::onCheckStarting);
    connect(m_monitor, &Monitor::checkFinished, this, &MainWindow::onCheckFinished);
    connect(m_monitor, &Monitor::checkStopped, this, &MainWindow::onCheckStopped);
    connect(m_monitor, &Monitor::historyChanged, this, &MainWindow::fillHistory);
    connect(m_monitor, &Monitor::nextCheckChanged, this, [this](const QDateTime& due) {
        setStatusText("Next check at:" + toQString(reportDateTime(due)), 2);
        updateTrayToolTip();
    });
    connect(m_monitor, &Monitor::alert, this, &MainWindow::notifyDesktop);
    // The text goes to the status bar and the log in either case. The desktop notice is added only
    // when the sending failed and the check was unattended, so a person who started the check is
    // not told twice.
    connect(m_monitor, &Monitor::webhookDone, this, [this](bool sent, const QString& text) {
        showNotice(text);
        addLog(text.toStdString());
        // A failure of a timed check reaches whoever is not looking.
        if (!sent && m_monitor->unattended())
            notifyDesktop("Zelmo Website Monitor", text);
    });
    connect(m_monitor, &Monitor::notRecorded, this, [this](const QString& reason) {
        const QString text = "The check was not recorded in the history: " + reason;
        showNotice(text);
        addLog(text.toStdString());
    });
    connect(m_monitor, &Monitor::mailDone, this,
            [this](bool, const QString& text) { showNotice(text); });
    connect(m_monitor, &Monitor::warning, this, [this](const QString& text) {
        addLog(text.toStdString());
        // Nobody may be watching a timed check: it tells, and asks nothing.
        if (m_monitor->unattended())
            tellUnattended(text);
        else
            showWarning(text.toStdString());
    });
}

// Emptying an editable combo box and adding a first item both change the text in its edit field.
// What the user was typing is therefore taken out before the refill and put back after it.
void MainWindow::fillHistory() {
    const QString text = m_address->currentText();
    m_address->clear();
    for (const std::string& entry : m_monitor->settings().history)
        m_address->addItem(toQString(entry));
    m_address->setEditText(text);
}

// The report action is left to the callers: it is off while a check runs and comes back at its end
// or stop. The Sites action is not switched either, which is why showSites asks isChecking itself
// before it starts a check.
void MainWindow::setBusy(bool busy) {
    for (QAction* action : {preferencesAction, checkAction, mailAction, localCheckAction})
        action->setEnabled(!busy);
    stopAction->setEnabled(busy);
}

// Reads the address from the box, so a caller such as showSites must put it there first. A start
// that fails is told in panel 1 and in a message box; one that succeeds needs nothing more here,
// since onCheckStarting sets up the window. The test for a running check covers calls that do not
// come through the action.
void MainWindow::startCheck() {
    if (m_monitor->isChecking())
        return;
    if (const Result<> started = m_monitor->start(m_address->currentText()); !started) {
        setStatusText(toQString(started.error()), 1);
        showWarning(started.error());
    }
}

// A dismissed dialog gives no value and a blank entry is taken the same way: nothing happens and
// nothing is reported. The folder is passed on as it was entered; the trimming serves the test
// alone.
void MainWindow::runLocalCheck() {
    const std::optional<std::string> chosen = askFolder(m_monitor->settings().localPath);
    if (!chosen || trimText(*chosen).empty())
        return;
    if (const Result<> started = m_monitor->checkFolder(*chosen); !started)
        showWarning(started.error());
}

// Brings the window back to an empty state before the first node of the new check arrives. What
// was derived from the last check goes too: suggestions, the times links have been broken, rows,
// queued changes and the log.
void MainWindow::onCheckStarting(const QString& address) {
    // Assigned in place, because both models were given the address of this member in
    // createBrokenView. A new object elsewhere would leave them reading the old one.
    m_fixes = FixSuggestions();
    m_broken->setBrokenSince({}, {});
    m_brokenView->setColumnHidden(BrokenAddressModel::BrokenForColumn, true);
    m_brokenView->setColumnHidden(BrokenAddressModel::TryColumn, true);
    setStatusText("Checking...", 0);
    setStatusText("", 2);
    showNotice(QString());
    // No count of URLs can be -1, so the first tick of updateProgress takes the counts as changed
    // and keeps the bar in its busy form. The range from 0 to 0 below is what Qt shows as busy.
    m_knownUrls = -1;
    m_progress->setRange(0, 0);
    m_progress->show();
    m_progressTimer->start();
    setTrayState(TrayState::Checking);
    const std::string& folder = m_monitor->checkedFolder();
    // For a folder check the box keeps the folder's address rather than the one it is served at,
    // while panel 1 names both.
    m_address->setEditText(folder.empty() ? address : toQString(folderAddress(folder)));
    setStatusText(
        folder.empty() ? address : "Folder " + toQString(folder) + " served at " + address, 1);
    setBusy(true);
    reportAction->setEnabled(false);
    // A flush still waiting belongs to the rows about to be cleared. With it stopped, the next one
    // is started by the new check's own reports.
    m_flushTimer->stop();
    // A filter left from the user's last check would make this one look
    // empty; a timed check keeps it, and its rows join it as they come.
    if (followsChanges() && !m_monitor->unattended())
        setFilter(StatusFilter::All, QString());
    m_matches->clear();
    m_broken->clear();
    // This list and m_lastReported hold plain pointers to nodes of the last check. Both are
    // dropped together with the rows, else the next flush would follow nodes that no longer belong
    // to the tree.
    m_touched.clear();
    m_model->clear();
    m_lastReported = nullptr;
    m_log->clear();
}

// Shows the outcome of a completed check. The flush has to come first: it writes the last address
// and the reader count into panels 1 and 2, and would otherwise replace the summary and the zero
// set further down.
void MainWindow::onCheckFinished(const QString& summary) {
    flushTree();
    m_progressTimer->stop();
    m_progress->hide();
    const auto& report = m_monitor->lastReport();
    // The good mark only for what was seen to be fine: a link that never
    // answered is no good news.
    // With a list of sites, the worst of their last checks.
    bool broken = report && (report->counts.brokenUrls > 0 || report->counts.timedOut > 0);
    // A site counts only if it is enabled and has an outcome with broken links; one without an
    // outcome changes nothing. A report with no broken link but one timed out already gives the
    // broken mark before this loop, and the loop can add to that but not take it back.
    for (const SiteEntry& site : m_monitor->sites()) {
        const auto outcome = m_monitor->siteOutcome(site.address);
        broken = broken || (site.enabled && outcome && outcome->broken > 0);
    }
    // Kept apart from the state on show, so that onCheckStopped can bring back the mark of the
    // last completed check after the checking mark has replaced it.
    m_completedTray = broken ? TrayState::Broken : TrayState::Good;
    setTrayState(m_completedTray);
    setBusy(false);
    setStatusText("Complete", 0);
    const std::string& folder = m_monitor->checkedFolder();
    setStatusText(folder.empty() ? summary : "Folder " + toQString(folder) + ": " + summary, 1);
    setStatusText("Total thread 0", 2);
    // What to link instead of each broken link, for the tooltips, the
    // broken view and the menus.
    m_fixes = m_monitor->lastFixes();
    m_broken->setSuggestions(&m_fixes);
    // How long each has been broken, where the history knows.
    std::unordered_map<std::string, QDateTime> since;
    if (report && report->changes) {
        for (const auto* links : {&report->changes->newBroken, &report->changes->stillBroken}) {
            for (const LinkChange& link : *links) {
                // An address can turn up more than once, and emplace leaves the entry that is
                // there. The earlier date wins: if one entry was first seen on Monday and another
                // for the same address on Friday, the map ends with Monday, whichever came first.
                auto [at, added] = since.emplace(link.url, link.firstSeen);
                if (!added && link.firstSeen < at->second)
                    at->second = link.firstSeen;
            }
        }
    }
    // Columns with nothing to say this time take no room from the addresses.
    m_brokenView->setColumnHidden(BrokenAddressModel::BrokenForColumn, since.empty());
    m_brokenView->setColumnHidden(BrokenAddressModel::TryColumn, m_fixes.size() == 0);
    // The map is moved away here, so the test for an empty map that hides the column must stay
    // above this line. Without a report an invalid date is passed.
    m_broken->setBrokenSince(std::move(since), report ? report->startTime : QDateTime());
    m_tree->viewport()->update();
    reportAction->setEnabled(true);
}

// The flush shows what was queued up to now, since notify lets through very little once the check
// is cancelled. "Cancelling..." is set before the stop, so that "Cancelled" from onCheckStopped is
// the later text however soon the monitor reports back.
void MainWindow::stopCheck() {
    flushTree();
    setStatusText("Cancelling...", 0);
    m_monitor->stop();
}

void MainWindow::onCheckStopped() {
    m_progressTimer->stop();
    m_progress->hide();
    // The address last read is no news once the check stopped.
    setStatusText("Stopped: " + m_monitor->progress(), 1);
    setStatusText("Total thread 0", 2);
    // A flush may still follow for rows that the stop marked as not checked. With the flag cleared
    // it leaves the "Total thread 0" above in place.
    m_showReaders = false;
    // A stopped check tells nothing: the mark of the last completed one.
    setTrayState(m_completedTray);
    setStatusText("Cancelled", 0);
    setBusy(false);
    helpAction->setEnabled(true);
    // The part that was checked can be looked at; the report says it stopped.
    reportAction->setEnabled(true);
}

// Both the first showing and an activation lead here, and the flag lets one check come of them.
// While the setting is off the flag stays unset, so once it is switched on the next showing or
// activation starts the check. Going through the action means that nothing happens while it is
// disabled during a running check.
void MainWindow::requestStartupCheck() {
    if (m_autoStarted || !m_monitor->settings().checkAtStart)
        return;
    m_autoStarted = true;
    // Posted, so that the check starts after the activation was handled.
    QMetaObject::invokeMethod(
        this, [this] { checkAction->trigger(); }, Qt::QueuedConnection);
}

// The menu and its toggle entry are made even on a desktop without a tray, because toggleFromTray,
// changeEvent and bringToFront write to the entry. m_tray stays null there, so code that uses it
// has to test it first, as the rest of the window does.
void MainWindow::createTray() {
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName("pmMenu");
    m_trayToggle = m_trayMenu->addAction("&Minimize Website Monitor");
    m_trayToggle->setObjectName("mnuShowApp");
    connect(m_trayToggle, &QAction::triggered, this, &MainWindow::toggleFromTray);
    m_trayMenu->addSeparator();
    m_trayMenu->addActions({checkAction, stopAction, reportAction});
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(preferencesAction);
    m_trayMenu->addSeparator();
    m_trayMenu->addActions({helpAction, aboutAction});
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(exitAction);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return; // the window stays in the task bar and is reached there
    m_tray = new QSystemTrayIcon(trayIcon(m_trayState), this);
    m_tray->setObjectName("TrayIcon");
    updateTrayToolTip();
    m_tray->setContextMenu(m_trayMenu);
    // Other reasons than a plain click are left alone, among them the request for the context
    // menu, which Qt opens by itself. A minimised window can still count as visible, so both are
    // tested before choosing between hiding and showing.
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why != QSystemTrayIcon::Trigger)
                    return;
                if (isVisible() && !isMinimized()) {
                    hide();
                } else {
                    showNormal();
                    raise();
                    activateWindow();
                }
            });
    m_tray->show();
}

QString MainWindow::trayToggleCaption() const {
    return m_trayToggle->text();
}

// State 0 hides the window and makes the entry offer to open it; state 1 shows it and offers to
// minimise it again. bringToFront sets caption and state back to the same pair as the second
// branch.
void MainWindow::toggleFromTray() {
    if (m_trayToggleState == 0) {
        m_trayToggleState = 1;
        m_trayToggle->setText("&Open Website Monitor");
        hide();
    } else {
        showNormal();
        raise();
        activateWindow();
        m_trayToggle->setText("&Minimize Website Monitor");
        m_trayToggleState = 0;
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Without a window manager a window is never activated; its first
    // showing then counts as the first activation.
    QTimer::singleShot(0, this, [this] { requestStartupCheck(); });
}

// Becoming active may start the check wanted at startup. Minimising sends the window to the tray
// if there is one; the hide is posted so that it runs after Qt has finished with this event, not
// in the middle of it. Without a tray the window stays minimised in the task bar.
void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        requestStartupCheck();
    if (event->type() == QEvent::WindowStateChange) {
        if (isMinimized()) {
            m_trayToggle->setText("&Open Website Monitor");
            // Reached through the tray icon only, where there is one.
            if (m_tray)
                QMetaObject::invokeMethod(
                    this, [this] { hide(); }, Qt::QueuedConnection);
        }
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::showPreferences() {
    OptionsDialog dialog(this);
    dialog.setSettings(m_monitor->settings());
    dialog.apply = [this](const Settings& edited) { return m_monitor->applySettings(edited); };
    // The address list is refilled even when the clearing failed, so that it shows what the
    // settings hold by then.
    dialog.onClearHistory = [this] {
        if (const Result<> cleared = m_monitor->store().clearHistory(); !cleared)
            showError(cleared.error());
        fillHistory();
    };
    // m_options points at a dialog on the stack. It is valid only while exec runs and is reset
    // right after; m_sitesDialog in showSites follows the same rule.
    m_options = &dialog;
    dialog.exec();
    m_options = nullptr;
}

void MainWindow::showSites() {
    SitesDialog dialog(this);
    const std::string history = m_monitor->historyPath;
    // Both functions capture the local path by reference, which is fine because it outlives exec.
    // A history that cannot be read gives an empty list of checks, so the dialog still opens and
    // shows the sites.
    dialog.setSites(
        m_monitor->sites(), m_monitor->settings().autoCheck,
        [&history](const SiteEntry& site) {
            Result<std::vector<CheckSummary>> checks =
                recentChecks(history, Monitor::historyKey(site.address), 20);
            return checks ? std::move(checks).value() : std::vector<CheckSummary>();
        },
        [&history](const SiteEntry& site) {
            // Two cases end alike as no value: the history could not be read, or it was read and
            // holds no median for the site.
            const auto median = medianMendSeconds(history, Monitor::historyKey(site.address));
            return median ? median.value() : std::nullopt;
        });
    dialog.proposedAddress = [this] { return m_address->currentText().trimmed().toStdString(); };
    dialog.setSharedDatabase(m_monitor->settings().sharedDatabase);
    // Starts from the current settings and replaces only what this dialog edits: the list of
    // sites, the shared database and the switch for timed checks. The database is read from the
    // dialog at the moment of applying, hence the reference to it.
    dialog.apply = [this, &dialog](const std::vector<SiteEntry>& sites, bool timed) {
        Settings edited = m_monitor->settings();
        edited.sharedDatabase = dialog.sharedDatabase();
        edited.sites.clear();
        for (const SiteEntry& site : sites)
            edited.sites.push_back(siteEntryText(site));
        edited.autoCheck = timed;
        return m_monitor->applySettings(edited);
    };
    m_sitesDialog = &dialog;
    const int result = dialog.exec();
    m_sitesDialog = nullptr;
    // The tool tip counts the sites and names broken ones, so an edited list has to be written
    // into it anew.
    updateTrayToolTip();
    // The chosen site is checked now, and the tree shows it.
    if (result == QDialog::Accepted && !dialog.checkNow().empty() && !isChecking()) {
        // startCheck takes its address from the box, so the chosen site is put there before the
        // call.
        m_address->setEditText(toQString(dialog.checkNow()));
        startCheck();
    }
}

// Without a report window the call does nothing. If the monitor holds no report, the window is
// given the check itself to show.
void MainWindow::showReport() {
    if (!m_report)
        return;
    if (m_monitor->lastReport())
        m_report->showReport(*m_monitor->lastReport());
    else
        m_report->showCheck(m_monitor->siteCheck());
    m_report->exec();
}

void MainWindow::mailReport() {
    // The monitor says in the status bar what became of it.
    (void)m_monitor->mailReport();
}

void MainWindow::showHelp() {
    ypk::showHelp("");
}

void MainWindow::showAbout() {
    AboutBox about(this);
    about.exec();
}

// Refusing the question ignores the event and leaves everything running. Otherwise the check is
// stopped, the window's state is saved while the widgets still have it, and the observer is
// removed before the wait for the readers, so that a late report from one of them does not reach a
// closing window.
void MainWindow::closeEvent(QCloseEvent* event) {
    // Settings and history are written as they change: only a running check
    // would be lost.
    if (m_monitor->isChecking()) {
        if (!askChoice("A check is running. Stop it and quit?", "Stop and quit", "Cancel")) {
            event->ignore();
            return;
        }
        m_monitor->stop();
    }
    event->accept();
    saveWindowState();
    m_monitor->siteCheck().setObserver(nullptr);
    m_monitor->siteCheck().waitForReaders();
}

void MainWindow::bringToFront() {
    showNormal();
    raise();
    activateWindow();
    m_trayToggle->setText("&Minimize Website Monitor");
    m_trayToggleState = 0;
}

// Watches the tree, the address box's line edit and its drop-down list, and acts on key presses
// alone. Returning true keeps the key from the widget: Enter in the tree opens the focused address
// and nothing else, and Delete in the list is swallowed even if no entry is under the cursor. Keys
// in the line edit pass through to the base class.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (enter && watched == m_tree) {
        openFocusedUrl();
        return true;
    }
    if (key == Qt::Key_Delete && watched == m_address->view()) {
        const QModelIndex index = m_address->view()->currentIndex();
        if (index.isValid()) {
            if (const Result<> removed = m_monitor->removeFromHistory(index.data().toString());
                !removed)
                showError(removed.error());
        }
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// A panel number outside 0 to 3 is ignored without a word. The 4 must match the number of panels
// made in createStatusBar, here and in statusText.
void MainWindow::setStatusText(const QString& text, int panel) {
    if (panel >= 0 && panel < 4)
        m_panels[panel]->setFullText(text);
}

QString MainWindow::statusText(int panel) const {
    return panel >= 0 && panel < 4 ? m_panels[panel]->text() : QString();
}

void MainWindow::showNotice(const QString& text) {
    setStatusText(text, 3);
}

// Outside the debug mode the text is dropped, so callers need not ask first. notify asks all the
// same, to spare itself the building of a line for each node.
void MainWindow::addLog(const std::string& text) {
    if (m_mode != RunMode::Debug)
        return;
    m_log->appendPlainText(toQString(reportDateTime(QDateTime::currentDateTime()) + ": " + text));
}

// A timer already running is left alone: restarting it at each report would let a steady stream of
// reports put the flush off again and again. The interval is a hundredth of the row count in
// milliseconds, kept between 50 and 500: 2,000 rows would give 20 and get 50, 20,000 give 200, and
// 100,000 would give 1,000 and get 500.
void MainWindow::scheduleFlush() {
    if (m_flushTimer->isActive())
        return;
    // Each batch makes the view lay out its open rows again, which costs in
    // proportion to the tree: batches grow rarer as the tree grows, so that
    // the whole check costs the view about the same per row.
    m_flushTimer->setInterval(std::clamp(m_model->totalRows() / 100, 50, 500));
    m_flushTimer->start();
}

// False means that the model did not take the node as a new row; notify then goes on and treats
// the report as an update. The node is noted in m_touched only while a filtered or broken view
// will read that list at the next flush.
bool MainWindow::addRow(UrlNode* node) {
    if (!m_model->queueAdd(node->parent, node))
        return false;
    if (followsChanges())
        m_touched.push_back(node);
    m_lastReported = node;
    scheduleFlush();
    return true;
}

// Hands the queued batch over at once. It is also called directly at the end and stop of a check,
// so it stops the timer first lest the same flush follow a second time. The model takes in its
// rows before the lists follow the touched nodes, as those lists are built over the model.
void MainWindow::flushTree() {
    m_flushTimer->stop();
    // One layout of all rows after the batch: the view then neither looks
    // up each changed row nor lays out each opened parent on its own.
    if (m_model->hasQueued())
        static_cast<UrlTreeView*>(m_tree)->scheduleDelayedItemsLayout();
    // Each new row shows: its parent opens.
    const std::vector<QModelIndex> parents = m_model->flush();
    if (showsBrokenAddresses()) {
        m_broken->follow(m_touched);
        showMatchCount();
    } else if (m_tree->model() == m_matches) {
        m_matches->follow(m_touched);
        showMatchCount();
    } else {
        // Parents are opened in the whole tree alone; the list of matches is flat. An invalid
        // index stands for the root, which has no row to open.
        for (const QModelIndex& parent : parents) {
            if (parent.isValid() && !m_tree->isExpanded(parent))
                m_tree->expand(parent);
        }
    }
    m_touched.clear();
    // One text per batch: of the addresses reported since the last flush only the latest is shown.
    // The reader count is written only if an update came in, since a newly added row does not set
    // m_showReaders.
    if (m_lastReported)
        setStatusText(toQString(m_lastReported->urlText()), 1);
    if (m_showReaders)
        setStatusText("Total thread " + QString::number(m_monitor->siteCheck().readerCount()), 2);
    m_lastReported = nullptr;
    m_showReaders = false;
}

// Takes one report of a check and sorts it into a new row or a change of an existing one. Nothing
// is drawn here: the model queues the work and the timer sets off the flush, so a burst of reports
// costs one layout. A null node is ignored.
void MainWindow::notify(UrlNode* node) {
    if (!node)
        return;
    // Read once and kept, so that the whole method judges by one value even if the status changes
    // in the meantime.
    const UrlStatus status = node->status.load();
    if (m_monitor->siteCheck().cancelled()) {
        // A stop tells each row that was still being checked that it was
        // not; nothing else of a stopped check changes the tree.
        if (status == UrlStatus::NotChecked && m_model->indexOf(node).isValid()) {
            m_model->queueUpdate(node);
            scheduleFlush();
        }
        return;
    }
    const bool logged = m_mode == RunMode::Debug;
    const std::string quoted = logged ? "\"" + std::string(node->urlText()) + "\",lable=\"" +
                                            std::string(node->label()) + "\""
                                      : std::string();
    // A node skipped when taken up was announced before: it changes.
    if ((status == UrlStatus::NotChecked || status == UrlStatus::Skipped) && addRow(node)) {
        if (logged)
            addLog("Add a new url " + quoted);
        return;
    }
    // Reached when the status is one that no new row has, or when addRow refused the node as
    // known. This path sets m_showReaders, so the next flush writes the reader count as well.
    m_lastReported = node;
    m_showReaders = true;
    m_model->queueUpdate(node);
    if (followsChanges())
        m_touched.push_back(node);
    scheduleFlush();
    if (logged)
        addLog("Update an exist url " + quoted);
}

// Opens or closes the rows that lie as deep as the focused one, anywhere in the tree. The depth is
// asked of the tree model through sourceIndex, while the walk goes over the model on show. Rows
// are pushed from last to first, so the first is popped first: of top rows A and B, B is pushed,
// then A, and A with what lies below it is visited before B.
void MainWindow::setLevelExpanded(bool expand) {
    const QModelIndex focused = m_tree->currentIndex().siblingAtColumn(0);
    if (!focused.isValid())
        return;
    m_tree->expand(focused);
    const std::int32_t level = m_model->level(sourceIndex(focused));
    // Every row in pre-order, collapsed branches included.
    const QAbstractItemModel* shown = m_tree->model();
    std::vector<QModelIndex> stack;
    for (int row = shown->rowCount() - 1; row >= 0; --row)
        stack.push_back(shown->index(row, 0));
    while (!stack.empty()) {
        const QModelIndex index = stack.back();
        stack.pop_back();
        if (m_model->level(sourceIndex(index)) == level)
            m_tree->setExpanded(index, expand);
        for (int row = shown->rowCount(index) - 1; row >= 0; --row)
            stack.push_back(shown->index(row, 0, index));
    }
}

void MainWindow::showContextMenu(const QPoint& at) {
    m_treeMenu->popup(m_tree->viewport()->mapToGlobal(at));
}

void MainWindow::openFocusedUrl() {
    if (m_tree->currentIndex().isValid())
        openExternal(m_model->urlText(sourceIndex(m_tree->currentIndex())));
}

void MainWindow::copyFocusedUrl() {
    if (m_tree->currentIndex().isValid())
        QGuiApplication::clipboard()->setText(
            toQString(m_model->urlText(sourceIndex(m_tree->currentIndex()))));
}

// Serves both context menus; name sets their object names apart, as in "mnuCopySuggestedTree". The
// address is looked up when the menu opens and again when an entry is chosen, because a suggestion
// belongs to the row focused at that moment. The second test for an empty text also covers a
// trigger that comes without the menu having been opened.
void MainWindow::addSuggestionActions(QMenu* menu, const QString& name,
                                      std::function<std::string()> focusedAddress) {
    menu->addSeparator();
    QAction* copy = menu->addAction("Copy s&uggested address");
    copy->setObjectName("mnuCopySuggested" + name);
    QAction* open = menu->addAction("Open suggested add&ress");
    open->setObjectName("mnuOpenSuggested" + name);
    const auto suggested = [this, focusedAddress] {
        const Suggestion* fix = m_fixes.forAddress(focusedAddress());
        return fix ? toQString(fix->address) : QString();
    };
    // Offered only for a row with a suggestion.
    connect(menu, &QMenu::aboutToShow, this, [copy, open, suggested] {
        const bool known = !suggested().isEmpty();
        copy->setEnabled(known);
        open->setEnabled(known);
    });
    connect(copy, &QAction::triggered, this, [suggested] {
        if (const QString address = suggested(); !address.isEmpty())
            QGuiApplication::clipboard()->setText(address);
    });
    connect(open, &QAction::triggered, this, [suggested] {
        if (const QString address = suggested(); !address.isEmpty())
            openExternal(address.toStdString());
    });
}

// Calls into m_model need an index of that model, but the tree view may be showing the matches. A
// row of the matches is translated through its node, keeping the column; an index of the tree, or
// an invalid one, comes back unchanged.
QModelIndex MainWindow::sourceIndex(const QModelIndex& viewIndex) const {
    if (viewIndex.model() == m_matches)
        return m_model->indexOf(m_matches->nodeAt(viewIndex.row()), viewIndex.column());
    return viewIndex;
}

void MainWindow::createFilterBar(QWidget* bar) {
    bar->setObjectName("FilterBar");
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(4, 2, 4, 0);
    auto* show = new QLabel("Sho&w:", bar);
    m_statusFilter = new QComboBox(bar);
    m_statusFilter->setObjectName("statusFilter");
    m_statusFilter->setAccessibleName("Show rows");
    // The position of an entry is its meaning: the index is cast to StatusFilter below, so the
    // first ten must stand in the order of that enum. The eleventh, at index 10, is
    // BrokenByAddressEntry and has no enum value; an entry added before it moves that constant
    // too.
    m_statusFilter->addItems({"All", "Broken", "Timed out", "Skipped", "Pending", "Unverified",
                              "Redirected", "Mixed content", "Soft 404", "From sitemaps",
                              "Broken, by address"});
    show->setBuddy(m_statusFilter);
    auto* find = new QLabel("Fin&d:", bar);
    m_search = new QLineEdit(bar);
    m_search->setObjectName("searchBox");
    m_search->setAccessibleName("Find in address or label");
    m_search->setPlaceholderText("Address or label (Ctrl+F)");
    m_search->setClearButtonEnabled(true);
    find->setBuddy(m_search);
    layout->addWidget(show);
    layout->addWidget(m_statusFilter);
    layout->addSpacing(8);
    layout->addWidget(find);
    layout->addWidget(m_search, 1);
    m_matchCount = new QLabel(bar);
    m_matchCount->setObjectName("matchCount");
    layout->addWidget(m_matchCount);
    m_exportBroken = new QPushButton("&Export CSV...", bar);
    m_exportBroken->setObjectName("btnExportBrokenView");
    m_exportBroken->setToolTip("Save the broken addresses shown as a CSV file");
    m_exportBroken->hide();
    connect(m_exportBroken, &QPushButton::clicked, this, [this] { exportBrokenView(); });
    layout->addWidget(m_exportBroken);
    const auto apply = [this] {
        if (m_statusFilter->currentIndex() == BrokenByAddressEntry)
            showBrokenAddresses(m_search->text());
        else
            setFilter(static_cast<StatusFilter>(m_statusFilter->currentIndex()), m_search->text());
    };
    // Connected after the entries were added, since filling the box changes its current index. A
    // call of apply at that point would reach the broken view and the stack, which
    // createCentralWidgets has not made yet.
    connect(m_statusFilter, &QComboBox::currentIndexChanged, this, apply);
    connect(m_search, &QLineEdit::textChanged, this, apply);
}

// Puts the two controls and the view in line with the given filter, whether the user or the
// program asked for it. Leaving the broken view also empties its model, which showBrokenAddresses
// rebuilds on the next visit.
void MainWindow::setFilter(StatusFilter status, const QString& text) {
    {
        // Without the blocker the change of the entry would call apply, which leads back into this
        // method, with the old search text.
        const QSignalBlocker quiet(m_statusFilter);
        m_statusFilter->setCurrentIndex(static_cast<int>(status));
    }
    if (m_search->text() != text) {
        // The text is set only when it differs, because setText moves the cursor to the end. While
        // the user types, the box already holds this text and the cursor stays where it is.
        const QSignalBlocker quiet(m_search);
        m_search->setText(text);
    }
    // Asked before the stack is switched to the tree, after which the answer would be no in any
    // case.
    const bool fromBroken = showsBrokenAddresses();
    m_views->setCurrentWidget(m_tree);
    m_exportBroken->hide();
    if (fromBroken)
        m_broken->clear();
    filterTree(status, text);
}

void MainWindow::filterTree(StatusFilter status, const QString& text) {
    // Turned into an index of the tree model before the matches are made anew, as an index into
    // the old list would then mean nothing. The tree model itself does not change here, so this
    // one stays good and can be used to find the row again.
    const QModelIndex current = sourceIndex(m_tree->currentIndex());
    // The matches are made anew: the user's column widths stay.
    const QByteArray columns = m_tree->header()->saveState();
    m_matches->setFilter(status, text.trimmed());
    if (m_tree->model() == m_matches)
        m_tree->header()->restoreState(columns);
    showFilteredOrWhole(current);
}

// Three layers lie on each other: m_broken gathers the addresses over the tree model,
// m_sortedBroken sorts and searches them, and the view shows the result. A row number from the
// view therefore has to go through mapToSource before m_broken is asked about it, as the handlers
// here do.
void MainWindow::createBrokenView() {
    m_broken = new BrokenAddressModel(m_model, this);
    // Both models keep reading this one member, which is why a check assigns to it rather than
    // replacing it.
    m_broken->setSuggestions(&m_fixes);
    m_model->setSuggestions(&m_fixes);
    m_sortedBroken = new UrlFilterModel(this);
    m_sortedBroken->setSourceModel(m_broken);
    m_sortedBroken->setFilterKeyColumn(-1); // the address, the reason or the page
    m_sortedBroken->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_brokenView = new QTreeView;
    m_brokenView->setObjectName("brokenView");
    m_brokenView->setAccessibleName("Broken links by address");
    m_brokenView->setModel(m_sortedBroken);
    m_brokenView->setRootIsDecorated(false);
    m_brokenView->setUniformRowHeights(true);
    m_brokenView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_brokenView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_brokenView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_brokenView->setSortingEnabled(true);
    // Ascending by address is the order the addresses were first met.
    m_brokenView->header()->setSortIndicator(BrokenAddressModel::AddressColumn, Qt::AscendingOrder);
    m_brokenView->header()->setStretchLastSection(false);
    const QFontMetrics metrics = m_brokenView->fontMetrics();
    // The addresses take the room the window gives; an address too long
    // keeps its start and its end, where addresses differ.
    m_brokenView->setTextElideMode(Qt::ElideMiddle);
    // One width per column, in the order of the model's columns; a column added there needs its
    // width at the same place here. Those measured take a sample text in the view's font plus some
    // padding, so they hold with larger fonts too. The first is stretched below and gives way.
    const int widths[BrokenAddressModel::ColumnCount] = {
        360,
        metrics.horizontalAdvance("Unverified") + 40,
        metrics.horizontalAdvance("Code") + 24,
        150,
        metrics.horizontalAdvance("Pages") + 24,
        220,
        metrics.horizontalAdvance("under an hour") + 24,
        220};
    for (int column = 0; column < BrokenAddressModel::ColumnCount; ++column)
        m_brokenView->setColumnWidth(column, widths[column]);
    m_brokenView->header()->setSectionResizeMode(BrokenAddressModel::AddressColumn,
                                                 QHeaderView::Stretch);
    connect(m_brokenView, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        openExternal(m_broken->addressAt(m_sortedBroken->mapToSource(index).row()));
    });

    m_brokenMenu = new QMenu(this);
    m_brokenMenu->setObjectName("brokenMenu");
    QAction* open = m_brokenMenu->addAction(themedIcon("document-open", "local"), "&Open");
    open->setObjectName("mnuOpenBroken");
    open->setShortcut(QKeySequence("Ctrl+O"));
    connect(open, &QAction::triggered, this, [this] {
        const QModelIndex focused = m_brokenView->currentIndex();
        if (focused.isValid())
            openExternal(m_broken->addressAt(m_sortedBroken->mapToSource(focused).row()));
    });
    QAction* copy = m_brokenMenu->addAction(themedIcon("edit-copy", "report"), "&Copy");
    copy->setObjectName("mnuCopyBroken");
    copy->setShortcut(QKeySequence("Ctrl+C"));
    connect(copy, &QAction::triggered, this, [this] { copyBrokenRows(); });
    QAction* inTree = m_brokenMenu->addAction("Show in &tree");
    inTree->setObjectName("mnuBrokenInTree");
    connect(inTree, &QAction::triggered, this, [this] {
        if (m_brokenView->currentIndex().isValid())
            showBrokenInTree(m_brokenView->currentIndex().row());
    });
    addSuggestionActions(m_brokenMenu, "Broken", [this] {
        const QModelIndex focused = m_brokenView->currentIndex();
        return focused.isValid() ? m_broken->addressAt(m_sortedBroken->mapToSource(focused).row())
                                 : std::string();
    });
    m_brokenMenu->addSeparator();
    QAction* exportList = m_brokenMenu->addAction("&Export CSV...");
    exportList->setObjectName("mnuExportBroken");
    connect(exportList, &QAction::triggered, this, [this] { exportBrokenView(); });
    m_brokenView->addActions({open, copy});
    open->setShortcutContext(Qt::WidgetShortcut);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(m_brokenView, &QTreeView::customContextMenuRequested, this, [this](const QPoint& at) {
        m_brokenMenu->popup(m_brokenView->viewport()->mapToGlobal(at));
    });
}

// Entering the view and searching in it both come through here. The controls are set with their
// signals blocked, as in setFilter, and the rebuild is done only on entry: while the view is up,
// flushTree keeps the model current and a new search text changes only the filter on top.
void MainWindow::showBrokenAddresses(const QString& text) {
    {
        const QSignalBlocker quiet(m_statusFilter);
        m_statusFilter->setCurrentIndex(BrokenByAddressEntry);
    }
    if (m_search->text() != text) {
        const QSignalBlocker quiet(m_search);
        m_search->setText(text);
    }
    if (!showsBrokenAddresses()) {
        // The tree underneath stays whole, so that it follows no filter
        // while it is not shown.
        if (!m_matches->showsEverything())
            filterTree(StatusFilter::All, QString());
        m_broken->rebuild();
        m_views->setCurrentWidget(m_brokenView);
        m_exportBroken->show();
    }
    // Set after the rebuild on entry, so the count shown next is that of the rows which pass the
    // search.
    m_sortedBroken->setFilterFixedString(text.trimmed());
    showMatchCount();
}

bool MainWindow::showsBrokenAddresses() const {
    return m_views->currentWidget() == m_brokenView;
}

// Tells whether the nodes reported have to be collected in m_touched. The whole tree gets its
// changes from the model itself, so while it is on show unfiltered the list is left empty.
bool MainWindow::followsChanges() const {
    return !m_matches->showsEverything() || showsBrokenAddresses();
}

// Reads the sorted model, not the one beneath it, so the file holds the rows that pass the search
// in the order on screen. The titles and the eight fields are written out one by one and must be
// kept in step with the model's columns.
std::string MainWindow::brokenViewCsv() const {
    std::string csv = csvLine(
        {"Address", "Status", "Code", "Reason", "Pages", "First page", "Broken for", "Try"});
    for (int row = 0; row < m_sortedBroken->rowCount(); ++row) {
        std::string fields[BrokenAddressModel::ColumnCount];
        for (int column = 0; column < BrokenAddressModel::ColumnCount; ++column)
            fields[column] = m_sortedBroken->index(row, column).data().toString().toStdString();
        csv += csvLine({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6],
                        fields[7]});
    }
    return csv;
}

void MainWindow::exportBrokenView() {
    exportCsv("broken-addresses.csv", brokenViewCsv());
}

void MainWindow::copyBrokenRows() {
    // The selection lists its rows in the order they were picked, so they are sorted by position
    // before copying. With nothing selected the focused row stands in. The fields are parted by
    // tabs and each line ends in a line break; if there is no row at all, the clipboard keeps what
    // it had.
    QModelIndexList rows = m_brokenView->selectionModel()->selectedRows();
    if (rows.isEmpty() && m_brokenView->currentIndex().isValid())
        rows.append(m_brokenView->currentIndex());
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& row : rows) {
        QStringList fields;
        for (int column = 0; column < BrokenAddressModel::ColumnCount; ++column)
            fields.append(row.siblingAtColumn(column).data().toString());
        lines.append(fields.join('\t'));
    }
    if (!lines.isEmpty())
        QGuiApplication::clipboard()->setText(lines.join('\n') + '\n');
}

// The row is one of the view. Its node is fetched before setFilter, because that empties the
// broken model and the row would no longer lead anywhere. Without a node the whole tree is shown
// and the focus moves to it, but no row is sought out.
void MainWindow::showBrokenInTree(int row) {
    const UrlNode* node =
        m_broken->firstNodeAt(m_sortedBroken->mapToSource(m_sortedBroken->index(row, 0)).row());
    setFilter(StatusFilter::All, QString());
    if (node)
        showFilteredOrWhole(m_model->indexOf(node));
    m_tree->setFocus(Qt::OtherFocusReason);
}

// The indexes made here belong to the tree model, so the view must be showing that model; the list
// of matches has nothing to open.
void MainWindow::expandEveryPage() {
    if (m_tree->model() != m_model)
        return;
    // Pages only: the view's expandAll keeps every row as open, leaves too,
    // and each sort then carries that many rows along. One layout after.
    static_cast<UrlTreeView*>(m_tree)->scheduleDelayedItemsLayout();
    m_model->forEachRow([this](const UrlNode& node) {
        if (const QModelIndex index = m_model->indexOf(&node); m_model->rowCount(index) > 0)
            m_tree->expand(index);
    });
}

void MainWindow::showFilteredOrWhole() {
    // For a click on the header: the focused row is translated while the view still has its
    // present model, so that it can be found again after the sort or the swap.
    showFilteredOrWhole(sourceIndex(m_tree->currentIndex()));
}

// Brings the tree view into line with the filter and the sort order, and keeps the given row in
// sight. current must be an index of the tree model, not of the view. The model is swapped only
// when the wanted one is not on show, since a swap closes the rows and resets the header.
void MainWindow::showFilteredOrWhole(const QModelIndex& current) {
    const QHeaderView* header = m_tree->header();
    // Read before any swap, because giving the view another model resets the header along with its
    // sort mark.
    const int column = header->sortIndicatorSection();
    const Qt::SortOrder order = header->sortIndicatorOrder();
    // The whole tree, or the matches as one list; each sorts itself by the
    // header's column.
    const bool filtered = !m_matches->showsEverything();
    QAbstractItemModel* wanted = filtered ? static_cast<QAbstractItemModel*>(m_matches) : m_model;
    const bool swapped = m_tree->model() != wanted;
    if (swapped) {
        // A new model resets the header: the user's column widths stay.
        const QByteArray columns = m_tree->header()->saveState();
        m_tree->setModel(wanted);
        m_tree->header()->restoreState(columns);
        m_tree->setRootIsDecorated(!filtered);
    }
    wanted->sort(column, order);
    showMatchCount();
    // Rows open as they do while a check adds them; a view given the tree
    // anew has them closed.
    if (!filtered && swapped)
        expandEveryPage();
    // In the whole tree the index serves as it is; among the matches the same node is looked up by
    // rowOf. A node that the filter left out gives a negative row, shown stays invalid, and the
    // view is neither scrolled nor given a current row.
    QModelIndex shown;
    if (!filtered) {
        shown = current;
    } else if (const int row = m_matches->rowOf(m_model->nodeAt(current)); row >= 0) {
        shown = m_matches->index(row, current.column());
    }
    if (shown.isValid()) {
        m_tree->scrollTo(shown);
        m_tree->setCurrentIndex(shown);
    }
}

// The %L1 mark groups the digits by the locale: in an English one, 1234 rows read "1,234 rows".
// One match gets the singular, and the whole tree shows no count at all.
void MainWindow::showMatchCount() {
    if (showsBrokenAddresses()) {
        const int count = m_sortedBroken->rowCount();
        m_matchCount->setText(count == 1 ? QString("1 address")
                                         : QString("%L1 addresses").arg(count));
        return;
    }
    const int count = m_matches->rowCount();
    m_matchCount->setText(m_matches->showsEverything() ? QString()
                          : count == 1                 ? QString("1 row")
                                                       : QString("%L1 rows").arg(count));
}

// Runs once a second while a check is on; the test drops a tick that comes after its end.
void MainWindow::updateProgress() {
    if (!m_monitor->isChecking())
        return;
    // One count of the tree serves the text and the bar.
    const TreeCounts counts = countTree(m_monitor->siteCheck().homePage());
    const std::string again = m_monitor->siteCheck().secondLookText();
    // A text about the second look means that one is under way. The model is told, and the rows
    // repainted, only when this differs from what it holds, not at each tick.
    if (m_model->lookingAgain() != !again.empty()) {
        m_model->setLookingAgain(!again.empty());
        m_tree->viewport()->update();
    }
    setStatusText(again.empty()
                      ? progressText(counts, m_monitor->checkStartTime().secsTo(m_monitor->clock()))
                      : toQString(again),
                  0);
    // Busy while new addresses still turn up; a measure once they stopped.
    if (counts.urls != m_knownUrls) {
        m_knownUrls = counts.urls;
        m_progress->setRange(0, 0);
    } else {
        // The bar turns into a measure once two ticks in a row find the same number of URLs. With
        // counts of 120, 150 and 150 the first two ticks leave it busy and the third, with 90
        // checked, shows 90 of 150; a later rise makes it busy again. At least 1 is used as the
        // end, because a range from 0 to 0 would mean busy.
        m_progress->setRange(0, std::max(1, counts.urls));
        m_progress->setValue(counts.checkedUrls);
    }
}

void MainWindow::setTrayState(TrayState state) {
    m_trayState = state;
    if (m_tray)
        m_tray->setIcon(trayIcon(state));
    updateTrayToolTip();
}

// Builds the whole text anew from the monitor, so it can be called after any change. The text is
// kept in m_trayToolTip even where there is no tray icon to show it.
void MainWindow::updateTrayToolTip() {
    QString text = "Zelmo Website Monitor";
    const auto& report = m_monitor->lastReport();
    if (m_monitor->isChecking()) {
        text += "\nChecking " + toQString(m_monitor->settings().lastUrl);
    } else if (report) {
        text += QString("\nLast check %1: %2 broken of %3 URLs")
                    .arg(toQString(reportDateTime(report->endTime)))
                    .arg(report->counts.brokenUrls)
                    .arg(report->counts.urls);
        if (report->counts.timedOut > 0)
            text += QString(", %1 timed out").arg(report->counts.timedOut);
        if (report->counts.unverified > 0)
            text += QString(", %1 unverified").arg(report->counts.unverified);
    }
    // Over the list of sites: how many, and which have broken links.
    const std::vector<SiteEntry> sites = m_monitor->sites();
    // Disabled sites are part of the total but not of the broken ones, the same test as in
    // onCheckFinished. Up to three addresses are named: with six sites, four of them broken, the
    // line reads "6 sites, 4 with broken links:" followed by three addresses and ", ...".
    if (!sites.empty()) {
        QStringList broken;
        for (const SiteEntry& site : sites) {
            const auto outcome = m_monitor->siteOutcome(site.address);
            if (site.enabled && outcome && outcome->broken > 0)
                broken << toQString(site.address);
        }
        text += QString("\n%1 sites, %2 with broken links").arg(sites.size()).arg(broken.size());
        if (!broken.isEmpty())
            text += ": " + QStringList(broken.mid(0, 3)).join(", ") +
                    (broken.size() > 3 ? ", ..." : "");
    }
    if (m_monitor->settings().autoCheck && !m_monitor->isChecking() &&
        m_monitor->nextCheck().isValid())
        text += "\nNext check " + toQString(reportDateTime(m_monitor->nextCheck()));
    m_trayToolTip = text;
    if (m_tray)
        m_tray->setToolTip(text);
}

// The text is remembered and logged before any way of showing it is tried. The tray's balloon is
// used only if the desktop's service did not take the notice, and asks for 15 seconds; with
// neither at hand, the log is what is left of it.
void MainWindow::notifyDesktop(const QString& title, const QString& text) {
    m_lastNotification = title + "\n" + text;
    addLog((title + ": " + text).toStdString());
    // The desktop's notification service where one runs; else the tray's
    // balloon.
    if (sendDesktopNotice(title, text))
        return;
    if (m_tray)
        m_tray->showMessage(title, text, QSystemTrayIcon::Warning, 15000);
}

void MainWindow::tellUnattended(const QString& text) {
    showNotice(text);
    notifyDesktop("Zelmo Website Monitor", text);
}

// Qt gives both states as raw bytes; Base64 makes plain text of them for the store, and
// restoreWindowState undoes it. A failure goes to the log alone, as this runs while the window is
// closing.
void MainWindow::saveWindowState() {
    const Result<> saved =
        m_monitor->store().setWindowState(saveGeometry().toBase64().toStdString(),
                                          m_tree->header()->saveState().toBase64().toStdString());
    if (!saved)
        addLog(saved.error());
}

void MainWindow::restoreWindowState() {
    const Settings& settings = m_monitor->settings();
    if (!settings.treeColumns.empty())
        m_tree->header()->restoreState(
            QByteArray::fromBase64(QByteArray::fromStdString(settings.treeColumns)));
    // Whatever was saved, the tree opens whole and in the order found.
    m_tree->header()->setSortIndicator(UrlTreeModel::UrlColumn, Qt::AscendingOrder);
    // A saved header state also carries the sort mark and the resize modes of the columns, so both
    // are set again after it was restored, not before.
    m_tree->header()->setSectionResizeMode(UrlTreeModel::UrlColumn, QHeaderView::Stretch);
    setMinimumSize(480, 300);
    // A geometry that is empty or that Qt cannot restore falls through to the sizes of a first
    // start. One that works ends the method here, so the measured columns below are not applied.
    if (!settings.windowGeometry.empty() &&
        restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(settings.windowGeometry))))
        return;
    // The first start: the size it was made for, within the screen it opens
    // on, its title bar in reach.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Nine tenths of the screen at most: 1024 by 768 allows 921 by 691, so the full 879 by 586 is
    // used, while 800 by 600 gives 720 by 540. The minimum size set above still applies on a
    // smaller screen.
    resize(std::min(879, room.width() * 9 / 10), std::min(586, room.height() * 9 / 10));
    if (settings.treeColumns.empty()) {
        // Columns as wide as what they show, the name a fifth of the
        // window: the address keeps the rest, on a small screen too.
        const QFontMetrics metrics = m_tree->fontMetrics();
        // The window was resized just before, so width is already the new one: 879 gives 175, and
        // 720 gives 144. The floor of 100 takes hold below a width of 500.
        m_tree->setColumnWidth(UrlTreeModel::NameColumn, std::max(100, width() / 5));
        m_tree->setColumnWidth(UrlTreeModel::StatusColumn,
                               metrics.horizontalAdvance("Not Check") + 24);
        m_tree->setColumnWidth(UrlTreeModel::SizeColumn,
                               metrics.horizontalAdvance("1023.99 KB") + 16);
        m_tree->setColumnWidth(UrlTreeModel::CodeColumn, metrics.horizontalAdvance("Code") + 24);
    }
    QRect frame = rect();
    frame.moveCenter(room.center());
    // On a screen narrower than the minimum size, centring would put the left edge outside: 480 on
    // a room of 400 starts about 40 before it. The larger of the two values keeps the top left
    // corner, and with it the title bar, on the screen.
    move(std::max(room.left(), frame.left()), std::max(room.top(), frame.top()));
}

} // namespace ypk
