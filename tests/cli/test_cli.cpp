#include "cli/check_command.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <map>
#include <QThread>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/raw_server.h"
#include "tests/support/read_file.h"

#include "history/check_history.h"
#include "settings/option_table.h"
#include "settings/settings_file.h"
#include "tests/support/nginx_server.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/test_authority.h"
#include "tests/support/test_server.h"
#include "tests/support/webhook_receiver.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

TEST(parseCheckArgs, ReadsOptionsOverTheDefaults) {
    const Settings base = defaultSettings();
    auto options = parseCheckArgs({"http://h/"}, base);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->url, "http://h/");
    EXPECT_EQ(options->settings.maxThread, 10);
    EXPECT_TRUE(options->settings.checkAll);
    EXPECT_TRUE(options->settings.autoCheckProxy);
    EXPECT_EQ(options->settings.giveUp, 60);
    EXPECT_EQ(options->settings.walkDelay, 0);
    EXPECT_EQ(options->settings.hostConnections, 10);
    EXPECT_EQ(options->settings.hostInterval, 0);
    EXPECT_TRUE(options->settings.resources);
    EXPECT_FALSE(options->settings.fragments);
    EXPECT_EQ(options->format, OutputFormat::Tsv);

    options = parseCheckArgs({"--threads", "3", "--level=2", "--proxy", "px.example:3128",
                              "--give-up", "5", "--walk-delay=20", "--format", "json", "--quiet",
                              "--host-connections", "2", "--host-interval=250", "--no-resources",
                              "--fragments", "h.example/index.html"},
                             base);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->url, "http://h.example/index.html");
    EXPECT_EQ(options->settings.maxThread, 3);
    EXPECT_FALSE(options->settings.checkAll);
    EXPECT_EQ(options->settings.checkLevel, 2);
    EXPECT_FALSE(options->settings.autoCheckProxy);
    EXPECT_TRUE(options->settings.useProxy);
    EXPECT_EQ(options->settings.proxyAddress, "px.example");
    EXPECT_EQ(options->settings.proxyPort, 3128);
    EXPECT_EQ(options->settings.giveUp, 5);
    EXPECT_EQ(options->settings.walkDelay, 20);
    EXPECT_EQ(options->settings.hostConnections, 2);
    EXPECT_EQ(options->settings.hostInterval, 250);
    EXPECT_FALSE(options->settings.resources);
    EXPECT_TRUE(options->settings.fragments);
    EXPECT_EQ(options->format, OutputFormat::Json);
    EXPECT_TRUE(options->quiet);

    // A list given on the command line takes the place of the config's,
    // in the order given.
    Settings withLists = base;
    withLists.exclude = {"from-config"};
    options =
        parseCheckArgs({"--exclude", "a", "--header", "X-A: 1", "--exclude=b", "h"}, withLists);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->settings.exclude, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(options->settings.headers, (std::vector<std::string>{"X-A: 1"}));

    options = parseCheckArgs({"--direct", "h:8080"}, base);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->url, "http://h:8080/") << "a bare host is checked over http";
    EXPECT_FALSE(options->settings.autoCheckProxy);
    EXPECT_FALSE(options->settings.useProxy);
}

TEST(parseCheckArgs, BadUsageNamesTheProblem) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "missing URL"},
        {{"--threads", "5"}, "missing URL"},
        {{"--bogus", "u"}, "unknown option --bogus"},
        {{"--threads", "0", "u"}, "option --threads takes a whole number from 1 to 100, not '0'"},
        {{"--threads", "101", "u"},
         "option --threads takes a whole number from 1 to 100, not '101'"},
        {{"--threads", "x", "u"}, "option --threads takes a whole number from 1 to 100, not 'x'"},
        {{"u", "--threads"}, "option --threads needs a value"},
        {{"--level", "0", "u"}, "option --level takes a whole number from 1 to 100, not '0'"},
        {{"--give-up", "-1", "u"},
         "option --give-up takes a whole number from 1 to 86400, not '-1'"},
        {{"--walk-delay", "10001", "u"},
         "option --walk-delay takes a whole number from 0 to 10000, not '10001'"},
        {{"--host-connections", "0", "u"},
         "option --host-connections takes a whole number from 1 to 100, not '0'"},
        {{"--host-interval", "60001", "u"},
         "option --host-interval takes a whole number from 0 to 60000, not '60001'"},
        {{"--format", "xml", "u"},
         "option --format takes tsv, json, junit, sarif or markdown, not 'xml'"},
        {{"--ca-file", "/nowhere/ca.pem", "u"},
         "option --ca-file takes a file that can be read, not '/nowhere/ca.pem'"},
        {{"--ca-file", "/tmp", "u"}, "option --ca-file takes a file that can be read, not '/tmp'"},
        {{"--ca-file", "/etc/passwd", "u"},
         "option --ca-file takes a PEM file of certificates, not '/etc/passwd'"},
        {{"--webhook", "ftp://h/x", "u"}, "option --webhook takes an http:// or https:// address"},
        {{"--webhook-format", "xml", "u"},
         "option --webhook-format takes json, slack or teams, not 'xml'"},
        {{"--history=", "u"}, "option --history needs a file name"},
        {{"--include", "a(b", "u"},
         "option --include takes a regular expression; 'a(b' is no regular expression: missing "
         "closing parenthesis at offset 3"},
        {{"--header", "NoColon", "u"},
         "option --header takes a header as NAME: VALUE on one line, not 'NoColon'"},
        {{"--header", "Two Words: v", "u"},
         "option --header takes a header as NAME: VALUE on one line, not 'Two Words: v'"},
        {{"--user", "nocolon", "u"}, "option --user takes NAME:PASSWORD on one line"},
        {{"--redirects", "maybe", "u"},
         "option --redirects takes allow, warn or error, not 'maybe'"},
        {{"--cookie-file", "/nowhere/cookies.txt", "u"},
         "option --cookie-file takes a file that can be read, not '/nowhere/cookies.txt'"},
        {{"--proxy", "host", "u"},
         "option --proxy takes HOST:PORT with a port from 1 to 65535, not 'host'"},
        {{"--proxy", "host:65536", "u"},
         "option --proxy takes HOST:PORT with a port from 1 to 65535, not 'host:65536'"},
        {{"--proxy", "h:1", "--direct", "u"}, "--proxy and --direct cannot be used together"},
        {{"--quiet=yes", "u"}, "option --quiet takes no value"},
        {{"a", "b"}, "only one URL can be checked, got 'a' and 'b'"},
        {{"not a url"},
         "\"not a url\" is no web address: its host has blanks or signs no host name has."},
        {{"mailto:x@y"}, "\"mailto:x@y\" is no web address: only http and https can be checked."},
        {{"ftp://example.com/"},
         "\"ftp://example.com/\" is no web address: only http and https can be checked."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto options = parseCheckArgs(c.args, defaultSettings());
        EXPECT_FALSE(options);
        EXPECT_EQ(options.error(), c.error);
    }
}

// The manual page and the completions are made from the options: every
// option --help lists is in each.
TEST(CommandLineDocs, HoldEveryOption) {
    const std::string help = usageText();
    const std::string man = manPage();
    const std::vector<std::string> names = optionNames();
    ASSERT_GT(names.size(), 50u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(help.find("--" + name), std::string::npos);
        std::string roffName;
        for (const char c : name)
            roffName += c == '-' ? std::string("\\-") : std::string(1, c);
        // ".B \-\-name" or ".B \-q, \-\-quiet", before its value or the line's end.
        const std::string flag = "\\-\\-" + roffName;
        EXPECT_TRUE(man.find(flag + "\n") != std::string::npos ||
                    man.find(flag + " \\fI") != std::string::npos);
        for (const char* shell : {"bash", "zsh", "fish"}) {
            const std::string script = completionScript(shell);
            const std::string word = std::string_view(shell) == "fish" ? "-l " + name : "--" + name;
            EXPECT_NE(script.find(word), std::string::npos) << shell;
        }
    }
    EXPECT_EQ(versionText().rfind("ypk-check ", 0), 0u);
}

// The guide's table of settings is the one the options make, and the help
// the window opens is made from the guide: a page for each, linked.
TEST(CommandLineDocs, TheGuideAndTheHelpFollowTheOptions) {
    const std::string guide = readAll(YPK_GUIDE "/settings.md");
    EXPECT_NE(guide.find("<!-- settings table -->\n" + settingsTable() +
                         "<!-- end of the settings table -->"),
              std::string::npos)
        << "run: ypk-docs --settings-table, and put it into docs/settings.md";
    for (const Option& option : optionTable())
        EXPECT_NE(guide.find(std::string("] ") + option.key + "`"), std::string::npos)
            << option.key;
    const std::string index = readAll(YPK_HELP "/index.html");
    EXPECT_NE(index.find("The window"), std::string::npos);
    EXPECT_NE(index.find("href=\"command-line.html\""), std::string::npos) << index;
    EXPECT_EQ(index.find(".md\""), std::string::npos) << "links lead to help pages";
    const std::string preferences = readAll(YPK_HELP "/tool.html");
    EXPECT_NE(preferences.find("hostConnections"), std::string::npos);
}

TEST(parseCheckArgs, HistoryFileIsOptional) {
    const std::string fallback = defaultHistoryPath();
    const struct {
        std::vector<std::string> args;
        std::string file;
        std::string url;
    } cases[] = {
        {{"--history", "http://h/"}, fallback, "http://h/"},
        {{"--history", "h.db", "http://h/"}, "h.db", "http://h/"},
        {{"--history", "h.db", "--quiet", "site.example"}, "h.db", "http://site.example/"},
        {{"http://h/", "--history", "h.db"}, "h.db", "http://h/"},
        {{"--history", "site.example", "--quiet"}, fallback, "http://site.example/"},
        {{"--history", "http://h/", "--quiet"}, fallback, "http://h/"},
        {{"--history=h.db", "http://h/"}, "h.db", "http://h/"},
        {{"--history", "postgresql://w@db/h", "http://h/"}, "postgresql://w@db/h", "http://h/"},
    };
    for (const auto& c : cases) {
        const auto options = parseCheckArgs(c.args, defaultSettings());
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->historyFile, c.file);
        EXPECT_EQ(options->url, c.url);
    }
    EXPECT_FALSE(parseCheckArgs({"u"}, defaultSettings())->historyFile);
}

TEST(parseCommandLine, SettingsFileUnderTheOptions) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("config.ini").toStdString();
    const std::string text = "[check]\nmaxThread=7\nclearinterval=0\nallURLs=a\n"
                             "[level]\ncheckAll=false\nlevel=2\n";
    std::ofstream(path) << text;
    auto options = parseCommandLine({"--config", path, "u"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->settings.maxThread, 7);
    EXPECT_FALSE(options->settings.checkAll);
    EXPECT_EQ(options->settings.checkLevel, 2);
    options = parseCommandLine({"--threads", "3", "--config", path, "u"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->settings.maxThread, 3);
    // Reading never changes the file, though its history has expired.
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);

    const auto missing =
        parseCommandLine({"--config", dir.filePath("none.ini").toStdString(), "u"});
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "cannot read the settings file '" + dir.filePath("none.ini").toStdString() + "'");
}

TEST(escapeTsv, EscapesSeparatorsAndBackslash) {
    EXPECT_EQ(escapeTsv("a\tb\nc\rd\\e"), "a\\tb\\nc\\rd\\\\e");
}

TEST(summaryLine, DistinctUrlsBesideTheRowsGroupedAndCountedRight) {
    EXPECT_EQ(
        summaryLine({.total = 52185, .broken = 602, .urls = 535, .brokenUrls = 1}, "3 seconds"),
        "535 URLs (52,185 links) checked in 3 seconds: 1 broken URL (602 links).");
    EXPECT_EQ(summaryLine({.total = 1, .urls = 1}, "0 seconds"),
              "1 URL (1 link) checked in 0 seconds: 0 broken URLs (0 links).");
    EXPECT_EQ(
        summaryLine({.total = 1000, .broken = 1, .urls = 1234567, .brokenUrls = 2},
                    "1 minutes 11 seconds"),
        "1,234,567 URLs (1,000 links) checked in 1 minute 11 seconds: 2 broken URLs (1 link).");
    EXPECT_EQ(summaryLine({.total = 1, .urls = 1}, "21 minutes 1 seconds"),
              "1 URL (1 link) checked in 21 minutes 1 second: 0 broken URLs (0 links).");
}

struct CommandRun {
    int exitCode;
    std::string out;
    std::string err;
};

