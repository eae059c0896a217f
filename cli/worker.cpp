/*
 * Manages the sites kept in a shared database and, when asked, works through them. runSites adds,
 * removes and lists, then may hand over to a Worker, whose loop claims a due site under a lease,
 * checks it, records the result, sends alerts and waits for the next. Waiting and checking each
 * run a local event loop that m_waiting points to, so a signal can end either by quitting it.
 * Several workers can share the database, since a lease names the one that holds the site.
 */
#include "cli/worker.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>

#include "cli/signal_pipe.h"
#include "cli/url_table.h"
#include "engine/site_check.h"
#include "engine/text.h"
#include "engine/url_tree.h"
#include "history/after_check.h"
#include "history/history_store.h"
#include "history/site_queue.h"
#include "report/check_report.h"
#include "report/webhook.h"

namespace ypk {

namespace {

// Local time, without a zone. Zero or less stands for no time and gives an empty string rather
// than a date in 1970.
std::string timeText(std::int64_t seconds) {
    return seconds <= 0 ? std::string()
                        : QDateTime::fromSecsSinceEpoch(seconds)
                              .toString("yyyy-MM-dd HH:mm:ss")
                              .toStdString();
}

// A default QJsonValue is null, so an unset time is null here where the TSV has an empty field.
QJsonValue timeOrNull(std::int64_t seconds) {
    return seconds > 0 ? QJsonValue(QString::fromStdString(timeText(seconds))) : QJsonValue();
}

// Both formats leave out the lease's end when leasedBy is empty, and the failure text when
// failingSince is 0, whatever those fields hold.
void printSites(const std::vector<QueuedSite>& sites, OutputFormat format) {
    if (format == OutputFormat::Json) {
        QJsonArray list;
        for (const QueuedSite& site : sites)
            list.append(QJsonObject{
                {"url", QString::fromStdString(site.url)},
                {"everyMinutes", site.everyMinutes},
                {"lastCheck", timeOrNull(site.lastCheck)},
                {"total", site.lastTotal},
                {"broken", site.lastBroken},
                {"unverified", site.lastUnverified},
                {"due", QString::fromStdString(timeText(site.due))},
                {"leasedBy", QString::fromStdString(site.leasedBy)},
                // A lease not renewed runs out then: its worker may be gone.
                {"leaseUntil", site.leasedBy.empty() ? QJsonValue() : timeOrNull(site.leaseUntil)},
                {"failingSince", timeOrNull(site.failingSince)},
                {"failure", site.failingSince ? QJsonValue(QString::fromStdString(site.failure))
                                              : QJsonValue()}});
        std::cout << QJsonDocument(list).toJson().toStdString();
        return;
    }
    // The header and the row below must keep the same eleven columns in the same order, which is
    // not the order of the JSON keys: Unverified comes after LeaseUntil here.
    std::cout << "Url\tEveryMinutes\tLastCheck\tTotal\tBroken\tDue\tLeasedBy\tLeaseUntil\t"
                 "Unverified\tFailingSince\tFailure\n";
    for (const QueuedSite& site : sites)
        std::cout << site.url << "\t" << site.everyMinutes << "\t" << timeText(site.lastCheck)
                  << "\t" << site.lastTotal << "\t" << site.lastBroken << "\t" << timeText(site.due)
                  << "\t" << site.leasedBy << "\t"
                  << (site.leasedBy.empty() ? "" : timeText(site.leaseUntil)) << "\t"
                  << site.lastUnverified << "\t" << timeText(site.failingSince) << "\t"
                  << (site.failingSince ? escapeTsv(site.failure) : std::string()) << "\n";
}

// Why the home page could not be read; empty when it was.
std::string homeFailureOf(const SiteCheck& site) {
    // A check without a home node gives an empty text too.
    const UrlNode* home = site.homePage();
    if (!home || home->status.load() == UrlStatus::Ok)
        return {};
    // The most telling text wins: the node's error, then its HTTP code, then the name of its
    // status. A node with no error text and the code 404 gives "HTTP 404".
    if (std::string error = home->error(); !error.empty())
        return error;
    if (std::string code = home->httpCode(); !code.empty())
        return "HTTP " + code;
    return statusNames[static_cast<int>(home->status.load())];
}

// Checks the database's due sites one at a time until stopped (or, with
// --once, until none is due). A signal stops the running check and gives
// its site back.
class Worker {
public:
    // The options must outlive the worker, which keeps references to them and to their database
    // address. The process id in the name tells apart two workers on one machine.
    explicit Worker(const CommandLineOptions& options)
        : m_options(options), m_db(options.database),
          m_name(QSysInfo::machineHostName().toStdString() + ":" +
                 std::to_string(QCoreApplication::applicationPid())),
          m_webhook(trimText(options.settings.webhookUrl)), m_wakeups(options.database),
          m_signals([this] { stop(); }) {}

