#include "ui/elided_label.h"
#include "ui/main_window.h"
#include "ui/sites_dialog.h"
#include "history/check_history.h"
#include "history/history_store.h"
#include "history/site_queue.h"
#include "tests/support/postgres_cluster.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QTableWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QFile>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QProgressBar>
#include <QScreen>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include "tests/support/read_file.h"

#include "monitor/run_mode.h"
#include "desktop/open_external.h"
#include "history/check_history.h"
#include "localserver/dovrel.h"
#include "settings/settings.h"
#include "report/check_report.h"
#include "tests/support/check_runner.h"
#include "tests/support/raw_server.h"
#include "tests/support/smtp_server.h"
#include "tests/support/test_server.h"
#include "tests/support/webhook_receiver.h"
#include "ui/message_boxes.h"
#include "ui/options_dialog.h"
#include "ui/report_window.h"
#include "ui/broken_address_model.h"
#include "ui/url_tree_model.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        qputenv("XDG_CONFIG_HOME", dir.filePath("xdg").toUtf8());
        qputenv("XDG_DATA_HOME", dir.filePath("xdg-data").toUtf8());
        MessageBoxAnswers::clear();
        writeConfig("");
        server.setRoute("/", htmlRoute("<a href=a.html>A</a><a href=gone.html>G</a>"
                                       "<a href=\"mailto:x@y\">M</a>"));
        server.setRoute("/a.html", htmlRoute("<a href=b.html>B</a><a href=c.html>C</a>"));
        server.setRoute("/b.html", htmlRoute("<a href=d.html>D</a>"));
        server.setRoute("/c.html", htmlRoute("c"));
        server.setRoute("/d.html", htmlRoute("d"));
    }
    void TearDown() override {
        MessageBoxAnswers::clear();
        openExternalHook = nullptr;
    }
    std::string iniPath() const { return dir.filePath("config.ini").toStdString(); }
    // A config.ini without proxy and timed checks, plus extra lines.
    void writeConfig(const std::string& extra, bool autoCheck = false) {
        std::ofstream(iniPath(), std::ios::binary | std::ios::trunc)
            << "[Proxy]\nautoCheck=false\nuseproxy=false\n[check]\nwalkDelay=0\nconfirmDelay=0\n"
               "autoCheck="
            << (autoCheck ? "true" : "false") << "\n"
            << extra;
    }
    std::unique_ptr<MainWindow> makeWindow(RunMode mode = RunMode::Normal) {
        auto window = std::make_unique<MainWindow>(mode, nullptr, iniPath());
        window->monitor()->tickInterval = 50ms;
        window->monitor()->historyPath = dir.filePath("history.sqlite").toStdString();
        return window;
    }
    QComboBox* address(MainWindow& w) { return w.findChild<QComboBox*>("URLs"); }
    // Types address and presses F9 as a person would.
    void checkThrough(MainWindow& w, const std::string& url) {
        address(w)->setEditText(QString::fromStdString(url));
        w.checkAction->trigger();
    }
    bool waitUntilIdle(MainWindow& w, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (w.isChecking() && std::chrono::steady_clock::now() < end)
            runEventsFor(10ms);
        return !w.isChecking();
    }
    std::string url(const std::string& path) const { return server.url(path); }
    // A config.ini that mails through the SMTP server on port, plus extra lines.
    void writeMailConfig(int port, const std::string& extra = "") {
        writeConfig("[Notify]\nEmailNotify=true\nEmailFrom=checker@example.com\n"
                    "EmailTo=owner@example.com\nSMTP=127.0.0.1:" +
                    std::to_string(port) + "\n" + extra);
    }

    QTemporaryDir dir;
    TestServer server;
};

struct ActionStates {
    bool go, stop, option, exit, report, mail, local;
    bool operator==(const ActionStates&) const = default;
};
void PrintTo(const ActionStates& s, std::ostream* os) {
    *os << "go " << s.go << " stop " << s.stop << " option " << s.option << " exit " << s.exit
        << " report " << s.report << " mail " << s.mail << " local " << s.local;
}
ActionStates statesOf(const MainWindow& w) {
    return {w.checkAction->isEnabled(),       w.stopAction->isEnabled(),
            w.preferencesAction->isEnabled(), w.exitAction->isEnabled(),
            w.reportAction->isEnabled(),      w.mailAction->isEnabled(),
            w.localCheckAction->isEnabled()};
}

// A number edited by hand into config.ini that cannot be used is told once
// at start, in the status bar (its whole text in the tooltip).
TEST_F(MainWindowTest, AHandEditedBadNumberIsTold) {
    writeConfig("maxThread=100000\n");
    auto w = makeWindow();
    EXPECT_EQ(w->statusText(3).toStdString(),
              "config.ini: maxThread=100000 is no number from 1 to 100; 100 is used");
    EXPECT_EQ(w->monitor()->settings().maxThread, 100);
}

// A status field too narrow for its text shows its start and end, and the
// whole text in its tooltip; the text itself stays whole.
TEST_F(MainWindowTest, NarrowStatusFieldsElideInTheMiddle) {
    auto w = makeWindow();
    w->resize(400, 300);
    w->show();
    runEventsFor(50ms);
    const QString text = "Total 1,234 URLs Checked in 12 seconds,1 failed (0 broken URLs, 1 "
                         "timed out URL) with a long tail";
    w->setStatusText(text, 1);
    const auto* field = w->findChild<ElidedLabel*>("StatusPanel1");
    ASSERT_TRUE(field);
    EXPECT_EQ(w->statusText(1), text);
    EXPECT_EQ(field->toolTip(), text);
    const QString shown = field->shownText();
    EXPECT_LT(shown.size(), text.size());
    EXPECT_TRUE(shown.startsWith("Total")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("tail")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
}

TEST_F(MainWindowTest, ActionStatesThroughARealCheck) {
    auto w = makeWindow();
    EXPECT_EQ(statesOf(*w), (ActionStates{true, false, true, true, false, true, true}));
    EXPECT_EQ(w->windowTitle(), "Zelmo Website Monitor");

    checkThrough(*w, url("/"));
    EXPECT_TRUE(w->isChecking());
    EXPECT_EQ(w->statusText(0), "Checking...");
    // Exit stays: it offers to stop the check.
    EXPECT_EQ(statesOf(*w), (ActionStates{false, true, false, true, false, false, false}));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(statesOf(*w), (ActionStates{true, false, true, true, true, true, true}));
    EXPECT_EQ(w->statusText(0), "Complete");
    EXPECT_EQ(w->statusText(1).toStdString(), "Total 7 URLs Checked in " +
                                                  w->siteCheck()->elapsedText() +
                                                  ",1 failed (1 broken URL).");
    EXPECT_EQ(w->statusText(2), "Total thread 0");

    // A stopped check: Report and Email notify are enabled.
    Route hang = hangRoute();
    server.setRoute("/hang.html", hang);
    checkThrough(*w, url("/hang.html"));
    runEventsFor(200ms);
    w->stopAction->trigger();
    EXPECT_FALSE(w->isChecking());
    EXPECT_EQ(w->statusText(0), "Cancelled");
    // The address read last gives way to how far the check came.
    EXPECT_TRUE(w->statusText(1).startsWith("Stopped: ")) << w->statusText(1).toStdString();
    EXPECT_TRUE(w->statusText(1).endsWith(" elapsed")) << w->statusText(1).toStdString();
    EXPECT_EQ(w->statusText(2), "Total thread 0") << "no reader counted once stopped";
    EXPECT_FALSE(w->progressBar()->isVisible());
    // Report shows the part that was checked, marked as stopped.
    EXPECT_EQ(statesOf(*w), (ActionStates{true, false, true, true, true, true, true}));
    ReportWindow report;
    report.showCheck(*w->siteCheck());
    EXPECT_EQ(report.findChild<QLineEdit*>("edtEndtime")->text(), "Stopped before its end");
    EXPECT_TRUE(report.report().stopped);
}

// The window shows the same rows as the engine's tree, in the same order,
// each row keeping the whole record of its node.
TEST_F(MainWindowTest, TreeFollowsTheCheckAndPassesTheModelTester) {
    // A link to a port where nothing listens: a row without code, with a reason.
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/x";
    // A link announced, then skipped when taken up (excluded), is one row:
    // the window once counted it twice and crashed painting the tree.
    server.setRoute("/", htmlRoute("<a href=a.html>A</a><a href=gone.html>G</a>"
                                   "<a href=\"mailto:x@y\">M</a><a href=\"" +
                                   refused + "\">R</a><a href=private/p.html>P</a>"));
    writeConfig("exclude=/private/\n");
    auto w = makeWindow();
    QAbstractItemModelTester tester(w->treeModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    w->show();
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    w->treeView()->expandAll();
    (void)w->grab(); // paints every row
    const auto recordText = [](const UrlRow& row) {
        return row.urlText + "|" + row.linkLabel + "|" + row.statusName + "|" + row.httpCode + "|" +
               std::to_string(row.level) + "|" + std::to_string(row.size) + "|" +
               std::to_string(row.id) + "|" + row.contentType + "|" + row.error;
    };
    std::vector<std::string> engine;
    for (UrlNode* node : allNodes(w->siteCheck()->homePage())) {
        engine.push_back(recordText(urlRow(*node)));
    }
    std::vector<std::string> rows;
    UrlTreeModel* model = w->treeModel();
    std::vector<QModelIndex> stack{model->index(0, 0)};
    while (!stack.empty()) {
        const QModelIndex index = stack.back();
        stack.pop_back();
        const UrlRow row = model->rowData(index);
        rows.push_back(recordText(row));
        // The columns show the record.
        EXPECT_EQ(model->data(index, Qt::DisplayRole).toString().toStdString(), row.urlText);
        EXPECT_EQ(model->data(index.siblingAtColumn(1), Qt::DisplayRole).toString().toStdString(),
                  row.linkLabel);
        EXPECT_EQ(model->data(index.siblingAtColumn(2), Qt::DisplayRole).toString().toStdString(),
                  row.statusName);
        // A failed row says why beside its code, as the report does.
        const bool failed = row.statusName == "LOST" || row.statusName == "Timesout" ||
                            row.statusName == "Unverified";
        const std::string why = failed ? row.error : std::string();
        const std::string code = why.empty() || why == row.httpCode ? row.httpCode
                                 : row.httpCode.empty()             ? why
                                                                    : row.httpCode + " " + why;
        EXPECT_EQ(model->data(index.siblingAtColumn(4), Qt::DisplayRole).toString().toStdString(),
                  code);
        if (failed)
            EXPECT_FALSE(code.empty()) << row.urlText;
        // Where no server answered, the row tells why.
        EXPECT_EQ(model->data(index.siblingAtColumn(2), Qt::ToolTipRole).toString().toStdString(),
                  row.error);
        for (int r = model->rowCount(index) - 1; r >= 0; --r)
            stack.push_back(model->index(r, 0, index));
    }
    EXPECT_EQ(rows, engine);
    EXPECT_NE(rows.front().find("|Home Page|OK|200|1|"), std::string::npos) << rows.front();
    EXPECT_NE(std::find(rows.begin(), rows.end(), refused + "|R|LOST||2|0|5||Connection refused"),
              rows.end());
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole), "URLs");
    EXPECT_EQ(model->headerData(4, Qt::Horizontal, Qt::DisplayRole), "Code");
    // The addresses take the width the window gives.
    EXPECT_EQ(w->treeView()->header()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DecorationRole).isNull());
}