CommandRun runCheckCommand(const QStringList& args,
                           std::chrono::milliseconds interruptAfter = 0ms) {
    QProcess process;
    // The second look at failures has tests of its own; here it would
    // only add its pause.
    process.start(YPK_CHECK_PATH, args.contains("--confirm-delay")
                                      ? args
                                      : QStringList{"--confirm-delay", "0"} + args);
    if (!process.waitForStarted(10000))
        return {-1, "", "did not start"};
    if (interruptAfter.count() > 0) {
        process.waitForFinished(static_cast<int>(interruptAfter.count()));
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    }
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

std::string withPort(std::string text, const TestServer& server) {
    const std::string port = std::to_string(server.port());
    for (std::size_t at = text.find(port); at != std::string::npos; at = text.find(port, at))
        text.replace(at, port.size(), "PORT");
    return text;
}

class CheckCommand : public testing::Test {
protected:
    void SetUp() override {
        Route home;
        home.body = "<a href=\"a.html\">A\t&amp; \\b</a><a href=\"missing.html\">Missing</a>"
                    "<img src=\"/pic.gif\"><a href=\"mailto:me@x\">Mail</a>";
        server.setRoute("/index.html", home);
        Route a;
        a.body = "<p>Home page of the site.</p>"; // parsed, and without links
        a.contentType = "text/html; charset=utf-8";
        server.setRoute("/a.html", a);
        Route pic;
        pic.contentType = "image/gif";
        pic.body = "GIF89a";
        server.setRoute("/pic.gif", pic);
    }
    // /slow-site.html links /hang.html, which never answers.
    void serveSlowSite() {
        server.setRoute("/hang.html", hangRoute());
        Route slow;
        slow.body = "<a href=\"hang.html\">H</a>";
        server.setRoute("/slow-site.html", slow);
    }
    // A database of its own in the test's PostgreSQL cluster; empty, with
    // the failure told, when the cluster could not make one.
    std::string newDatabase() {
        std::string database = cluster().createDatabase();
        EXPECT_FALSE(database.empty()) << cluster().error();
        return database;
    }
    // Started by the first test that asks for it.
    static test::PostgresCluster& cluster() { return test::PostgresCluster::shared(); }
    TestServer server;
};

namespace {

// What the SARIF 2.1.0 schema finds wrong with a SARIF text; empty when
// it is valid.
std::string sarifSchemaErrors(const std::string& sarif) {
    QTemporaryDir dir;
    const QString file = dir.filePath("out.sarif");
    std::ofstream(file.toStdString()) << sarif;
    QProcess validate;
    validate.start(
        "/usr/bin/python3",
        {"-c",
         "import json, sys, jsonschema\n"
         "jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))",
         file, YPK_SARIF_SCHEMA});
    if (!validate.waitForFinished(60000))
        return "the validator did not end";
    return validate.exitCode() == 0 ? std::string()
                                    : validate.readAllStandardError().toStdString() + " ";
}

} // namespace

TEST_F(CheckCommand, PrintsTheTreeAsTsvAndExitsOneOnBrokenLinks) {
    const CommandRun run = runCheckCommand({"--direct", "--threads", "1", "--walk-delay", "0",
                                            QString::fromStdString(server.url("/index.html"))});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(
        withPort(run.out, server),
        "Id\tParentId\tLevel\tStatus\tHttpCode\tSize\tContentType\tUrlText\tLinkLabel\tSuggestion\n"
        "1\t-1\t1\tOK\t200\t115\ttext/html\thttp://127.0.0.1:PORT/index.html\tHome Page\t\n"
        "2\t1\t2\tOK\t200\t29\ttext/html; charset=utf-8\thttp://127.0.0.1:PORT/a.html\t"
        "A& \\\\b\t\n"
        "3\t1\t2\tLOST\t404\t0\t\thttp://127.0.0.1:PORT/missing.html\tMissing\t\n"
        "4\t1\t2\tOK\t200\t6\timage/gif\thttp://127.0.0.1:PORT/pic.gif\t\t\n"
        "5\t1\t2\tSKIP\t\t0\t\tmailto:me@x\tMail\t\n");
    EXPECT_EQ(run.err.rfind("5 URLs (5 links) checked in ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(": 1 broken URL (1 link).\n"), std::string::npos) << run.err;
}

// A check that found a broken URL posts it in the format asked for, and says
// where without the address's token; one without posts nothing.
TEST_F(CheckCommand, WebhookGetsTheResult) {
    WebhookReceiver receiver;
    const QString hook = QString::fromStdString(receiver.url());
    const CommandRun clean = runCheckCommand(
        {"--direct", "--quiet", "--webhook", hook, QString::fromStdString(server.url("/a.html"))});
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_TRUE(receiver.requests().empty());
    const CommandRun run =
        runCheckCommand({"--direct", "--quiet", "--webhook", hook, "--webhook-format", "slack",
                         QString::fromStdString(server.url("/index.html"))});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    ASSERT_EQ(receiver.requests().size(), 1u);
    const QJsonObject body =
        QJsonDocument::fromJson(QByteArray::fromStdString(receiver.requests()[0].body)).object();
    EXPECT_EQ(body["text"].toString().toStdString(),
              server.url("/index.html") + ": 1 broken URLs of 5");
    EXPECT_NE(run.err.find("ypk-check: webhook sent to http://127.0.0.1:"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(WebhookSecret), std::string::npos) << run.err;
}

TEST_F(CheckCommand, PrintsJsonAndExitsZeroWithoutBrokenLinks) {
    const CommandRun run = runCheckCommand(
        {"--direct", "--format", "json", "--quiet", QString::fromStdString(server.url("/a.html"))});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out;
    const QJsonObject summary = doc.object()["summary"].toObject();
    EXPECT_EQ(summary["total"].toInt(), 1);
    EXPECT_EQ(summary["good"].toInt(), 1);
    EXPECT_EQ(summary["broken"].toInt(), 0);
    EXPECT_FALSE(summary["cancelled"].toBool());
    EXPECT_TRUE(summary["endTime"].isString());
    const QJsonArray urls = doc.object()["urls"].toArray();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls[0].toObject()["status"].toString(), "OK");
    EXPECT_EQ(urls[0].toObject()["linkLabel"].toString(), "Home Page");
    EXPECT_EQ(urls[0].toObject()["contentType"].toString(), "text/html; charset=utf-8");
}

// With --sitemap, what the sitemap lists that is wrong and the pages no page
// links to reach the JSON and the report; a page that says the user's
// not-found words is broken, "soft 404".
TEST_F(CheckCommand, SitemapFindingsAndSoftNotFoundAreTold) {
    TestServer site;
    site.setRoute("/", htmlRoute("<a href=sold.html>S</a>"));
    site.setRoute("/sold.html", htmlRoute("<h1>This item is discontinued</h1>"));
    site.setRoute("/lonely.html", htmlRoute("nobody links here"));
    site.setRoute("/sitemap.xml", Route{.contentType = "application/xml",
                                        .body = "<urlset><url><loc>" + site.url("/lonely.html") +
                                                "</loc></url><url><loc>" + site.url("/gone.html") +
                                                "</loc></url></urlset>"});
    QTemporaryDir dir;
    const QString report = dir.filePath("report.html");
    const CommandRun run = runCheckCommand({"--direct", "--quiet", "--format", "json", "--sitemap",
                                            "--soft-404-text", "discontinued", "--report", report,
                                            QString::fromStdString(site.url("/"))});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const QJsonObject top = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    const QJsonObject sitemap = top["summary"].toObject()["sitemap"].toObject();
    EXPECT_EQ(sitemap["pages"].toInt(), 2) << run.out;
    EXPECT_EQ(sitemap["orphans"].toArray().size(), 1);
    EXPECT_EQ(sitemap["orphans"][0].toString().toStdString(), site.url("/lonely.html"));
    EXPECT_EQ(sitemap["problems"][0]["url"].toString().toStdString(), site.url("/gone.html"));
    EXPECT_EQ(sitemap["problems"][0]["reason"].toString(), "404");
    EXPECT_TRUE(sitemap["orphansNote"].isNull());
    std::string soldError;
    for (const QJsonValue& url : top["urls"].toArray()) {
        if (url["urlText"].toString().toStdString() == site.url("/sold.html"))
            soldError = url["status"].toString().toStdString() + " " +
                        url["error"].toString().toStdString();
    }
    EXPECT_EQ(soldError, "LOST soft 404: the page says \"discontinued\"");
    const std::string page = readAll(report.toStdString());
    EXPECT_NE(page.find("Orphans: listed, but no page of the site links to them."),
              std::string::npos);
    EXPECT_NE(page.find(site.url("/lonely.html")), std::string::npos);
}

// Each link keeps where it stands on its page; --format sarif locates the
// broken ones there (SARIF 2.1.0, valid by its schema) and --format markdown
// lists them as a table.
TEST_F(CheckCommand, BrokenLinksAreLocatedOnTheirPages) {
    TestServer site;
    // Blank lines before the page count; a column counts characters.
    site.setRoute("/page.html", htmlRoute("\n\n<p>intro</p>\n  <a href=gone.html>G\xC3\xA9</a> "
                                          "<a href=\"x|y.html\">Pipe</a>\n<img\n src=a.png>"));
    site.setRoute("/a.png", Route{.contentType = "image/png", .body = "png"});
    const QString home = QString::fromStdString(site.url("/page.html"));

    QTemporaryDir dir;
    const QString report = dir.filePath("report.html");
    const CommandRun json =
        runCheckCommand({"--direct", "--quiet", "--format", "json", "--report", report, home});
    EXPECT_NE(readAll(report.toStdString()).find("G\xC3\xA9 (line 4)"), std::string::npos);
    std::map<std::string, std::string> places;
    for (const QJsonValue& url :
         QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object()["urls"].toArray()) {
        places[url["urlText"].toString().toStdString()] =
            url["line"].isUndefined()
                ? "none"
                : std::to_string(url["line"].toInt()) + ":" + std::to_string(url["column"].toInt());
    }
    EXPECT_EQ(places, (std::map<std::string, std::string>{{site.url("/page.html"), "none"},
                                                          {site.url("/gone.html"), "4:3"},
                                                          {site.url("/x%7Cy.html"), "4:28"},
                                                          {site.url("/a.png"), "5:1"}}))
        << json.out;

    const CommandRun sarif = runCheckCommand({"--direct", "--quiet", "--format", "sarif", home});
    EXPECT_EQ(sarif.exitCode, 1) << sarif.err;
    EXPECT_EQ(sarifSchemaErrors(sarif.out), "");
    const QJsonArray results = QJsonDocument::fromJson(QByteArray::fromStdString(sarif.out))
                                   .object()["runs"][0]["results"]
                                   .toArray();
    ASSERT_EQ(results.size(), 2) << sarif.out;
    const QJsonObject located = results[0]["locations"][0]["physicalLocation"].toObject();
    EXPECT_EQ(located["artifactLocation"]["uri"].toString(), home);
    EXPECT_EQ(located["region"]["startLine"].toInt(), 4);
    EXPECT_EQ(located["region"]["startColumn"].toInt(), 3);
    EXPECT_EQ(results[0]["message"]["text"].toString().toStdString(),
              "404: " + site.url("/gone.html") + " (\"G\xC3\xA9\")");

    const CommandRun markdown =
        runCheckCommand({"--direct", "--quiet", "--format", "markdown", home});
    EXPECT_NE(markdown.out.find("| Broken link | Code | Label | Page | Line | Try |\n"),
              std::string::npos)
        << markdown.out;
    EXPECT_NE(markdown.out.find("| " + site.url("/x%7Cy.html") + " | 404 | Pipe | " +
                                site.url("/page.html") + " | 4:28 |  |\n"),
              std::string::npos)
        << markdown.out;
    // A label's markup stays text in a comment that renders Markdown.
    site.setRoute("/md.html", htmlRoute("<a href=gone.html>&lt;!-- &lt;h1&gt;a&amp;b</a>"));
    const CommandRun tags = runCheckCommand({"--direct", "--quiet", "--format", "markdown",
                                             QString::fromStdString(site.url("/md.html"))});
    EXPECT_NE(tags.out.find(" | 404 | &lt;!-- &lt;h1&gt;a&amp;b | "), std::string::npos)
        << tags.out;

    // Rows by page, the home page's first, though the tree meets a linked
    // page's broken link before the home page's later ones.
    site.setRoute("/pages.html", htmlRoute("<a href=p1.html>P</a><a href=gone-a.html>A</a>"
                                           "<a href=gone-c.html>C</a>"));
    site.setRoute("/p1.html", htmlRoute("<a href=gone-b.html>B</a>"));
    const CommandRun grouped = runCheckCommand({"--direct", "--quiet", "--format", "markdown",
                                                QString::fromStdString(site.url("/pages.html"))});
    const auto at = [&](const char* name) { return grouped.out.find(name); };
    ASSERT_NE(at("/gone-b.html |"), std::string::npos) << grouped.out;
    EXPECT_LT(at("/gone-a.html |"), at("/gone-c.html |")) << grouped.out;
    EXPECT_LT(at("/gone-c.html |"), at("/gone-b.html |")) << grouped.out;
}

// A site where pages moved and others were deleted: each link to a moved
// page gets the page it moved to, and a deleted page with no close match
// gets nothing. In the JSON, the TSV's last column and the Markdown.
TEST_F(CheckCommand, BrokenLinksToMovedPagesGetTheirNewPlace) {
    TestServer site;
    const char* words[] = {"alpha",   "bravo", "charlie", "delta", "echo",
                           "foxtrot", "golf",  "hotel",   "india", "juliet"};
    std::string home = "<a href=/new/index.html>new</a>";
    std::string moved = "";                      // the new index links the new places
    std::map<std::string, std::string> expected; // dead address -> its new place
    for (int i = 0; i < 40; ++i) {
        const std::string slug = std::string(words[i % 10]) + "-guide-" + std::to_string(i);
        std::string old = "/old/" + slug + ".html";
        std::string now;
        if (i < 25) {
            now = "/docs/v" + std::to_string(i % 3 + 1) + "/" + slug + ".html"; // another folder
        } else if (i < 33) {
            old = "/old/" + std::string(1, static_cast<char>('A' + i % 26)) + slug + ".html";
            now = "/old/" + std::string(1, static_cast<char>('a' + i % 26)) + slug + ".html";
        } else {
            now = "/old/" + slug; // without .html
        }
        site.setRoute(now, htmlRoute("<p>" + slug + "</p>"));
        moved += "<a href=" + now + ">" + slug + "</a>";
        home += "<a href=" + old + ">" + slug + "</a>";
        expected[site.url(old)] = site.url(now);
    }
    std::set<std::string> deleted;
    const char* gone[] = {"quarterly-report", "team-picnic",    "press-kit",     "old-pricing",
                          "webinar-replay",   "holiday-hours",  "legacy-api",    "beta-signup",
                          "survey-results",   "job-opening",    "office-move",   "sponsor-list",
                          "printable-menu",   "archive-2019",   "contest-rules", "newsletter-may",
                          "parking-map",      "volunteer-form", "museum-tour",   "recipe-card"};
    for (const char* name : gone) {
        home += std::string("<a href=/old/") + name + ".html>x</a>";
        deleted.insert(site.url(std::string("/old/") + name + ".html"));
    }
    // A place in a moved page goes along with it.
    home += "<a href=/old/alpha-guide-0.html#usage>usage</a>";
    expected[site.url("/old/alpha-guide-0.html#usage")] =
        site.url("/docs/v1/alpha-guide-0.html#usage");
    site.setRoute("/", htmlRoute(home));
    site.setRoute("/new/index.html", htmlRoute(moved));

    const CommandRun json = runCheckCommand(
        {"--direct", "--quiet", "--format", "json", QString::fromStdString(site.url("/"))});
    EXPECT_EQ(json.exitCode, 1) << json.err;
    const QJsonArray suggestions = QJsonDocument::fromJson(QByteArray::fromStdString(json.out))
                                       .object()["suggestions"]
                                       .toArray();
    int right = 0;
    int wrong = 0;
    for (const QJsonValue& value : suggestions) {
        const std::string url = value["url"].toString().toStdString();
        const std::string address = value["address"].toString().toStdString();
        EXPECT_GE(value["confidence"].toInt(), 60);
        EXPECT_FALSE(value["why"].toString().isEmpty());
        if (expected.count(url) && expected[url] == address)
            ++right;
        else
            ++wrong;
        EXPECT_FALSE(deleted.count(url)) << url << " -> " << address;
    }
    EXPECT_GE(right, 37) << json.out; // 36 of the 40 pages, and the place in one
    EXPECT_LE(wrong, 1) << json.out;
    EXPECT_EQ(
        std::count_if(suggestions.begin(), suggestions.end(),
                      [](const QJsonValue& v) { return v["url"].toString().endsWith("#usage"); }),
        1);

    const CommandRun tsv =
        runCheckCommand({"--direct", "--quiet", QString::fromStdString(site.url("/"))});
    const std::string first = expected.begin()->first;
    EXPECT_NE(tsv.out.find("\t" + first + "\t"), std::string::npos);
    EXPECT_NE(tsv.out.find("\t" + expected.begin()->second + "\n"), std::string::npos) << tsv.out;
    const CommandRun markdown = runCheckCommand(
        {"--direct", "--quiet", "--format", "markdown", QString::fromStdString(site.url("/"))});
    EXPECT_NE(markdown.out.find(" | " + expected.begin()->second + " |\n"), std::string::npos)
        << markdown.out;
    // SARIF offers each as a fix, valid by its schema; applied to the page
    // at its line and column, the link leads to the suggested address.
    const CommandRun sarif = runCheckCommand(
        {"--direct", "--quiet", "--format", "sarif", QString::fromStdString(site.url("/"))});
    EXPECT_EQ(sarifSchemaErrors(sarif.out), "");
    int applied = 0;
    for (const QJsonValue& result : QJsonDocument::fromJson(QByteArray::fromStdString(sarif.out))
                                        .object()["runs"][0]["results"]
                                        .toArray()) {
        const QJsonArray fixes = result["fixes"].toArray();
        if (fixes.isEmpty())
            continue;
        const QJsonObject change = fixes[0]["artifactChanges"][0].toObject();
        EXPECT_EQ(change["artifactLocation"]["uri"].toString().toStdString(), site.url("/"));
        const QJsonObject replacement = change["replacements"][0].toObject();
        const QJsonObject region = replacement["deletedRegion"].toObject();
        ASSERT_EQ(region["startLine"].toInt(), 1);
        // The page is ASCII on one line: a column is a byte.
        std::string page = home;
        const int from = region["startColumn"].toInt() - 1;
        const int to = region["endColumn"].toInt() - 1;
        ASSERT_TRUE(from > 0 && to > from && to <= static_cast<int>(page.size()));
        const std::string inserted =
            replacement["insertedContent"]["text"].toString().toStdString();
        const std::string replaced =
            page.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
        const std::string url = result["message"]["text"].toString().toStdString();
        EXPECT_NE(url.find(QUrl(QString::fromStdString(site.url("/")))
                               .resolved(QUrl(QString::fromStdString(replaced)))
                               .toString()
                               .toStdString()),
                  std::string::npos)
            << "the region holds the broken address: " << replaced;
        page.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), inserted);
        const std::string fixed = QUrl(QString::fromStdString(site.url("/")))
                                      .resolved(QUrl(QString::fromStdString(inserted)))
                                      .toString()
                                      .toStdString();
        EXPECT_NE(std::find_if(expected.begin(), expected.end(),
                               [&](const auto& e) { return e.second == fixed; }),
                  expected.end())
            << inserted;
        EXPECT_NE(page.find("href=" + inserted + ">"), std::string::npos);
        ++applied;
    }
    EXPECT_GE(applied, 36);

    // Asked to be sure beyond any guess, nothing is suggested.
    const CommandRun sure =
        runCheckCommand({"--direct", "--quiet", "--format", "json", "--suggest-confidence", "100",
                         QString::fromStdString(site.url("/"))});
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(sure.out))
                    .object()["suggestions"]
                    .toArray()
                    .isEmpty());
}

