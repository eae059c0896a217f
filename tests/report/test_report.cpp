/*
 * Checks how a finished site check becomes a report: in the report window, as a saved HTML page
 * with its chart, as CSV and as a mail. The site tests share one path: a local server offers a
 * small site, runCheck fills the SiteCheck, and a window or makeCheckReport reads the result from
 * it. The ReportPage and ReportChart tests skip the crawl and fill a CheckReport by hand, so they
 * can set counts and dates freely. The mail tests add a local SMTP server that stores what it
 * receives as JSON, which is then compared part by part. Message boxes, file dialogs and the
 * opening of saved pages are answered or recorded by static hooks, so they must be set before the
 * action that uses them.
 */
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
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "tests/support/read_file.h"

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
#include "tests/support/raw_server.h"
#include "tests/support/smtp_server.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;

namespace {

namespace fs = std::filesystem;

// Works in place. The search goes on behind the text just put in, so a replacement that contains
// the searched text is not replaced again.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty search text is found at every position, so the loop below would not end.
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
    // The 800 ms go with /slow.gif, whose route hangs: the tests below expect it as timed out, not
    // as broken. The routes give seven links to six addresses: the home page, a.html, index.html,
    // gone1.html twice, gone2.html and slow.gif. No route is set for the two gone pages, and they
    // are expected to answer 404.
    void SetUp() override {
        options = testOptions(std::chrono::milliseconds(800));
        options.maxReaders = 1;
        const Route hang = hangRoute();
        server.setRoute("/slow.gif", hang);
        // The first broken label reads Gone <1> & " once its entities are decoded, and the second
        // broken address has a bare & in its query. Both characters must come out right in HTML,
        // CSV and plain text, each of which has its own rules for them.
        server.setRoute(
            "/",
            htmlRoute("<a href=\"a.html\">A</a><a href=\"gone1.html\">Gone &lt;1&gt; &amp; \"</a>"
                      "<a href=\"gone2.html?x=1&y=2\">Gone 2</a><img src=\"/slow.gif\">"));
        server.setRoute("/a.html",
                        htmlRoute("<a href=\"gone1.html\">Again</a><a href=\"index.html\">i</a>"));
        server.setRoute("/index.html", htmlRoute("ok"));
        MessageBoxAnswers::clear();
    }
    // Runs after a failed test too, so a box that nobody expected is printed beside the failure.
    void TearDown() override {
        for (const ShownBox& box : MessageBoxAnswers::shown())
            std::cerr << "box: " << box.caption << ": " << box.text << "\n";
        // The answers and the hook are static and outlive the fixture. A hook set by a test holds
        // a reference to that test's local vector, so it must be gone before the next test runs.
        MessageBoxAnswers::clear();
        openExternalHook = nullptr;
    }
    std::string url(const std::string& path) const { return server.url(path); }

    // Members are destroyed in reverse order, so the check goes before the server it was reading
    // from.
    TestServer server;
    SiteCheck site;
    // SetUp replaces these with the shorter time limit before a test uses them.
    CheckOptions options = testOptions();
    QTemporaryDir dir;
};