    int run() {
        std::cerr << "ypk-check: worker " << m_name << " on " << shownDatabaseAddress(m_db) << "\n";
        listenForSites();
        while (!m_interrupted) {
            // There are three outcomes: an error, a site now leased to this worker, or an empty
            // value when none can be claimed. They lead to a new try after 10 seconds, a check, or
            // a wait. With --once an error ends the run with ExitUsage, and an empty value ends it
            // normally.
            const auto claimed = claimSite(m_db, m_name, m_options.leaseSeconds);
            if (!claimed) {
                std::cerr << "ypk-check: " << claimed.error() << "\n";
                if (m_options.once)
                    return ExitUsage;
                pause(10);
            } else if (*claimed) {
                check(**claimed);
                sendAlerts();
            } else {
                // Alerts are sent on the idle path too, so one left by another worker goes out
                // even when no site is due.
                sendAlerts();
                if (m_options.once)
                    break;
                pause(idleSeconds());
            }
        }
        // Checks are counted by run and sites by address: one site checked three times reads "3
        // checks of 1 site".
        std::cerr << "ypk-check: worker " << m_name << " made " << m_checked
                  << (m_checked == 1 ? " check" : " checks") << " of " << m_sitesChecked.size()
                  << (m_sitesChecked.size() == 1 ? " site\n" : " sites\n");
        // A stop outranks an unrecorded check. Broken links found on the sites do not change the
        // status.
        return m_interrupted ? ExitInterrupted : m_unrecorded ? ExitBroken : ExitClean;
    }

private:
    // Runs on the event loop, not inside the signal handler, so it may use the members and call
    // into the check. The flag stays set for code that is about to start a loop or claim another
    // site.
    void stop() {
        m_interrupted = true;
        if (m_running)
            m_running->cancel();
        if (m_waiting)
            m_waiting->quit();
    }

    // An idle worker waits for the soonest site to fall due, and is woken
    // sooner by a site added or given back; without that it asks again
    // every few seconds.
    void listenForSites() {
        if (m_options.once)
            return;
        const Result<int> socket = m_wakeups.listen();
        if (!socket) {
            std::cerr << "ypk-check: " << socket.error() << "; asking every " << PollSeconds
                      << " seconds instead\n";
            return;
        }
        m_wakeupNotifier = std::make_unique<QSocketNotifier>(*socket, QSocketNotifier::Read);
        QObject::connect(m_wakeupNotifier.get(), &QSocketNotifier::activated, [this] {
            if (!m_wakeups.drain()) {
                m_wakeupNotifier.reset(); // the connection broke: polling from now on
            }
            // During a check m_waiting is the loop that runs it, so the test of m_running keeps a
            // notice from ending the check early.
            if (m_waiting && !m_running)
                m_waiting->quit();
        });
    }

    int idleSeconds() {
        if (!m_wakeupNotifier)
            return PollSeconds;
        // Old notices are drained before the query, not after it: one that arrives later stays on
        // the socket and ends the pause, where a later drain could throw away news the query had
        // not seen.
        m_wakeups.drain();
        // An error falls back to polling. An empty value counts as LongestIdle, and other values
        // are kept within 1 to 60 seconds: 0 gives 1, 25 stays 25, and 300 gives 60.
        const auto until = secondsUntilClaimable(m_db);
        if (!until)
            return PollSeconds;
        // Asked again now and then all the same: a notice may be lost.
        return std::clamp(until->value_or(LongestIdle), 1, LongestIdle);
    }

    // Waits in an event loop rather than a sleep, so that signals and notices are still handled.
    // The loop is a local, so m_waiting must be cleared before it goes away.
    void pause(int seconds) {
        QEventLoop loop;
        m_waiting = &loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        // A quit() before exec() has no effect, so an earlier stop has to be tested here or the
        // full pause would be waited out.
        if (!m_interrupted)
            loop.exec();
        m_waiting = nullptr;
    }