// A broken link outside the site gets the archive's copy, asked of a
// loopback stand-in of the availability service once per address, and
// none with --no-archive.
TEST_F(CheckCommand, BrokenOutsideLinksGetTheArchivesCopy) {
    TestServer site;
    TestServer outside; // another host: "localhost", not 127.0.0.1
    TestServer archive;
    Route answer;
    answer.contentType = "application/json";
    answer.body = "{\"url\": \"x\", \"archived_snapshots\": {\"closest\": {\"available\": true, "
                  "\"status\": \"200\", \"url\": \"" +
                  archive.url("/web/2020/page") + "\", \"timestamp\": \"20200101000000\"}}}";
    archive.setRoute("/wayback/available", answer);
    outside.setRoute("/fine.html", htmlRoute("fine"));
    const auto away = [&](const std::string& path) {
        return "http://localhost:" + std::to_string(outside.port()) + path;
    };
    std::string home = "<a href=" + away("/fine.html") + ">fine</a>";
    for (int i = 0; i < 10; ++i)
        home += "<a href=" + away("/gone" + std::to_string(i) + ".html") + ">g</a>";
    home += "<a href=" + away("/gone0.html") + ">again</a>";
    site.setRoute("/", htmlRoute(home));

    const QStringList check = {
        "--direct",        "--quiet",
        "--format",        "json",
        "--confirm-delay", "0",
        "--archive",       QString::fromStdString(archive.url("/wayback/available"))};
    const CommandRun run =
        runCheckCommand(check + QStringList{QString::fromStdString(site.url("/"))});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const QJsonArray suggestions = QJsonDocument::fromJson(QByteArray::fromStdString(run.out))
                                       .object()["suggestions"]
                                       .toArray();
    EXPECT_EQ(suggestions.size(), 10) << run.out;
    for (const QJsonValue& value : suggestions) {
        EXPECT_EQ(value["address"].toString().toStdString(), archive.url("/web/2020/page"));
        EXPECT_EQ(value["why"].toString(), "an archived copy of the page");
    }
    EXPECT_EQ(archive.requests("/wayback/available"), 10) << "once per broken address";

    // Kept in the history like other outside answers: a check within their
    // age asks the archive no more, and still suggests the copies.
    QTemporaryDir dir;
    const QStringList remembered = {"--cache-age", "60", "--history", dir.filePath("h.sqlite"),
                                    QString::fromStdString(site.url("/"))};
    (void)runCheckCommand(check + remembered);
    EXPECT_EQ(archive.requests("/wayback/available"), 20);
    const CommandRun again = runCheckCommand(check + remembered);
    EXPECT_EQ(archive.requests("/wayback/available"), 20) << again.err;
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(again.out))
                  .object()["suggestions"]
                  .toArray()
                  .size(),
              10)
        << again.out;

    const CommandRun without =
        runCheckCommand(check + QStringList{"--no-archive", QString::fromStdString(site.url("/"))});
    EXPECT_EQ(archive.requests("/wayback/available"), 20) << "--no-archive asks nothing";
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(without.out))
                    .object()["suggestions"]
                    .toArray()
                    .isEmpty());
}

// A home page that sends the checker elsewhere (a login page) is said: the
// rows alone would look fine.
TEST_F(CheckCommand, AHomePageThatRedirectsIsSaid) {
    server.setRoute("/staging.html", Route{.status = 302, .location = server.url("/a.html")});
    const CommandRun run = runCheckCommand(
        {"--direct", "--quiet", QString::fromStdString(server.url("/staging.html"))});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("ypk-check: the home page redirects to " + server.url("/a.html") +
                           "; the check went on from there\n"),
              std::string::npos)
        << run.err;
}

// A proxy that is not there is said once on stderr; the links sent to it
// are not broken, and the site, asked directly, is checked whole.
TEST_F(CheckCommand, AProxyThatIsNotThereIsSaidOnce) {
    server.setRoute("/out.html", htmlRoute("<a href=a.html>A</a><a href=http://a.example/x>X</a>"
                                           "<a href=https://b.example/y>Y</a>"));
    const std::string proxy = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort());
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("https_proxy", proxy.c_str(), 1);
    setenv("no_proxy", "127.0.0.1", 1);
    const CommandRun run = runCheckCommand(
        {"--quiet", "--format", "json", QString::fromStdString(server.url("/out.html"))});
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    unsetenv("no_proxy");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string told =
        "ypk-check: The proxy 127.0.0.1:" + proxy.substr(proxy.rfind(':') + 1) +
        " cannot be reached: the links asked through it are not checked.\n";
    const std::size_t at = run.err.find(told);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(told, at + 1), std::string::npos) << "told more than once";
    const QJsonArray urls =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["urls"].toArray();
    std::map<std::string, std::string> status;
    for (const QJsonValue& url : urls)
        status[url["urlText"].toString().toStdString()] = url["status"].toString().toStdString();
    EXPECT_EQ(status[server.url("/a.html")], "OK");
    EXPECT_EQ(status["http://a.example/x"], "Unverified");
    EXPECT_EQ(status["https://b.example/y"], "Unverified");
}

