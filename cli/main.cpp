// ypk-check: runs one website check with the engine and prints the tree;
// or keeps the sites of a shared database and checks them as a worker.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include "cli/check_command.h"
#include "cli/signal_pipe.h"
#include "cli/worker.h"
#include "engine/address.h"
#include "engine/http_client.h"
#include "engine/site_check.h"
#include "engine/text.h"
#include "engine/url_reader.h"
#include "engine/url_tree.h"
#include "history/after_check.h"
#include "report/check_report.h"
#include "report/suggestions.h"
#include "report/webhook.h"
#include "settings/settings.h"

namespace {

// One line of progress, rewritten in place on the terminal.
std::string progressLine(const ypk::SiteCheck& site) {
    int found = 0;
    int checked = 0;
    int broken = 0;
    ypk::forEachInPreOrder(site.homePage(), [&](ypk::UrlNode* node) {
        ++found;
        const ypk::UrlStatus status = node->status.load();
        checked += status >= ypk::UrlStatus::Ok;
        broken += status == ypk::UrlStatus::Lost;
    });
    const std::string again = site.secondLookText();
    return "URLs found " + std::to_string(found) + ", checked " + std::to_string(checked) +
           ", broken " + std::to_string(broken) + ", readers at work " +
           std::to_string(site.readerCount()) + (again.empty() ? "" : "; " + again);
}

// The application the run needs: the report's chart is drawn off-screen,
// so no window is ever shown.
std::unique_ptr<QCoreApplication> makeApplication(const ypk::CommandLineOptions& options, int& argc,
                                                  char** argv) {
    // The libraries' warnings ("XDG_RUNTIME_DIR not set") are no news to a
    // user of the command line; --verbose shows them.
    if (!options.verbose)
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                std::cerr << text.toStdString() << "\n";
        });
    if (options.reportFile.empty())
        return std::make_unique<QCoreApplication>(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

// Runs the check until it completes or a signal stops it; true when stopped.
bool runCheck(ypk::SiteCheck& site, const ypk::CommandLineOptions& options) {
    QEventLoop loop;
    bool interrupted = false;
    const ypk::SignalWatch watch([&] {
        if (interrupted)
            return;
        interrupted = true;
        site.cancel();
        loop.quit();
    });
    site.onComplete = [&loop](ypk::SiteCheck*) { loop.quit(); };

    const bool showProgress = !options.quiet && isatty(STDERR_FILENO);
    QTimer progress;
    if (showProgress) {
        QObject::connect(&progress, &QTimer::timeout,
                         [&site] { std::cerr << "\r\033[K" << progressLine(site) << std::flush; });
        progress.start(200);
    }

    // With a history, outside addresses that answered lately are spared.
    std::string unread;
    ypk::CheckOptions check =
        ypk::checkOptionsWithHistory(options.settings, options.historyFile, &unread);
    if (!unread.empty())
        std::cerr << "ypk-check: " << unread << "\n";
    // A short tick notices the end of a check at once.
    check.tickInterval = std::chrono::milliseconds(200);
    if (!check.siteLogin.empty() && ypk::lowerAscii(options.url.substr(0, 5)) == "http:")
        std::cerr << "ypk-check: the login goes to " << ypk::serverKeyOf(options.url)
                  << " unencrypted, over plain http\n";
    site.start(options.url, check);
    loop.exec();
    progress.stop();
    // Stragglers (given up, or stopped) end quickly once the client is
    // closed; their late results are counted like the rest.
    site.waitForReaders();
    site.recountUrls();
    if (showProgress)
        std::cerr << "\r\033[K" << std::flush;
    return interrupted;
}

void writeOutput(const ypk::SiteCheck& site, ypk::OutputFormat format,
                 const ypk::Result<ypk::CheckChanges>* history, const ypk::FixSuggestions& fixes) {
    std::ios::sync_with_stdio(false);
    if (format == ypk::OutputFormat::Json)
        ypk::writeJson(site, std::cout, history, &fixes);
    else if (format == ypk::OutputFormat::JUnit)
        ypk::writeJUnit(site, std::cout);
    else if (format == ypk::OutputFormat::Sarif)
        ypk::writeSarif(site, std::cout, &fixes);
    else if (format == ypk::OutputFormat::Markdown)
        ypk::writeMarkdown(site, std::cout, &fixes);
    else
        ypk::writeTsv(site, std::cout, &fixes);
    std::cout.flush();
}

// What the check could not settle, said where a script's user reads:
// proxies out of reach, sitemaps read in part, a home page not read (which
// fails the run with the server's reason: 1 more failure then).
int tellWhatWasLeftOut(const ypk::SiteCheck& site, bool interrupted) {
    std::set<std::string> proxiesAway;
    ypk::forEachInPreOrder(site.homePage(), [&proxiesAway](ypk::UrlNode* node) {
        if (node->status.load() == ypk::UrlStatus::Unverified &&
            ypk::isProxyOutOfReach(node->error()))
            proxiesAway.insert(node->error());
    });
    for (const std::string& reason : proxiesAway)
        std::cerr << "ypk-check: " << ypk::proxyOutOfReachNote(reason) << "\n";
    if (interrupted)
        return 0;
    if (const auto& sitemap = site.sitemap(); sitemap && sitemap->read.cut)
        std::cerr << "ypk-check: the sitemaps were read only in part ("
                  << sitemap->read.files.size()
                  << " files, within the give-up time and the limits); the pages of the rest "
                     "were not checked\n";
    if (const ypk::UrlNode* home = site.homePage();
        home && home->status.load() == ypk::UrlStatus::Unverified) {
        std::cerr << "ypk-check: the home page could not be checked: " << home->error() << "\n";
        return 1;
    }
    return 0;
}

// Certificates about to expire (they break every link to their server
// soon), a home page that redirects (to a login page, to another site:
// every row may look fine while the site went unwalked), pages cut at a
// limit (what was left out of them was never checked).
void tellWarnings(const ypk::SiteCheck& site) {
    if (site.options().insecure)
        std::cerr << "ypk-check: certificates were not verified (--insecure)\n";
    for (const ypk::ServerCertificate& certificate : site.certificates()) {
        const QDateTime expires = QDateTime::fromSecsSinceEpoch(certificate.expires, Qt::UTC);
        const qint64 daysLeft = QDateTime::currentDateTime().secsTo(expires) / 86400;
        if (daysLeft < site.options().certWarnDays)
            std::cerr << "ypk-check: the certificate of " << certificate.server
                      << (daysLeft < 0 ? std::string(" has expired")
                                       : " expires in " + std::to_string(daysLeft) + " days")
                      << " (" << expires.toString(Qt::ISODate).toStdString() << ")\n";
    }
    if (const ypk::UrlNode* home = site.homePage(); home && !home->finalAddress().empty())
        std::cerr << "ypk-check: the home page redirects to " << home->finalAddress()
                  << "; the check went on from there\n";
    ypk::forEachInPreOrder(site.homePage(), [](ypk::UrlNode* node) {
        if (ypk::pageWasCut(*node))
            std::cerr << "ypk-check: " << node->error() << ": " << node->urlText() << "\n";
    });
}

// Saves --report's page; a stopped check's would replace the last complete
// one with a part of a check, so none is written. Exit status 2 when it
// could not be saved.
int saveReportFile(const ypk::CheckReport& report, const ypk::CommandLineOptions& options,
                   bool interrupted, int failed) {
    if (options.reportFile.empty())
        return 0;
    if (interrupted) {
        std::cerr << "ypk-check: the check was stopped; " << options.reportFile
                  << " was left as it was\n";
        return 0;
    }
    const ypk::Result<> saved = ypk::saveReport(report, options.reportFile, false);
    if (saved)
        return 0;
    std::cerr << "ypk-check: cannot save the report: " << saved.error();
    if (failed > 0)
        std::cerr << " (and the check found " << failed << " broken or timed-out URLs)";
    std::cerr << "\n";
    return ypk::ExitUsage;
}

// One check of --url: the tree on stdout, what it found on stderr. The
// check and its report are the caller's: freeing the tree of a large site
// node by node takes longer than the output did, so the process ends
// without it.
int runSingleCheck(const ypk::CommandLineOptions& options, ypk::SiteCheck& site,
                   ypk::CheckReport& report) {
    const bool interrupted = runCheck(site, options);
    report = ypk::makeCheckReport(site, options.settings.suggestConfidence);
    // Asked for, the history gets completed checks only; a stopped one is
    // neither recorded nor compared. Either way the output says so.
    const ypk::AfterCheck after =
        ypk::afterCheck(report, options.historyFile, options.settings, interrupted);
    const auto& history = after.recorded;
    if (history && !*history && !interrupted)
        std::cerr << "ypk-check: the check was not recorded: " << history->error() << "\n";
    writeOutput(site, options.format, history ? &*history : nullptr, report.fixes);

    // A URL that never answered fails a CI job as a broken one does; one
    // whose server would not tell, only when asked.
    const ypk::TreeCounts& counts = site.counts();
    int failed =
        counts.broken + counts.timedOut + (options.failOnUnverified ? counts.unverified : 0);
    const int homeUnread = tellWhatWasLeftOut(site, interrupted);
    failed += options.failOnUnverified ? 0 : homeUnread;
    const int reportFailed = saveReportFile(report, options, interrupted, failed);

    // Told on the same rule as the mail; a stopped check tells nothing.
    if (after.webhook) {
        const ypk::Result<> sent = ypk::postWebhook(after.webhook->url, after.webhook->body);
        if (sent)
            std::cerr << "ypk-check: webhook sent to " << after.webhook->shown << "\n";
        else
            std::cerr << "ypk-check: " << sent.error() << "\n";
    }
    const std::string elapsed =
        interrupted ? ypk::elapsedTextFor(site.startTime(), QDateTime::currentDateTime())
                    : site.elapsedText();
    std::cerr << ypk::summaryLine(counts, elapsed) << "\n";
    if (history && *history)
        std::cerr << ypk::changesLine(history->value()) << "\n";
    tellWarnings(site);
    if (interrupted)
        return ypk::ExitInterrupted;
    if (reportFailed)
        return reportFailed;
    return failed > 0 ? ypk::ExitBroken : ypk::ExitClean;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const ypk::Result<ypk::CommandLineOptions> options = ypk::parseCommandLine(args);
    if (!options) {
        std::cerr << "ypk-check: " << options.error() << "\nTry 'ypk-check --help'.\n";
        return ypk::ExitUsage;
    }
    if (options->help) {
        std::cout << ypk::usageText();
        return ypk::ExitClean;
    }
    if (options->version) {
        std::cout << ypk::versionText();
        return ypk::ExitClean;
    }
    // A hand-edited number that could not be used is said, not mended silently.
    for (const std::string& note : options->configNotes)
        std::cerr << "ypk-check: " << options->configFile << ": " << note << "\n";
    const std::unique_ptr<QCoreApplication> app = makeApplication(*options, argc, argv);
    ypk::httpGlobalInit();
    // Left to the process's end, unfreed.
    auto* site = new ypk::SiteCheck;
    auto* report = new ypk::CheckReport;
    const int status =
        options->usesSites() ? ypk::runSites(*options) : runSingleCheck(*options, *site, *report);
    // The process ends without freeing the tree, its streams flushed.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}