// Exit asks only when a check would be lost, and then offers to stop it.
TEST_F(MainWindowTest, ExitAsksOnlyDuringACheck) {
    Route hang = hangRoute();
    server.setRoute("/hang.html", hang);
    {
        auto w = makeWindow();
        w->show();
        checkThrough(*w, url("/hang.html"));
        MessageBoxAnswers::setNextAnswer(false);
        EXPECT_FALSE(w->close());
        ASSERT_EQ(MessageBoxAnswers::shown().size(), 1u);
        EXPECT_EQ(MessageBoxAnswers::shown()[0].caption, "Confirm");
        EXPECT_EQ(MessageBoxAnswers::shown()[0].text, "A check is running. Stop it and quit?");
        EXPECT_TRUE(w->isChecking()) << "Cancel leaves the check running";
        MessageBoxAnswers::setNextAnswer(true);
        EXPECT_TRUE(w->close());
        EXPECT_FALSE(w->isChecking());
    }
    MessageBoxAnswers::clear();
    auto w = makeWindow();
    w->show();
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(MessageBoxAnswers::shown().empty()) << "nothing to lose, nothing asked";
}

// The history and the last address reach config.ini when they change, and
// Preferences, OK or Cancel, leaves them: a crash or a kill loses nothing.
TEST_F(MainWindowTest, HistoryIsWrittenAsItChanges) {
    auto w = makeWindow();
    w->show();
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    std::string upper = url("/");
    upper.replace(0, 4, "HTTP");
    checkThrough(*w, upper);
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(address(*w)->count(), 1);
    checkThrough(*w, url("/c.html"));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(address(*w)->count(), 2);
    const std::string history = "allURLs=" + url("/") + "," + url("/c.html");
    EXPECT_NE(readAll(iniPath()).find(history), std::string::npos) << readAll(iniPath());
    EXPECT_NE(readAll(iniPath()).find("lasturl=" + url("/c.html")), std::string::npos);
    for (const char* button : {"btnOK", "btnCancel"}) {
        SCOPED_TRACE(button);
        QTimer::singleShot(0, w.get(), [&w, button] {
            ASSERT_NE(w->optionsDialog(), nullptr);
            w->optionsDialog()->findChild<QPushButton*>(button)->click();
        });
        w->preferencesAction->trigger();
        EXPECT_EQ(w->optionsDialog(), nullptr);
        const std::string ini = readAll(iniPath());
        EXPECT_NE(ini.find(history), std::string::npos) << ini;
        EXPECT_NE(ini.find("lasturl=" + url("/c.html")), std::string::npos) << ini;
        EXPECT_EQ(address(*w)->count(), 2);
    }
    // A kill now keeps them: the next window shows them.
    w.reset();
    auto again = makeWindow();
    EXPECT_EQ(address(*again)->count(), 2);
    EXPECT_EQ(address(*again)->currentText().toStdString(), url("/c.html"));
}

// Enter starts or stops a check from the address box only; in the tree it
// opens the row.
TEST_F(MainWindowTest, EnterStartsAndStopsFromTheAddressBoxOnly) {
    Route hang = hangRoute();
    server.setRoute("/hang.html", hang);
    std::vector<std::string> opened;
    openExternalHook = [&opened](const std::string& target) { opened.push_back(target); };
    auto w = makeWindow();
    w->show();
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    const int rows = w->treeModel()->totalRows();
    w->treeView()->setCurrentIndex(w->treeModel()->index(0, 0));
    QTest::keyClick(w->treeView(), Qt::Key_Return);
    EXPECT_FALSE(w->isChecking()) << "Enter in the tree restarted the check";
    EXPECT_EQ(w->treeModel()->totalRows(), rows);
    EXPECT_EQ(opened, std::vector<std::string>{url("/")});

    // The keys go to the combo box, as a person's do: it hands them to its
    // line edit itself.
    QComboBox* box = address(*w);
    box->setEditText(QString::fromStdString(url("/hang.html")));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(w->isChecking());
    QTest::keyClick(w->treeView(), Qt::Key_Return);
    EXPECT_TRUE(w->isChecking()) << "Enter in the tree stopped the check";
    QTest::keyClick(box, Qt::Key_Enter);
    EXPECT_FALSE(w->isChecking());
    EXPECT_EQ(w->statusText(0), "Cancelled");
    // A text that is no address is refused, as with F9.
    box->setEditText("not an address at all");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(w->isChecking());
    ASSERT_EQ(MessageBoxAnswers::shown().size(), 1u);
}

TEST_F(MainWindowTest, RemembersChecksAndMailsOnlyWhenSomethingChanged) {
    QTemporaryDir mails;
    SmtpServer smtp(mails.path());
    ASSERT_GT(smtp.port(), 0);
    writeMailConfig(smtp.port(), "onlyOnChange=true\n");
    auto w = makeWindow();
    w->monitor()->connected = [] { return true; };
    EXPECT_EQ(defaultHistoryPath(), dir.filePath("xdg-data/ypk/history.sqlite").toStdString());
    auto subject = [&](int n) {
        return readMail(mails.path(), n)["headers"].toObject()["Subject"].toString().toStdString();
    };

    // A first check alerts on what it finds broken.
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(subject(0), "Result of Website Checking(By YPK): " + url("/") +
                              " - 1 broken URL of 7 - 1 new broken, 0 fixed");
    ASSERT_TRUE(w->monitor()->lastReport() && w->monitor()->lastReport()->changes);
    EXPECT_FALSE(w->monitor()->lastReport()->changes->since.isValid());
    EXPECT_EQ(reportPage(*w->monitor()->lastReport(), false).find("Changes since"),
              std::string::npos);

    // Nothing changed: no mail.
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    const QDateTime secondStart = w->monitor()->lastReport()->startTime;
    ASSERT_EQ(w->monitor()->lastReport()->changes->stillBroken.size(), 1u);
    EXPECT_TRUE(readMail(mails.path(), 1).isEmpty());

    // A stopped check is not recorded: the next one compares with the second.
    server.setRoute("/c.html", Route{.status = 404});
    server.setRoute("/gone.html", htmlRoute("back"));
    server.setRoute("/d.html", Route{.delay = 2s});
    checkThrough(*w, url("/"));
    runEventsFor(200ms);
    w->stopAction->trigger();
    EXPECT_FALSE(w->monitor()->lastReport());
    server.setRoute("/d.html", htmlRoute("d"));

    // One link broke and one was mended.
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(subject(1), "Result of Website Checking(By YPK): " + url("/") +
                              " - 1 broken URL of 7 - 1 new broken, 1 fixed");
    const CheckChanges& changes = *w->monitor()->lastReport()->changes;
    EXPECT_EQ(changes.since, QDateTime::fromString(secondStart.toString(Qt::ISODate), Qt::ISODate));
    ASSERT_EQ(changes.newBroken.size(), 1u);
    EXPECT_EQ(changes.newBroken[0].url, url("/c.html"));
    EXPECT_EQ(changes.newBroken[0].parent, url("/a.html"));
    ASSERT_EQ(changes.fixed.size(), 1u);
    EXPECT_EQ(changes.fixed[0].url, url("/gone.html"));
    const QJsonObject alternative =
        readMail(mails.path(), 1)["message"].toObject()["parts"].toArray()[0].toObject();
    EXPECT_NE(alternative["parts"].toArray()[0].toObject()["text"].toString().indexOf(
                  QString::fromStdString("1 newly broken, 1 fixed")),
              -1);
    EXPECT_NE(alternative["parts"]
                  .toArray()[1]
                  .toObject()["parts"]
                  .toArray()[0]
                  .toObject()["text"]
                  .toString()
                  .indexOf("<h3>Changes since the last check</h3>"),
              -1);
    ReportWindow report;
    report.showReport(*w->monitor()->lastReport());
    EXPECT_NE(report.findChild<QLabel*>("lblChanges")
                  ->text()
                  .indexOf("1 new broken, 0 still broken, 1 fixed"),
              -1);
    EXPECT_NE(report.findChild<QPlainTextEdit*>("edtChanges")
                  ->toPlainText()
                  .indexOf(QString::fromStdString("New broken: " + url("/c.html"))),
              -1);

    // A damaged history is told once; the check itself ends as always.
    std::ofstream(dir.filePath("damaged").toStdString()) << std::string(4096, 'x');
    w->monitor()->historyPath = dir.filePath("damaged").toStdString();
    for (int i = 0; i < 2; ++i) {
        checkThrough(*w, url("/"));
        ASSERT_TRUE(waitUntilIdle(*w));
    }
    ASSERT_EQ(MessageBoxAnswers::shown().size(), 1u);
    EXPECT_NE(MessageBoxAnswers::shown()[0].text.find("cannot be used: file is not a database"),
              std::string::npos);
    EXPECT_NE(w->statusText(1).indexOf(",1 failed (1 broken URL)."), -1)
        << w->statusText(1).toStdString();
    EXPECT_FALSE(w->monitor()->lastReport()->changes);
    EXPECT_TRUE(w->statusText(3).startsWith(
        "The check was not recorded in the history: The check history "))
        << w->statusText(3).toStdString();
    EXPECT_TRUE(w->reportAction->isEnabled());
}

TEST(RunMode, FirstArgumentTrimmedWithoutCase) {
    const struct {
        QStringList args;
        RunMode want;
    } cases[] = {{{}, RunMode::Normal},
                 {{" DEBUG "}, RunMode::Debug},
                 {{"showid"}, RunMode::ShowId},
                 {{"ShowId", "debug"}, RunMode::ShowId},
                 {{"other", "debug"}, RunMode::Normal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(',').toStdString());
        EXPECT_EQ(runModeFromArguments(c.args), c.want);
    }
}