// The window's numbers must add up over links, not addresses: 3 good (home page, a.html,
// index.html), 3 broken (gone1.html twice, gone2.html once) and 1 timed out make 7. The number in
// brackets counts an address once, hence 2 URLs broken and 6 in total.
TEST_F(ReportTest, FillShowsCountersAndGroupsBrokenUrlsByPage) {
    ASSERT_TRUE(runCheck(site, url("/"), options));
    ReportWindow report;
    report.showCheck(site);
    EXPECT_EQ(report.findChild<QLineEdit*>("edtHome")->text().toStdString(), url("/"));
    EXPECT_EQ(report.findChild<QLineEdit*>("edtGood")->text(), "3");
    // gone1.html is linked twice: two rows, one address.
    EXPECT_EQ(report.findChild<QLineEdit*>("edtBad")->text(), "3 (2 URLs)");
    EXPECT_EQ(report.findChild<QLineEdit*>("edtSkip")->text(), "0");
    // The timed-out image is no broken link, and no good one either.
    EXPECT_EQ(report.findChild<QLineEdit*>("edtTotal")->text(), "7 (6 URLs)");
    EXPECT_EQ(report.findChild<QLineEdit*>("edtTimedOut")->text(), "1");
    EXPECT_EQ(report.findChild<QLineEdit*>("edtUnverified")->text(), "0");
    EXPECT_FALSE(report.findChild<QLineEdit*>("edtStarttime")->text().isEmpty());
    // By address, each with the pages that link it; tree pre-order: the page
    // a.html comes before the home page's own links.
    const auto* list = report.findChild<QTreeWidget*>("treeBroken");
    // Three rows: gone1.html, gone2.html and the image that timed out. The second link to
    // gone1.html adds a child to its row, not a row of its own.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // After the broken ones, what could not be checked, with its status.
    EXPECT_EQ(list->topLevelItem(2)->text(0).toStdString(), url("/slow.gif"));
    EXPECT_EQ(list->topLevelItem(2)->text(1), "Timesout");
    EXPECT_EQ(list->topLevelItem(2)->child(0)->text(2).toStdString(), url("/"));
    const QTreeWidgetItem* gone1 = list->topLevelItem(0);
    EXPECT_EQ(gone1->text(0).toStdString(), url("/gone1.html"));
    EXPECT_EQ(gone1->text(1), "404");
    ASSERT_EQ(gone1->childCount(), 2);
    EXPECT_EQ(gone1->child(0)->text(0), "Again");
    EXPECT_EQ(gone1->child(0)->text(2).toStdString(), url("/a.html"));
    EXPECT_EQ(gone1->child(1)->text(2).toStdString(), url("/"));
    EXPECT_EQ(list->topLevelItem(1)->text(0).toStdString(), url("/gone2.html?x=1&y=2"));
    EXPECT_EQ(list->topLevelItem(1)->childCount(), 1);
    // The same list as CSV, quoted where a field needs it.
    EXPECT_EQ(brokenTargetsCsv(brokenTargets(report.report())),
              "Broken URL,Code,Link label,Page\r\n" + url("/gone1.html") + ",404,Again," +
                  url("/a.html") + "\r\n" + url("/gone1.html") + ",404,\"Gone <1> & \"\"\"," +
                  url("/") + "\r\n" + url("/gone2.html?x=1&y=2") + ",404,Gone 2," + url("/") +
                  "\r\n");
    // The report holds the same links the other way round, by the page they stand on: one on
    // a.html and two on the home page. The timed-out image is on the home page too but is not
    // among its links here.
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
    // The space in the name is deliberate: the chart's file name is taken from the page's, so it
    // must cope with one as well.
    const std::string page = dir.filePath("site report.htm").toStdString();
    const Result<> saved = saveReport(makeCheckReport(site), page, false);
    ASSERT_TRUE(saved) << saved.error();

    std::string html = readAll(page);
    // The times and the port change from run to run.
    const std::string cell = "</td>\r\n            <td width=\"54%\" align=\"left\">";
    // The label and the cell markup are part of the searched text, so only the value in that row
    // is replaced. Start and end may well be the same second, and without the label the first call
    // would overwrite both.
    replaceAll(html,
               "Start Time:" + cell +
                   report.findChild<QLineEdit*>("edtStarttime")->text().toStdString(),
               "Start Time:" + cell + "START");
    replaceAll(
        html, "End Time:" + cell + report.findChild<QLineEdit*>("edtEndtime")->text().toStdString(),
        "End Time:" + cell + "END");
    replaceAll(html, "Total Time:" + cell + site.elapsedText() + "</td>",
               "Total Time:" + cell + "ELAPSED</td>");
    // The port is replaced wherever its digits occur, as it is part of each address of the test
    // server on the page. It comes after the rows above, whose searched texts were taken from the
    // unchanged values.
    replaceAll(html, std::to_string(server.port()), "PORT");
    const std::string golden = readAll(YPK_FIXTURES "/report.expected");
    // Compared by hand instead of with EXPECT_EQ, so that a failure shows a line by line diff and
    // not two whole pages.
    if (html != golden) {
        // Kept after the test for a look (and to bless it as the new golden file).
        const std::string actual = (fs::temp_directory_path() / "ypk-report.actual").string();
        std::ofstream(actual, std::ios::binary) << html;
        // Needs the diff program. If that cannot be started the text stays empty, but the test
        // still fails below.
        const QString diff = [&] {
            QProcess p;
            p.start("diff",
                    {"-u", YPK_FIXTURES "/report.expected", QString::fromStdString(actual)});
            p.waitForFinished();
            return QString::fromUtf8(p.readAllStandardOutput());
        }();
        FAIL() << "the report differs from the golden file:\n" << diff.toStdString();
    }
    // The chart was saved beside the page under the page's name, with .jpg in place of .htm.
    EXPECT_EQ(ReadJpeg(dir.filePath("site report.jpg").toStdString()).width, ChartWidth);
}

