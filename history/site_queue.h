#pragma once

// The sites that workers on several machines check in turn, kept in the
// PostgreSQL database of the shared history. A worker claims a due site
// with a lease (FOR UPDATE SKIP LOCKED: no two workers get the same one),
// renews the lease while the check runs, and records the check and the
// site's next due time in the history's one transaction; a lease that runs
// out (a worker killed) frees the site for another. Times are the
// database's, so the machines' clocks need not agree. Each call opens and
// closes its own connection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/result.h"

namespace ypk {

struct QueuedSite {
    std::string url;
    int everyMinutes = 60;
    std::int64_t due = 0;       // seconds since 1970
    std::int64_t lastCheck = 0; // 0: never checked
    int lastTotal = 0;
    int lastBroken = 0;
    int lastUnverified = 0;
    std::string leasedBy; // the worker checking it now; empty when none
    std::int64_t leaseUntil = 0;
    // Checks in a row that could not read the home page, since when, and
    // the last one's reason; after FailuresBeforeBackOff of them the site
    // waits twice as long each time, a day at most.
    int failures = 0;
    std::int64_t failingSince = 0;
    std::string failure;
};
inline constexpr int FailuresBeforeBackOff = 3;

// Adds url, due at once, or sets the interval of the one there.
Result<> addSite(const std::string& database, const std::string& url, int everyMinutes);
// Whether url was there to remove.
Result<bool> removeSite(const std::string& database, const std::string& url);
// Every site, the soonest due first.
Result<std::vector<QueuedSite>> listSites(const std::string& database);
// The site due longest, leased to worker for leaseSeconds; none when no
// site is due or every due one is leased.
Result<std::optional<QueuedSite>> claimSite(const std::string& database, const std::string& worker,
                                            int leaseSeconds);
// Extends worker's lease of url; false when the lease is no longer its own.
Result<bool> renewLease(const std::string& database, const std::string& url,
                        const std::string& worker, int leaseSeconds);
// Seconds until a site may be claimed (0: now), counting leases and the
// holds of servers; none when the database has no site.
Result<std::optional<int>> secondsUntilClaimable(const std::string& database);

// A connection of its own that hears when a site may be claimed: one added,
// given back, or made due sooner. Its socket turns readable then.
class SiteWakeups {
public:
    explicit SiteWakeups(std::string database);
    ~SiteWakeups();
    SiteWakeups(const SiteWakeups&) = delete;
    SiteWakeups& operator=(const SiteWakeups&) = delete;
    // The socket to watch, or why the database cannot be listened to.
    Result<int> listen();
    // Reads what arrived; false when the connection broke.
    bool drain();

private:
    std::string m_database;
    void* m_connection = nullptr;
};

// Gives url back, still due, for another worker.
Result<> returnLease(const std::string& database, const std::string& url,
                     const std::string& worker);

// A server ("https://host:443") that asked to be left alone (429 or 503),
// for every worker: no site on it is claimed, and running checks ask it
// nothing, until then. Seconds are counted from now on either side.
struct ServerHold {
    std::string server;
    int secondsLeft = 0;
};
Result<> holdServerForAll(const std::string& database, const std::string& server, int secondsLeft);
// The holds still running.
Result<std::vector<ServerHold>> serverHolds(const std::string& database);

// An alert written with a check (the body of a webhook post), not yet sent.
struct QueuedAlert {
    std::int64_t id = 0;
    std::string site;
    std::string kind; // "webhook"
    std::string body;
};
// How many times an alert is tried before it is left.
inline constexpr int AlertTries = 10;
// Unsent alerts, claimed by worker for leaseSeconds: another worker takes
// them only once that has run out (the worker died before sending).
Result<std::vector<QueuedAlert>> claimAlerts(const std::string& database, const std::string& worker,
                                             int leaseSeconds);
Result<> alertSent(const std::string& database, std::int64_t id);

} // namespace ypk