TEST_F(MainWindowTest, DebugShowsTheLogPaneAndShowIdPrefixesTheId) {
    {
        auto w = makeWindow(RunMode::Debug);
        w->show();
        EXPECT_TRUE(w->findChild<QPlainTextEdit*>("mmLog")->isVisible());
        checkThrough(*w, url("/"));
        ASSERT_TRUE(waitUntilIdle(*w));
        const QString log = w->findChild<QPlainTextEdit*>("mmLog")->toPlainText();
        EXPECT_TRUE(log.contains(
            QString::fromStdString("Add a new url \"" + url("/a.html") + "\",lable=\"A\"")))
            << log.toStdString();
        EXPECT_TRUE(log.contains("Update an exist url "));
    }
    {
        auto w = makeWindow(RunMode::ShowId);
        w->show();
        EXPECT_FALSE(w->findChild<QPlainTextEdit*>("mmLog")->isVisible());
        checkThrough(*w, url("/"));
        ASSERT_TRUE(waitUntilIdle(*w));
        const QModelIndex home = w->treeModel()->index(0, 0);
        EXPECT_EQ(w->treeModel()->data(home, Qt::DisplayRole).toString().toStdString(),
                  "1:" + url("/"));
    }
}

TEST(FormatSize, Table) {
    QLocale::setDefault(QLocale::c());
    const struct {
        std::int64_t bytes;
        const char* want;
    } cases[] = {{0, ""},
                 {1023, "1023 Bytes"},
                 {1024, "1.00 KB"},
                 {1536, "1.50 KB"},
                 {1048576, "1.00 MB"},
                 {-1, "-1 Bytes"},
                 {3'000'000'000, "2861.02 MB"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatSize(c.bytes).toStdString(), c.want) << c.bytes;
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(formatSize(1536).toStdString(), "1,50 KB");
    QLocale::setDefault(QLocale::system());
}

// Notify: a new node adds a row (a skipped one too, with the third image),
// a known one updates it, and after Stop reports are ignored but for the
// rows still checking, which say they were not checked.
TEST_F(MainWindowTest, NotifyAddsUpdatesAndIgnoresAfterStop) {
    auto w = makeWindow();
    Route hang = hangRoute();
    server.setRoute("/hang.html", hang);
    server.setRoute("/", htmlRoute("<a href=\"mailto:x@y\">M</a><a href=hang.html>H</a>"));
    checkThrough(*w, url("/"));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (w->treeModel()->rowCount(w->treeModel()->index(0, 0)) < 2 &&
           std::chrono::steady_clock::now() < end)
        runEventsFor(10ms);
    UrlTreeModel* model = w->treeModel();
    const QModelIndex home = model->index(0, 0);
    ASSERT_EQ(model->rowCount(home), 2);
    EXPECT_EQ(model->data(model->index(0, 2, home), Qt::DisplayRole), "SKIP");
    EXPECT_TRUE(w->treeView()->isExpanded(home));
    EXPECT_EQ(model->data(model->index(1, 2, home), Qt::DisplayRole), "Checking");
    // The view repaints a row only when told it changed.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    w->stopAction->trigger();
    runEventsFor(300ms);
    EXPECT_EQ(model->data(model->index(1, 2, home), Qt::DisplayRole), "Not Check");
    const bool told = std::any_of(changed.begin(), changed.end(), [&](const QList<QVariant>& args) {
        const auto from = args[0].value<QModelIndex>();
        const auto to = args[1].value<QModelIndex>();
        return from.parent() == home && from.row() <= 1 && to.row() >= 1;
    });
    EXPECT_TRUE(told) << "a row left showing Checking after Stop";
    // A report after Stop adds no row.
    UrlNode* homeNode = w->siteCheck()->homePage();
    UrlNode late(url("/late.html"));
    late.parent = homeNode;
    w->notify(&late);
    runEventsFor(600ms);
    EXPECT_EQ(model->rowCount(home), 2);
    EXPECT_FALSE(model->indexOf(&late).isValid());
}

// A link asked again at the end of a check says so in its row while it is
// asked, and takes what it answered then.
TEST_F(MainWindowTest, ARowLookedAtAgainSaysSo) {
    // A 500 at first, which may pass: asked again once the delay ran out.
    Route busy = htmlRoute("back");
    busy.busyAnswers = 1;
    busy.busyStatus = 500;
    busy.delay = 1500ms;
    server.setRoute("/late.html", busy);
    server.setRoute("/", htmlRoute("<a href=late.html>L</a>"));
    auto w = makeWindow();
    Settings settings = w->monitor()->settings();
    settings.confirmDelay = 1;
    ASSERT_TRUE(w->monitor()->applySettings(settings));
    checkThrough(*w, url("/"));
    UrlTreeModel* model = w->treeModel();
    const auto status = [&] {
        const QModelIndex home = model->index(0, 0);
        return model->rowCount(home) < 1
                   ? QString()
                   : model->data(model->index(0, 2, home), Qt::DisplayRole).toString();
    };
    const auto waitFor = [&](const QString& wanted) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (status() != wanted && std::chrono::steady_clock::now() < end)
            runEventsFor(10ms);
        return status();
    };
    ASSERT_EQ(waitFor("LOST"), "LOST");
    EXPECT_EQ(waitFor("Looking again"), "Looking again");
    EXPECT_EQ(waitFor("OK"), "OK");
    EXPECT_TRUE(waitUntilIdle(*w));
}

// The report window shows its own buttons at its first size, and Copy list
// copies what its list shows, time-outs too.
TEST_F(MainWindowTest, TheReportWindowsListIsCopiedAsShown) {
    CheckReport report;
    report.homeUrl = "http://h/";
    report.startTime = report.endTime = QDateTime(QDate(2027, 1, 3), QTime(10, 0));
    report.untold.push_back({1, "http://h/", {{"http://slow.example/a", "Slow", "Timesout"}}});
    ReportWindow window;
    window.showReport(report);
    window.show();
    runEventsFor(50ms);
    for (const char* name : {"btnCopyBroken", "btnExportBroken", "btnSave", "btnOK"}) {
        SCOPED_TRACE(name);
        auto* button = window.findChild<QPushButton*>(name);
        ASSERT_TRUE(button);
        const QRect shown(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(window.rect().contains(shown))
            << shown.x() << " " << shown.width() << " in " << window.width();
    }
    QGuiApplication::clipboard()->clear();
    window.findChild<QPushButton*>("btnCopyBroken")->click();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_NE(copied.indexOf("http://slow.example/a"), -1) << copied.toStdString();
    EXPECT_NE(copied.indexOf("  Slow\t\thttp://h/"), -1) << copied.toStdString();
}

// Through the window and a real mail server: a check without broken URLs
// sends nothing, one with broken URLs sends a mail whose first part is
// readable text; F3 says in the status bar what became of it.
TEST_F(MainWindowTest, MailWhenBrokenUrlsWereFoundAndF3Says) {
    QTemporaryDir mails;
    SmtpServer smtp(mails.path());
    ASSERT_GT(smtp.port(), 0);
    auto w = makeWindow();
    w->monitor()->connected = [] { return true; };
    w->mailAction->trigger();
    EXPECT_EQ(w->statusText(3), "Not mailed: mail is off in Preferences (Notify).");

    writeMailConfig(smtp.port());
    w = makeWindow();
    w->monitor()->connected = [] { return true; };
    checkThrough(*w, url("/c.html"));
    ASSERT_TRUE(waitUntilIdle(*w));
    runEventsFor(100ms);
    EXPECT_TRUE(readMail(mails.path()).isEmpty()) << "mailed without a broken URL";

    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    const QJsonObject mail = readMail(mails.path());
    ASSERT_FALSE(mail.isEmpty());
    EXPECT_EQ(w->statusText(3), "Report mailed to owner@example.com.");
    // The notice has a field of its own: the summary stays in sight.
    EXPECT_TRUE(w->statusText(1).startsWith("Total 7 URLs Checked"))
        << w->statusText(1).toStdString();
    EXPECT_TRUE(w->findChild<QLabel*>("StatusPanel1")->isVisibleTo(w.get()));
    const QJsonObject headers = mail["headers"].toObject();
    EXPECT_EQ(headers["Subject"].toString().toStdString(),
              "Result of Website Checking(By YPK): " + url("/") + " - 1 broken URL of 7");
    EXPECT_TRUE(headers["Message-ID"].toString().endsWith("@example.com>"));
    // What a text-only client shows first.
    const QJsonObject first = mail["message"]
                                  .toObject()["parts"]
                                  .toArray()[0]
                                  .toObject()["parts"]
                                  .toArray()[0]
                                  .toObject();
    EXPECT_EQ(first["contentType"].toString(), "text/plain");
    const std::string text = first["text"].toString().toStdString();
    EXPECT_EQ(text.rfind("Result of the check of " + url("/"), 0), 0u) << text;
    EXPECT_NE(text.find("  404  " + url("/gone.html") + "  \"G\""), std::string::npos) << text;

    // F3 again with the server gone: the status bar says why.
    w->mailAction->trigger();
    EXPECT_EQ(w->statusText(3), "Report mailed to owner@example.com.");
    EXPECT_FALSE(readMail(mails.path(), 1).isEmpty());
    Settings edited = w->monitor()->settings();
    edited.smtp = "127.0.0.1:" + std::to_string(closedLoopbackPort());
    ASSERT_TRUE(w->monitor()->applySettings(edited));
    w->mailAction->trigger();
    EXPECT_EQ(w->statusText(3).toStdString(),
              "Not mailed: Cannot connect to SMTP Server, please try later. (" + edited.smtp + ")");
    EXPECT_TRUE(MessageBoxAnswers::shown().empty()) << "no box over whatever is open";
}

// What a person types in the address box: a bare host and port is checked
// over http, text that cannot be an address is refused with a message and
// never reaches the history; Delete in the list removes one address.
TEST_F(MainWindowTest, TypedAddressesAndDeleteInTheList) {
    auto w = makeWindow();
    w->show();
    const std::string bare = url("/c.html").substr(7);
    checkThrough(*w, bare);
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(address(*w)->currentText().toStdString(), url("/c.html"));
    EXPECT_EQ(w->statusText(0), "Complete");
    EXPECT_EQ(w->treeModel()->data(w->treeModel()->index(0, 2), Qt::DisplayRole), "OK");
    const struct {
        const char* typed;
        const char* says;
    } refused[] = {{"not a url", "is no web address"},
                   {"ftp://example.com/", "only http and https"},
                   {"http://exa mple.com/", "is no web address"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.typed);
        MessageBoxAnswers::clear();
        checkThrough(*w, c.typed);
        EXPECT_FALSE(w->isChecking());
        ASSERT_EQ(MessageBoxAnswers::shown().size(), 1u);
        EXPECT_EQ(MessageBoxAnswers::shown()[0].caption, "Warning");
        EXPECT_NE(MessageBoxAnswers::shown()[0].text.find(c.says), std::string::npos)
            << MessageBoxAnswers::shown()[0].text;
    }
    EXPECT_EQ(address(*w)->count(), 1);
    EXPECT_EQ(readAll(iniPath()).find("not a url"), std::string::npos);

    checkThrough(*w, url("/d.html"));
    ASSERT_TRUE(waitUntilIdle(*w));
    ASSERT_EQ(address(*w)->count(), 2);
    QAbstractItemView* list = address(*w)->view();
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(address(*w)->count(), 1);
    EXPECT_EQ(address(*w)->itemText(0).toStdString(), url("/d.html"));
    const std::string ini = readAll(iniPath());
    EXPECT_NE(ini.find("allURLs=" + url("/d.html") + "\n"), std::string::npos) << ini;
}

// "Same level" reaches rows inside collapsed branches.
TEST_F(MainWindowTest, SameLevelAcrossCollapsedBranches) {
    auto w = makeWindow();
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    UrlTreeModel* model = w->treeModel();
    QTreeView* tree = w->treeView();
    const QModelIndex home = model->index(0, 0);
    const QModelIndex a = model->index(0, 0, home);
    const QModelIndex b = model->index(0, 0, a);
    ASSERT_EQ(model->data(b, Qt::DisplayRole).toString().toStdString(), url("/b.html"));
    tree->collapseAll();
    tree->setCurrentIndex(a);
    w->setLevelExpanded(true);
    EXPECT_TRUE(tree->isExpanded(a));
    tree->setCurrentIndex(home);
    tree->expand(home);
    tree->collapse(a);
    // b (level 3) sits in the collapsed a; another level-3 row is focused.
    const QModelIndex c = model->index(1, 0, a);
    tree->setCurrentIndex(c);
    w->setLevelExpanded(true);
    EXPECT_TRUE(tree->isExpanded(b));
    w->setLevelExpanded(false);
    EXPECT_FALSE(tree->isExpanded(b));
}

// Timed checks on an injected clock, through the window: a check due while
// Preferences is open waits for it, and OK neither strands nor orphans it.
TEST_F(MainWindowTest, TimedChecksWaitForAnOpenDialog) {
    writeConfig("interval=10\nlasturl=" + url("/c.html") + "\n", true);
    auto w = makeWindow();
    Monitor* monitor = w->monitor();
    QDateTime now(QDate(2026, 12, 15), QTime(10, 0, 0));
    monitor->clock = [&now] { return now; };
    w->show();
    runEventsFor(50ms);
    ASSERT_TRUE(monitor->timer()->isActive());
    const QDateTime start = monitor->lastCheckTime();
    now = start.addSecs(5 * 60);
    monitor->tick();
    EXPECT_FALSE(w->isChecking());
    EXPECT_TRUE(w->statusText(2).startsWith("Next check at:")) << w->statusText(2).toStdString();

    // Due while Preferences is open: it waits; OK lets it start and end.
    bool startedWhileOpen = false;
    QTimer::singleShot(0, w.get(), [&] {
        now = start.addSecs(11 * 60);
        monitor->tick();
        monitor->tick();
        startedWhileOpen = w->isChecking();
        w->optionsDialog()->findChild<QPushButton*>("btnOK")->click();
    });
    w->preferencesAction->trigger();
    EXPECT_FALSE(startedWhileOpen);
    monitor->tick();
    EXPECT_TRUE(w->isChecking()) << "the waiting check starts once the dialog is closed";
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(w->statusText(0), "Complete");
    EXPECT_TRUE(statesOf(*w).go);
    EXPECT_TRUE(monitor->timer()->isActive());
    EXPECT_EQ(monitor->nextCheck(), now.addSecs(600));

    // Settings applied while a timed check runs leave it to its end (the
    // window offers no Preferences then; the monitor holds either way).
    now = now.addSecs(601);
    monitor->tick();
    ASSERT_TRUE(w->isChecking());
    EXPECT_FALSE(w->preferencesAction->isEnabled());
    Settings edited = monitor->settings();
    edited.maxThread = 3;
    ASSERT_TRUE(monitor->applySettings(edited));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(w->statusText(0), "Complete");
    EXPECT_NE(w->statusText(1).indexOf("Total 1 URLs Checked"), -1)
        << w->statusText(1).toStdString();
}

// Turning Auto check on schedules the next check at once; a first start
// has it off.
TEST_F(MainWindowTest, AutoCheckTurnedOnSchedulesAtOnce) {
    std::filesystem::remove(iniPath());
    auto w = makeWindow();
    Monitor* monitor = w->monitor();
    QDateTime now(QDate(2026, 12, 15), QTime(9, 0, 0));
    monitor->clock = [&now] { return now; };
    runEventsFor(50ms);
    EXPECT_FALSE(monitor->settings().autoCheck);
    EXPECT_FALSE(monitor->timer()->isActive());
    now = now.addSecs(3600);
    QTimer::singleShot(0, w.get(), [&] {
        OptionsDialog* dialog = w->optionsDialog();
        dialog->findChild<QCheckBox*>("cbAutoCheck")->setChecked(true);
        dialog->findChild<QSpinBox*>("edtCheckInterval")->setValue(15);
        dialog->findChild<QPushButton*>("btnOK")->click();
    });
    w->preferencesAction->trigger();
    EXPECT_TRUE(monitor->timer()->isActive());
    EXPECT_EQ(monitor->nextCheck(), now.addSecs(15 * 60));
    EXPECT_EQ(w->statusText(2).toStdString(),
              "Next check at:" + reportDateTime(now.addSecs(15 * 60)));
    EXPECT_NE(readAll(iniPath()).find("autoCheck=true"), std::string::npos);
}

TEST_F(MainWindowTest, StartUpCheck) {
    {
        SCOPED_TRACE("checkAtStart with an empty last address");
        writeConfig("checkAtStart=true\n");
        auto w = makeWindow();
        w->show();
        runEventsFor(100ms);
        EXPECT_TRUE(w->startupCheckRequested());
        EXPECT_FALSE(w->isChecking());
    }
    {
        SCOPED_TRACE("checkAtStart with a last address: one check at start");
        writeConfig("checkAtStart=true\nlasturl=" + url("/c.html") + "\n");
        auto w = makeWindow();
        QSignalSpy started(w->monitor(), &Monitor::checkStarted);
        w->show();
        runEventsFor(100ms);
        ASSERT_TRUE(waitUntilIdle(*w));
        w->hide();
        w->show();
        runEventsFor(100ms);
        EXPECT_EQ(started.count(), 1);
    }
    {
        SCOPED_TRACE("switched on later: at the next activation");
        writeConfig("checkAtStart=false\nlasturl=" + url("/c.html") + "\n");
        auto w = makeWindow();
        w->show();
        runEventsFor(100ms);
        EXPECT_FALSE(w->startupCheckRequested());
        Settings edited = w->monitor()->settings();
        edited.checkAtStart = true;
        ASSERT_TRUE(w->monitor()->applySettings(edited));
        w->hide();
        w->show();
        runEventsFor(100ms);
        EXPECT_TRUE(w->startupCheckRequested());
        ASSERT_TRUE(waitUntilIdle(*w));
    }
}

TEST_F(MainWindowTest, TrayItemAfterMinimizing) {
    auto w = makeWindow();
    w->show();
    EXPECT_EQ(w->trayToggleCaption(), "&Minimize Website Monitor");
    w->showMinimized();
    runEventsFor(50ms);
    EXPECT_EQ(w->trayToggleCaption(), "&Open Website Monitor");
    EXPECT_EQ(w->trayToggleState(), 0);
    w->toggleFromTray();
    EXPECT_EQ(w->trayToggleState(), 1);
    EXPECT_FALSE(w->isVisible());
    w->toggleFromTray();
    EXPECT_EQ(w->trayToggleState(), 0);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->trayToggleCaption(), "&Minimize Website Monitor");
}

} // namespace