TEST_F(ReportTest, WithoutBrokenUrlsTheTableIsItsHeadOnly) {
    ASSERT_TRUE(runCheck(site, url("/index.html"), options));
    ReportWindow report;
    report.showCheck(site);
    EXPECT_TRUE(report.report().groups.empty());
    EXPECT_EQ(report.findChild<QTreeWidget*>("treeBroken")->topLevelItemCount(), 0);
    const std::string table = reportTemplateTag(report.report(), "badlist", false);
    // The closing </table> has 8 characters, which leaves 289 for the table's start and its head
    // row. A single stray row would change the sum.
    EXPECT_EQ(table.size(), 289u + 8u);
    EXPECT_TRUE(table.ends_with("align=\"center\">Code</td></tr></table>")) << table;
    // Tag names are matched without regard to case. The last argument chooses the picture's
    // address: a file name for a saved page, a cid: reference for a mail, where the chart travels
    // as a part of the message. A tag that is not known gives empty text.
    EXPECT_EQ(reportTemplateTag(report.report(), "IMAGE", false), "report.jpg");
    EXPECT_EQ(reportTemplateTag(report.report(), "image", true), "cid:chart.jpg@ypk");
    EXPECT_EQ(reportTemplateTag(report.report(), "unknown", false), "");
}

// Only web addresses become links in the saved page; anything else found
// broken (a script address among them) is shown as text.
TEST(ReportPage, OnlyWebAddressesBecomeLinks) {
    CheckReport report;
    report.counts.broken = 2;
    // Each link is address, label and code. The first address ends in //http, so a search for http
    // anywhere in it would wrongly take it for a web address. The second has its scheme in
    // capitals and must still become a link.
    report.groups.push_back(
        {1, "http://h/", {{"JAVASCRIPT:alert(1)//http", "x", ""}, {"HTTPS://h/a", "a", "404"}}});
    const std::string table = reportTemplateTag(report, "badlist", false);
    EXPECT_EQ(table.find("href=\"JAVASCRIPT"), std::string::npos) << table;
    EXPECT_NE(table.find(">JAVASCRIPT:alert(1)//http</td>"), std::string::npos) << table;
    EXPECT_NE(table.find("<a href=\"HTTPS://h/a\">HTTPS://h/a</a>"), std::string::npos);
    EXPECT_NE(table.find("<a href=\"http://h/\">http://h/</a>"), std::string::npos);
}

// Every HTTPS server's certificate is listed with the days it has left; one
// within the warning stands out, in the page and the mail's plain text.
TEST(ReportPage, CertificatesWithTheirDaysLeft) {
    CheckReport report;
    const QDateTime soon = QDateTime::currentDateTime().addDays(3);
    // The days left and the warning flag are given, not worked out from the date, so they have to
    // agree by hand: 3 days with the flag set, and 3 + 300 = 303 days without it.
    report.certificates.push_back({"https://h:443", soon, 3, true});
    report.certificates.push_back({"https://far:443", soon.addDays(300), 303, false});
    const std::string page = reportTemplateTag(report, "badlist", false);
    EXPECT_NE(page.find("<h3>Certificates</h3>"), std::string::npos) << page;
    // Only the flagged certificate has its days in bold; the other is listed below with plain
    // text.
    EXPECT_NE(page.find("https://h:443: expires " + reportDateTime(soon) + ", <b>3 days left</b>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("https://far:443: expires"), std::string::npos);
    EXPECT_NE(page.find(", 303 days left</li>"), std::string::npos);
    const std::string text = reportPlainText(report);
    EXPECT_NE(text.find("Certificate: https://h:443 expires"), std::string::npos) << text;
    EXPECT_EQ(text.find("https://far:443"), std::string::npos) << "only what is warned of";
    // The report window lists the one warned of.
    ReportWindow window;
    window.showReport(report);
    const QTreeWidget* list = window.findChild<QTreeWidget*>("treeBroken");
    // The certificate with 303 days left gets no row, since the window lists what needs a look.
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "https://h:443");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "certificate: 3 days left");
}

