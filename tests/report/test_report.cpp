#include "report/check_report.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/jpeginfo.h"

#include "engine/site_check.h"
#include "report/report_chart.h"
#include "report/report_mailer.h"
#include "settings/settings.h"
#include "desktop/open_external.h"
#include "ui/mail_window.h"
#include "ui/message_boxes.h"
#include "ui/report_window.h"
#include "tests/support/check_runner.h"
#include "tests/support/smtp_server.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;

namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A site with two broken links on one page, one link broken on two pages, a
// timed-out image and a label and address with markup characters.
class ReportTest : public testing::Test {
protected:
    void SetUp() override {
        appSettings = defaultSettings();
        options = testOptions(std::chrono::milliseconds(800));
        options.maxReaders = 1;
        const Route hang = hangRoute();
        server.setRoute("/slow.gif", hang);
        server.setRoute(
            "/",
            htmlRoute("<a href=\"a.html\">A</a><a href=\"gone1.html\">Gone &lt;1&gt; &amp; \"</a>"
                      "<a href=\"gone2.html?x=1&y=2\">Gone 2</a><img src=\"/slow.gif\">"));
        server.setRoute("/a.html",
                        htmlRoute("<a href=\"gone1.html\">Again</a><a href=\"index.html\">i</a>"));
        server.setRoute("/index.html", htmlRoute("ok"));
        MessageBoxAnswers::clear();
    }
    void TearDown() override {
        for (const ShownBox& box : MessageBoxAnswers::shown())
            std::cerr << "box: " << box.caption << ": " << box.text << "\n";
        appSettings = defaultSettings();
        MessageBoxAnswers::clear();
        openExternalHook = nullptr;
    }
    std::string url(const std::string& path) const { return server.url(path); }

    TestServer server;
    SiteCheck site;
    CheckOptions options = testOptions();
    QTemporaryDir dir;
};

TEST_F(ReportTest, FillShowsCountersAndGroupsBrokenUrlsByPage) {
    ASSERT_TRUE(runCheck(site, url("/"), options));
    ReportWindow report;
    report.showCheck(site);
    EXPECT_EQ(report.findChild<QLineEdit*>("edtHome")->text().toStdString(), url("/"));
    EXPECT_EQ(report.findChild<QLineEdit*>("edtGood")->text(), "3");
    // gone1.html is linked twice: two rows, one address.
    EXPECT_EQ(report.findChild<QLineEdit*>("edtBad")->text(), "3 (2 URLs)");
    EXPECT_EQ(report.findChild<QLineEdit*>("edtSkip")->text(), "0");
    // The timed-out image counts only in the total.
    EXPECT_EQ(report.findChild<QLineEdit*>("edtTotal")->text(), "7 (6 URLs)");
    EXPECT_FALSE(report.findChild<QLineEdit*>("edtStarttime")->text().isEmpty());
    // Tree pre-order: the page a.html comes before the home page's own links.
    EXPECT_EQ(report.findChild<QPlainTextEdit*>("edtList")->toPlainText().toStdString(),
              url("/gone1.html") + "\n" + url("/gone1.html") + "\n" + url("/gone2.html?x=1&y=2"));
    const auto& groups = report.report().groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].pageUrl, url("/a.html"));
    ASSERT_EQ(groups[0].links.size(), 1u);
    EXPECT_EQ(groups[0].links[0].linkLabel, "Again");
    EXPECT_EQ(groups[1].pageUrl, url("/"));
    ASSERT_EQ(groups[1].links.size(), 2u);
    EXPECT_EQ(groups[1].links[0].linkLabel, "Gone <1> & \"");
    EXPECT_EQ(groups[1].links[0].httpCode, "404");
}