    // Alerts go to this worker's webhook: those it wrote, and those a
    // worker that died before sending left.
    void sendAlerts() {
        if (m_webhook.empty())
            return;
        const auto alerts = claimAlerts(m_db, m_name, 60);
        if (!alerts) {
            std::cerr << "ypk-check: " << alerts.error() << "\n";
            return;
        }
        // An alert is marked as sent only after the post succeeded, and a failure does not keep
        // the rest from being tried.
        for (const QueuedAlert& alert : *alerts) {
            if (const Result<> sent = postWebhook(m_webhook, alert.body); !sent) {
                std::cerr << "ypk-check: " << alert.site << ": " << sent.error() << "\n";
            } else if (const Result<> marked = alertSent(m_db, alert.id); !marked) {
                std::cerr << "ypk-check: " << marked.error() << "\n";
            } else {
                std::cerr << "ypk-check: " << alert.site << ": webhook sent to "
                          << webhookShown(m_webhook) << "\n";
            }
        }
    }

    // The waits servers ask of this worker's checks are told to the others
    // through the database, and theirs taken from it.
    void shareHolds(SiteCheck* site) {
        // The list is swapped out under the lock and worked through after it, so onServerHeld is
        // not kept waiting by a database call.
        decltype(m_held) told;
        {
            std::lock_guard lock(m_heldLock);
            told.swap(m_held);
        }
        const auto now = std::chrono::system_clock::now();
        for (const auto& [server, until] : told) {
            // Rounded up, so that the others do not return too early: 1.2 seconds left are told as
            // 2. A wait that is already over is dropped.
            const auto left = std::chrono::ceil<std::chrono::seconds>(until - now).count();
            if (left > 0)
                (void)holdServerForAll(m_db, server, static_cast<int>(left));
        }
        if (!site)
            return;
        // Holds are exchanged as seconds left and added to this machine's own clock. If the read
        // fails, the next tick of the timer in runCheck asks again.
        if (const auto holds = serverHolds(m_db)) {
            for (const ServerHold& hold : *holds)
                site->holdServer(hold.server, now + std::chrono::seconds(hold.secondsLeft));
        }
    }

    // Runs the check of queued under its lease, renewed meanwhile; false
    // when it was stopped or the lease lost, the site given back then.
    bool runCheck(const QueuedSite& queued, SiteCheck& site) {
        QEventLoop loop;
        m_waiting = &loop;
        m_running = &site;
        site.onComplete = [&loop](SiteCheck*) { loop.quit(); };
        // A lease lost (the database unreachable for longer than it) ends
        // the check unrecorded.
        bool leaseLost = false;
        QTimer renew;
        QObject::connect(&renew, &QTimer::timeout, [&] {
            // A renewal that succeeds changes nothing. An answer of false means the lease is no
            // longer held, and ends the check; an error proves nothing about the lease, so the
            // check goes on and the next tick tries again.
            const auto renewed = renewLease(m_db, queued.url, m_name, m_options.leaseSeconds);
            if (renewed && *renewed)
                return;
            leaseLost = renewed.ok();
            if (leaseLost) {
                site.cancel();
                loop.quit();
            }
        });
        // Renewing at a third of the lease leaves time for another try after a failure: a lease of
        // 120 seconds is renewed every 40. The minimum of 1 keeps a lease under 3 seconds from
        // giving an interval of 0, which would fire without pause.
        renew.start(std::max(1, m_options.leaseSeconds / 3) * 1000);
        CheckOptions check = checkOptionsWithHistory(m_options.settings, m_db, nullptr);
        check.tickInterval = std::chrono::milliseconds(200);
        check.onServerHeld = [this](const std::string& server,
                                    std::chrono::system_clock::time_point until) {
            std::lock_guard lock(m_heldLock);
            m_held.emplace_back(server, until);
        };
        QTimer holds;
        QObject::connect(&holds, &QTimer::timeout, [&] { shareHolds(&site); });
        site.start(queued.url, check);
        // The first exchange comes at once, so the check need not run for a second without the
        // holds of the others.
        shareHolds(&site);
        holds.start(1000);
        if (!m_interrupted)
            loop.exec();
        holds.stop();
        // With a null site this only tells the last waits, as the check has no more use for those
        // of others. A wait reported after this stays in m_held for the next exchange.
        shareHolds(nullptr);
        renew.stop();
        m_running = nullptr;
        m_waiting = nullptr;
        // Late results may come in until the readers are done, so the recount has to follow the
        // wait.
        site.waitForReaders();
        site.recountUrls();
        if (!m_interrupted && !leaseLost)
            return true;
        // A lost lease is not given back, since it is no longer this worker's to return.
        if (!leaseLost)
            (void)returnLease(m_db, queued.url, m_name);
        std::cerr << "ypk-check: " << queued.url
                  << (leaseLost ? ": the lease went to another worker; not recorded\n"
                                : ": stopped; given back to the other workers\n");
        return false;
    }