// A staging site behind a header, a login cookie and a basic login: each
// goes to the site's own server only, and none is printed or reported;
// exclude and include patterns skip what they leave out, with the reason.
TEST_F(CheckCommand, HeadersCookiesAndLoginGoToTheSiteOnly) {
    TestServer other; // "localhost": another host on the same machine
    other.setRoute("/elsewhere.html", htmlRoute("x"));
    Route home = htmlRoute("<a href=b.html>B</a><a href=private/p.html>P</a><a href=\"http://"
                           "localhost:" +
                           std::to_string(other.port()) + "/elsewhere.html\">E</a>");
    home.required = {{"X-Staging", "let-me-in"},
                     {"Authorization", "Basic c3RhZmY6cGFzcy13b3JkLTk="}, // staff:pass-word-9
                     {"Cookie", "session=cookie-value-7"}};
    Route b = htmlRoute("b");
    b.required = home.required;
    server.setRoute("/site.html", home);
    server.setRoute("/b.html", b);
    QTemporaryDir dir;
    const QString cookies = dir.filePath("cookies.txt");
    std::ofstream(cookies.toStdString())
        << "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tcookie-value-7\n";
    const QString report = dir.filePath("r.htm");
    const QStringList access = {"--header",          "X-Staging: let-me-in", "--user",
                                "staff:pass-word-9", "--cookie-file",        cookies};
    const auto statuses = [](const CommandRun& run) {
        std::vector<std::string> rows;
        const QJsonArray urls =
            QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["urls"].toArray();
        for (const QJsonValue& url : urls) {
            const QJsonObject row = url.toObject();
            rows.push_back(row["linkLabel"].toString().toStdString() + " " +
                           row["status"].toString().toStdString() + " " +
                           row["error"].toString().toStdString());
        }
        return rows;
    };

    const CommandRun run =
        runCheckCommand(QStringList{"--direct", "--quiet", "--format", "json", "--exclude",
                                    "/private/", "--report", report} +
                        access + QStringList{QString::fromStdString(server.url("/site.html"))});
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(statuses(run),
              (std::vector<std::string>{"Home Page OK ", "B OK ", "P SKIP excluded", "E OK "}));
    for (const std::string& seen : other.headersSeen()) {
        for (const char* secret : {"let-me-in", "Authorization", "cookie-value"})
            EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
    }
    for (const std::string& output : {run.out, run.err, readAll(report.toStdString())}) {
        for (const char* secret : {"let-me-in", "pass-word", "cookie-value"})
            EXPECT_EQ(output.find(secret), std::string::npos) << secret;
    }
    // Without them the site refuses.
    const CommandRun refused = runCheckCommand({"--direct", "--quiet", "--format", "json",
                                                QString::fromStdString(server.url("/site.html"))});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(statuses(refused), (std::vector<std::string>{"Home Page LOST "}));

    // Once an include is given, what matches none is skipped; an include
    // wins over an exclude.
    const CommandRun included =
        runCheckCommand(QStringList{"--direct", "--quiet", "--format", "json", "--include",
                                    "/b\\.html$", "--include", "private", "--exclude", "private"} +
                        access + QStringList{QString::fromStdString(server.url("/site.html"))});
    EXPECT_EQ(statuses(included), (std::vector<std::string>{"Home Page OK ", "B OK ", "P LOST ",
                                                            "E SKIP not included"}));
}

// A link through redirects keeps its hops and where it ends (JSON, report
// with "point it at"); --redirects error counts it broken with the first
// code, allow lists nothing.
TEST_F(CheckCommand, RedirectsAreKeptListedOrBroken) {
    Route old;
    old.status = 301;
    old.location = "/mid.html";
    Route mid;
    mid.status = 302;
    mid.location = server.url("/a.html");
    server.setRoute("/old.html", old);
    server.setRoute("/mid.html", mid);
    server.setRoute("/r.html", htmlRoute("<a href=old.html>Old</a><a href=a.html>A</a>"));
    QTemporaryDir dir;
    const QString report = dir.filePath("r.htm");
    const auto run = [&](const char* rule) {
        return runCheckCommand({"--direct", "--quiet", "--format", "json", "--redirects", rule,
                                "--report", report, QString::fromStdString(server.url("/r.html"))});
    };
    const auto rowOf = [](const CommandRun& run, const char* label) {
        const QJsonArray urls =
            QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["urls"].toArray();
        for (const QJsonValue& url : urls) {
            if (url.toObject()["linkLabel"].toString() == label)
                return url.toObject();
        }
        return QJsonObject();
    };

    const CommandRun warned = run("warn");
    EXPECT_EQ(warned.exitCode, 0) << warned.err;
    const QJsonObject old1 = rowOf(warned, "Old");
    EXPECT_EQ(old1["status"].toString(), "OK");
    EXPECT_EQ(
        QJsonDocument(old1["redirects"].toArray()).toJson(QJsonDocument::Compact).toStdString(),
        "[{\"code\":301,\"to\":\"" + server.url("/mid.html") + "\"},{\"code\":302,\"to\":\"" +
            server.url("/a.html") + "\"}]");
    EXPECT_EQ(old1["finalUrl"].toString().toStdString(), server.url("/a.html"));
    EXPECT_FALSE(old1["leavesHttps"].toBool());
    EXPECT_FALSE(rowOf(warned, "A").contains("redirects")) << "a link answering itself has none";
    const std::string page = readAll(report.toStdString());
    EXPECT_NE(page.find("<h3>Links through redirects</h3>"), std::string::npos);
    EXPECT_NE(page.find(server.url("/old.html") + "</a> (301): point it at <a href=\"" +
                        server.url("/a.html")),
              std::string::npos)
        << page;

    const CommandRun broken = run("error");
    EXPECT_EQ(broken.exitCode, 1);
    const QJsonObject old2 = rowOf(broken, "Old");
    EXPECT_EQ(old2["status"].toString(), "LOST");
    EXPECT_EQ(old2["httpCode"].toString(), "301");
    EXPECT_EQ(old2["error"].toString().toStdString(), "redirects to " + server.url("/a.html"));

    const CommandRun allowed = run("allow");
    EXPECT_EQ(allowed.exitCode, 0);
    EXPECT_EQ(rowOf(allowed, "Old")["status"].toString(), "OK");
    EXPECT_EQ(readAll(report.toStdString()).find("Links through redirects"), std::string::npos);
}