TEST_F(ReportTest, HtmlPageMatchesTheGoldenFile) {
    ASSERT_TRUE(runCheck(site, url("/"), options));
    ReportWindow report;
    report.showCheck(site);
    const std::string page = dir.filePath("site report.htm").toStdString();
    std::string error;
    ASSERT_TRUE(saveReport(makeCheckReport(site), page, false, &error)) << error;

    std::string html = readAll(page);
    // The times and the port change from run to run.
    const std::string cell = "</td>\r\n            <td width=\"54%\" align=\"left\">";
    replaceAll(html,
               "Start Time:" + cell +
                   report.findChild<QLineEdit*>("edtStarttime")->text().toStdString(),
               "Start Time:" + cell + "START");
    replaceAll(
        html, "End Time:" + cell + report.findChild<QLineEdit*>("edtEndtime")->text().toStdString(),
        "End Time:" + cell + "END");
    replaceAll(html, "Total Time:" + cell + site.elapsedText() + "</td>",
               "Total Time:" + cell + "ELAPSED</td>");
    replaceAll(html, std::to_string(server.port()), "PORT");
    const std::string golden = readAll(YPK_FIXTURES "/report.expected");
    if (html != golden) {
        // Kept after the test for a look (and to bless it as the new golden file).
        const std::string actual = (fs::temp_directory_path() / "ypk-report.actual").string();
        std::ofstream(actual, std::ios::binary) << html;
        const QString diff = [&] {
            QProcess p;
            p.start("diff",
                    {"-u", YPK_FIXTURES "/report.expected", QString::fromStdString(actual)});
            p.waitForFinished();
            return QString::fromUtf8(p.readAllStandardOutput());
        }();
        FAIL() << "the report differs from the golden file:\n" << diff.toStdString();
    }
    EXPECT_EQ(ReadJpeg(dir.filePath("report.jpg").toStdString()).width, ChartWidth);
}

TEST_F(ReportTest, WithoutBrokenUrlsTheTableIsItsHeadOnly) {
    ASSERT_TRUE(runCheck(site, url("/index.html"), options));
    ReportWindow report;
    report.showCheck(site);
    EXPECT_TRUE(report.report().groups.empty());
    EXPECT_TRUE(report.findChild<QPlainTextEdit*>("edtList")->toPlainText().isEmpty());
    const std::string table = reportTemplateTag(report.report(), "badlist", false);
    EXPECT_EQ(table.size(), 289u + 8u);
    EXPECT_TRUE(table.ends_with("align=\"center\">Code</td></tr></table>")) << table;
    EXPECT_EQ(reportTemplateTag(report.report(), "IMAGE", false), "report.jpg");
    EXPECT_EQ(reportTemplateTag(report.report(), "image", true), "cid:report.jpg");
    EXPECT_EQ(reportTemplateTag(report.report(), "unknown", false), "");
}

// Only web addresses become links in the saved page; anything else found
// broken (a script address among them) is shown as text.
TEST(ReportPage, OnlyWebAddressesBecomeLinks) {
    CheckReport report;
    report.brokenCount = 2;
    report.groups.push_back(
        {1, "http://h/", {{"JAVASCRIPT:alert(1)//http", "x", ""}, {"HTTPS://h/a", "a", "404"}}});
    const std::string table = reportTemplateTag(report, "badlist", false);
    EXPECT_EQ(table.find("href=\"JAVASCRIPT"), std::string::npos) << table;
    EXPECT_NE(table.find(">JAVASCRIPT:alert(1)//http</td>"), std::string::npos) << table;
    EXPECT_NE(table.find("<a href=\"HTTPS://h/a\">HTTPS://h/a</a>"), std::string::npos);
    EXPECT_NE(table.find("<a href=\"http://h/\">http://h/</a>"), std::string::npos);
}

TEST_F(ReportTest, BrokenHomePageIsCountedNotListed) {
    ASSERT_TRUE(runCheck(site, url("/missing-home.html"), options));
    ReportWindow report;
    report.showCheck(site);
    EXPECT_EQ(report.findChild<QLineEdit*>("edtBad")->text(), "1 (1 URL)");
    EXPECT_TRUE(report.report().groups.empty());
}