namespace {

// The program itself, started with a config.ini that checks at start:
// ypk.log shows the start and the end. A second launch on the same settings
// raises the first and ends at once.
TEST(Program, ChecksAtStartAndASecondLaunchEnds) {
    TestServer server;
    server.setRoute("/", htmlRoute("<a href=a.html>a</a>"));
    server.setRoute("/a.html", htmlRoute("a"));
    QTemporaryDir dir;
    const QString program = dir.filePath("ypk");
    ASSERT_TRUE(QFile::copy(YPK_PATH, program));
    std::ofstream(dir.filePath("config.ini").toStdString())
        << "[check]\ncheckAtStart=true\nwalkDelay=0\nlasturl=" << server.url("/")
        << "\n[Proxy]\nautoCheck=false\nuseproxy=false\n";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("xdg"));
    env.insert("XDG_DATA_HOME", dir.filePath("xdg-data"));
    QProcess ypk;
    ypk.setProcessEnvironment(env);
    ypk.setWorkingDirectory(dir.path());
    ypk.start(program, {});
    ASSERT_TRUE(ypk.waitForStarted(10000));
    const std::string log = dir.filePath("ypk.log").toStdString();
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (readAll(log).find("Checked in") == std::string::npos &&
           std::chrono::steady_clock::now() < limit)
        runEventsFor(100ms);

    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(dir.path());
    second.start(program, {});
    EXPECT_TRUE(second.waitForFinished(20000)) << "a second window opened";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(ypk.state(), QProcess::Running) << "the first one goes on";
    ypk.kill();
    ypk.waitForFinished(10000);
    const std::string text = readAll(log);
    EXPECT_NE(text.find(": Start checking " + server.url("/")), std::string::npos) << text;
    EXPECT_NE(text.find("Total 2 URLs Checked in"), std::string::npos) << text;
}

} // namespace

namespace {

// The local check through the window: the folder dialog is answered in
// advance, the served folder is checked, the server stops afterwards, and
// the history keeps the folder, not the port it was served on.
class LocalCheckTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        site = dir.filePath("site").toStdString();
        std::filesystem::create_directories(site + "/docs");
        std::ofstream(site + "/index.html")
            << "<a href=\"docs/\">docs</a><a href=\"gone.html\">gone</a><img src=\"pic.gif\">";
        std::ofstream(site + "/docs/index.html") << "<a href=\"../index.html\">up</a>";
        std::ofstream(site + "/pic.gif") << "GIF89a";
        // A file only this test's folder holds: tests that run at once may
        // serve folders of their own on the same port.
        std::ofstream(site + "/marker.txt") << site;
        window = makeWindow();
    }
    void TearDown() override {
        window.reset();
        stopWebserver();
        MainWindowTest::TearDown();
    }
    // True when this test's folder is served at address (another test
    // program may serve its own folder on the same port).
    bool listening(const std::string& address) {
        QProcess curl;
        curl.start("curl", {"-sf", "-m", "5", QString::fromStdString(address + "marker.txt")});
        curl.waitForFinished(10000);
        return curl.exitCode() == 0 && curl.readAllStandardOutput().toStdString() == site;
    }
    std::string served() { return std::string(window->siteCheck()->homePage()->urlText()); }
    std::string site;
    std::unique_ptr<MainWindow> window;
};