// A page cut at a limit is no broken link, but the run says so: the page's
// note, a line on stderr and the summary's "truncated" list.
TEST_F(CheckCommand, PagesCutAtALimitAreTold) {
    std::string page;
    for (int i = 0; i < 10; ++i)
        page += "<a href=/a.html?" + std::to_string(i) + ">a</a>";
    server.setRoute("/many.html", htmlRoute(page));
    const std::string many = server.url("/many.html");
    const CommandRun run = runCheckCommand({"--direct", "--format", "json", "--quiet",
                                            "--max-links", "4", QString::fromStdString(many)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("ypk-check: page cut after 4 links: " + many), std::string::npos)
        << run.err;
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    const QJsonArray cut = doc["summary"].toObject()["truncated"].toArray();
    ASSERT_EQ(cut.size(), 1) << run.out;
    EXPECT_EQ(cut[0].toObject()["url"].toString().toStdString(), many);
    EXPECT_EQ(cut[0].toObject()["reason"].toString(), "page cut after 4 links");
    EXPECT_EQ(doc["summary"].toObject()["total"].toInt(), 5);
    EXPECT_EQ(doc["urls"].toArray()[0].toObject()["note"].toString(), "page cut after 4 links");
}

// An address typed without a scheme is checked over http, as a browser
// would take it.
TEST_F(CheckCommand, AddressWithoutSchemeIsCheckedOverHttp) {
    const std::string typed = "127.0.0.1:" + std::to_string(server.port()) + "/index.html";
    const CommandRun run = runCheckCommand({"--direct", QString::fromStdString(typed)});
    EXPECT_NE(run.out.find("\tOK\t200\t"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\thttp://" + typed + "\tHome Page\t\n"), std::string::npos) << run.out;
    EXPECT_GT(server.totalRequests(), 0);
}

TEST_F(CheckCommand, ReportOptionWritesThePageAndThePicture) {
    QTemporaryDir dir;
    const QString page = dir.filePath("report.htm");
    const CommandRun run = runCheckCommand({"--direct", "--quiet", "--report", page,
                                            QString::fromStdString(server.url("/index.html"))});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::ifstream in(page.toStdString(), std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<title>Report by YPK</title>\r\n"), std::string::npos);
    EXPECT_NE(html.find(server.url("/missing.html") + "</a>"), std::string::npos);
    EXPECT_NE(html.find("src=\"report.jpg\""), std::string::npos);
    EXPECT_TRUE(QFile::exists(dir.filePath("report.jpg")));
    EXPECT_FALSE(QFile::exists(dir.filePath("report.bmp")));

    const CommandRun bad =
        runCheckCommand({"--direct", "--quiet", "--report", dir.filePath("no/such/folder/r.htm"),
                         QString::fromStdString(server.url("/a.html"))});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("ypk-check: cannot save the report"), std::string::npos) << bad.err;
}

TEST_F(CheckCommand, ReportTargetsOtherThanARegularFile) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_EQ(mkfifo((base + "/fifo.htm").c_str(), 0600), 0);
    std::filesystem::create_directory(base + "/folder.htm");
    std::ofstream(base + "/target.htm") << "old";
    std::filesystem::create_symlink(base + "/target.htm", base + "/link.htm");
    const std::string home = server.url("/index.html"); // has a broken link
    for (const char* name : {"/fifo.htm", "/folder.htm"}) {
        SCOPED_TRACE(name);
        const CommandRun run =
            runCheckCommand({"--direct", "--quiet", "--report", QString::fromStdString(base + name),
                             QString::fromStdString(home)});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("the check found 1 broken"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(base + name + ".new"));
    }
    EXPECT_TRUE(std::filesystem::is_fifo(base + "/fifo.htm"));
    EXPECT_TRUE(std::filesystem::is_directory(base + "/folder.htm"));

    const CommandRun run =
        runCheckCommand({"--direct", "--quiet", "--report",
                         QString::fromStdString(base + "/link.htm"), QString::fromStdString(home)});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(base + "/link.htm"));
    std::ifstream in(base + "/target.htm", std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<title>Report by YPK</title>"), std::string::npos);

    // A link into a folder that is not there names the file asked for.
    std::filesystem::create_symlink(base + "/gone/x.html", base + "/dangling.htm");
    const CommandRun dangling = runCheckCommand({"--direct", "--quiet", "--report",
                                                 QString::fromStdString(base + "/dangling.htm"),
                                                 QString::fromStdString(home)});
    EXPECT_EQ(dangling.exitCode, 2) << dangling.err;
    EXPECT_NE(dangling.err.find("cannot save the report: Cannot write " + base +
                                "/dangling.htm (a link to " + base + "/gone/x.html): the folder " +
                                base + "/gone does not exist"),
              std::string::npos)
        << dangling.err;
    EXPECT_EQ(dangling.err.find(".bmp"), std::string::npos) << dangling.err;
}

TEST_F(CheckCommand, TimedOutUrlsFailTheRun) {
    server.setRoute("/slow.html", hangRoute());
    Route home;
    home.body = "<a href=\"slow.html\">slow</a>";
    server.setRoute("/home.html", home);
    const CommandRun run = runCheckCommand({"--direct", "--quiet", "--give-up", "1",
                                            QString::fromStdString(server.url("/home.html"))});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find("\tTimesout\t"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(": 0 broken URLs (0 links), 1 timed out."), std::string::npos)
        << run.err;
    const CommandRun json =
        runCheckCommand({"--direct", "--quiet", "--give-up", "1", "--format", "json",
                         QString::fromStdString(server.url("/home.html"))});
    const QJsonObject summary =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object()["summary"].toObject();
    EXPECT_EQ(summary["timedOut"].toInt(), 1) << json.out;
    EXPECT_EQ(summary["broken"].toInt(), 0);
}

TEST_F(CheckCommand, SettingsFilesThatCannotBeRead) {
    QTemporaryDir dir;
    const std::string big = dir.filePath("big.ini").toStdString();
    std::ofstream(big) << std::string(5 << 20, '\n');
    const struct {
        const char* name;
        std::string path;
        const char* message;
    } cases[] = {
        {"folder", dir.path().toStdString(), "cannot read the settings file"},
        {"missing", dir.filePath("none.ini").toStdString(), "cannot read the settings file"},
        {"above 4 MiB", big, "larger than 4 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun run = runCheckCommand(
            {"--config", QString::fromStdString(c.path), QString::fromStdString(server.url("/"))});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // One that reads, with a number edited by hand that cannot be used: the
    // check runs with the default, and says so.
    const std::string edited = dir.filePath("edited.ini").toStdString();
    std::ofstream(edited) << "[check]\nmaxThread=lots\n";
    const CommandRun run = runCheckCommand({"--config", QString::fromStdString(edited), "--quiet",
                                            QString::fromStdString(server.url("/a.html"))});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("ypk-check: " + edited +
                           ": maxThread=lots is no number from 1 to 100; 10 is used\n"),
              std::string::npos)
        << run.err;
}

TEST_F(CheckCommand, HistoryTellsWhatChangedSinceTheLastCheck) {
    QTemporaryDir dir;
    const QString history = dir.filePath("history.sqlite");
    Route home;
    home.body = "<a href=\"a.html\">A</a><a href=\"b.html\">B</a><a href=\"gone.html\">Gone</a>";
    server.setRoute("/site.html", home);
    server.setRoute("/b.html", htmlRoute("b"));
    const QString site = QString::fromStdString(server.url("/site.html"));
    const QStringList args = {"--direct", "--quiet", "--walk-delay", "0", "--history", history};

    const CommandRun first = runCheckCommand(args + QStringList{site});
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_NE(first.err.find(" (1 link).\nNo earlier check of this address: 1 new broken, 0 still "
                             "broken, 0 fixed.\n"),
              std::string::npos)
        << first.err;

    // One link breaks, one is mended.
    server.setRoute("/b.html", Route{.status = 404});
    server.setRoute("/gone.html", htmlRoute("back"));
    const CommandRun second = runCheckCommand(
        args + QStringList{"--format", "json", "--report", dir.filePath("r.htm"), site});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("Changes since "), std::string::npos) << second.err;
    EXPECT_NE(second.err.find(": 1 new broken, 0 still broken, 1 fixed.\n"), std::string::npos)
        << second.err;
    const QJsonObject secondJson =
        QJsonDocument::fromJson(QByteArray::fromStdString(second.out)).object();
    EXPECT_TRUE(secondJson["history"].toObject()["recorded"].toBool());
    EXPECT_FALSE(secondJson["history"].toObject().contains("reason"));
    const QJsonObject changes = secondJson["changes"].toObject();
    EXPECT_TRUE(changes["since"].isString());
    const QJsonArray newBroken = changes["newBroken"].toArray();
    ASSERT_EQ(newBroken.size(), 1) << second.out;
    EXPECT_EQ(newBroken[0].toObject()["url"].toString().toStdString(), server.url("/b.html"));
    EXPECT_EQ(newBroken[0].toObject()["parent"].toString(), site);
    EXPECT_EQ(newBroken[0].toObject()["linkLabel"].toString(), "B");
    EXPECT_EQ(newBroken[0].toObject()["httpCode"].toString(), "404");
    EXPECT_EQ(newBroken[0].toObject()["failedChecks"].toInt(), 1);
    EXPECT_EQ(newBroken[0].toObject()["brokenForDays"].toInt(-1), 0) << "broke with this check";
    EXPECT_TRUE(changes["stillBroken"].toArray().isEmpty());
    const QJsonArray fixed = changes["fixed"].toArray();
    ASSERT_EQ(fixed.size(), 1);
    EXPECT_EQ(fixed[0].toObject()["url"].toString().toStdString(), server.url("/gone.html"));
    std::ifstream in(dir.filePath("r.htm").toStdString(), std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<h3>Changes since the last check</h3>"), std::string::npos);

    const CommandRun junit = runCheckCommand(args + QStringList{"--format", "junit", site});
    EXPECT_EQ(junit.exitCode, 1);
    EXPECT_NE(junit.err.find(": 0 new broken, 1 still broken, 0 fixed.\n"), std::string::npos)
        << junit.err;
    EXPECT_EQ(withPort(junit.out, server),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites name=\"ypk-check\" tests=\"1\" failures=\"1\" skipped=\"0\">\n"
              "  <testsuite name=\"http://127.0.0.1:PORT/site.html\" tests=\"1\" failures=\"1\" "
              "skipped=\"0\">\n"
              "    <testcase classname=\"http://127.0.0.1:PORT/site.html\" "
              "name=\"http://127.0.0.1:PORT/b.html\">\n"
              "      <failure type=\"LOST\" message=\"LOST 404\">Link label: B</failure>\n"
              "    </testcase>\n"
              "  </testsuite>\n"
              "</testsuites>\n");

    // A history that cannot be used is told; the check runs and reports.
    const QString damaged = dir.filePath("damaged.sqlite");
    std::ofstream(damaged.toStdString()) << std::string(4096, 'x');
    const CommandRun warned =
        runCheckCommand({"--direct", "--quiet", "--format", "json", "--history", damaged, site});
    EXPECT_EQ(warned.exitCode, 1);
    const std::string reason =
        "The check history " + damaged.toStdString() + " cannot be used: file is not a database";
    EXPECT_NE(warned.err.find("ypk-check: the check was not recorded: " + reason + "\n"),
              std::string::npos)
        << warned.err;
    const QJsonObject summary =
        QJsonDocument::fromJson(QByteArray::fromStdString(warned.out)).object();
    EXPECT_TRUE(summary["changes"].isNull());
    EXPECT_FALSE(summary["history"].toObject()["recorded"].toBool(true));
    EXPECT_EQ(summary["history"].toObject()["reason"].toString().toStdString(), reason);
    EXPECT_EQ(summary["summary"].toObject()["broken"].toInt(), 1);
}

// A PostgreSQL database keeps the history as a file does; its password is
// never shown, whether it answers or not.
TEST_F(CheckCommand, HistoryInPostgreSQL) {
    std::string database = newDatabase();
    ASSERT_FALSE(database.empty());
    database.replace(database.find("ypk@"), 4, "ypk:secret@");
    server.setRoute("/site.html", htmlRoute("<a href=gone.html>Gone</a>"));
    const QString site = QString::fromStdString(server.url("/site.html"));
    const QStringList args = {"--direct", "--quiet",   "--walk-delay",
                              "0",        "--history", QString::fromStdString(database),
                              site};
    const CommandRun first = runCheckCommand(args);
    EXPECT_NE(first.err.find("No earlier check of this address: 1 new broken"), std::string::npos)
        << first.err;
    const CommandRun second = runCheckCommand(args);
    EXPECT_NE(second.err.find(": 0 new broken, 1 still broken, 0 fixed.\n"), std::string::npos)
        << second.err;
    EXPECT_EQ(cluster().query(database, "SELECT count(*) FROM checks"), "2");

    const int closed = 1; // nothing listens there
    const std::string nowhere =
        "postgresql://ypk:secret@127.0.0.1:" + std::to_string(closed) + "/none";
    const CommandRun refused = runCheckCommand(
        {"--direct", "--quiet", "--history", QString::fromStdString(nowhere), site});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("ypk-check: the check was not recorded: The check history "
                               "postgresql://ypk@127.0.0.1:" +
                               std::to_string(closed) + "/none cannot be used: "),
              std::string::npos)
        << refused.err;
    for (const CommandRun* run : {&first, &second, &refused})
        EXPECT_EQ(run->err.find("secret"), std::string::npos) << run->err;
}

// What a page holds is recorded as it reads, in either store: a label of a
// Latin-1 page as UTF-8, an address longer than a database index row; and a
// worker checks a site of such an address and records it.
TEST_F(CheckCommand, AnyPageIsRecordableInEitherHistory) {
    const std::string database = newDatabase();
    ASSERT_FALSE(database.empty());
    QTemporaryDir dir;
    const std::string file = dir.filePath("h.sqlite").toStdString();
    const std::string longPath = "/" + std::string(3000, 'l') + ".html";
    Route latin1 = htmlRoute("<a href=gone.html>caf\xE9</a><a href=\"" + longPath + "\">long</a>");
    latin1.contentType = "text/html; charset=iso-8859-1";
    server.setRoute("/latin1.html", latin1);
    const QString site = QString::fromStdString(server.url("/latin1.html"));
    for (const std::string& history : {file, database}) {
        SCOPED_TRACE(history);
        const QStringList args = {"--direct", "--quiet",   "--confirm-delay",
                                  "0",        "--history", QString::fromStdString(history),
                                  site};
        const CommandRun first = runCheckCommand(args + QStringList{"--format", "json"});
        EXPECT_EQ(first.exitCode, 1) << first.err;
        EXPECT_NE(first.err.find("No earlier check of this address: 2 new broken"),
                  std::string::npos)
            << first.err;
        EXPECT_NE(first.out.find("caf\xC3\xA9"), std::string::npos) << first.out;
        const CommandRun second = runCheckCommand(args);
        EXPECT_NE(second.err.find(": 0 new broken, 2 still broken, 0 fixed.\n"), std::string::npos)
            << second.err;
    }
    EXPECT_EQ(cluster().query(database, "SELECT label FROM links WHERE url LIKE '%gone.html'"),
              "caf\xC3\xA9");

    const QString db = QString::fromStdString(database);
    const QString longSite = QString::fromStdString(server.url(longPath));
    server.setRoute(longPath, htmlRoute("<a href=gone.html>g</a>"));
    const CommandRun added = runCheckCommand({"--db", db, "--add-site", longSite});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const CommandRun worker =
        runCheckCommand({"--confirm-delay", "0", "--direct", "--db", db, "--worker", "--once"});
    EXPECT_EQ(worker.exitCode, 0) << worker.err;
    EXPECT_EQ(cluster().query(database, "SELECT count(*) FROM checks WHERE home = '" +
                                            longSite.toStdString() + "'"),
              "1")
        << worker.err;
    EXPECT_EQ(cluster().query(database, "SELECT leased_by FROM sites"), "");
}

// The list of sites holds one entry per site, in its canonical form, and
// nothing that would split its rows.
TEST_F(CheckCommand, TheSitesListHoldsEachSiteOnce) {
    const std::string database = newDatabase();
    ASSERT_FALSE(database.empty());
    const QString db = QString::fromStdString(database);
    const std::string port = std::to_string(server.port());
    for (const std::string typed :
         {"HTTP://127.0.0.1:" + port + "/x", "http://127.0.0.1:" + port + "/x"})
        EXPECT_EQ(
            runCheckCommand({"--db", db, "--add-site", QString::fromStdString(typed)}).exitCode, 0);
    EXPECT_EQ(cluster().query(database, "SELECT url FROM sites"),
              "http://127.0.0.1:" + port + "/x");
    for (const char* refused : {"http://h/a\nb", "http://h/a\tb", "http://h/a\rb"}) {
        const CommandRun run = runCheckCommand({"--db", db, "--add-site", refused});
        EXPECT_EQ(run.exitCode, 2) << refused;
        EXPECT_NE(run.err.find("control character"), std::string::npos) << run.err;
    }
    EXPECT_EQ(cluster().query(database, "SELECT count(*) FROM sites"), "1");
    const CommandRun absent =
        runCheckCommand({"--db", db, "--remove-site", "http://127.0.0.1:1/none"});
    EXPECT_EQ(absent.exitCode, 2) << absent.err;
    EXPECT_NE(absent.err.find("was not among the sites"), std::string::npos) << absent.err;
}

// Workers on one database share its sites: each due site is checked once,
// by one of them, and is due again after its interval.
TEST_F(CheckCommand, WorkersShareTheSitesOfADatabase) {
    const std::string database = newDatabase();
    ASSERT_FALSE(database.empty());
    const QString db = QString::fromStdString(database);
    for (int i = 1; i <= 6; ++i) {
        const std::string page = "/s" + std::to_string(i) + ".html";
        Route route = htmlRoute("<a href=gone" + std::to_string(i) + ".html>G</a>");
        route.delay = 600ms; // long enough for the other worker to claim meanwhile
        server.setRoute(page, route);
        const CommandRun added = runCheckCommand(
            {"--db", db, "--add-site", QString::fromStdString(server.url(page)), "--every", "90"});
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    WebhookReceiver receiver;
    const QString hook = QString::fromStdString(receiver.url());
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < 2; ++i) {
        workers.push_back(std::make_unique<QProcess>());
        workers.back()->start(YPK_CHECK_PATH,
                              {"--confirm-delay", "0", "--direct", "--walk-delay", "0", "--db", db,
                               "--worker", "--once", "--webhook", hook});
    }
    std::string said;
    for (auto& worker : workers) {
        ASSERT_TRUE(worker->waitForFinished(120000));
        EXPECT_EQ(worker->exitCode(), 0);
        said += worker->readAllStandardError().toStdString();
    }
    EXPECT_EQ(cluster().query(database, "SELECT count(*) FROM checks"), "6") << said;
    EXPECT_EQ(cluster().query(database, "SELECT count(DISTINCT home) FROM checks"), "6");
    EXPECT_EQ(cluster().query(database, "SELECT count(DISTINCT leased_by) FROM sites"), "1")
        << "every lease ended";
    EXPECT_EQ(cluster().query(database, "SELECT count(*) FROM sites WHERE due > "
                                        "extract(epoch from now()) + 85 * 60 AND last_broken = 1"),
              "6");
    for (const char* name : {"made 6 checks of 6 sites", "made 0 checks of 0 sites"})
        EXPECT_EQ(said.find(name), std::string::npos) << "both took part: " << said;
    // One alert per site, sent once, whichever worker checked it.
    const std::vector<WebhookReceiver::Request> posts = receiver.requests();
    EXPECT_EQ(posts.size(), 6u) << said;
    for (int i = 1; i <= 6; ++i) {
        const std::string gone = "gone" + std::to_string(i) + ".html";
        EXPECT_EQ(std::count_if(
                      posts.begin(), posts.end(),
                      [&](const auto& post) { return post.body.find(gone) != std::string::npos; }),
                  1)
            << gone;
    }
    EXPECT_EQ(cluster().query(database, "SELECT count(*) FROM outbox WHERE sent > 0"), "6");

    const CommandRun listed = runCheckCommand({"--db", db, "--sites", "--format", "json"});
    const QJsonArray sites = QJsonDocument::fromJson(QByteArray::fromStdString(listed.out)).array();
    ASSERT_EQ(sites.size(), 6) << listed.out;
    EXPECT_EQ(sites[0].toObject()["everyMinutes"].toInt(), 90);
    EXPECT_EQ(sites[0].toObject()["broken"].toInt(), 1);
    EXPECT_TRUE(sites[0].toObject()["lastCheck"].isString());

    // Nothing is due now: a worker finds no work but the alert that a
    // worker which died before sending left.
    (void)cluster().query(database,
                          "INSERT INTO outbox(site, kind, body, made, tries, claimed_by) "
                          "VALUES('http://x/', 'webhook', '{\"left\": 1}', 0, 1, 'dead')");
    const CommandRun idle = runCheckCommand({"--db", db, "--worker", "--once", "--webhook", hook});
    EXPECT_EQ(idle.exitCode, 0);
    EXPECT_NE(idle.err.find("made 0 checks of 0 sites"), std::string::npos) << idle.err;
    ASSERT_EQ(receiver.requests().size(), 7u) << idle.err;
    EXPECT_EQ(receiver.requests().back().body, "{\"left\": 1}");
    const CommandRun removed = runCheckCommand(
        {"--db", db, "--remove-site", QString::fromStdString(server.url("/s1.html"))});
    EXPECT_NE(removed.err.find("was removed"), std::string::npos) << removed.err;
    EXPECT_EQ(cluster().query(database, "SELECT count(*) FROM sites"), "5");
}

// A worker killed during a check leaves its lease; when it runs out,
// another worker checks the site. One stopped by SIGTERM gives it back.
TEST_F(CheckCommand, ASiteOfAKilledWorkerIsCheckedAfterItsLease) {
    const std::string database = newDatabase();
    ASSERT_FALSE(database.empty());
    const QString db = QString::fromStdString(database);
    server.setRoute("/slow.html", hangRoute());
    const QString slow = QString::fromStdString(server.url("/slow.html"));
    ASSERT_EQ(runCheckCommand({"--db", db, "--add-site", slow}).exitCode, 0);
    const QStringList worker = {"--direct", "--give-up", "60",      "--db",
                                db,         "--worker",  "--lease", "10"};

    const auto leasedTo = [&] { return cluster().query(database, "SELECT leased_by FROM sites"); };
    const auto waitForLease = [&] {
        for (int i = 0; i < 200 && leasedTo().empty(); ++i)
            QThread::msleep(50);
        return !leasedTo().empty();
    };
    {
        QProcess killed;
        killed.start(YPK_CHECK_PATH, QStringList{"--confirm-delay", "0"} + worker);
        ASSERT_TRUE(waitForLease());
        ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
        killed.waitForFinished(5000);
    }
    // Leased still: another worker finds nothing to do, and the list says
    // when the lease that nobody renews runs out.
    const CommandRun listed = runCheckCommand({"--db", db, "--sites"});
    const QStringList header = QString::fromStdString(listed.out).split('\n').value(0).split('\t');
    const QStringList row = QString::fromStdString(listed.out).split('\n').value(1).split('\t');
    ASSERT_EQ(row.size(), header.size()) << listed.out;
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(row.value(header.indexOf("LeaseUntil")))
                    .hasMatch())
        << listed.out;
    server.setRoute("/slow.html", htmlRoute("back"));
    const CommandRun early = runCheckCommand(worker + QStringList{"--once"});
    EXPECT_NE(early.err.find("made 0 checks of 0 sites"), std::string::npos) << early.err;
    QThread::msleep(11500); // the lease, counted in whole seconds

    const CommandRun late = runCheckCommand(worker + QStringList{"--once"});
    EXPECT_NE(late.err.find("made 1 check of 1 site\n"), std::string::npos)
        << late.err
        << cluster().query(database,
                           "SELECT leased_by || ' ' || lease_until || ' ' || due || ' ' || "
                           "extract(epoch from now())::bigint FROM sites");
    EXPECT_EQ(cluster().query(database, "SELECT count(*) FROM checks"), "1");

    // SIGTERM during a check: the site goes back at once, unrecorded.
    server.setRoute("/slow.html", hangRoute());
    (void)cluster().query(database, "UPDATE sites SET due = 0");
    const CommandRun stopped = runCheckCommand(worker, 1500ms);
    EXPECT_EQ(stopped.exitCode, ExitInterrupted) << stopped.err;
    EXPECT_NE(stopped.err.find("given back"), std::string::npos) << stopped.err;
    EXPECT_EQ(leasedTo(), "");
    EXPECT_EQ(cluster().query(database, "SELECT count(*) FROM checks"), "1");
}