// A page cut at a limit is listed with its note, in the page and the mail's
// plain text; without one the page has no such section.
TEST(ReportPage, PagesCutAtALimitAreListed) {
    CheckReport report;
    // Checked before a cut page is added: the word must not occur anywhere in an empty report's
    // list, or the checks below would prove little.
    EXPECT_EQ(reportTemplateTag(report, "badlist", false).find("cut"), std::string::npos);
    report.cutPages.emplace_back("http://h/big.html", "page cut after 32 MiB");
    const std::string page = reportTemplateTag(report, "badlist", false);
    EXPECT_NE(page.find("<h3>Pages cut at a limit</h3>"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"http://h/big.html\">http://h/big.html</a>: page cut after "
                        "32 MiB"),
              std::string::npos)
        << page;
    EXPECT_NE(reportPlainText(report).find("Cut:       http://h/big.html (page cut after 32 MiB)"),
              std::string::npos);
    // A check that verified no certificate says so first.
    report.insecure = true;
    // rfind with position 0 can match at the very start only, so a result of 0 means that the page
    // begins with this text.
    EXPECT_EQ(reportTemplateTag(report, "badlist", false)
                  .rfind("<p><b>Certificates were not "
                         "verified in this check:</b>",
                         0),
              0u);
    EXPECT_NE(reportPlainText(report).find("Certificates were not verified in this check.\n"),
              std::string::npos);
    // The report window lists it last, with its note, and says what was
    // not verified.
    ReportWindow window;
    window.showReport(report);
    // isHidden asks for the label's own state. isVisible would be false in both cases, because the
    // window itself is not shown in this test.
    EXPECT_FALSE(window.findChild<QLabel*>("lblInsecure")->isHidden());
    // The same window is filled a second time, so the label must also be hidden again and not just
    // shown when needed.
    report.insecure = false;
    window.showReport(report);
    EXPECT_TRUE(window.findChild<QLabel*>("lblInsecure")->isHidden());
    const QTreeWidget* list = window.findChild<QTreeWidget*>("treeBroken");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "http://h/big.html");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "page cut after 32 MiB");
}

// Small slices side by side keep their percentages apart and inside the
// picture; the chart is drawn at the screen's scale.
TEST(ReportChart, LabelsNeverOverlapAndTheScaleIsTheScreens) {
    // The first case is the hard one: four slices of 1 in 1004, each about a third of a degree
    // wide, lie close together, so labels placed at their slices would cover each other. The third
    // has one slice that fills the circle, and the last has five equal ones.
    const struct {
        int broken, good, skipped, timedOut, unverified;
    } cases[] = {{1, 1000, 1, 1, 1}, {2, 500, 3, 0, 0}, {0, 1, 0, 0, 0}, {5, 5, 5, 5, 5}};
    for (const auto& c : cases) {
        CheckReport report;
        // Named members are used because the order here differs from that of the cases, where
        // broken comes first.
        report.counts = {.good = c.good,
                         .broken = c.broken,
                         .skipped = c.skipped,
                         .timedOut = c.timedOut,
                         .unverified = c.unverified};
        const std::vector<QRectF> labels = reportChartLabels(report);
        // Each comparison counts as 0 or 1, so this is the number of slices that are not empty.
        // {2, 500, 3, 0, 0} gives 3: a count of zero must get neither a slice nor a label.
        const int slices =
            (c.broken > 0) + (c.good > 0) + (c.skipped > 0) + (c.timedOut > 0) + (c.unverified > 0);
        ASSERT_EQ(labels.size(), static_cast<std::size_t>(slices));
        for (std::size_t i = 0; i < labels.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(QRectF(0, 0, ChartWidth, ChartHeight).contains(labels[i]))
                << labels[i].x() << "," << labels[i].y() << " " << labels[i].width();
            // Looks back at the earlier labels only, so each pair is compared once and no label
            // with itself.
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_FALSE(labels[i].intersects(labels[j])) << j;
        }
    }
    CheckReport report;
    report.counts.good = 3;
    // At scale 2 the picture has twice the pixels each way, 814 by 370 for a chart of 407 by 185,
    // and carries the ratio so that it is still drawn at its normal size.
    const QImage sharp = renderReportChart(report, 2.0);
    EXPECT_EQ(sharp.size(), QSize(2 * ChartWidth, 2 * ChartHeight));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_EQ(renderReportChart(report).size(), QSize(ChartWidth, ChartHeight));
    // A slice of the whole circle is a plain disc: no edge from its centre
    // up to twelve o'clock (the pie stands 60 to 180 across).
    const QImage whole = renderReportChart(report);
    // Column 120 is the middle of the pie. For a height of 185 the rows run from 42 to 86, between
    // the rim and the centre, where a dark edge line would pull the grey value down to 60 or less.
    for (int y = ChartHeight / 2 - 50; y < ChartHeight / 2 - 5; ++y)
        EXPECT_GT(qGray(whole.pixel(120, y)), 60) << y;
}