TEST_F(LocalCheckTest, AFolderIsCheckedAndCheckedAgainFromTheHistory) {
    FolderDialogAnswers::setNextAnswer(site);
    window->localCheckAction->trigger();
    const std::string folderUrl = "file://" + site;
    EXPECT_EQ(address(*window)->currentText().toStdString(), folderUrl);
    ASSERT_TRUE(waitUntilIdle(*window));
    const std::string home = served();
    ASSERT_EQ(home.rfind("http://localhost:", 0), 0u) << home;
    EXPECT_NE(window->statusText(1).indexOf(QString::fromStdString("Folder " + site + ":")), -1)
        << window->statusText(1).toStdString();
    const std::string ini = readAll(iniPath());
    EXPECT_NE(ini.find("localpath=" + site), std::string::npos);
    EXPECT_NE(ini.find("lasturl=" + folderUrl), std::string::npos) << ini;
    EXPECT_EQ(ini.find("localhost"), std::string::npos) << "a port was remembered";
    EXPECT_EQ(findNode(window->siteCheck()->homePage(), home + "docs/")->status.load(),
              UrlStatus::Ok);
    EXPECT_EQ(findNode(window->siteCheck()->homePage(), home + "pic.gif")->status.load(),
              UrlStatus::Ok);
    EXPECT_EQ(findNode(window->siteCheck()->homePage(), home + "gone.html")->status.load(),
              UrlStatus::Lost);
    EXPECT_FALSE(listening(home)) << "stopped after the check";

    // Checked again from the history, in a new window (as at the next
    // start): the folder is served again, whatever its port is now.
    window.reset();
    window = makeWindow();
    EXPECT_EQ(address(*window)->currentText().toStdString(), folderUrl);
    window->checkAction->trigger();
    ASSERT_TRUE(window->isChecking());
    EXPECT_TRUE(listening(served()));
    ASSERT_TRUE(waitUntilIdle(*window));
    EXPECT_EQ(findNode(window->siteCheck()->homePage(), served() + "pic.gif")->status.load(),
              UrlStatus::Ok);
    EXPECT_NE(window->statusText(1).indexOf(QString::fromStdString("Folder " + site)), -1);
    // The report names the folder's files, not the server of the moment.
    ASSERT_TRUE(window->monitor()->lastReport());
    EXPECT_EQ(window->monitor()->lastReport()->homeUrl, folderUrl + "/");
    for (const std::string& broken : window->monitor()->lastReport()->brokenUrls)
        EXPECT_EQ(broken, folderUrl + "/gone.html");

    // Served on another port, the folder is the same site: its history
    // tells what changed since the last check.
    const QUrl servedUrl(QString::fromStdString(served()));
    ASSERT_GT(servedUrl.port(), 0) << served();
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1; // the last check's connections may linger
    setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(servedUrl.port()));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    window->checkAction->trigger();
    ASSERT_TRUE(waitUntilIdle(*window));
    EXPECT_NE(QUrl(QString::fromStdString(served())).port(), servedUrl.port()) << served();
    const auto& report = window->monitor()->lastReport();
    ASSERT_TRUE(report && report->changes);
    EXPECT_TRUE(report->changes->since.isValid());
    ASSERT_FALSE(report->changes->stillBroken.empty());
    for (const LinkChange& link : report->changes->stillBroken)
        EXPECT_EQ(link.url, folderUrl + "/gone.html");
    EXPECT_TRUE(report->changes->newBroken.empty());
    close(taken);
    // A stop stops the server too.
    window->checkAction->trigger();
    const std::string again = served();
    window->stopAction->trigger();
    EXPECT_FALSE(listening(again));
}

TEST_F(LocalCheckTest, EdgeCases) {
    {
        SCOPED_TRACE("no folder chosen");
        const QString before = address(*window)->currentText();
        FolderDialogAnswers::setNextAnswer(std::nullopt);
        window->localCheckAction->trigger();
        EXPECT_EQ(address(*window)->currentText(), before);
        EXPECT_FALSE(window->isChecking());
        EXPECT_TRUE(MessageBoxAnswers::shown().empty());
    }
    {
        SCOPED_TRACE("a folder path too long to be served");
        FolderDialogAnswers::setNextAnswer("/" + std::string(1100, 'x'));
        window->localCheckAction->trigger();
        ASSERT_FALSE(MessageBoxAnswers::shown().empty());
        EXPECT_NE(MessageBoxAnswers::shown().back().text.find("does not exist"), std::string::npos)
            << MessageBoxAnswers::shown().back().text;
        EXPECT_FALSE(window->isChecking());
    }
    {
        SCOPED_TRACE("a typed folder is served and checked");
        address(*window)->setEditText(QString::fromStdString(site + "/"));
        window->checkAction->trigger();
        ASSERT_TRUE(waitUntilIdle(*window));
        EXPECT_EQ(address(*window)->currentText().toStdString(), "file://" + site);
        EXPECT_EQ(window->siteCheck()->counts().total, 8);
        EXPECT_EQ(window->siteCheck()->counts().broken, 2); // gone.html, linked twice
    }
    {
        SCOPED_TRACE("a localhost address is checked as it is, without serving anything");
        address(*window)->setEditText(QString::fromStdString(url("/c.html")));
        window->checkAction->trigger();
        ASSERT_TRUE(waitUntilIdle(*window));
        EXPECT_TRUE(window->monitor()->checkedFolder().empty());
    }
}

} // namespace

namespace {

// Labels of the rows the tree view shows, in pre-order.
std::vector<std::string> shownLabels(QTreeView* tree) {
    const QAbstractItemModel* model = tree->model();
    std::vector<std::string> labels;
    std::vector<QModelIndex> stack;
    for (int r = model->rowCount() - 1; r >= 0; --r)
        stack.push_back(model->index(r, 0));
    while (!stack.empty()) {
        const QModelIndex at = stack.back();
        stack.pop_back();
        labels.push_back(at.siblingAtColumn(1).data().toString().toStdString());
        for (int r = model->rowCount(at) - 1; r >= 0; --r)
            stack.push_back(model->index(r, 0, at));
    }
    return labels;
}

} // namespace

