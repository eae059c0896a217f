#include "monitor/monitor.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/read_file.h"

#include "tests/support/check_runner.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

// A monitor on QCoreApplication: no widgets, its clock, its mail and its
// network injected.
class MonitorTest : public testing::Test {
protected:
    void SetUp() override {
        server.setRoute("/", htmlRoute("<a href=a.html>A</a><a href=gone.html>G</a>"));
        server.setRoute("/a.html", htmlRoute("a"));
        server.setRoute("/clean.html", htmlRoute("<a href=a.html>A</a>"));
        write("");
    }
    std::string path() const { return dir.filePath("config.ini").toStdString(); }
    void write(const std::string& extra) {
        std::ofstream(path(), std::ios::trunc)
            << "[Proxy]\nautoCheck=false\nuseproxy=false\n[check]\nwalkDelay=0\n"
            << extra;
    }
    // A monitor over the file as it is now.
    std::unique_ptr<Monitor> make() {
        store = std::make_unique<SettingsStore>(path());
        store->load();
        auto monitor = std::make_unique<Monitor>(store.get());
        monitor->clock = [this] { return now; };
        monitor->connected = [this] { return online; };
        monitor->historyPath = dir.filePath("history.sqlite").toStdString();
        monitor->tickInterval = 50ms;
        monitor->sendMail = [this](const MailServer& to, const CheckReport& report,
                                   bool withChanges) -> Result<> {
            mails.push_back({to, reportMailSubject(report, withChanges), reportPlainText(report)});
            // As the sender says it when the server cannot be reached.
            if (!mailSent)
                return failure(std::string(SmtpFailure) + " (" + to.host + ":" +
                               std::to_string(to.port) + ")");
            return done();
        };
        runEventsFor(10ms); // the queued start of the timed checks
        return monitor;
    }
    bool waitIdle(Monitor& monitor) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (monitor.isChecking() && std::chrono::steady_clock::now() < end)
            runEventsFor(10ms);
        return !monitor.isChecking();
    }

    QTemporaryDir dir;
    TestServer server;
    std::unique_ptr<SettingsStore> store;
    QDateTime now{QDate(2026, 12, 15), QTime(10, 0, 0)};
    bool online = true;
    bool mailSent = true;
    struct Mail {
        MailServer to;
        std::string subject;
        std::string text;
    };
    std::vector<Mail> mails;
};