TEST_F(ReportTest, ChartPictureIsABaselineJpegOfTheChartsSize) {
    ASSERT_TRUE(runCheck(site, url("/"), options));
    const CheckReport report = makeCheckReport(site);
    const std::string page = dir.filePath("r.htm").toStdString();
    std::string error;
    ASSERT_TRUE(saveReport(report, page, true, &error)) << error;
    const JpegInfo info = ReadJpeg(dir.filePath("report.jpg").toStdString());
    EXPECT_EQ(info.width, 407);
    EXPECT_EQ(info.height, 185);
    EXPECT_EQ(info.components, 3);
    EXPECT_FALSE(info.progressive);
    EXPECT_FALSE(fs::exists(dir.filePath("report.bmp").toStdString()));
    EXPECT_NE(readAll(page).find("src=\"cid:report.jpg\""), std::string::npos);
    // The chart is drawn: red, green and white are all there.
    const QImage chart(dir.filePath("report.jpg"));
    bool red = false, green = false;
    for (int y = 0; y < chart.height(); ++y) {
        for (int x = 0; x < chart.width(); ++x) {
            const QColor c = chart.pixelColor(x, y);
            red = red || (c.red() > 200 && c.green() < 60 && c.blue() < 60);
            green = green || (c.green() > 100 && c.red() < 60 && c.blue() < 60);
        }
    }
    EXPECT_TRUE(red);
    EXPECT_TRUE(green);

    // A conversion that fails leaves the bitmap and reaches the caller.
    fs::create_directory(dir.filePath("report.jpg.new").toStdString());
    EXPECT_FALSE(saveReport(report, page, false, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::exists(dir.filePath("report.bmp").toStdString()));
}

TEST_F(ReportTest, SaveButtonAsksForAFileSavesClosesAndOpens) {
    ASSERT_TRUE(runCheck(site, url("/index.html"), options));
    ReportWindow report;
    report.showCheck(site);
    std::vector<std::string> opened;
    openExternalHook = [&opened](const std::string& target) { opened.push_back(target); };
    FileDialogAnswers::setNextAnswer(std::nullopt);
    report.askAndSave();
    EXPECT_TRUE(opened.empty());
    const std::string page = dir.filePath("YPK Report.htm").toStdString();
    FileDialogAnswers::setNextAnswer(page);
    report.open();
    report.askAndSave();
    EXPECT_EQ(report.result(), QDialog::Accepted);
    EXPECT_EQ(opened, std::vector<std::string>{page});
    EXPECT_NE(readAll(page).find("\r\n<title>Report by YPK</title>\r\n"), std::string::npos);
}

class MailTest : public ReportTest {
protected:
    void SetUp() override {
        ReportTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(mails.path()));
        ASSERT_TRUE(runCheck(site, url("/"), options));
        reportFile = dir.filePath("report.tmp").toStdString();
        ASSERT_TRUE(saveReport(makeCheckReport(site), reportFile, true, nullptr));
        appSettings.emailFrom = "checker@example.com";
        appSettings.emailTo = "owner@example.com";
    }
    QTemporaryDir mails;
    std::string reportFile;
};