// The Sites dialog edits the list the timed checks go through; a site shows
// its last check and a chart of its broken links from the history; the tray
// tells the worst over the sites.
TEST_F(MainWindowTest, SitesAreListedWithTheirLastChecks) {
    auto w = makeWindow();
    QDateTime now(QDate(2026, 12, 16), QTime(9, 0, 0));
    w->monitor()->clock = [&now] { return now; };
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    MessageBoxAnswers::clear();
    std::string chartTip;
    QTimer::singleShot(0, w.get(), [&] {
        SitesDialog* dialog = w->sitesDialog();
        ASSERT_NE(dialog, nullptr);
        QTableWidget* table = dialog->table();
        dialog->findChild<QPushButton*>("btnAddSite")->click(); // the address box's
        dialog->addSite("http://");                             // no site
        ASSERT_EQ(table->rowCount(), 2);
        table->item(0, SitesDialog::EveryColumn)->setText("5");
        chartTip = table->item(0, SitesDialog::ChartColumn)->toolTip().toStdString();
        dialog->findChild<QCheckBox*>("chkTimedChecks")->setChecked(true);
        dialog->accept();
        ASSERT_EQ(MessageBoxAnswers::shown().size(), 1u) << "the bad row is refused";
        EXPECT_EQ(MessageBoxAnswers::shown()[0].text.rfind("Row 2: ", 0), 0u)
            << MessageBoxAnswers::shown()[0].text;
        table->setCurrentCell(1, 0);
        dialog->findChild<QPushButton*>("btnRemoveSite")->click();
        dialog->accept();
    });
    w->sitesAction->trigger();
    EXPECT_EQ(w->sitesDialog(), nullptr);
    EXPECT_EQ(chartTip, "No check recorded yet") << "a new row has no history yet";
    EXPECT_EQ(w->monitor()->settings().sites,
              std::vector<std::string>{"5 on mail webhook " + url("/")});
    EXPECT_TRUE(w->monitor()->settings().autoCheck);

    // Its turn comes; the tray tells what it found.
    now = now.addSecs(5 * 60);
    w->monitor()->tick();
    ASSERT_TRUE(w->isChecking());
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_NE(w->trayToolTip().indexOf("1 sites, 1 with broken links: " +
                                       QString::fromStdString(url("/"))),
              -1)
        << w->trayToolTip().toStdString();
    // Opened again, the row shows the two checks the history holds.
    QTimer::singleShot(0, w.get(), [&] {
        QTableWidget* table = w->sitesDialog()->table();
        chartTip = table->item(0, SitesDialog::ChartColumn)->toolTip().toStdString();
        EXPECT_NE(table->item(0, SitesDialog::LastColumn)->text().indexOf(": 1 broken of "), -1)
            << table->item(0, SitesDialog::LastColumn)->text().toStdString();
        w->sitesDialog()->reject();
    });
    w->sitesAction->trigger();
    EXPECT_EQ(chartTip, "Broken links over the last 2 checks, the oldest first: 1, 1");

    // A site chosen and checked now: the tree shows it.
    address(*w)->setEditText(QString::fromStdString(url("/c.html")));
    QTimer::singleShot(0, w.get(), [&] {
        w->sitesDialog()->table()->setCurrentCell(0, 0);
        w->sitesDialog()->findChild<QPushButton*>("btnCheckSite")->click();
    });
    w->sitesAction->trigger();
    EXPECT_TRUE(w->isChecking());
    EXPECT_EQ(address(*w)->currentText().toStdString(), url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(w->treeModel()->home()->urlText(), url("/"));
}

// A site's row says how long its broken links took to be mended, where the
// history knows; nothing where it does not.
TEST_F(MainWindowTest, ASitesRowSaysHowLongItsLinksTookToBeMended) {
    SitesDialog dialog;
    const std::vector<SiteEntry> sites = {{url("/"), 60, true, true, true},
                                          {url("/c.html"), 60, true, true, true}};
    dialog.setSites(
        sites, true, [](const SiteEntry&) { return std::vector<CheckSummary>(); },
        [&](const SiteEntry& site) {
            return site.address == url("/") ? std::optional<std::int64_t>(3 * 86400 + 60)
                                            : std::nullopt;
        });
    EXPECT_EQ(dialog.table()->item(0, SitesDialog::LastColumn)->text().toStdString(),
              "Not yet; mended in 3 days (median, 90 days)");
    EXPECT_EQ(dialog.table()->item(1, SitesDialog::LastColumn)->text().toStdString(), "Not yet");
}

// The sites that workers share in a PostgreSQL database show read only,
// with their last checks; the database's address keeps its password out of
// the settings file's plain text.
TEST_F(MainWindowTest, SitesOfASharedDatabaseAreShownReadOnly) {
    test::PostgresCluster& cluster = test::PostgresCluster::shared();
    std::string database = cluster.createDatabase();
    ASSERT_FALSE(database.empty()) << cluster.error();
    database.replace(database.find("ypk@"), 4, "ypk:hush@");
    ASSERT_TRUE(addSite(database, url("/"), 30));
    ASSERT_TRUE(addSite(database, url("/c.html"), 60));
    const auto claimed = claimSite(database, "w1", 60);
    ASSERT_TRUE(claimed && *claimed) << (claimed ? "" : claimed.error());
    CheckReport report;
    report.homeUrl = (*claimed)->url;
    report.startTime = report.endTime = QDateTime::currentDateTime();
    report.counts.total = 7;
    report.counts.broken = 1;
    ASSERT_TRUE(recordClaimedCheck(database, report, 1, {(*claimed)->url, "w1", 7, 1, 0, "", {}}));
    // The other one's home page could not be read.
    const auto failing = claimSite(database, "w1", 60);
    ASSERT_TRUE(failing && *failing);
    report.homeUrl = (*failing)->url;
    ASSERT_TRUE(recordClaimedCheck(database, report, 1,
                                   {(*failing)->url, "w1", 1, 1, 0, "Connection refused", {}}));

    auto w = makeWindow();
    Settings edited = w->monitor()->settings();
    edited.sharedDatabase = database;
    ASSERT_TRUE(w->monitor()->applySettings(edited));
    EXPECT_EQ(readAll(iniPath()).find("hush"), std::string::npos) << "kept obscured";
    std::vector<std::string> rows;
    QString state;
    QTimer::singleShot(0, w.get(), [&] {
        SitesDialog* dialog = w->sitesDialog();
        auto* label = dialog->findChild<QLabel*>("lblSharedState");
        for (int i = 0; i < 500 && !label->text().endsWith("--worker)."); ++i)
            runEventsFor(10ms);
        state = label->text();
        QTableWidget* shared = dialog->sharedTable();
        for (int row = 0; row < shared->rowCount(); ++row)
            rows.push_back(shared->item(row, 0)->text().toStdString() + " | " +
                           shared->item(row, 2)->text().toStdString());
        dialog->reject();
    });
    w->sitesAction->trigger();
    EXPECT_EQ(state.toStdString(), "2 sites, read only; workers check them (ypk-check --worker).");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find(url("/") + " | "), std::string::npos) << "due first: " << rows[0];
    EXPECT_NE(rows[0].find(": 1 broken of 7"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find(url("/c.html") + " | Failing since "), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find(": Connection refused"), std::string::npos) << rows[1];
}

// The filter bar: only the broken rows, as one list, a text found with
// Ctrl+F, a column sorted, and the whole tree again.
TEST_F(MainWindowTest, FilterBarFindsTheBrokenRows) {
    auto w = makeWindow();
    w->show();
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    QTreeView* tree = w->treeView();
    EXPECT_EQ(tree->model(), w->treeModel());
    auto* show = w->findChild<QComboBox*>("statusFilter");
    auto* search = w->findChild<QLineEdit*>("searchBox");
    ASSERT_TRUE(show && search);

    tree->setColumnWidth(UrlTreeModel::NameColumn, 217);
    show->setCurrentText("Broken");
    EXPECT_EQ(tree->model(), w->matchModel());
    EXPECT_EQ(shownLabels(tree), (std::vector<std::string>{"G"}));
    EXPECT_EQ(w->findChild<QLabel*>("matchCount")->text(), "1 row");
    EXPECT_EQ(tree->columnWidth(UrlTreeModel::NameColumn), 217) << "widths survive a filter";
    show->setCurrentText("Skipped");
    EXPECT_EQ(shownLabels(tree), (std::vector<std::string>{"M"}));
    EXPECT_EQ(tree->columnWidth(UrlTreeModel::NameColumn), 217) << "and a change of it";
    // A match deep down is a row of the list, its page in its tooltip.
    show->setCurrentText("All");
    QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(search->hasFocus());
    QTest::keyClicks(search, "d.HTML");
    EXPECT_EQ(shownLabels(tree), (std::vector<std::string>{"D"}));
    const QModelIndex d = tree->model()->index(0, 0);
    EXPECT_EQ(d.data(Qt::ToolTipRole).toString().toStdString(),
              "Line 1, column 1 of its page\nOn page: " + url("/b.html"));
    // The row under the cursor is the tree's own: Copy takes its address.
    tree->setCurrentIndex(d);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url("/d.html"));
    search->clear();
    EXPECT_EQ(tree->model(), w->treeModel());
    EXPECT_TRUE(w->findChild<QLabel*>("matchCount")->text().isEmpty());
    EXPECT_EQ(shownLabels(tree).size(), 7u);
    EXPECT_EQ(tree->columnWidth(UrlTreeModel::NameColumn), 217) << "and its end";
    EXPECT_EQ(tree->header()->sectionResizeMode(0), QHeaderView::Stretch);
    // A filter left over does not hide the next check's rows.
    QTest::keyClicks(search, "nothing like it");
    checkThrough(*w, url("/"));
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(show->currentText(), "All");
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(shownLabels(tree).size(), 7u);

    // A header click sorts; the address column ascending is the order found.
    tree->header()->setSortIndicator(UrlTreeModel::StatusColumn, Qt::AscendingOrder);
    EXPECT_EQ(tree->model(), w->treeModel());
    EXPECT_EQ(shownLabels(tree)[1], "G") << "broken rows first";
    tree->header()->setSortIndicator(UrlTreeModel::UrlColumn, Qt::AscendingOrder);
    EXPECT_EQ(tree->model(), w->treeModel());
    EXPECT_EQ(shownLabels(tree),
              (std::vector<std::string>{"Home Page", "A", "B", "D", "C", "G", "M"}));
}

// A broken link to a page that is there under another spelling gets it
// suggested: in the broken view's Try column, the tree's tooltip, and the
// menus that copy and open it.
TEST_F(MainWindowTest, ABrokenLinkSuggestsWhatToLinkInstead) {
    server.setRoute("/s.html", htmlRoute("<a href=guide.html>guide</a><a href=Guide.html>G</a>"));
    server.setRoute("/guide.html", htmlRoute("the guide"));
    std::vector<std::string> opened;
    openExternalHook = [&opened](const std::string& target) { opened.push_back(target); };
    auto w = makeWindow();
    w->show();
    checkThrough(*w, url("/s.html"));
    ASSERT_TRUE(waitUntilIdle(*w));
    auto* show = w->findChild<QComboBox*>("statusFilter");
    show->setCurrentText("Broken, by address");
    QTreeView* view = w->brokenView();
    ASSERT_EQ(view->model()->rowCount(), 1);
    EXPECT_EQ(
        view->model()->index(0, BrokenAddressModel::TryColumn).data().toString().toStdString(),
        url("/guide.html"));
    EXPECT_NE(view->model()->index(0, 0).data(Qt::ToolTipRole).toString().indexOf("letter case"),
              -1);
    view->setCurrentIndex(view->model()->index(0, 0));
    auto* menu = w->findChild<QMenu*>("brokenMenu");
    emit menu->aboutToShow();
    auto* copy = w->findChild<QAction*>("mnuCopySuggestedBroken");
    auto* open = w->findChild<QAction*>("mnuOpenSuggestedBroken");
    ASSERT_TRUE(copy && open);
    EXPECT_TRUE(copy->isEnabled());
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url("/guide.html"));
    open->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{url("/guide.html")});

    // In the tree: the broken row's tooltip; a fine row has nothing to copy.
    show->setCurrentIndex(0);
    UrlTreeModel* model = w->treeModel();
    const QModelIndex home = model->index(0, 0);
    QString tip;
    for (int row = 0; row < model->rowCount(home); ++row) {
        if (model->index(row, 0, home).data(UrlTreeModel::StatusRole).toInt() ==
            static_cast<int>(UrlStatus::Lost))
            tip = model->index(row, 0, home).data(Qt::ToolTipRole).toString();
    }
    EXPECT_NE(tip.indexOf(QString::fromStdString("Try " + url("/guide.html"))), -1)
        << tip.toStdString();
    w->treeView()->setCurrentIndex(home);
    emit w->findChild<QMenu*>("PopupMenu1")->aboutToShow();
    EXPECT_FALSE(w->findChild<QAction*>("mnuCopySuggestedTree")->isEnabled());
    openExternalHook = nullptr;
}

// Show's last entry lists the broken links by address, each with the pages
// that link it; Find narrows it, the list is copied and saved as CSV, and a
// row leads back to its place in the tree.
TEST_F(MainWindowTest, BrokenAddressesAreListedOnceEach) {
    server.setRoute("/c.html", htmlRoute("<a href=gone.html>Gone too</a>"));
    auto w = makeWindow();
    w->show();
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    auto* show = w->findChild<QComboBox*>("statusFilter");
    auto* search = w->findChild<QLineEdit*>("searchBox");
    auto* exportButton = w->findChild<QPushButton*>("btnExportBrokenView");
    auto* count = w->findChild<QLabel*>("matchCount");
    ASSERT_TRUE(show && search && exportButton && count);
    EXPECT_FALSE(exportButton->isVisible());

    show->setCurrentText("Broken, by address");
    QTreeView* view = w->brokenView();
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(w->treeView()->isVisible());
    EXPECT_TRUE(exportButton->isVisible());
    EXPECT_EQ(count->text(), "1 address");
    // A first check in this history: the link broke with it.
    const std::string line = url("/gone.html") + ",LOST,404,,2," + url("/") + ",under an hour,\r\n";
    EXPECT_EQ(w->brokenViewCsv(),
              "Address,Status,Code,Reason,Pages,First page,Broken for,Try\r\n" + line);

    view->setCurrentIndex(view->model()->index(0, 0));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              url("/gone.html") + "\tLOST\t404\t\t2\t" + url("/") + "\tunder an hour\t\n");

    const std::string saved = dir.filePath("broken.csv").toStdString();
    FileDialogAnswers::setNextAnswer(saved);
    exportButton->click();
    EXPECT_TRUE(std::filesystem::is_directory(
        std::filesystem::path(FileDialogAnswers::lastProposed()).parent_path()));
    EXPECT_EQ(test::readAll(saved), w->brokenViewCsv());

    QTest::keyClicks(search, "no such");
    EXPECT_EQ(count->text(), "0 addresses");
    EXPECT_TRUE(view->isVisible()) << "Find narrows the list it shows";
    search->clear();

    w->showBrokenInTree(0);
    EXPECT_TRUE(w->treeView()->isVisible());
    EXPECT_EQ(show->currentText(), "All");
    EXPECT_FALSE(exportButton->isVisible());
    EXPECT_EQ(w->treeView()->currentIndex().siblingAtColumn(UrlTreeModel::NameColumn).data(), "G");

    // A new check starts on the whole tree.
    show->setCurrentText("Broken, by address");
    checkThrough(*w, url("/"));
    EXPECT_EQ(show->currentText(), "All");
    EXPECT_TRUE(w->treeView()->isVisible());
    ASSERT_TRUE(waitUntilIdle(*w));
}