// An idle worker is woken by a site added, not by its next poll; a site
// whose home page cannot be read check after check waits longer each time
// and is listed as failing, with the reason.
TEST_F(CheckCommand, AnIdleWorkerWakesForANewSiteAndAFailingSiteBacksOff) {
    const std::string database = newDatabase();
    ASSERT_FALSE(database.empty());
    const QString db = QString::fromStdString(database);
    server.setRoute("/fine.html", htmlRoute("<a href=gone.html>G</a>"));
    QProcess worker;
    worker.start(YPK_CHECK_PATH,
                 {"--confirm-delay", "0", "--direct", "--walk-delay", "0", "--db", db, "--worker"});
    ASSERT_TRUE(worker.waitForStarted());
    const auto said = [&] { return worker.readAllStandardError().toStdString(); };
    std::string err;
    for (int i = 0; i < 100 && err.find(" on ") == std::string::npos; ++i) {
        worker.waitForReadyRead(100);
        err += said();
    }
    QThread::msleep(1500); // idle, with no site to wait for

    const auto checkedSince = [&](const QElapsedTimer& clock, const std::string& where) {
        while (clock.elapsed() < 10000 &&
               cluster().query(database, "SELECT count(*) FROM sites WHERE last_check > 0 AND " +
                                             where) == "0")
            QThread::msleep(20);
        return clock.elapsed();
    };
    QElapsedTimer clock;
    ASSERT_EQ(runCheckCommand(
                  {"--db", db, "--add-site", QString::fromStdString(server.url("/fine.html"))})
                  .exitCode,
              0);
    clock.start();
    EXPECT_LT(checkedSince(clock, "url LIKE '%fine.html'"), 1000);

    const std::string refused = "http://127.0.0.1:1/";
    ASSERT_EQ(runCheckCommand(
                  {"--db", db, "--add-site", QString::fromStdString(refused), "--every", "10"})
                  .exitCode,
              0);
    clock.start();
    EXPECT_LT(checkedSince(clock, "failures = 1"), 10000);
    const std::string due = "SELECT due - last_check FROM sites WHERE failures > 0";
    EXPECT_EQ(cluster().query(database, due), "600") << "no back-off before several failures";
    // Two failures already: the third puts the next check off twice as long.
    (void)cluster().query(database, "UPDATE sites SET failures = 2, last_check = 0, due = 0 "
                                    "WHERE failures > 0");
    clock.start();
    EXPECT_LT(checkedSince(clock, "failures = 3"), 10000);
    EXPECT_EQ(cluster().query(database, due), "1200");
    (void)cluster().query(database, "UPDATE sites SET failures = 40, last_check = 0, due = 0 "
                                    "WHERE failures > 0");
    clock.start();
    EXPECT_LT(checkedSince(clock, "failures = 41"), 10000);
    EXPECT_EQ(cluster().query(database, due), "86400") << "a day at most";

    const CommandRun listed = runCheckCommand({"--db", db, "--sites", "--format", "json"});
    const QJsonArray sites = QJsonDocument::fromJson(QByteArray::fromStdString(listed.out)).array();
    ASSERT_EQ(sites.size(), 2) << listed.out;
    for (const QJsonValue& value : sites) {
        const QJsonObject site = value.toObject();
        const bool failing = site["url"].toString().toStdString() == refused;
        EXPECT_EQ(site["failingSince"].isString(), failing) << listed.out;
        EXPECT_EQ(site["failure"].toString().isEmpty(), !failing) << listed.out;
        EXPECT_EQ(site["broken"].toInt(), 1) << "gone.html, or the home page";
        EXPECT_EQ(site["unverified"].toInt(), 0);
    }
    const CommandRun table = runCheckCommand({"--db", db, "--sites"});
    EXPECT_NE(table.out.find("\tUnverified\tFailingSince\tFailure\n"), std::string::npos)
        << table.out;
    worker.terminate();
    ASSERT_TRUE(worker.waitForFinished(20000));
    EXPECT_EQ(worker.exitCode(), ExitInterrupted) << err << said();
}

// A server that asks one worker to wait (429, Retry-After) is left alone
// by every worker until then: no site on it is claimed meanwhile.
TEST_F(CheckCommand, AServerThatAsksOneWorkerToWaitIsLeftAloneByAll) {
    const std::string database = newDatabase();
    ASSERT_FALSE(database.empty());
    const QString db = QString::fromStdString(database);
    Route busy = htmlRoute("fine");
    busy.busyAnswers = 1;
    busy.busyStatus = 429;
    busy.retryAfter = "6";
    server.setRoute("/a/index.html", busy);
    server.setRoute("/b/index.html", htmlRoute("fine"));
    ASSERT_EQ(runCheckCommand(
                  {"--db", db, "--add-site", QString::fromStdString(server.url("/a/index.html"))})
                  .exitCode,
              0);
    const QStringList worker = {"--confirm-delay", "0",     "--direct", "--db", db,
                                "--worker",        "--once"};
    QProcess first;
    first.start(YPK_CHECK_PATH, worker);
    std::string held;
    for (int i = 0; i < 100 && held.empty(); ++i) {
        QThread::msleep(50);
        held = cluster().query(database, "SELECT server FROM server_holds");
    }
    EXPECT_EQ(held, server.url("/").substr(0, server.url("/").size() - 1));
    ASSERT_EQ(runCheckCommand(
                  {"--db", db, "--add-site", QString::fromStdString(server.url("/b/index.html"))})
                  .exitCode,
              0);
    const CommandRun second = runCheckCommand(worker.mid(2));
    EXPECT_NE(second.err.find("made 0 checks of 0 sites"), std::string::npos) << second.err;
    EXPECT_EQ(server.requests("/b/index.html"), 0);
    // Once the wait is over, the other site is checked, by either.
    ASSERT_TRUE(first.waitForFinished(60000));
    const CommandRun later = runCheckCommand(worker.mid(2));
    EXPECT_EQ(later.exitCode, 0) << later.err;
    EXPECT_EQ(server.requests("/b/index.html"), 1);
    EXPECT_EQ(cluster().query(database, "SELECT count(*) FROM checks"), "2");

    // A wait longer than the check gives a link is kept by the others all
    // the same.
    Route long_wait = busy;
    long_wait.busyAnswers = 100;
    long_wait.retryAfter = "40";
    server.setRoute("/c/index.html", long_wait);
    ASSERT_EQ(runCheckCommand(
                  {"--db", db, "--add-site", QString::fromStdString(server.url("/c/index.html"))})
                  .exitCode,
              0);
    const CommandRun told = runCheckCommand(worker.mid(2) + QStringList{"--give-up", "5"});
    EXPECT_EQ(server.requests("/c/index.html"), 1) << told.err;
    EXPECT_EQ(cluster().query(database, "SELECT until - " +
                                            std::string("extract(epoch from now())") +
                                            "::bigint > 30 FROM server_holds"),
              "t")
        << told.err;
}

