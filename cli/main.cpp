// ypk-check: runs one website check with the engine and prints the tree;
// or keeps the sites of a shared database and checks them as a worker.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <QGuiApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QSocketNotifier>
#include <QTimer>

#include "cli/check_command.h"
#include "report/webhook.h"
#include "engine/address.h"
#include "engine/http_client.h"
#include "engine/text.h"
#include "engine/site_check.h"
#include "engine/url_reader.h"
#include "engine/url_tree.h"
#include "history/after_check.h"
#include "history/check_history.h"
#include "history/history_store.h"
#include "history/site_queue.h"
#include "report/check_report.h"
#include "settings/settings.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    (void)!write(g_signalPipe[1], &byte, 1);
}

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

// Ctrl-C and SIGTERM write to a pipe that the event loop watches.
void installSignalPipe() {
    if (g_signalPipe[0] >= 0 || pipe(g_signalPipe) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::string timeText(std::int64_t seconds) {
    return seconds <= 0 ? std::string()
                        : QDateTime::fromSecsSinceEpoch(seconds)
                              .toString("yyyy-MM-dd HH:mm:ss")
                              .toStdString();
}

// Checks the database's due sites one at a time until stopped (or, with
// --once, until none is due). A signal stops the running check and gives
// its site back. Returns the exit status.
int runWorker(const ypk::CommandLineOptions& options) {
    const std::string& db = options.database;
    const std::string worker = QSysInfo::machineHostName().toStdString() + ":" +
                               std::to_string(QCoreApplication::applicationPid());
    installSignalPipe();
    bool interrupted = false;
    ypk::SiteCheck* running = nullptr;
    QEventLoop* waiting = nullptr;
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte;
        (void)!read(g_signalPipe[0], &byte, 1);
        interrupted = true;
        if (running)
            running->cancel();
        if (waiting)
            waiting->quit();
    });
    const auto pause = [&](int seconds) {
        QEventLoop loop;
        waiting = &loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        if (!interrupted)
            loop.exec();
        waiting = nullptr;
    };
    std::cerr << "ypk-check: worker " << worker << " on " << ypk::shownDatabaseAddress(db) << "\n";
    // Alerts go to this worker's webhook: those it wrote, and those a
    // worker that died before sending left.
    const std::string webhook = ypk::trimText(options.settings.webhookUrl);
    const auto sendAlerts = [&] {
        if (webhook.empty())
            return;
        const auto alerts = ypk::claimAlerts(db, worker, 60);
        if (!alerts) {
            std::cerr << "ypk-check: " << alerts.error() << "\n";
            return;
        }
        for (const ypk::QueuedAlert& alert : *alerts) {
            if (const ypk::Result<> sent = ypk::postWebhook(webhook, alert.body); !sent) {
                std::cerr << "ypk-check: " << alert.site << ": " << sent.error() << "\n";
            } else if (const ypk::Result<> marked = ypk::alertSent(db, alert.id); !marked) {
                std::cerr << "ypk-check: " << marked.error() << "\n";
            } else {
                std::cerr << "ypk-check: " << alert.site << ": webhook sent to "
                          << ypk::webhookShown(webhook) << "\n";
            }
        }
    };
    // The waits servers ask of this worker's checks are told to the others
    // through the database, and theirs taken from it.
    std::mutex heldLock;
    std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> held;
    const auto shareHolds = [&](ypk::SiteCheck* site) {
        decltype(held) told;
        {
            std::lock_guard lock(heldLock);
            told.swap(held);
        }
        const auto now = std::chrono::system_clock::now();
        for (const auto& [server, until] : told) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(until - now).count();
            if (left > 0)
                (void)ypk::holdServerForAll(db, server, static_cast<int>(left));
        }
        if (!site)
            return;
        if (const auto holds = ypk::serverHolds(db)) {
            for (const ypk::ServerHold& hold : *holds)
                site->holdServer(hold.server, now + std::chrono::seconds(hold.secondsLeft));
        }
    };
    int checked = 0;
    bool unrecorded = false; // a check that could not be recorded fails the run
    std::set<std::string> sitesChecked;
    while (!interrupted) {
        const auto claimed = ypk::claimSite(db, worker, options.leaseSeconds);
        if (!claimed) {
            std::cerr << "ypk-check: " << claimed.error() << "\n";
            if (options.once)
                return ypk::ExitUsage;
            pause(10);
            continue;
        }
        if (!*claimed) {
            sendAlerts();
            if (options.once)
                break;
            pause(5);
            continue;
        }
        const ypk::QueuedSite queued = **claimed;
        ypk::SiteCheck site;
        QEventLoop loop;
        waiting = &loop;
        running = &site;
        site.onComplete = [&loop](ypk::SiteCheck*) { loop.quit(); };
        // The lease is renewed while the check runs; a lease lost (the
        // database unreachable for longer than it) ends the check unrecorded.
        bool leaseLost = false;
        QTimer renew;
        QObject::connect(&renew, &QTimer::timeout, [&] {
            const auto renewed = ypk::renewLease(db, queued.url, worker, options.leaseSeconds);
            if (renewed && *renewed)
                return;
            leaseLost = renewed.ok();
            if (leaseLost) {
                site.cancel();
                loop.quit();
            }
        });
        renew.start(std::max(1, options.leaseSeconds / 3) * 1000);
        std::string unread;
        ypk::CheckOptions check = ypk::checkOptionsWithHistory(options.settings, db, &unread);
        check.tickInterval = std::chrono::milliseconds(200);
        check.onServerHeld = [&](const std::string& server,
                                 std::chrono::system_clock::time_point until) {
            std::lock_guard lock(heldLock);
            held.emplace_back(server, until);
        };
        QTimer holds;
        QObject::connect(&holds, &QTimer::timeout, [&] { shareHolds(&site); });
        site.start(queued.url, check);
        shareHolds(&site);
        holds.start(1000);
        if (!interrupted)
            loop.exec();
        holds.stop();
        shareHolds(nullptr);
        renew.stop();
        running = nullptr;
        waiting = nullptr;
        site.waitForReaders();
        site.recountUrls();
        if (interrupted || leaseLost) {
            if (!leaseLost)
                (void)ypk::returnLease(db, queued.url, worker);
            std::cerr << "ypk-check: " << queued.url
                      << (leaseLost ? ": the lease went to another worker; not recorded\n"
                                    : ": stopped; given back to the other workers\n");
            continue;
        }
        ypk::CheckReport report = ypk::makeCheckReport(site);
        ypk::SiteDone done{queued.url, worker, site.counts().total, site.counts().broken, {}};
        done.alerts = [&](const ypk::CheckChanges& changes) {
            std::vector<std::string> bodies;
            ypk::CheckReport told = report;
            told.changes = changes;
            if (!webhook.empty() && ypk::worthTelling(told, options.settings.onlyOnChange))
                bodies.push_back(
                    ypk::webhookBody(told, ypk::webhookFormatNamed(options.settings.webhookFormat)
                                               .value_or(ypk::WebhookFormat::Json)));
            return bodies;
        };
        // A database that is down for a moment loses no check: the record
        // is tried again, and a site still unrecorded goes back to the
        // others at once rather than at the end of its lease.
        auto recorded =
            ypk::recordClaimedCheck(db, report, options.settings.failuresBeforeAlert, done);
        for (int wait = 2; !recorded && wait <= 8 && !interrupted; wait *= 2) {
            std::this_thread::sleep_for(std::chrono::seconds(wait));
            recorded =
                ypk::recordClaimedCheck(db, report, options.settings.failuresBeforeAlert, done);
        }
        ++checked;
        sitesChecked.insert(queued.url);
        std::cerr << "ypk-check: " << queued.url << ": "
                  << ypk::summaryLine(site.counts(), site.elapsedText()) << " "
                  << (recorded ? ypk::changesLine(recorded.value())
                               : "Not recorded: " + recorded.error())
                  << "\n";
        if (!recorded) {
            unrecorded = true;
            (void)ypk::returnLease(db, queued.url, worker);
        }
        sendAlerts();
    }
    std::cerr << "ypk-check: worker " << worker << " made " << checked
              << (checked == 1 ? " check" : " checks") << " of " << sitesChecked.size()
              << (sitesChecked.size() == 1 ? " site\n" : " sites\n");
    return interrupted ? ypk::ExitInterrupted : unrecorded ? ypk::ExitBroken : ypk::ExitClean;
}