    void check(const QueuedSite& queued) {
        SiteCheck site;
        if (!runCheck(queued, site))
            return;
        CheckReport report = makeCheckReport(site, m_options.settings.suggestConfidence);
        SiteDone done;
        done.url = queued.url;
        done.worker = m_name;
        done.total = site.counts().total;
        done.broken = site.counts().broken;
        done.unverified = site.counts().unverified;
        // A home page not read checked nothing: the site backs off if it
        // keeps failing.
        done.homeFailure = homeFailureOf(site);
        // A database that is down for a moment loses no check: the record
        // is tried again, and a site still unrecorded goes back to the
        // others at once rather than at the end of its lease.
        auto recorded = afterClaimedCheck(report, m_db, m_options.settings, done);
        // The waits are 2, 4 and 8 seconds, so a record is tried at most four times, with 14
        // seconds of waiting in all.
        for (int wait = 2; !recorded && wait <= 8 && !m_interrupted; wait *= 2) {
            std::this_thread::sleep_for(std::chrono::seconds(wait));
            recorded = afterClaimedCheck(report, m_db, m_options.settings, done);
        }
        // Counted whether or not it was recorded; a check that was stopped or lost its lease
        // returned earlier.
        ++m_checked;
        m_sitesChecked.insert(queued.url);
        std::cerr << "ypk-check: " << queued.url << ": "
                  << summaryLine(site.counts(), site.elapsedText()) << " "
                  << (recorded ? changesLine(recorded.value())
                               : "Not recorded: " + recorded.error())
                  << "\n";
        if (!done.homeFailure.empty())
            std::cerr << "ypk-check: " << queued.url
                      << ": the home page could not be checked: " << done.homeFailure << "\n";
        if (!recorded) {
            m_unrecorded = true;
            (void)returnLease(m_db, queued.url, m_name);
        }
    }

    static constexpr int PollSeconds = 5;
    static constexpr int LongestIdle = 60;

    const CommandLineOptions& m_options;
    const std::string& m_db;
    const std::string m_name;
    const std::string m_webhook;
    SiteWakeups m_wakeups;
    // Declared after m_wakeups, whose socket it watches, so that it is destroyed before it.
    std::unique_ptr<QSocketNotifier> m_wakeupNotifier;
    // Its callback uses members declared below, which works because it runs only from an event
    // loop, and none runs during construction.
    SignalWatch m_signals;
    bool m_interrupted = false;
    // This and m_waiting point to locals of runCheck or pause and are null outside them. Both are
    // set during a check, m_waiting alone during a pause.
    SiteCheck* m_running = nullptr;
    QEventLoop* m_waiting = nullptr;
    // Guards m_held, which onServerHeld fills and shareHolds empties.
    std::mutex m_heldLock;
    std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> m_held;
    int m_checked = 0;
    bool m_unrecorded = false; // a check that could not be recorded fails the run
    std::set<std::string> m_sitesChecked;
};

} // namespace

// The steps run in this order, so a list already shows what the same command added or removed. An
// error in one step returns before the next, and the worker comes last because it runs until
// stopped or, with --once, out of due sites.
int runSites(const CommandLineOptions& options) {
    const std::string& db = options.database;
    if (!options.addSite.empty()) {
        if (const Result<> added = addSite(db, options.addSite, options.everyMinutes); !added) {
            std::cerr << "ypk-check: " << added.error() << "\n";
            return ExitUsage;
        }
        std::cerr << "ypk-check: " << options.addSite << " is checked every "
                  << (options.everyMinutes == 1 ? std::string("minute")
                                                : std::to_string(options.everyMinutes) + " minutes")
                  << "\n";
    }
    if (!options.removeSite.empty()) {
        const Result<bool> removed = removeSite(db, options.removeSite);
        if (!removed) {
            std::cerr << "ypk-check: " << removed.error() << "\n";
            return ExitUsage;
        }
        std::cerr << "ypk-check: " << options.removeSite
                  << (*removed ? " was removed\n" : " was not among the sites\n");
        // Removing an address that is not among the sites counts as a failure, so neither the list
        // nor the worker follows.
        if (!*removed)
            return ExitUsage;
    }
    if (options.listSites) {
        const auto sites = listSites(db);
        if (!sites) {
            std::cerr << "ypk-check: " << sites.error() << "\n";
            return ExitUsage;
        }
        printSites(*sites, options.format);
    }
    return options.worker ? Worker(options).run() : ExitClean;
}

} // namespace ypk