// A broken home page has no page that links to it, so there is no group to put it in. It must
// still show up in the counter, or the report would look as if nothing were wrong.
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
    // With true the page is written for a mail: it names the chart by its content id, although the
    // picture is still saved beside it as r.jpg.
    const Result<> saved = saveReport(report, page, true);
    ASSERT_TRUE(saved) << saved.error();
    const JpegInfo info = ReadJpeg(dir.filePath("r.jpg").toStdString());
    EXPECT_EQ(info.width, 407);
    EXPECT_EQ(info.height, 185);
    EXPECT_EQ(info.components, 3);
    EXPECT_FALSE(info.progressive);
    // The bitmap is only a step on the way to the JPEG and is removed once the conversion has
    // worked.
    EXPECT_FALSE(fs::exists(dir.filePath("r.bmp").toStdString()));
    EXPECT_NE(readAll(page).find("src=\"cid:chart.jpg@ypk\""), std::string::npos);
    // The chart is drawn: red, green and white are all there.
    const QImage chart(dir.filePath("r.jpg"));
    // Colours are compared by range, since JPEG compression shifts them a little. Red stands for
    // the broken links and green for the good ones, and this site has both.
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
    fs::create_directory(dir.filePath("r.jpg.new").toStdString());
    const Result<> failed = saveReport(report, page, false);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    EXPECT_TRUE(fs::exists(dir.filePath("r.bmp").toStdString()));
}

TEST_F(ReportTest, SaveButtonAsksForAFileSavesClosesAndOpens) {
    ASSERT_TRUE(runCheck(site, url("/index.html"), options));
    ReportWindow report;
    report.showCheck(site);
    std::vector<std::string> opened;
    openExternalHook = [&opened](const std::string& target) { opened.push_back(target); };
    // No answer stands for a cancelled dialog: nothing may be saved, and so nothing opened.
    FileDialogAnswers::setNextAnswer(std::nullopt);
    report.askAndSave();
    EXPECT_TRUE(opened.empty());
    const std::string page = dir.filePath("YPK Report.htm").toStdString();
    FileDialogAnswers::setNextAnswer(page);
    // The window has to be open first, so that the Accepted result below shows that saving closed
    // it.
    report.open();
    report.askAndSave();
    EXPECT_EQ(report.result(), QDialog::Accepted);
    EXPECT_EQ(opened, std::vector<std::string>{page});
    EXPECT_NE(readAll(page).find("\r\n<title>Report by YPK</title>\r\n"), std::string::npos);
}

// Without a Documents folder, the broken list is proposed in the home folder,
// where it can be written.
TEST_F(ReportTest, ExportProposesAFolderThatExists) {
    // Qt takes the home folder from HOME on Unix, and this new one has no Documents folder in it.
    qputenv("HOME", dir.filePath("bare").toUtf8());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("bare")));
    ASSERT_TRUE(runCheck(site, url("/"), options));
    ReportWindow report;
    report.showCheck(site);
    const std::string proposed = dir.filePath("bare/broken-urls.csv").toStdString();
    FileDialogAnswers::setNextAnswer(proposed);
    report.exportBrokenList();
    EXPECT_EQ(FileDialogAnswers::lastProposed(), proposed);
    EXPECT_NE(readAll(proposed).find("Broken URL,Code,Link label,Page\r\n"), std::string::npos);
}

// Two reports saved into one folder keep a chart each; a file that exists
// is replaced only when the user says so; the dialog starts in Documents,
// then where the last report went.
TEST_F(ReportTest, SavedReportsKeepTheirOwnChartsAndAskBeforeReplacing) {
    // HOME is set before the window is first asked to save, because the folder proposed first
    // depends on it.
    qputenv("HOME", dir.filePath("home").toUtf8());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("home/Documents")));
    std::vector<std::string> opened;
    openExternalHook = [&opened](const std::string& target) { opened.push_back(target); };
    ASSERT_TRUE(runCheck(site, url("/"), options));
    ReportWindow report;
    report.showCheck(site);
    const std::string first = dir.filePath("first.htm").toStdString();
    FileDialogAnswers::setNextAnswer(first);
    report.askAndSave();
    EXPECT_EQ(FileDialogAnswers::lastProposed(),
              dir.filePath("home/Documents/YPK Report.htm").toStdString());
    EXPECT_NE(readAll(first).find("src=\"first.jpg\""), std::string::npos);
    // The picture's bytes are kept, to be compared after the second report is saved into the same
    // folder.
    const std::string firstChart = readAll(dir.filePath("first.jpg").toStdString());
    ASSERT_FALSE(firstChart.empty());

    // Another check's report beside it: the first chart stays as it was.
    ASSERT_TRUE(runCheck(site, url("/index.html"), options));
    // The window is used again on purpose: it remembers the folder of the last save, which the
    // next proposal must start from.
    report.showCheck(site);
    const std::string second = dir.filePath("second report.htm").toStdString();
    FileDialogAnswers::setNextAnswer(second);
    report.askAndSave();
    EXPECT_EQ(FileDialogAnswers::lastProposed(), dir.filePath("YPK Report.htm").toStdString())
        << "the next question starts in the folder used last";
    // The space is written as %20 in the page, while the file on disk keeps its real name.
    EXPECT_NE(readAll(second).find("src=\"second%20report.jpg\""), std::string::npos);
    EXPECT_NE(readAll(dir.filePath("second report.jpg").toStdString()), firstChart);
    EXPECT_EQ(readAll(dir.filePath("first.jpg").toStdString()), firstChart);
    EXPECT_FALSE(fs::exists(dir.filePath("report.jpg").toStdString()));

    // The broken list goes where the reports went.
    FileDialogAnswers::setNextAnswer(std::nullopt);
    report.exportBrokenList();
    EXPECT_EQ(FileDialogAnswers::lastProposed(), dir.filePath("broken-urls.csv").toStdString());

    // Over the first one: asked; No keeps it, Yes replaces it.
    const std::string firstPage = readAll(first);
    // Boxes shown so far are dropped, so that the count below is that of this one question.
    MessageBoxAnswers::clear();
    MessageBoxAnswers::setNextAnswer(false);
    FileDialogAnswers::setNextAnswer(first);
    report.askAndSave();
    ASSERT_EQ(MessageBoxAnswers::shown().size(), 1u);
    EXPECT_EQ(MessageBoxAnswers::shown()[0].text, "first.htm already exists in " +
                                                      dir.path().toStdString() +
                                                      ". Do you want to replace it?");
    EXPECT_EQ(readAll(first), firstPage);
    MessageBoxAnswers::clear();
    MessageBoxAnswers::setNextAnswer(true);
    FileDialogAnswers::setNextAnswer(first);
    report.askAndSave();
    // The page differs because the window now shows the check of index.html, while the first file
    // was saved from the check of the whole site.
    EXPECT_NE(readAll(first), firstPage);
    // Three saves, three pages opened: the one answered with No adds nothing to the list.
    EXPECT_EQ(opened, (std::vector<std::string>{first, second, first}));
}

