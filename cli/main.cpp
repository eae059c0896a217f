// ypk-check: runs one website check with the engine and prints the tree.

#include <csignal>
#include <iostream>
#include <memory>

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include "cli/check_command.h"
#include "engine/http_client.h"
#include "engine/site_check.h"
#include "report/check_report.h"
#include "settings/settings.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    (void)!write(g_signalPipe[1], &byte, 1);
}

// One line of progress, rewritten in place on the terminal.
std::string ProgressLine(const ypk::TLxWebSite& site) {
    int found = 0;
    int checked = 0;
    int broken = 0;
    std::function<void(ypk::TLxUrl*)> visit = [&](ypk::TLxUrl* node) {
        ++found;
        const int status = node->Status.load();
        checked += status >= ypk::usOK;
        broken += status == ypk::usLost;
        node->ForEachChild([&visit](ypk::TLxUrl* child) {
            visit(child);
            return true;
        });
    };
    if (site.HomePage())
        visit(site.HomePage());
    return "URLs found " + std::to_string(found) + ", checked " + std::to_string(checked) +
           ", broken " + std::to_string(broken) + ", readers at work " +
           std::to_string(site.ReaderCount());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<ypk::TCheckOptions> options = ypk::ParseCheckCommandLine(args, error);
    if (!options) {
        std::cerr << "ypk-check: " << error << "\nTry 'ypk-check --help'.\n";
        return ypk::ExitUsage;
    }
    if (options->Help) {
        std::cout << ypk::CheckUsage();
        return ypk::ExitClean;
    }
    // The report's chart is drawn off-screen: no window is ever shown.
    std::unique_ptr<QCoreApplication> app;
    if (options->ReportFile.empty()) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    }
    ypk::InetGlobalInit();
    ypk::Config = options->Config;

    ypk::TLxWebSite site;
    // A short tick notices the end of a check at once; the give-up stays.
    site.TickInterval = std::chrono::milliseconds(200);
    site.GiveUpAfter = options->GiveUp;
    site.WalkPause = options->WalkDelay;

    QEventLoop loop;
    bool interrupted = false;
    if (pipe(g_signalPipe) == 0) {
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte;
        (void)!read(g_signalPipe[0], &byte, 1);
        if (interrupted)
            return;
        interrupted = true;
        site.Cancel();
        loop.quit();
    });
    site.OnComplete = [&loop](ypk::TLxWebSite*) { loop.quit(); };

    const bool showProgress = !options->Quiet && isatty(STDERR_FILENO);
    QTimer progress;
    if (showProgress) {
        QObject::connect(&progress, &QTimer::timeout,
                         [&site] { std::cerr << "\r\033[K" << ProgressLine(site) << std::flush; });
        progress.start(200);
    }

    site.Start(options->Url);
    loop.exec();
    progress.stop();
    // Stragglers (given up, or stopped) end quickly once the client is
    // closed; their late results are counted like the rest.
    site.WaitForReaders();
    site.RecountUrls();
    if (showProgress)
        std::cerr << "\r\033[K" << std::flush;

    std::ios::sync_with_stdio(false);
    if (options->Format == ypk::TOutputFormat::Json)
        ypk::WriteJson(site, std::cout);
    else
        ypk::WriteTsv(site, std::cout);
    std::cout.flush();

    int reportFailed = 0;
    if (!options->ReportFile.empty()) {
        try {
            ypk::TfrmReport report;
            report.FillFromWebSite(site);
            report.SaveReport(options->ReportFile, false);
        } catch (const std::exception& failure) {
            std::cerr << "ypk-check: cannot save the report: " << failure.what() << "\n";
            reportFailed = ypk::ExitUsage;
        }
    }

    const std::string elapsed =
        interrupted ? ypk::ElapsedTextFor(site.StartTime().time(), QTime::currentTime())
                    : site.ElapsedText();
    std::cerr << ypk::SummaryLine(site.TotalCount(), elapsed, site.BrokenCount()) << "\n";
    if (interrupted)
        return ypk::ExitInterrupted;
    if (reportFailed)
        return reportFailed;
    return site.BrokenCount() > 0 ? ypk::ExitBroken : ypk::ExitClean;
}