TEST_F(CheckCommand, BadUsageExitsTwo) {
    const CommandRun run = runCheckCommand({"--level", "0", "http://h/"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("option --level takes a whole number"), std::string::npos);
}

TEST_F(CheckCommand, TerminationCancelsAndStillPrintsTheTree) {
    serveSlowSite();
    const auto start = std::chrono::steady_clock::now();
    QTemporaryDir dir;
    const QString history = dir.filePath("history.sqlite");
    const CommandRun run = runCheckCommand({"--direct", "--quiet", "--history", history,
                                            QString::fromStdString(server.url("/slow-site.html"))},
                                           1500ms);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_FALSE(QFile::exists(history)) << "a stopped check is not recorded";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_NE(run.out.find("\tOK\t200\t"), std::string::npos) << run.out;
    // The node in flight was not checked, and says so.
    EXPECT_NE(run.out.find("\tNot Check\t\t0\t\t" + server.url("/hang.html") + "\tH\t\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("2 URLs (2 links) checked in"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": 0 broken URLs (0 links)."), std::string::npos) << run.err;
}

// A stopped check leaves the last complete report as it was, byte for
// byte; a report onto a link that leads nowhere yet is written where it
// leads.
TEST_F(CheckCommand, ReportFilesOfStoppedChecksAndDanglingLinks) {
    serveSlowSite();
    QTemporaryDir dir;
    const QString page = dir.filePath("site.htm");
    const std::string site = server.url("/index.html");
    ASSERT_EQ(
        runCheckCommand({"--direct", "--quiet", "--report", page, QString::fromStdString(site)})
            .exitCode,
        1);
    auto bytes = [](const QString& path) { return readAll(path.toStdString()); };
    const std::string before = bytes(page);
    const std::string chart = bytes(dir.filePath("site.jpg"));
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(chart.empty());
    const CommandRun stopped = runCheckCommand(
        {"--direct", "--quiet", "--format", "json", "--history", dir.filePath("h.sqlite"),
         "--report", page, QString::fromStdString(server.url("/slow-site.html"))},
        1500ms);
    EXPECT_EQ(stopped.exitCode, 3) << stopped.err;
    EXPECT_EQ(bytes(page), before);
    EXPECT_EQ(bytes(dir.filePath("site.jpg")), chart);
    EXPECT_NE(
        stopped.err.find("the check was stopped; " + page.toStdString() + " was left as it was"),
        std::string::npos)
        << stopped.err;
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(stopped.out)).object();
    EXPECT_FALSE(json["history"].toObject()["recorded"].toBool(true));
    EXPECT_EQ(json["history"].toObject()["reason"].toString(),
              "the check was stopped before its end");

    // A dangling link: its target is made, the link stays.
    const std::string base = dir.path().toStdString();
    std::filesystem::create_symlink("reports/new.htm", base + "/dangling.htm");
    std::filesystem::create_directory(base + "/reports");
    const CommandRun linked = runCheckCommand({"--direct", "--quiet", "--report",
                                               QString::fromStdString(base + "/dangling.htm"),
                                               QString::fromStdString(site)});
    EXPECT_EQ(linked.exitCode, 1) << linked.err;
    EXPECT_TRUE(std::filesystem::is_symlink(base + "/dangling.htm"));
    EXPECT_NE(bytes(QString::fromStdString(base + "/reports/new.htm"))
                  .find("<title>Report by YPK</title>"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(base + "/reports/new.jpg"));
    // One that leads into a folder that is not there: refused, clearly.
    std::filesystem::create_symlink("nowhere/x.htm", base + "/lost.htm");
    const CommandRun lost =
        runCheckCommand({"--direct", "--quiet", "--report",
                         QString::fromStdString(base + "/lost.htm"), QString::fromStdString(site)});
    EXPECT_EQ(lost.exitCode, 2);
    EXPECT_NE(lost.err.find("cannot save the report"), std::string::npos) << lost.err;
    EXPECT_TRUE(std::filesystem::is_symlink(base + "/lost.htm"));
}

} // namespace

// What a server would not tell is said, and fails the run only when asked;
// a link that failed once and answers on the second look is fine.
TEST_F(CheckCommand, UnverifiedAndSecondLook) {
    Route busy = htmlRoute("fine");
    busy.busyAnswers = 1000;
    busy.retryAfter = "0";
    server.setRoute("/busy.html", busy);
    Route flaky = htmlRoute("fine");
    flaky.busyAnswers = 1;
    flaky.busyStatus = 500;
    server.setRoute("/flaky.html", flaky);
    server.setRoute("/site.html",
                    htmlRoute("<a href=busy.html>busy</a><a href=flaky.html>flaky</a>"));
    const QString site = QString::fromStdString(server.url("/site.html"));

    const CommandRun plain =
        runCheckCommand({"--direct", "--quiet", "--format", "json", "--confirm-delay", "1", site});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(plain.out)).object();
    const QJsonObject summary = json["summary"].toObject();
    EXPECT_EQ(summary["unverified"].toInt(), 1);
    EXPECT_EQ(summary["timedOut"].toInt(), 0);
    EXPECT_EQ(summary["broken"].toInt(), 0);
    for (const QJsonValue& row : json["urls"].toArray()) {
        const QJsonObject url = row.toObject();
        if (url["urlText"].toString().endsWith("/flaky.html")) {
            EXPECT_EQ(url["status"].toString(), "OK");
            EXPECT_EQ(url["note"].toString(), "recovered on second look");
            EXPECT_TRUE(url["error"].isNull());
        } else if (url["urlText"].toString().endsWith("/busy.html")) {
            EXPECT_EQ(url["status"].toString(), "Unverified");
            EXPECT_EQ(url["error"].toString(), "The server was still busy (429) after 3 tries");
        }
    }
    EXPECT_NE(plain.err.find(": 0 broken URLs (0 links), 1 unverified."), std::string::npos)
        << plain.err;

    const CommandRun strict = runCheckCommand(
        {"--direct", "--quiet", "--fail-on-unverified", "--user-agent", "probe/1", site});
    EXPECT_EQ(strict.exitCode, 1) << strict.err;
    EXPECT_NE(strict.out.find("\tUnverified\t429\t"), std::string::npos) << strict.out;
}

// With a history, an outside address that answered 2xx is not asked again
// within the cache age; a shallower check calls nothing fixed it did not see.
TEST_F(CheckCommand, HistorySparesOutsideHostsAndFixesOnlyWhatItSaw) {
    QTemporaryDir dir;
    const QString history = dir.filePath("history.sqlite");
    TestServer outside;
    outside.setRoute("/o.html", htmlRoute("outside"));
    const std::string outsideUrl = "http://localhost:" + std::to_string(outside.port()) + "/o.html";
    server.setRoute("/site.html",
                    htmlRoute("<a href=\"" + outsideUrl + "\">o</a><a href=deep.html>deep</a>"));
    server.setRoute("/deep.html", htmlRoute("<a href=gone.html>gone</a>"));
    const QString site = QString::fromStdString(server.url("/site.html"));
    const QStringList args = {"--direct", "--quiet", "--history", history};

    const CommandRun first = runCheckCommand(args + QStringList{site});
    EXPECT_EQ(first.exitCode, 1) << first.err;
    EXPECT_EQ(outside.requests("/o.html"), 1);

    const CommandRun shallow =
        runCheckCommand(args + QStringList{"--level", "1", "--format", "json", site});
    EXPECT_EQ(shallow.exitCode, 0) << shallow.err;
    EXPECT_NE(
        shallow.err.find(": 0 new broken, 0 still broken, 0 fixed, 1 not checked this time; the "
                         "check's rules changed since that check.\n"),
        std::string::npos)
        << shallow.err;

    const CommandRun cached = runCheckCommand(args + QStringList{"--format", "json", site});
    EXPECT_EQ(outside.requests("/o.html"), 1) << "asked again within the cache age";
    EXPECT_NE(cached.out.find("\"note\": \"cached\""), std::string::npos) << cached.out;
    EXPECT_NE(cached.err.find(": 0 new broken, 1 still broken, 0 fixed; the check's rules changed "
                              "since that check.\n"),
              std::string::npos)
        << cached.err;

    runCheckCommand(args + QStringList{"--cache-age", "0", site});
    EXPECT_EQ(outside.requests("/o.html"), 2) << "a cache age of 0 asks every time";
}

// An https site linking an http server on another port of its host: the
// login, the site's headers and its secure cookies reach the site's own
// server alone, by link or by redirect; the other server's robots.txt is
// read once and obeyed; --site-only asks nothing of another host.
TEST(SiteSecrets, GoToTheSitesOwnServerOnly) {
    QTemporaryDir dir;
    const TestAuthority authority = makeTestAuthority(dir.path().toStdString());
    ASSERT_TRUE(authority.error.empty()) << authority.error;
    for (const char* folder : {"/a", "/b", "/servedA", "/servedB"})
        QDir().mkpath(dir.path() + folder);
    const auto write = [&dir](const QString& name, const std::string& text) {
        std::ofstream(dir.filePath(name).toStdString()) << text;
    };
    // Each server redirects to the other: both ports are chosen first.
    const quint16 sitePort = NginxServer::freePort();
    const quint16 otherPort = NginxServer::freePort();
    const std::string a = "https://127.0.0.1:" + std::to_string(sitePort);
    const std::string b = "http://127.0.0.1:" + std::to_string(otherPort);
    NginxServer site(dir.path() + "/servedA",
                     NginxSite{.root = dir.path() + "/a",
                               .certificate = dir.path() + "/server.pem",
                               .key = dir.path() + "/server.key",
                               .extra = QString::fromStdString("  location = /go { return 302 " +
                                                               b + "/landed.html; }\n")},
                     sitePort);
    ASSERT_TRUE(site.started()) << site.error().toStdString();
    NginxServer other(
        dir.path() + "/servedB",
        NginxSite{.root = dir.path() + "/b",
                  .extra = QString::fromStdString("  location = /back { return 302 " + a +
                                                  "/page.html; }\n  location = /up { return 301 " +
                                                  a + "/index.html; }\n")},
        otherPort);
    ASSERT_TRUE(other.started()) << other.error().toStdString();

    write("a/index.html", "<a href=page.html>P</a><a href=" + b + "/b.html>B</a><a href=" + b +
                              "/private/x.html>X</a><a href=/go>Go</a><a href=" + b +
                              "/back>Back</a><a href=\"http://localhost:" +
                              std::to_string(otherPort) + "/b.html\">Elsewhere</a>");
    write("a/page.html", "<p>page</p>");
    write("b/b.html", "<a href=b2.html>B2</a><a href=private/y.html>Y</a>");
    write("b/b2.html", "<p>b2</p>");
    write("b/landed.html", "<p>landed</p>");
    write("b/robots.txt", "User-agent: *\nDisallow: /private/\n");
    QDir().mkpath(dir.path() + "/b/private");
    write("b/private/x.html", "<p>private</p>");
    write("b/private/y.html", "<p>private</p>");
    write("cookies.txt", "127.0.0.1\tFALSE\t/\tTRUE\t0\tsecure\tSECURE1\n"
                         "other.example\tFALSE\t/\tFALSE\t0\tstray\tOTHER1\n");
    write("config.ini",
          "[check]\nheaders=" + obscureText(joinHistory({"X-Site-Token: FROMFILE"})) + "\n");

    const struct {
        const char* name;
        QStringList options;
        const char* secret; // what the site's own server must see
    } cases[] = {
        {"--user", {"--user", "alice:pw123"}, "Basic YWxpY2U6cHcxMjM="},
        {"--header", {"--header", "X-Site-Token: SECRET123"}, "SECRET123"},
        {"--header Authorization", {"--header", "Authorization: Bearer SECRET123"}, "SECRET123"},
        {"settings file", {"--config", dir.filePath("config.ini")}, "FROMFILE"},
        {"secure cookie", {"--cookie-file", dir.filePath("cookies.txt")}, "SECURE1"},
    };
    std::size_t seenByOther = 0;
    std::size_t seenBySite = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun run =
            runCheckCommand(QStringList{"--direct", "--format", "json", "--quiet", "--ca-file",
                                        QString::fromStdString(authority.caFile)} +
                            c.options + QStringList{QString::fromStdString(a + "/index.html")});
        EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
        std::map<std::string, std::string> rows;
        const QJsonArray urls =
            QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["urls"].toArray();
        for (const QJsonValue& url : urls) {
            const QJsonObject row = url.toObject();
            rows[row["urlText"].toString().toStdString()] =
                (row["status"].toString() + " " + row["error"].toString()).toStdString();
        }
        EXPECT_EQ(rows[b + "/private/x.html"], "SKIP robots.txt");
        EXPECT_EQ(rows[b + "/private/y.html"], "SKIP robots.txt");
        EXPECT_EQ(rows[b + "/b2.html"], "OK ");
        // nginx writes a request's line as its answer goes.
        QThread::msleep(200);
        const std::vector<std::string> asked = other.requestsAsked();
        int robots = 0;
        for (std::size_t i = seenByOther; i < asked.size(); ++i) {
            const std::string& line = asked[i];
            EXPECT_EQ(line.find("/private/"), std::string::npos) << line;
            robots += line.rfind("/robots.txt|", 0) == 0;
            // Cookies keep to their domain, not to a port; a secure one may
            // go over http to 127.0.0.1 alone, which libcurl takes for a
            // secure context as browsers do.
            for (const char* secret : {"YWxpY2U6cHcxMjM", "SECRET123", "FROMFILE", "OTHER1"})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
        EXPECT_EQ(robots, 1);
        EXPECT_GT(asked.size(), seenByOther + 3); // b.html, b2.html, landed.html, back...
        seenByOther = asked.size();
        const std::vector<std::string> own = site.requestsAsked();
        bool sent = false;
        for (std::size_t i = seenBySite; i < own.size(); ++i) {
            sent = sent || own[i].find(c.secret) != std::string::npos;
            EXPECT_EQ(own[i].find("OTHER1"), std::string::npos) << own[i];
        }
        EXPECT_TRUE(sent) << "the site's own server never got " << c.secret;
        seenBySite = own.size();
    }

    // A home page typed as http that moves to https on the same host takes
    // the site's own server along; the login is told to go unencrypted.
    const CommandRun upgraded = runCheckCommand(
        {"--direct", "--quiet", "--user", "alice:pw123", "--ca-file",
         QString::fromStdString(authority.caFile), QString::fromStdString(b + "/up")});
    EXPECT_NE(upgraded.err.find("the login goes to " + b + " unencrypted"), std::string::npos)
        << upgraded.err;
    QThread::msleep(200);
    const std::vector<std::string> own = site.requestsAsked();
    EXPECT_NE(own.at(seenBySite).find("Basic YWxpY2U6cHcxMjM="), std::string::npos)
        << own.at(seenBySite);
    const std::vector<std::string> asked = other.requestsAsked();
    // The typed server had it until the move (its robots.txt, the probe);
    // what the site links there is asked after and goes without.
    int linked = 0;
    for (std::size_t i = seenByOther; i < asked.size(); ++i) {
        if (asked[i].rfind("/b", 0) != 0 && asked[i].rfind("/landed", 0) != 0)
            continue;
        ++linked;
        EXPECT_EQ(asked[i].find("YWxpY2U6cHcxMjM"), std::string::npos) << asked[i];
    }
    EXPECT_GE(linked, 3);
    seenByOther = asked.size();

    // Kept to the site, a check asks nothing of another host, here the
    // other server under the name localhost.
    write("a/index.html", "<a href=page.html>P</a><a href=\"http://localhost:" +
                              std::to_string(otherPort) + "/b.html\">Elsewhere</a>");
    const CommandRun kept = runCheckCommand(
        {"--direct", "--format", "json", "--quiet", "--site-only", "--ca-file",
         QString::fromStdString(authority.caFile), QString::fromStdString(a + "/index.html")});
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_NE(kept.out.find("\"error\": \"outside the site\""), std::string::npos) << kept.out;
    QThread::msleep(200);
    EXPECT_EQ(other.requestsAsked().size(), seenByOther);
}

// Text that would end a header line and start another is refused, never
// sent; so is a header without a name.
TEST(SiteSecrets, HeaderTextThatWouldSplitARequestIsRefused) {
    const struct {
        const char* option;
        const char* value;
    } cases[] = {
        {"--header", "X-A: 1\r\nX-Injected: 2"}, {"--header", "X-A: 1\nHost: elsewhere"},
        {"--header", "no colon here"},           {"--user-agent", "ypk\r\nX-Injected: 2"},
        {"--user", "alice:pw\r\nX: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const CommandRun run =
            runCheckCommand({c.option, QString::fromUtf8(c.value), "http://127.0.0.1:1/"});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.option), std::string::npos) << run.err;
    }
}