// Adds a finished check and the mail made from it to the report site, so that a test only has to
// choose a server. The base SetUp must run first, as it sets the routes and options the check
// uses. A failed ASSERT here keeps the test body from running.
class MailTest : public ReportTest {
protected:
    void SetUp() override {
        ReportTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(mails.path()));
        ASSERT_TRUE(runCheck(site, url("/"), options));
        // The chart is written into dir, apart from the folder where the SMTP server leaves the
        // received mails.
        Result<ReportMail> made =
            makeReportMail(makeCheckReport(site), false, dir.path().toStdString());
        ASSERT_TRUE(made) << made.error();
        mail = std::move(made).value();
        settings.emailFrom = "checker@example.com";
        settings.emailTo = "owner@example.com";
    }
    QTemporaryDir mails;
    Settings settings;
    ReportMail mail;
};

// The mail a plain-text client shows: its first part is the summary in
// text; the HTML page follows with its chart as a related part.
TEST_F(MailTest, MessageArrivesPartByPart) {
    // A line that begins with a full stop must arrive unchanged.
    mail.plainText += ".dot line\n..two\n";
    // SMTP ends a message with a line that holds a single full stop, so a sender doubles a leading
    // one and the receiver takes one away. .dot would lose its stop if it were not doubled, and
    // ..two shows that exactly one is removed.
    mail.html += ".dot line\r\n..two\r\n";
    SmtpServer server(mails.path());
    ASSERT_GT(server.port(), 0);
    settings.smtp = "127.0.0.1:" + std::to_string(server.port());
    MailWindow notifer;
    // The call returns when the mail is through or has failed, so the window's state and history
    // can be read straight after it.
    ASSERT_TRUE(notifer.send(mailServerFrom(settings), mail));
    EXPECT_FALSE(notifer.isVisible());
    EXPECT_TRUE(MessageBoxAnswers::shown().empty());
    EXPECT_EQ(notifer.statusHistory().front(), "Connected!");
    EXPECT_NE(std::find(notifer.statusHistory().begin(), notifer.statusHistory().end(),
                        "Begin sending mail..."),
              notifer.statusHistory().end());
    EXPECT_EQ(notifer.statusHistory().back(), "Disconnected!");
    EXPECT_EQ(notifer.statusHistory()[notifer.statusHistory().size() - 2], "Finished...");
    EXPECT_EQ(notifer.progress(), 100);

    const QJsonObject received = readMail(mails.path());
    ASSERT_FALSE(received.isEmpty());
    EXPECT_EQ(received["mailFrom"].toString(), "checker@example.com");
    EXPECT_EQ(received["rcptTos"].toArray().size(), 1);
    EXPECT_EQ(received["rcptTos"].toArray()[0].toString(), "owner@example.com");
    EXPECT_TRUE(received["logins"].toArray().isEmpty());
    const QJsonObject headers = received["headers"].toObject();
    EXPECT_EQ(headers["Subject"].toString().toStdString(),
              "Result of Website Checking(By YPK): " + url("/") + " - 2 broken URLs of 6");
    EXPECT_EQ(headers["From"].toString(), "checker@example.com");
    EXPECT_EQ(headers["To"].toString(), "owner@example.com");
    EXPECT_TRUE(headers.contains("Date"));
    // 36 characters of hex digits and hyphens are the length of a UUID; the part after the @
    // matches the domain of the sender's address.
    EXPECT_TRUE(QRegularExpression("^<[0-9a-f-]{36}@example\\.com>$")
                    .match(headers["Message-ID"].toString())
                    .hasMatch())
        << headers["Message-ID"].toString().toStdString();
    EXPECT_FALSE(headers.contains("Cc"));

    // The message is nested: mixed holds alternative, which holds the plain text and then related,
    // which holds the page and its chart. In multipart/alternative the later part is the preferred
    // one, so a client that can show HTML takes the page.
    const QJsonObject message = received["message"].toObject();
    EXPECT_EQ(message["contentType"].toString(), "multipart/mixed");
    const QJsonArray parts = message["parts"].toArray();
    ASSERT_EQ(parts.size(), 1);
    const QJsonObject alternative = parts[0].toObject();
    EXPECT_EQ(alternative["contentType"].toString(), "multipart/alternative");
    const QJsonArray texts = alternative["parts"].toArray();
    ASSERT_EQ(texts.size(), 2);
    const QJsonObject plain = texts[0].toObject();
    EXPECT_EQ(plain["contentType"].toString(), "text/plain");
    EXPECT_EQ(plain["params"].toObject()["charset"].toString(), "utf-8");
    EXPECT_EQ(plain["encoding"].toString(), "quoted-printable");
    const std::string summary = plain["text"].toString().toStdString();
    // The text went in with bare line feeds and must arrive with CRLF. The label keeps its own
    // quote inside the quotes around it, since plain text is not escaped.
    for (const std::string& line :
         {"Result of the check of " + url("/") + "\r\n", std::string("Broken:    3 (2 URLs)\r\n"),
          "  404  " + url("/gone1.html") + "  \"Gone <1> & \"\"\r\n",
          std::string("\r\n.dot line\r\n..two\r\n")})
        EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;
    const QJsonObject related = texts[1].toObject();
    EXPECT_EQ(related["contentType"].toString(), "multipart/related");
    EXPECT_EQ(related["params"].toObject()["type"].toString(), "text/html");
    const QJsonArray pageParts = related["parts"].toArray();
    ASSERT_EQ(pageParts.size(), 2);
    const QJsonObject html = pageParts[0].toObject();
    EXPECT_EQ(html["contentType"].toString(), "text/html");
    EXPECT_EQ(html["params"].toObject()["charset"].toString(), "utf-8");
    EXPECT_EQ(html["encoding"].toString(), "quoted-printable");
    const std::string body = html["text"].toString().toStdString();
    EXPECT_EQ(body.rfind("<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n", 0), 0u)
        << body.substr(0, 60);
    EXPECT_NE(body.find("src=\"cid:chart.jpg@ypk\""), std::string::npos);
    EXPECT_NE(body.find("Gone &lt;1&gt; &amp; &quot;"), std::string::npos);
    EXPECT_NE(body.find("\r\n.dot line\r\n..two\r\n"), std::string::npos);
    const QJsonObject image = pageParts[1].toObject();
    EXPECT_EQ(image["contentType"].toString(), "image/jpeg");
    EXPECT_EQ(image["encoding"].toString(), "base64");
    EXPECT_EQ(image["disposition"].toString(), "inline; filename=\"chart.jpg\"");
    EXPECT_EQ(image["contentId"].toString(), "<chart.jpg@ypk>");
    // The same size as the file on disk shows that the picture came through base64 whole.
    EXPECT_EQ(image["size"].toInt(), static_cast<int>(fs::file_size(mail.chartFile)));
}

