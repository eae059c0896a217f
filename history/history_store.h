#pragma once

// Where the check history is kept: an SQLite file on one machine, or a
// PostgreSQL database that several machines share. Both keep the same
// tables and give the same answers; the comparison of checks is the
// history's, the store only reads and writes rows. A store is used by one
// thread, for one record or one read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/check_report.h"

namespace ypk {

// A check as stored: its id, start time ("yyyy-MM-dd HH:mm:ss") and the
// rules it asked by (empty when an older version recorded it).
struct StoredCheck {
    std::int64_t id = 0;
    std::string started;
    std::string rules;
};

// A broken link as stored after a check.
struct StoredLink {
    std::string url;
    std::string parent;
    std::string label;
    std::string code;
    std::string firstSeen;
    int failedChecks = 0;
};

// A check's summary as stored.
struct StoredSummary {
    std::string started;
    std::int64_t total = 0;
    std::int64_t broken = 0;
};

class HistoryStore {
public:
    virtual ~HistoryStore() = default;
    // The name to show in messages: the file, or the database's address
    // without its password.
    virtual std::string shownName() const = 0;
    // Why the last call failed.
    virtual std::string message() const = 0;
    // True when it failed because another program held the store.
    virtual bool busy() const { return false; }

    // Opens the store, making its tables where missing; write starts the
    // one transaction of a record, which commit() ends (else nothing of it
    // stays).
    virtual bool open(bool write) = 0;
    virtual bool lastCheck(const std::string& home, std::optional<StoredCheck>& last) = 0;
    virtual bool brokenLinks(const std::string& home, std::int64_t checkId,
                             std::vector<StoredLink>& links) = 0;
    virtual bool addCheck(const CheckReport& report, const std::string& started,
                          const std::string& ended, std::int64_t& id) = 0;
    // Adds the link, or replaces the one with the same home, url and parent.
    virtual bool saveLink(const std::string& home, const StoredLink& link,
                          std::int64_t checkId) = 0;
    virtual bool addChange(std::int64_t checkId, const std::string& url, const std::string& parent,
                           const std::string& change) = 0;
    virtual bool saveAnswered(const std::string& url, const std::string& code, std::int64_t at) = 0;
    virtual bool forgetAnswered(const std::string& url) = 0;
    // Drops answers older than answeredBefore and the link details of
    // home's checks before its last KeptChecks, PruneStep rows a table at
    // most.
    virtual bool prune(const std::string& home, std::int64_t answeredBefore) = 0;
    // The last writes of a record, with what changed, before commit().
    virtual bool beforeCommit(const CheckChanges&) { return true; }
    virtual bool commit() = 0;
    virtual bool answeredSince(std::int64_t since,
                               std::unordered_map<std::string, std::string>& found) = 0;
    // The last count checks of home, the newest first.
    virtual bool summaries(const std::string& home, int count,
                           std::vector<StoredSummary>& found) = 0;
    // A broken link of home mended (good again, or no longer linked) at
    // "at" after being broken for seconds; and those mended since.
    virtual bool addMend(const std::string& home, std::int64_t at, std::int64_t seconds) = 0;
    virtual bool mendsSince(const std::string& home, std::int64_t since,
                            std::vector<std::int64_t>& seconds) = 0;
};

// Whether a history path names a PostgreSQL database (postgresql:// or
// postgres://) rather than a file.
bool isDatabaseAddress(const std::string& path);

// The address as it may be shown: the password left out.
std::string shownDatabaseAddress(const std::string& address);

// A site a worker claimed and has checked: recorded with the check, it is
// due again after its interval, in the same transaction.
struct SiteDone {
    std::string url;
    std::string worker;
    int total = 0;
    int broken = 0;
    int unverified = 0;
    // Why the home page could not be read; empty when it was.
    std::string homeFailure;
    // The webhook bodies the changes are worth, written to the outbox in
    // the same transaction.
    std::function<std::vector<std::string>(const CheckChanges&)> alerts;
};

// A store on the PostgreSQL database at address; it connects on open().
// With site, the record also ends that site's lease (and fails, writing
// nothing, when the lease went to another worker).
std::unique_ptr<HistoryStore> openPostgresStore(const std::string& address,
                                                std::optional<SiteDone> site = std::nullopt);

} // namespace ypk