// An unchanged site gives the same history keys whatever order its pages
// are met in, with or without #fragments: ten checks with ten readers find
// nothing new and nothing fixed, in a file and in PostgreSQL alike; a
// history whose keys held fragments reads as if it had none; an exclude or
// a depth limit mends nothing; a link really mended is fixed once.
TEST_F(CheckCommand, AnUnchangedSiteChangesNothingInItsHistory) {
    constexpr int Pages = 12;
    std::string home;
    for (int i = 0; i < Pages; ++i) {
        // Each page is linked both with and without fragments, in an order
        // that differs from page to page.
        const std::string page = "p" + std::to_string(i) + ".html";
        home += i % 2 ? "<a href=" + page + "#s1>a</a><a href=" + page + ">b</a>"
                      : "<a href=" + page + ">b</a><a href=" + page + "#s2>a</a>";
        server.setRoute("/" + page,
                        htmlRoute("<h2 id=s1>1</h2><h2 id=s2>2</h2><a href=gone" +
                                  std::to_string(i % 4) + ".html>gone</a><a href=p" +
                                  std::to_string((i + 1) % Pages) + ".html#s1>next</a>"));
    }
    server.setRoute("/site.html", htmlRoute(home));
    const QString site = QString::fromStdString(server.url("/site.html"));
    const auto changes = [](const CommandRun& run) {
        const std::size_t at = run.err.find("Changes since ");
        if (at == std::string::npos)
            return run.err;
        const std::size_t from = run.err.find(": ", at) + 2;
        return run.err.substr(from, run.err.find('\n', from) - from);
    };
    QTemporaryDir dir;
    const std::string file = dir.filePath("history.sqlite").toStdString();
    const std::string database = newDatabase();
    ASSERT_FALSE(database.empty());
    for (const std::string& history : {file, database}) {
        SCOPED_TRACE(history);
        const QStringList args = {"--direct", "--quiet",   "--threads",
                                  "10",       "--history", QString::fromStdString(history)};
        const CommandRun first = runCheckCommand(args + QStringList{site});
        EXPECT_NE(first.err.find("No earlier check of this address: " + std::to_string(Pages) +
                                 " new broken"),
                  std::string::npos)
            << first.err;
        const std::string unchanged =
            "0 new broken, " + std::to_string(Pages) + " still broken, 0 fixed.";
        for (int check = 2; check <= 10; ++check)
            EXPECT_EQ(changes(runCheckCommand(args + QStringList{site})), unchanged) << check;

        // Keys as an older build wrote them: the referring page with the
        // fragment the walk happened to meet it by.
        const std::string sql =
            "UPDATE links SET parent = parent || '#s1' WHERE parent LIKE '%p1.html'";
        if (history == file) {
            const CommandRun updated = [&] {
                QProcess sqlite;
                sqlite.start("sqlite3",
                             {QString::fromStdString(file), QString::fromStdString(sql)});
                sqlite.waitForFinished(10000);
                return CommandRun{sqlite.exitCode(), "",
                                  sqlite.readAllStandardError().toStdString()};
            }();
            ASSERT_EQ(updated.exitCode, 0) << updated.err;
        } else {
            cluster().query(database, sql);
        }
        EXPECT_EQ(changes(runCheckCommand(args + QStringList{site})), unchanged);

        // A narrower check mends nothing, and its new rules are told once.
        const std::string rulesChanged = "; the check's rules changed since that check.";
        EXPECT_EQ(changes(runCheckCommand(args + QStringList{"--exclude", "gone1", site})),
                  "0 new broken, " + std::to_string(Pages - 3) +
                      " still broken, 0 fixed, 3 not checked this time" + rulesChanged);
        EXPECT_EQ(changes(runCheckCommand(args + QStringList{"--level", "1", site})),
                  "0 new broken, 0 still broken, 0 fixed, " + std::to_string(Pages) +
                      " not checked this time" + rulesChanged);
        EXPECT_EQ(changes(runCheckCommand(args + QStringList{site})),
                  unchanged.substr(0, unchanged.size() - 1) + rulesChanged);
        EXPECT_EQ(changes(runCheckCommand(args + QStringList{site})), unchanged);
        server.setRoute("/gone2.html", htmlRoute("back"));
        EXPECT_EQ(changes(runCheckCommand(args + QStringList{site})),
                  "0 new broken, " + std::to_string(Pages - 3) + " still broken, 3 fixed.");
        Route gone;
        gone.status = 404;
        server.setRoute("/gone2.html", gone);
    }
}

// The home page is the check: a busy server is asked until the give-up, a
// home page fine only on the second look is walked, and one never read
// fails the run with the server's reason.
TEST_F(CheckCommand, TheHomePageIsTheCheck) {
    server.setRoute("/fine.html", htmlRoute("fine"));
    const std::string links = "<a href=fine.html>f</a><a href=gone.html>g</a>";
    const auto home = [&](int busyAnswers, int status, const char* retryAfter) {
        Route route = htmlRoute(links);
        route.busyAnswers = busyAnswers;
        route.busyStatus = status;
        route.retryAfter = retryAfter;
        return route;
    };
    const struct {
        const char* name;
        Route route;
        int exitCode;
        bool walked;
        const char* said;
    } cases[] = {
        {"a burst of 429 longer than three tries", home(5, 429, "1"), 1, true, ""},
        {"fine only on the second look", home(1, 500, ""), 1, true, ""},
        {"busy to the end", home(1000, 429, "1"), 1, false,
         "ypk-check: the home page could not be checked: The server was still busy (429) after"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = "/home" + std::to_string(++n) + ".html";
        server.setRoute(page, c.route);
        const CommandRun run =
            runCheckCommand({"--direct", "--quiet", "--confirm-delay", "1", "--give-up", "8",
                             QString::fromStdString(server.url(page))});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out.find("/fine.html\t") != std::string::npos, c.walked) << run.out;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

// The second look asks a plain "not there" again at once; only a failure
// that may pass by itself waits out the delay, counted from when it failed.
TEST_F(CheckCommand, TheSecondLookWaitsOnlyForWhatMayPass) {
    Route flaky = htmlRoute("fine");
    flaky.busyAnswers = 1;
    flaky.busyStatus = 500;
    server.setRoute("/flaky.html", flaky);
    server.setRoute("/plain.html", htmlRoute("<a href=gone.html>gone</a>"));
    server.setRoute("/both.html", htmlRoute("<a href=gone.html>gone</a><a href=flaky.html>f</a>"));
    const auto run = [this](const std::string& page) {
        QElapsedTimer clock;
        clock.start();
        const CommandRun done = runCheckCommand({"--direct", "--format", "json", "--confirm-delay",
                                                 "5", QString::fromStdString(server.url(page))});
        return std::make_pair(done, clock.elapsed());
    };
    const auto [plain, plainMs] = run("/plain.html");
    EXPECT_EQ(plain.exitCode, 1) << plain.err;
    EXPECT_EQ(server.requests("/gone.html"), 2);
    EXPECT_LT(plainMs, 4000) << "a 404 waited for the delay";

    const auto [both, bothMs] = run("/both.html");
    EXPECT_EQ(server.requests("/gone.html"), 4);
    EXPECT_NE(both.out.find("\"note\": \"recovered on second look\""), std::string::npos)
        << both.out;
    EXPECT_GE(bothMs, 4500) << "a 500 was asked again before the delay";
}