TEST_F(MailTest, LoginWithAuthLogin) {
    SmtpServer server(mails.path(), {"mailuser", "right pass"});
    ASSERT_GT(server.port(), 0);
    settings.smtp = "127.0.0.1:" + std::to_string(server.port());
    settings.needAuth = true;
    settings.username = "mailuser";
    settings.password = "right pass";
    {
        // The block ends the first window's life before the second login is tried with a window of
        // its own.
        MailWindow notifer;
        ASSERT_TRUE(notifer.send(mailServerFrom(settings), mail));
        for (const std::string& status : notifer.statusHistory())
            EXPECT_EQ(status.find("right pass"), std::string::npos) << "the password was shown";
    }
    const QJsonArray logins = readMail(mails.path())["logins"].toArray();
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(logins[0].toObject()["mechanism"].toString(), "LOGIN");
    EXPECT_EQ(logins[0].toObject()["login"].toString(), "mailuser");
    EXPECT_EQ(logins[0].toObject()["password"].toString(), "right pass");

    // A wrong password: the window closed, nothing sent, the caller told.
    settings.password = "wrong";
    MailWindow notifer;
    const std::string refused = notifer.send(mailServerFrom(settings), mail).error();
    // Only the start is compared: the refusal text and 535, the SMTP code for a failed login. The
    // server's wording after it is left open.
    EXPECT_EQ(refused.rfind(std::string(SmtpRefusal) + "535 ", 0), 0u) << refused;
    EXPECT_EQ(refused.find("wrong"), std::string::npos) << "the password was shown";
    EXPECT_FALSE(notifer.isVisible());
    // Received mails are numbered from 0, so the first login's mail is mail0.json and a second one
    // would be mail1.json.
    EXPECT_FALSE(QFile::exists(mails.filePath("mail1.json")));
}