// During a check the status bar counts what is done and what is known, with
// the time; the bar is busy while addresses still turn up.
TEST_F(MainWindowTest, ProgressTellsHowFarTheCheckIs) {
    Route hang = hangRoute();
    server.setRoute("/hang.html", hang);
    server.setRoute("/p.html", htmlRoute("<a href=c.html>C</a><a href=hang.html>H</a>"));
    auto w = makeWindow();
    QDateTime now(QDate(2026, 12, 15), QTime(9, 0, 0));
    w->monitor()->clock = [&now] { return now; };
    checkThrough(*w, url("/p.html"));
    EXPECT_TRUE(w->progressBar()->isVisibleTo(w.get()));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!w->monitor()->progress().startsWith("2 of 3") && std::chrono::steady_clock::now() < end)
        runEventsFor(10ms);
    now = now.addSecs(65);
    w->updateProgress();
    EXPECT_EQ(w->statusText(0), "2 of 3 URLs checked, 0 broken, 1:05 elapsed");
    EXPECT_EQ(w->progressBar()->maximum(), 0) << "busy: the count of addresses just grew";
    now = now.addSecs(3600);
    w->updateProgress();
    EXPECT_EQ(w->statusText(0), "2 of 3 URLs checked, 0 broken, 1:01:05 elapsed");
    EXPECT_EQ(w->progressBar()->maximum(), 3);
    EXPECT_EQ(w->progressBar()->value(), 2);
    w->stopAction->trigger();
    EXPECT_FALSE(w->progressBar()->isVisibleTo(w.get()));
}

// Timed checks tell through the tray: its icon and tooltip follow the last
// result, links that newly broke are a desktop notification, what would be
// a message box is one too, for nobody may be watching, and the Find text
// stays.
TEST_F(MainWindowTest, TimedChecksTellThroughTheTray) {
    writeConfig("interval=1\nlasturl=" + url("/") + "\n", true);
    auto w = makeWindow();
    Monitor* monitor = w->monitor();
    QDateTime now(QDate(2026, 12, 15), QTime(10, 0, 0));
    monitor->clock = [&now] { return now; };
    MessageBoxAnswers::setUnattended(true);
    QSignalSpy alerts(monitor, &Monitor::alert);
    runEventsFor(50ms);
    EXPECT_EQ(w->trayState(), TrayState::Idle);
    EXPECT_NE(w->trayToolTip().indexOf("Next check"), -1) << w->trayToolTip().toStdString();
    const auto timedCheck = [&] {
        now = now.addSecs(61);
        monitor->tick();
        EXPECT_TRUE(w->isChecking());
        EXPECT_EQ(w->trayState(), TrayState::Checking);
        EXPECT_TRUE(waitUntilIdle(*w));
    };

    timedCheck();
    EXPECT_EQ(w->trayState(), TrayState::Broken);
    EXPECT_NE(w->trayToolTip().indexOf("1 broken of 7 URLs"), -1) << w->trayToolTip().toStdString();
    ASSERT_EQ(alerts.count(), 1);
    EXPECT_NE(w->lastNotification().indexOf(QString::fromStdString(url("/gone.html"))), -1);

    // What the user looks for stays through a timed check, its rows made
    // again from the new check's.
    auto* find = w->findChild<QLineEdit*>("searchBox");
    ASSERT_TRUE(find);
    find->setText("gone");
    timedCheck(); // nothing new broke: nothing to tell
    EXPECT_EQ(alerts.count(), 1);
    EXPECT_EQ(find->text(), "gone");
    EXPECT_EQ(w->matchModel()->rowCount(), 1);
    find->clear();

    Route gone;
    gone.status = 404;
    server.setRoute("/c.html", gone);
    timedCheck();
    ASSERT_EQ(alerts.count(), 2);
    EXPECT_NE(w->lastNotification().indexOf("1 newly broken link"), -1)
        << w->lastNotification().toStdString();
    EXPECT_NE(w->lastNotification().indexOf(QString::fromStdString(url("/c.html"))), -1);
    // Mended, it is told too.
    server.setRoute("/c.html", htmlRoute("c"));
    timedCheck();
    ASSERT_EQ(alerts.count(), 3);
    EXPECT_TRUE(w->lastNotification().startsWith("Links mended on "))
        << w->lastNotification().toStdString();
    EXPECT_NE(w->lastNotification().indexOf("1 link mended on "), -1);
    EXPECT_NE(w->lastNotification().indexOf(QString::fromStdString(url("/c.html"))), -1);
    server.setRoute("/c.html", gone);

    // A history that cannot be written is told, not asked about.
    monitor->historyPath = "/dev/null/history.sqlite";
    timedCheck();
    EXPECT_NE(w->lastNotification().indexOf("/dev/null"), -1)
        << w->lastNotification().toStdString();
    EXPECT_TRUE(MessageBoxAnswers::shown().empty());

    // The same at the user's hand is a message box.
    server.setRoute("/c.html", htmlRoute("c"));
    monitor->historyPath = "/dev/null/other.sqlite";
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(MessageBoxAnswers::shown().size(), 1u);
    EXPECT_EQ(w->trayState(), TrayState::Broken);
}

// A link that never answered is no good news: the status bar counts it as
// failed, and the tray keeps its mark from "all good".
TEST_F(MainWindowTest, ATimedOutLinkIsNoGoodNews) {
    server.setRoute("/slow.html", hangRoute());
    server.setRoute("/", htmlRoute("<a href=slow.html>slow</a><a href=c.html>C</a>"));
    // The give-up time is kept by hand in the file.
    writeConfig("giveUp=1\n");
    auto w = makeWindow();
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_NE(w->statusText(1).indexOf(",1 failed (0 broken URLs, 1 timed out)."), -1)
        << w->statusText(1).toStdString();
    EXPECT_EQ(w->trayState(), TrayState::Broken);
    EXPECT_NE(w->trayToolTip().indexOf("0 broken of 3 URLs, 1 timed out"), -1)
        << w->trayToolTip().toStdString();
    server.setRoute("/", htmlRoute("<a href=c.html>C</a>"));
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(w->trayState(), TrayState::Good);
}

// The tray's mark tells what completed checks found: neutral (not the
// program's own good mark) until one did, and a stopped check changes it
// not.
TEST_F(MainWindowTest, TheTrayMarkTellsOnlyCompletedChecks) {
    const auto image = [](TrayState state) { return trayIcon(state).pixmap(32).toImage(); };
    EXPECT_NE(image(TrayState::Idle), applicationIcon().pixmap(32).toImage());
    EXPECT_NE(image(TrayState::Idle), image(TrayState::Good));
    server.setRoute("/hang.html", hangRoute());
    auto w = makeWindow();
    EXPECT_EQ(w->trayState(), TrayState::Idle);
    const auto stopped = [&] {
        checkThrough(*w, url("/hang.html"));
        runEventsFor(200ms);
        w->stopAction->trigger();
    };
    stopped();
    EXPECT_EQ(w->trayState(), TrayState::Idle) << "a stopped check told something";
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(w->trayState(), TrayState::Broken);
    stopped();
    EXPECT_EQ(w->trayState(), TrayState::Broken);
    checkThrough(*w, url("/c.html"));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_EQ(w->trayState(), TrayState::Good);
    stopped();
    EXPECT_EQ(w->trayState(), TrayState::Good);
}

// With a list of sites, the tray shows the worst of their last completed
// checks: one fine site after a broken one does not clear the mark.
TEST_F(MainWindowTest, TheTrayMarkIsTheWorstOfTheSitesLastChecks) {
    server.setRoute("/b.html", htmlRoute("<a href=c.html>c</a>"));
    const std::string entry = "1 on nomail nowebhook ";
    writeConfig("[sites]\nlist=\"\"" + entry + url("/b.html") + "\",\"" + entry + url("/") +
                    "\",\"" + entry + url("/c.html") + "\"\"\n",
                true);
    auto w = makeWindow();
    Monitor* monitor = w->monitor();
    ASSERT_EQ(monitor->sites().size(), 3u);
    QDateTime now(QDate(2026, 12, 15), QTime(10, 0, 0));
    monitor->clock = [&now] { return now; };
    MessageBoxAnswers::setUnattended(true);
    runEventsFor(50ms);
    EXPECT_EQ(w->trayState(), TrayState::Idle);
    // Each round checks the three in turn; the marks after each check.
    const auto round = [&] {
        now = now.addSecs(61);
        std::vector<TrayState> marks;
        for (int site = 0; site < 3; ++site) {
            monitor->tick();
            EXPECT_TRUE(waitUntilIdle(*w));
            marks.push_back(w->trayState());
        }
        return marks;
    };
    using enum TrayState;
    EXPECT_EQ(round(), (std::vector<TrayState>{Good, Broken, Broken}));
    server.setRoute("/gone.html", htmlRoute("back"));
    EXPECT_EQ(round(), (std::vector<TrayState>{Broken, Good, Good}));
}