// --add-site, --remove-site, --sites and --worker on the database of --db.
int runSites(const ypk::CommandLineOptions& options) {
    const std::string& db = options.database;
    if (!options.addSite.empty()) {
        if (const ypk::Result<> added = ypk::addSite(db, options.addSite, options.everyMinutes);
            !added) {
            std::cerr << "ypk-check: " << added.error() << "\n";
            return ypk::ExitUsage;
        }
        std::cerr << "ypk-check: " << options.addSite << " is checked every "
                  << (options.everyMinutes == 1 ? std::string("minute")
                                                : std::to_string(options.everyMinutes) + " minutes")
                  << "\n";
    }
    if (!options.removeSite.empty()) {
        const ypk::Result<bool> removed = ypk::removeSite(db, options.removeSite);
        if (!removed) {
            std::cerr << "ypk-check: " << removed.error() << "\n";
            return ypk::ExitUsage;
        }
        std::cerr << "ypk-check: " << options.removeSite
                  << (*removed ? " was removed\n" : " was not among the sites\n");
        if (!*removed)
            return ypk::ExitUsage;
    }
    if (options.listSites) {
        const auto sites = ypk::listSites(db);
        if (!sites) {
            std::cerr << "ypk-check: " << sites.error() << "\n";
            return ypk::ExitUsage;
        }
        if (options.format == ypk::OutputFormat::Json) {
            QJsonArray list;
            for (const ypk::QueuedSite& site : *sites)
                list.append(QJsonObject{
                    {"url", QString::fromStdString(site.url)},
                    {"everyMinutes", site.everyMinutes},
                    {"lastCheck", site.lastCheck
                                      ? QJsonValue(QString::fromStdString(timeText(site.lastCheck)))
                                      : QJsonValue()},
                    {"total", site.lastTotal},
                    {"broken", site.lastBroken},
                    {"due", QString::fromStdString(timeText(site.due))},
                    {"leasedBy", QString::fromStdString(site.leasedBy)},
                    // A lease not renewed runs out then: its worker may be gone.
                    {"leaseUntil", site.leasedBy.empty() ? QJsonValue()
                                                         : QJsonValue(QString::fromStdString(
                                                               timeText(site.leaseUntil)))}});
            std::cout << QJsonDocument(list).toJson().toStdString();
        } else {
            std::cout << "Url\tEveryMinutes\tLastCheck\tTotal\tBroken\tDue\tLeasedBy\tLeaseUntil\n";
            for (const ypk::QueuedSite& site : *sites)
                std::cout << site.url << "\t" << site.everyMinutes << "\t"
                          << timeText(site.lastCheck) << "\t" << site.lastTotal << "\t"
                          << site.lastBroken << "\t" << timeText(site.due) << "\t" << site.leasedBy
                          << "\t" << (site.leasedBy.empty() ? "" : timeText(site.leaseUntil))
                          << "\n";
        }
    }
    return options.worker ? runWorker(options) : ypk::ExitClean;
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
    // The libraries' warnings ("XDG_RUNTIME_DIR not set") are no news to a
    // user of the command line; --verbose shows them.
    if (!options->verbose)
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                std::cerr << text.toStdString() << "\n";
        });
    // The report's chart is drawn off-screen: no window is ever shown.
    std::unique_ptr<QCoreApplication> app;
    if (options->reportFile.empty()) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    ypk::httpGlobalInit();
    if (options->usesSites()) {
        const int status = runSites(*options);
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(status);
    }

    ypk::SiteCheck site;

    QEventLoop loop;
    bool interrupted = false;
    installSignalPipe();
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte;
        (void)!read(g_signalPipe[0], &byte, 1);
        if (interrupted)
            return;
        interrupted = true;
        site.cancel();
        loop.quit();
    });
    site.onComplete = [&loop](ypk::SiteCheck*) { loop.quit(); };

    const bool showProgress = !options->quiet && isatty(STDERR_FILENO);
    QTimer progress;
    if (showProgress) {
        QObject::connect(&progress, &QTimer::timeout,
                         [&site] { std::cerr << "\r\033[K" << progressLine(site) << std::flush; });
        progress.start(200);
    }

    // With a history, outside addresses that answered lately are spared.
    std::string unread;
    ypk::CheckOptions check =
        ypk::checkOptionsWithHistory(options->settings, options->historyFile, &unread);
    if (!unread.empty())
        std::cerr << "ypk-check: " << unread << "\n";
    // A short tick notices the end of a check at once.
    check.tickInterval = std::chrono::milliseconds(200);
    if (!check.siteLogin.empty() && ypk::lowerAscii(options->url.substr(0, 5)) == "http:")
        std::cerr << "ypk-check: the login goes to " << ypk::serverKeyOf(options->url)
                  << " unencrypted, over plain http\n";
    site.start(options->url, check);
    loop.exec();
    progress.stop();
    // Stragglers (given up, or stopped) end quickly once the client is
    // closed; their late results are counted like the rest.
    site.waitForReaders();
    site.recountUrls();
    if (showProgress)
        std::cerr << "\r\033[K" << std::flush;
    // A proxy that is not there is said once, where a script's user reads,
    // beside its links' rows ("Unverified").
    std::set<std::string> proxiesAway;
    ypk::forEachInPreOrder(site.homePage(), [&proxiesAway](ypk::UrlNode* node) {
        if (node->status.load() == ypk::UrlStatus::Unverified &&
            ypk::isProxyOutOfReach(node->error()))
            proxiesAway.insert(node->error());
    });
    for (const std::string& reason : proxiesAway)
        std::cerr << "ypk-check: " << ypk::proxyOutOfReachNote(reason) << "\n";

    ypk::CheckReport report = ypk::makeCheckReport(site);
    // Asked for, the history gets completed checks only; a stopped one is
    // neither recorded nor compared. Either way the output says so.
    const ypk::AfterCheck after =
        ypk::afterCheck(report, options->historyFile, options->settings, interrupted);
    const auto& history = after.recorded;
    if (history && !*history && !interrupted)
        std::cerr << "ypk-check: the check was not recorded: " << history->error() << "\n";

    std::ios::sync_with_stdio(false);
    if (options->format == ypk::OutputFormat::Json)
        ypk::writeJson(site, std::cout, history ? &*history : nullptr);
    else if (options->format == ypk::OutputFormat::JUnit)
        ypk::writeJUnit(site, std::cout);
    else if (options->format == ypk::OutputFormat::Sarif)
        ypk::writeSarif(site, std::cout);
    else if (options->format == ypk::OutputFormat::Markdown)
        ypk::writeMarkdown(site, std::cout);
    else
        ypk::writeTsv(site, std::cout);
    std::cout.flush();

    // A URL that never answered fails a CI job as a broken one does; one
    // whose server would not tell, only when asked.
    int failed = site.counts().broken + site.counts().timedOut +
                 (options->failOnUnverified ? site.counts().unverified : 0);
    // Pages left out of the check are said where a script's user reads.
    if (const auto& sitemap = site.sitemap(); sitemap && sitemap->read.cut && !interrupted)
        std::cerr << "ypk-check: the sitemaps were read only in part ("
                  << sitemap->read.files.size()
                  << " files, within the give-up time and the limits); the pages of the rest "
                     "were not checked\n";
    // A check that could not read its home page checked nothing: a failure,
    // with the server's reason.
    if (const ypk::UrlNode* home = site.homePage();
        home && home->status.load() == ypk::UrlStatus::Unverified && !interrupted) {
        std::cerr << "ypk-check: the home page could not be checked: " << home->error() << "\n";
        failed += options->failOnUnverified ? 0 : 1;
    }
    int reportFailed = 0;
    // A stopped check's report would replace the last complete one with a
    // part of a check: none is written.
    if (!options->reportFile.empty() && interrupted) {
        std::cerr << "ypk-check: the check was stopped; " << options->reportFile
                  << " was left as it was\n";
    } else if (!options->reportFile.empty()) {
        if (const ypk::Result<> saved = ypk::saveReport(report, options->reportFile, false);
            !saved) {
            std::cerr << "ypk-check: cannot save the report: " << saved.error();
            if (failed > 0)
                std::cerr << " (and the check found " << failed << " broken or timed-out URLs)";
            std::cerr << "\n";
            reportFailed = ypk::ExitUsage;
        }
    }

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
    std::cerr << ypk::summaryLine(site.counts(), elapsed) << "\n";
    if (history && *history)
        std::cerr << ypk::changesLine(history->value()) << "\n";
    if (site.options().insecure)
        std::cerr << "ypk-check: certificates were not verified (--insecure)\n";
    // A certificate about to expire breaks every link to its server soon.
    for (const ypk::ServerCertificate& certificate : site.certificates()) {
        const QDateTime expires = QDateTime::fromSecsSinceEpoch(certificate.expires, Qt::UTC);
        const qint64 daysLeft = QDateTime::currentDateTime().secsTo(expires) / 86400;
        if (daysLeft < site.options().certWarnDays)
            std::cerr << "ypk-check: the certificate of " << certificate.server
                      << (daysLeft < 0 ? std::string(" has expired")
                                       : " expires in " + std::to_string(daysLeft) + " days")
                      << " (" << expires.toString(Qt::ISODate).toStdString() << ")\n";
    }
    // A home page that redirects (to a login page, to another site) may
    // leave the site unwalked while every row looks fine.
    if (const ypk::UrlNode* home = site.homePage(); home && !home->finalAddress().empty())
        std::cerr << "ypk-check: the home page redirects to " << home->finalAddress()
                  << "; the check went on from there\n";
    // A page cut at a limit is fine, but what was left out of it was never checked.
    ypk::forEachInPreOrder(site.homePage(), [](ypk::UrlNode* node) {
        if (ypk::pageWasCut(*node))
            std::cerr << "ypk-check: " << node->error() << ": " << node->urlText() << "\n";
    });
    int status = failed > 0 ? ypk::ExitBroken : ypk::ExitClean;
    if (reportFailed)
        status = reportFailed;
    if (interrupted)
        status = ypk::ExitInterrupted;
    // Freeing the tree of a large site node by node takes longer than the
    // output did; the process ends without it, its streams flushed.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}