TEST_F(MailTest, MessageArrivesPartByPart) {
    // A report line that begins with a full stop must arrive unchanged.
    { std::ofstream(reportFile, std::ios::app | std::ios::binary) << ".dot line\r\n..two\r\n"; }
    SmtpServer server(mails.path());
    ASSERT_GT(server.port(), 0);
    appSettings.smtp = "127.0.0.1:" + std::to_string(server.port());
    appSettings.needAuth = false;
    MailWindow notifer;
    ASSERT_TRUE(notifer.sendReport(reportFile));
    EXPECT_FALSE(notifer.isVisible());
    EXPECT_TRUE(MessageBoxAnswers::shown().empty());
    EXPECT_EQ(notifer.statusHistory().front(), "Connected!");
    EXPECT_NE(std::find(notifer.statusHistory().begin(), notifer.statusHistory().end(),
                        "Begin sending mail..."),
              notifer.statusHistory().end());
    EXPECT_EQ(notifer.statusHistory().back(), "Disconnected!");
    EXPECT_EQ(notifer.statusHistory()[notifer.statusHistory().size() - 2], "Finished...");
    EXPECT_EQ(notifer.progress(), 100);

    const QJsonObject mail = readMail(mails.path());
    ASSERT_FALSE(mail.isEmpty());
    EXPECT_EQ(mail["mailFrom"].toString(), "checker@example.com");
    EXPECT_EQ(mail["rcptTos"].toArray().size(), 1);
    EXPECT_EQ(mail["rcptTos"].toArray()[0].toString(), "owner@example.com");
    EXPECT_TRUE(mail["logins"].toArray().isEmpty());
    const QJsonObject headers = mail["headers"].toObject();
    EXPECT_EQ(headers["Subject"].toString(), "Result of Website Checking(By YPK)");
    EXPECT_EQ(headers["From"].toString(), "checker@example.com");
    EXPECT_EQ(headers["To"].toString(), "owner@example.com");
    EXPECT_TRUE(headers.contains("Date"));
    EXPECT_FALSE(headers.contains("Cc"));

    const QJsonObject message = mail["message"].toObject();
    EXPECT_EQ(message["contentType"].toString(), "multipart/mixed");
    const QJsonArray parts = message["parts"].toArray();
    ASSERT_EQ(parts.size(), 2);
    const QJsonObject alternative = parts[0].toObject();
    EXPECT_EQ(alternative["contentType"].toString(), "multipart/alternative");
    const QJsonArray texts = alternative["parts"].toArray();
    ASSERT_EQ(texts.size(), 2);
    const QJsonObject html = texts[0].toObject();
    EXPECT_EQ(html["contentType"].toString(), "text/html");
    EXPECT_EQ(html["params"].toObject()["charset"].toString(), "utf-8");
    EXPECT_EQ(html["encoding"].toString(), "quoted-printable");
    const std::string body = html["text"].toString().toStdString();
    EXPECT_EQ(body.rfind("<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n", 0), 0u)
        << body.substr(0, 60);
    EXPECT_NE(body.find("src=\"cid:report.jpg\""), std::string::npos);
    EXPECT_NE(body.find("Gone &lt;1&gt; &amp; &quot;"), std::string::npos);
    EXPECT_NE(body.find("\r\n.dot line\r\n..two\r\n"), std::string::npos);
    const QJsonObject plain = texts[1].toObject();
    EXPECT_EQ(plain["contentType"].toString(), "text/plain");
    EXPECT_EQ(plain["encoding"].toString(), "quoted-printable");
    EXPECT_EQ(plain["text"].toString(), "");
    const QJsonObject image = parts[1].toObject();
    EXPECT_EQ(image["contentType"].toString(), "image/jpeg");
    EXPECT_EQ(image["params"].toObject()["name"].toString(), "report.jpg");
    EXPECT_EQ(image["encoding"].toString(), "base64");
    EXPECT_EQ(image["disposition"].toString(), "inline; filename=\"report.jpg\"");
    EXPECT_EQ(image["contentId"].toString(), "report.jpg");
    EXPECT_EQ(image["size"].toInt(),
              static_cast<int>(fs::file_size(dir.filePath("report.jpg").toStdString())));
}

TEST_F(MailTest, LoginWithAuthLogin) {
    SmtpServer server(mails.path(), {"mailuser", "right pass"});
    ASSERT_GT(server.port(), 0);
    appSettings.smtp = "127.0.0.1:" + std::to_string(server.port());
    appSettings.needAuth = true;
    appSettings.username = "mailuser";
    appSettings.password = "right pass";
    {
        MailWindow notifer;
        ASSERT_TRUE(notifer.sendReport(reportFile));
        for (const std::string& status : notifer.statusHistory())
            EXPECT_EQ(status.find("right pass"), std::string::npos) << "the password was shown";
    }
    const QJsonArray logins = readMail(mails.path())["logins"].toArray();
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(logins[0].toObject()["mechanism"].toString(), "LOGIN");
    EXPECT_EQ(logins[0].toObject()["login"].toString(), "mailuser");
    EXPECT_EQ(logins[0].toObject()["password"].toString(), "right pass");

    // A wrong password: the warning, the window closed, nothing sent.
    appSettings.password = "wrong";
    MessageBoxAnswers::setNextAnswer(true);
    MailWindow notifer;
    EXPECT_FALSE(notifer.sendReport(reportFile));
    EXPECT_FALSE(notifer.isVisible());
    ASSERT_EQ(MessageBoxAnswers::shown().size(), 1u);
    EXPECT_EQ(MessageBoxAnswers::shown()[0].caption, "Warning");
    EXPECT_EQ(MessageBoxAnswers::shown()[0].text,
              "Cannot connect to SMTP Server, please try later.");
    EXPECT_FALSE(QFile::exists(mails.filePath("mail1.json")));
}