TEST_F(MailTest, FailuresReachTheCaller) {
    SmtpServer server(mails.path());
    ASSERT_GT(server.port(), 0);
    // Nothing listens on this port, so connecting to it fails at once without leaving the machine.
    const std::string down = "127.0.0.1:" + std::to_string(closedLoopbackPort());
    const std::string up = "127.0.0.1:" + std::to_string(server.port());
    const struct {
        const char* name;
        std::string smtp;
        std::string to;
        bool removeChart;
        std::string says;
    } cases[] = {
        {"server down", down, "owner@example.com", false,
         std::string(SmtpFailure) + " (" + down + ")"},
        // Reached, and it says no: its reply, not "cannot connect".
        {"recipient refused", up, "refused@example.com", false,
         std::string(SmtpRefusal) + "550 5.7.1 Relaying denied (" + up + ")"},
        {"chart missing", up, "owner@example.com", true, "Cannot read the chart " + mail.chartFile},
    };
    // The order matters: the last case deletes the chart that all three share, and the earlier
    // ones have to fail for their own reasons, not for a missing file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removeChart)
            fs::remove(mail.chartFile);
        settings.smtp = c.smtp;
        settings.emailTo = c.to;
        MailWindow notifer;
        const Result<> sent = notifer.send(mailServerFrom(settings), mail);
        EXPECT_FALSE(sent);
        EXPECT_EQ(sent.error(), c.says);
        EXPECT_FALSE(notifer.isVisible());
        // The error is returned and no box is shown, so the caller decides how to tell the user.
        EXPECT_TRUE(MessageBoxAnswers::shown().empty());
    }
    EXPECT_FALSE(QFile::exists(mails.filePath("mail0.json")));
}

// A server that offers STARTTLS with a certificate nobody can check (a
// self-signed one, as Debian's mail server has) still gets the mail, encrypted.
TEST_F(MailTest, StartTlsWithASelfSignedCertificate) {
    // The certificate is made anew for each run and is valid for one day, so none has to be kept
    // with the tests. -nodes leaves the key without a passphrase, which nobody could type in here.
    const QString cert = mails.filePath("cert.pem");
    const QString key = mails.filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                              "/CN=localhost", "-days", "1", "-keyout", key, "-out", cert});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0);
    // Starts from the system's environment, so that the server process keeps PATH and the like,
    // and adds the two files to it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SMTP_TLS_CERT", cert);
    env.insert("SMTP_TLS_KEY", key);
    SmtpServer server(mails.path(), {}, env);
    ASSERT_GT(server.port(), 0);
    settings.smtp = "127.0.0.1:" + std::to_string(server.port());
    MailWindow notifer;
    EXPECT_TRUE(notifer.send(mailServerFrom(settings), mail));
    const QJsonObject received = readMail(mails.path());
    ASSERT_FALSE(received.isEmpty());
    // Delivery alone would not be enough: without this a mail sent in plain text would pass as
    // well.
    EXPECT_TRUE(received["starttls"].toBool());
}

// Without a port the host gets 25, and spaces around the setting are dropped. A colon with nothing
// after it is no port, so mail: stays whole, and so does the IPv6 address ::1, whose last 1 must
// not be read as port 1.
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
        // Starts at 0, which no case expects, so that a 25 below must have been set by the call.
        long port = 0;
        splitSmtpServer(c.setting, host, port);
        EXPECT_EQ(host, c.host) << c.setting;
        EXPECT_EQ(port, c.port) << c.setting;
    }
}

} // namespace