// Preferences keeps the mail server's port and encryption apart from its
// name (older files wrote "name:port"), and its test button sends with what
// is being edited, without holding the dialog.
TEST_F(MainWindowTest, PreferencesSendATestMailWithItsPortAndEncryption) {
    QTemporaryDir mails;
    SmtpServer smtp(mails.path());
    ASSERT_GT(smtp.port(), 0);
    writeMailConfig(smtp.port());
    auto w = makeWindow();
    QTimer::singleShot(0, w.get(), [&] {
        OptionsDialog* dialog = w->optionsDialog();
        EXPECT_EQ(dialog->windowTitle(), "Preferences");
        auto* server = dialog->findChild<QLineEdit*>("edtSMTP");
        auto* port = dialog->findChild<QSpinBox*>("spnSMTPPort");
        auto* security = dialog->findChild<QComboBox*>("cbSMTPSecurity");
        auto* result = dialog->findChild<QLabel*>("lblTestMail");
        EXPECT_EQ(server->text(), "127.0.0.1");
        EXPECT_EQ(port->value(), smtp.port());
        const auto testMail = [&](const char* choice) {
            security->setCurrentText(choice);
            dialog->findChild<QPushButton*>("btnTestMail")->click();
            EXPECT_EQ(result->text(), "Sending...");
            const auto end = std::chrono::steady_clock::now() + 20s;
            while (result->text() == "Sending..." && std::chrono::steady_clock::now() < end)
                runEventsFor(10ms);
            return result->text();
        };
        EXPECT_EQ(testMail("None"), "Test mail sent to owner@example.com.");
        // This server offers no STARTTLS: a required one fails, and says why.
        const QString refused = testMail("STARTTLS");
        EXPECT_TRUE(refused.startsWith(SmtpFailure)) << refused.toStdString();
        EXPECT_GT(refused.size(), QString(SmtpFailure).size() + 20) << refused.toStdString();
        security->setCurrentText("TLS");
        dialog->findChild<QPushButton*>("btnOK")->click();
    });
    w->preferencesAction->trigger();
    const QJsonObject mail = readMail(mails.path());
    ASSERT_FALSE(mail.isEmpty());
    EXPECT_EQ(mail["headers"].toObject()["Subject"].toString(), TestMailSubject);
    EXPECT_TRUE(readMail(mails.path(), 1).isEmpty());
    const std::string ini = readAll(iniPath());
    EXPECT_NE(ini.find("SMTP=127.0.0.1\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("SMTPPort=" + std::to_string(smtp.port())), std::string::npos) << ini;
    EXPECT_NE(ini.find("SMTPSecurity=tls"), std::string::npos) << ini;
    const MailServer server = mailServerFrom(w->monitor()->settings());
    EXPECT_EQ(server.port, smtp.port());
    EXPECT_EQ(server.security, MailServer::Security::Tls);
}

// Every window opens within the screen and may shrink to fit a 1280x720
// screen at scale 2 (640x360); the main window keeps its size and columns.
TEST_F(MainWindowTest, WindowsFitTheScreenAndRememberTheirSize) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    {
        auto w = makeWindow();
        EXPECT_TRUE(room.contains(w->geometry())) << w->x() << "," << w->y();
        EXPECT_LE(w->minimumWidth(), 640);
        EXPECT_LE(w->minimumHeight(), 360);
        OptionsDialog preferences(w.get());
        ReportWindow report(w.get());
        for (QWidget* dialog :
             {static_cast<QWidget*>(&preferences), static_cast<QWidget*>(&report)}) {
            EXPECT_LE(dialog->width(), room.width()) << dialog->objectName().toStdString();
            EXPECT_LE(dialog->height(), room.height()) << dialog->objectName().toStdString();
            EXPECT_LE(dialog->minimumWidth(), 640);
            EXPECT_LE(dialog->minimumHeight(), 360);
            EXPECT_LT(dialog->minimumWidth(), dialog->maximumWidth()) << "resizable";
        }
        w->show();
        w->resize(620, 410);
        w->treeView()->setColumnWidth(UrlTreeModel::NameColumn, 133);
        runEventsFor(50ms);
        w->close();
    }
    EXPECT_NE(readAll(iniPath()).find("[Window]"), std::string::npos);
    auto again = makeWindow();
    EXPECT_EQ(again->size(), QSize(620, 410));
    EXPECT_EQ(again->treeView()->columnWidth(UrlTreeModel::NameColumn), 133);
    EXPECT_EQ(again->treeView()->header()->sectionResizeMode(0), QHeaderView::Stretch);
}

// After a completed check the webhook gets the body of its format, on the
// rule of the mail; a refused port is told without holding the window; the
// address's token is kept scrambled and never shown; Preferences' test
// button reaches the endpoint.
TEST_F(MainWindowTest, WebhookPostsTheResultInEachFormat) {
    WebhookReceiver receiver;
    auto w = makeWindow(RunMode::Debug);
    Settings edited = w->monitor()->settings();
    edited.webhookUrl = receiver.url();
    edited.webhookFormat = "json";
    ASSERT_TRUE(w->monitor()->applySettings(edited));
    EXPECT_EQ(readAll(iniPath()).find(WebhookSecret), std::string::npos) << "kept scrambled";
    const auto body = [&](std::size_t n) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(receiver.requests().at(n).body))
            .object();
    };

    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    ASSERT_TRUE(receiver.waitFor(1, 10s));
    EXPECT_EQ(body(0)["site"].toString().toStdString(), url("/"));
    EXPECT_EQ(body(0)["brokenUrls"], 1);
    ASSERT_EQ(body(0)["newBroken"].toArray().size(), 1);
    EXPECT_EQ(body(0)["newBroken"][0]["url"].toString().toStdString(), url("/gone.html"));
    for (int i = 0; i < 500 && !w->statusText(3).startsWith("Webhook"); ++i)
        runEventsFor(10ms);
    EXPECT_TRUE(w->statusText(3).startsWith("Webhook sent to http://127.0.0.1:"))
        << w->statusText(3).toStdString();

    // Only on change: an unchanged check posts nothing.
    edited.onlyOnChange = true;
    edited.webhookFormat = "slack";
    ASSERT_TRUE(w->monitor()->applySettings(edited));
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_FALSE(receiver.waitFor(2, 500ms));

    Route gone;
    gone.status = 404;
    server.setRoute("/c.html", gone);
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    ASSERT_TRUE(receiver.waitFor(2, 10s));
    EXPECT_NE(body(1)["text"].toString().indexOf("(1 new broken, 0 fixed)"), -1)
        << receiver.requests().at(1).body;

    edited.webhookFormat = "teams";
    ASSERT_TRUE(w->monitor()->applySettings(edited));
    server.setRoute("/c.html", htmlRoute("c"));
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    ASSERT_TRUE(receiver.waitFor(3, 10s));
    EXPECT_EQ(body(2)["@type"], "MessageCard");
    EXPECT_NE(receiver.requests().at(2).body.find("\"Fixed\",\"value\":\"1\""), std::string::npos)
        << receiver.requests().at(2).body;

    // A refused port: the window goes on, and tells.
    edited.webhookUrl =
        "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/hooks/" + WebhookSecret;
    edited.onlyOnChange = false;
    ASSERT_TRUE(w->monitor()->applySettings(edited));
    QSignalSpy told(w->monitor(), &Monitor::webhookDone);
    checkThrough(*w, url("/"));
    ASSERT_TRUE(waitUntilIdle(*w));
    EXPECT_TRUE(w->checkAction->isEnabled());
    // The post of the check before may still be told first.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while ((told.isEmpty() || told.last().at(0).toBool()) && std::chrono::steady_clock::now() < end)
        runEventsFor(10ms);
    ASSERT_FALSE(told.isEmpty());
    EXPECT_FALSE(told.last().at(0).toBool());
    const QString message = w->statusText(3);
    EXPECT_TRUE(message.contains("failed")) << message.toStdString();
    EXPECT_FALSE(message.contains(WebhookSecret)) << message.toStdString();
    const QString log = w->findChild<QPlainTextEdit*>("mmLog")->toPlainText();
    EXPECT_TRUE(log.contains(message)) << log.toStdString();
    EXPECT_FALSE(log.contains(WebhookSecret));

    // The test button of Preferences, with what the dialog shows.
    QString result;
    QTimer::singleShot(0, w.get(), [&] {
        OptionsDialog* dialog = w->optionsDialog();
        dialog->findChild<QLineEdit*>("edtWebhookUrl")
            ->setText(QString::fromStdString(receiver.url()));
        dialog->findChild<QComboBox*>("cbWebhookFormat")->setCurrentText("JSON");
        dialog->findChild<QPushButton*>("btnTestWebhook")->click();
        auto* shown = dialog->findChild<QLabel*>("lblTestWebhook");
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (shown->text() == "Sending..." && std::chrono::steady_clock::now() < end)
            runEventsFor(10ms);
        result = shown->text();
        dialog->findChild<QPushButton*>("btnCancel")->click();
    });
    w->preferencesAction->trigger();
    EXPECT_TRUE(result.startsWith("Test sent to http://127.0.0.1:")) << result.toStdString();
    EXPECT_FALSE(result.contains(WebhookSecret));
    ASSERT_EQ(receiver.requests().size(), 4u);
    EXPECT_EQ(body(3)["test"], true);
}

namespace {

// The Alt+letter keys a window offers: its menu titles, and the labels and
// buttons that can be seen (a tab counts only while it is shown).
std::vector<QChar> mnemonicsOf(QWidget* window) {
    std::vector<QChar> keys;
    const auto add = [&keys](const QString& text) {
        const qsizetype at = text.indexOf('&');
        if (at >= 0 && at + 1 < text.size() && text[at + 1] != '&')
            keys.push_back(text[at + 1].toLower());
    };
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        for (QAction* menu : main->menuBar()->actions())
            add(menu->text());
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->isVisibleTo(window))
            add(label->text());
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(window))
            add(button->text());
    }
    if (auto* tabs = window->findChild<QTabWidget*>()) {
        for (int i = 0; i < tabs->count(); ++i)
            add(tabs->tabText(i));
    }
    return keys;
}

} // namespace

// Each Alt+letter leads to one place: the window's, and each tab of
// Preferences with the dialog's own.
TEST_F(MainWindowTest, MnemonicsAreUnique) {
    auto w = makeWindow();
    w->show();
    const auto unique = [](std::vector<QChar> keys, const char* where) {
        std::sort(keys.begin(), keys.end());
        const auto twice = std::adjacent_find(keys.begin(), keys.end());
        EXPECT_EQ(twice, keys.end()) << where << ": Alt+" << QString(*twice).toStdString();
    };
    unique(mnemonicsOf(w.get()), "main window");
    OptionsDialog dialog(w.get());
    dialog.show();
    auto* tabs = dialog.findChild<QTabWidget*>();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        unique(mnemonicsOf(&dialog), tabs->tabText(i).toStdString().c_str());
    }
    ReportWindow report(w.get());
    report.show();
    unique(mnemonicsOf(&report), "report");
}