// Mailed when the check found broken URLs, or with "only on change" when a
// link broke or was mended; never when mail is off.
TEST_F(MonitorTest, MailsWhenBrokenUrlsWereFound) {
    const struct {
        const char* name;
        const char* notify;
        std::vector<const char*> checks; // paths checked in turn
        std::vector<int> mailsAfter;     // mails sent so far after each
    } cases[] = {
        {"mail off", "EmailNotify=false\n", {"/"}, {0}},
        {"nothing broken", "EmailNotify=true\n", {"/clean.html"}, {0}},
        {"broken, every check", "EmailNotify=true\n", {"/", "/"}, {1, 2}},
        {"only on change",
         "EmailNotify=true\nonlyOnChange=true\n",
         {"/", "/", "/clean.html"},
         {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.filePath("history.sqlite").toStdString());
        write(std::string("[Notify]\nEmailTo=owner@example.com\nSMTP=127.0.0.1:1\n") + c.notify);
        mails.clear();
        auto monitor = make();
        for (std::size_t i = 0; i < c.checks.size(); ++i) {
            ASSERT_TRUE(monitor->start(QString::fromStdString(server.url(c.checks[i]))));
            ASSERT_TRUE(waitIdle(*monitor));
            EXPECT_EQ(static_cast<int>(mails.size()), c.mailsAfter[i]) << "after check " << i;
        }
    }
    ASSERT_FALSE(mails.empty());
    const Mail& mail = mails.back();
    EXPECT_EQ(mail.subject, "Result of Website Checking(By YPK): " + server.url("/") +
                                " - 1 broken URL of 3 - 1 new broken, 0 fixed");
    EXPECT_NE(mail.text.find(server.url("/gone.html")), std::string::npos);
    EXPECT_EQ(mail.to.to, "owner@example.com");
}

// F3: the status bar's words for each outcome.
TEST_F(MonitorTest, MailReportSaysWhatBecameOfIt) {
    auto monitor = make();
    QSignalSpy done(monitor.get(), &Monitor::mailDone);
    EXPECT_EQ(monitor->mailReport(), "Not mailed: mail is off in Preferences (Notify).");
    write("[Notify]\nEmailNotify=true\nEmailTo=owner@example.com\nSMTP=mail.example:2525\n");
    monitor = make();
    EXPECT_EQ(monitor->mailReport(), "Not mailed: no check has completed yet.");
    ASSERT_TRUE(monitor->start(QString::fromStdString(server.url("/clean.html"))));
    ASSERT_TRUE(waitIdle(*monitor));
    EXPECT_TRUE(mails.empty()) << "nothing broken, nothing mailed";
    const struct {
        bool online;
        bool sent;
        const char* says;
    } cases[] = {
        {false, true, "Not mailed: this machine is not on a network."},
        {true, false,
         "Not mailed: Cannot connect to SMTP Server, please try later. (mail.example:2525)"},
        {true, true, "Report mailed to owner@example.com."},
    };
    for (const auto& c : cases) {
        online = c.online;
        mailSent = c.sent;
        QSignalSpy said(monitor.get(), &Monitor::mailDone);
        EXPECT_EQ(monitor->mailReport().toStdString(), c.says);
        ASSERT_EQ(said.count(), 1);
        EXPECT_EQ(said[0][0].toBool(), c.sent && c.online);
    }
}

// Timed checks on the injected clock: due after the interval, waiting while
// the window says no, counted again from a check's end.
TEST_F(MonitorTest, TimedChecks) {
    // Without a list of sites: the last address checked.
    write("autoCheck=true\ninterval=10\nlasturl=" + server.url("/clean.html") +
          "\n[sites]\nlist=\n");
    auto monitor = make();
    bool mayStart = false;
    monitor->mayStartTimedCheck = [&mayStart] { return mayStart; };
    ASSERT_TRUE(monitor->timer()->isActive());
    QSignalSpy next(monitor.get(), &Monitor::nextCheckChanged);
    now = now.addSecs(5 * 60);
    monitor->tick();
    EXPECT_FALSE(monitor->isChecking());
    ASSERT_EQ(next.count(), 1);
    EXPECT_EQ(next[0][0].toDateTime(), QDateTime(QDate(2026, 12, 15), QTime(10, 10, 0)));
    now = now.addSecs(5 * 60 + 1);
    monitor->tick();
    EXPECT_FALSE(monitor->isChecking()) << "a dialog is open";
    mayStart = true;
    monitor->tick();
    EXPECT_TRUE(monitor->isChecking());
    EXPECT_FALSE(monitor->timer()->isActive()) << "off while checking";
    ASSERT_TRUE(waitIdle(*monitor));
    EXPECT_TRUE(monitor->timer()->isActive());
    EXPECT_EQ(monitor->nextCheck(), now.addSecs(600));

    // Nothing to check: counted again from the tick that found nothing.
    ASSERT_TRUE(store->setLastUrl(""));
    now = now.addSecs(601);
    monitor->tick();
    EXPECT_FALSE(monitor->isChecking());
    EXPECT_EQ(monitor->lastCheckTime(), now);

    // Turned off: the timer stops; on again, the next check counts from now.
    Settings edited = monitor->settings();
    edited.autoCheck = false;
    ASSERT_TRUE(monitor->applySettings(edited));
    EXPECT_FALSE(monitor->timer()->isActive());
    now = now.addSecs(3600);
    edited.autoCheck = true;
    ASSERT_TRUE(monitor->applySettings(edited));
    EXPECT_TRUE(monitor->timer()->isActive());
    EXPECT_EQ(monitor->nextCheck(), now.addSecs(600));
}

// The timed checks go through the list of sites: the one due longest
// first, one at a time, each at its own interval and with its own rule for
// mail. A file from before the list makes the watched address its first
// site.
TEST_F(MonitorTest, TimedChecksGoThroughTheSites) {
    write("autoCheck=true\ninterval=7\nlasturl=" + server.url("/clean.html") + "\n");
    auto upgraded = make();
    ASSERT_EQ(upgraded->sites().size(), 1u);
    EXPECT_EQ(siteEntryText(upgraded->sites()[0]),
              "7 on mail webhook " + server.url("/clean.html"));
    ASSERT_TRUE(upgraded->applySettings(upgraded->settings()));
    EXPECT_NE(readAll(path()).find("[sites]"), std::string::npos);
    upgraded.reset();

    server.setRoute("/b.html", htmlRoute("<a href=gone.html>G</a>"));
    const std::string a = server.url("/");
    const std::string b = server.url("/b.html");
    // As the file keeps a list whose entries are quoted: inside quotes.
    write("autoCheck=true\nconfirmDelay=0\n[sites]\nlist=\"\"1 on mail webhook " + a +
          "\",\"3 on nomail webhook " + b + "\",\"1 off mail webhook " + server.url("/clean.html") +
          "\"\"\n[Notify]\nEmailNotify=true\nEmailTo=owner@example.com\nSMTP=127.0.0.1:1\n");
    auto monitor = make();
    ASSERT_EQ(monitor->sites().size(), 3u);
    QSignalSpy started(monitor.get(), &Monitor::checkStarting);
    const auto tickAt = [&](int minutes) {
        now = QDateTime(QDate(2026, 12, 15), QTime(10, minutes, 0));
        monitor->tick();
        return waitIdle(*monitor);
    };
    const auto checked = [&] {
        std::vector<std::string> addresses;
        for (const QList<QVariant>& call : started)
            addresses.push_back(call[0].toString().toStdString());
        return addresses;
    };
    ASSERT_TRUE(tickAt(0));
    EXPECT_TRUE(checked().empty()) << "each counts its interval from the start";
    ASSERT_TRUE(tickAt(1));
    EXPECT_EQ(checked(), std::vector<std::string>{a});
    EXPECT_EQ(mails.size(), 1u);
    ASSERT_TRUE(tickAt(2));
    // At 10:04 both are due: the one due longest (a, since 10:03) goes
    // first, then b (due since 10:03 too, but later in the list), which
    // mails nothing.
    ASSERT_TRUE(tickAt(4));
    ASSERT_TRUE(tickAt(4));
    EXPECT_EQ(checked(), (std::vector<std::string>{a, a, a, b}));
    EXPECT_EQ(mails.size(), 3u) << "b's rule: no mail";
    ASSERT_TRUE(monitor->siteOutcome(b));
    EXPECT_EQ(monitor->siteOutcome(b)->broken, 1);
    EXPECT_EQ(monitor->siteDue(monitor->sites()[1]), now.addSecs(180));
    EXPECT_EQ(monitor->nextCheck(), now.addSecs(60));
}

// What a person types: an address gets its scheme, anything that cannot be
// one is refused and kept out of the history; the history is written at
// once and loses single entries on request.
TEST_F(MonitorTest, TypedAddressesAndTheHistory) {
    auto monitor = make();
    const std::string bare = server.url("/clean.html").substr(7); // "127.0.0.1:PORT/clean.html"
    ASSERT_TRUE(monitor->start(QString::fromStdString(bare)));
    ASSERT_TRUE(waitIdle(*monitor));
    EXPECT_EQ(monitor->siteCheck().homePage()->urlText(), "http://" + bare);
    EXPECT_EQ(monitor->lastReport()->counts.good, 2);
    for (const char* refused : {"not a url", "ftp://example.com/", "http://", "   "}) {
        SCOPED_TRACE(refused);
        const Result<> why = monitor->start(refused);
        ASSERT_FALSE(why);
        EXPECT_FALSE(why.error().empty());
        EXPECT_FALSE(monitor->isChecking());
    }
    EXPECT_EQ(monitor->settings().history, std::vector<std::string>{"http://" + bare});
    const std::string ini = readAll(path());
    EXPECT_NE(ini.find("allURLs=http://" + bare), std::string::npos) << ini;
    EXPECT_NE(ini.find("lasturl=http://" + bare), std::string::npos) << ini;
    ASSERT_TRUE(monitor->removeFromHistory(QString::fromStdString("http://" + bare)));
    EXPECT_TRUE(monitor->settings().history.empty());
    EXPECT_NE(readAll(path()).find("allURLs=\n"), std::string::npos);
}

} // namespace