TEST_F(MailTest, FailuresEndInTheOneWarning) {
    SmtpServer server(mails.path());
    ASSERT_GT(server.port(), 0);
    const struct {
        const char* name;
        std::string smtp;
        bool removePicture;
    } cases[] = {
        {"server down", "127.0.0.1:1", false},
        {"picture missing", "127.0.0.1:" + std::to_string(server.port()), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBoxAnswers::clear();
        MessageBoxAnswers::setNextAnswer(true);
        if (c.removePicture)
            fs::remove(dir.filePath("report.jpg").toStdString());
        appSettings.smtp = c.smtp;
        MailWindow notifer;
        EXPECT_FALSE(notifer.sendReport(reportFile));
        EXPECT_FALSE(notifer.isVisible());
        ASSERT_EQ(MessageBoxAnswers::shown().size(), 1u);
        EXPECT_EQ(MessageBoxAnswers::shown()[0].text,
                  "Cannot connect to SMTP Server, please try later.");
    }
    EXPECT_FALSE(QFile::exists(mails.filePath("mail0.json")));
    // A report that cannot be read goes on to the caller.
    MailWindow notifer;
    MessageBoxAnswers::clear();
    std::string error;
    EXPECT_FALSE(notifer.sendReport(dir.filePath("none.tmp").toStdString(), &error));
    EXPECT_NE(error.find("none.tmp"), std::string::npos) << error;
    EXPECT_TRUE(MessageBoxAnswers::shown().empty());
}

// A server that offers STARTTLS with a certificate nobody can check (a
// self-signed one, as Debian's mail server has) still gets the mail, encrypted.
TEST_F(MailTest, StartTlsWithASelfSignedCertificate) {
    const QString cert = mails.filePath("cert.pem");
    const QString key = mails.filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                              "/CN=localhost", "-days", "1", "-keyout", key, "-out", cert});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SMTP_TLS_CERT", cert);
    env.insert("SMTP_TLS_KEY", key);
    SmtpServer server(mails.path(), {}, env);
    ASSERT_GT(server.port(), 0);
    appSettings.smtp = "127.0.0.1:" + std::to_string(server.port());
    appSettings.needAuth = false;
    MailWindow notifer;
    EXPECT_TRUE(notifer.sendReport(reportFile));
    EXPECT_TRUE(MessageBoxAnswers::shown().empty());
    const QJsonObject mail = readMail(mails.path());
    ASSERT_FALSE(mail.isEmpty());
    EXPECT_TRUE(mail["starttls"].toBool());
}

TEST(splitSmtpServer, PortAfterTheHost) {
    const struct {
        const char* setting;
        const char* host;
        long port;
    } cases[] = {{"mail.example.com", "mail.example.com", 25},
                 {"mail.example.com:587", "mail.example.com", 587},
                 {" mail:2525 ", "mail", 2525},
                 {"mail:", "mail:", 25},
                 {"::1", "::1", 25}};
    for (const auto& c : cases) {
        std::string host;
        long port = 0;
        splitSmtpServer(c.setting, host, port);
        EXPECT_EQ(host, c.host) << c.setting;
        EXPECT_EQ(port, c.port) << c.setting;
    }
}

} // namespace
