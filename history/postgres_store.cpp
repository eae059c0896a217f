#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <vector>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <libpq-fe.h>

#include "engine/address.h"
#include "history/check_history.h"
#include "history/history_store.h"

#include "engine/charset.h"
#include "history/site_queue.h"

namespace ypk {

namespace {

// The tables of the SQLite file, in PostgreSQL's words. Made under a lock
// of the whole database: two workers starting at once would each try.
constexpr const char* Schema = R"sql(
SELECT pg_advisory_xact_lock(7461);
CREATE TABLE IF NOT EXISTS checks(
    id BIGSERIAL PRIMARY KEY,
    home TEXT NOT NULL,
    started TEXT NOT NULL,
    ended TEXT NOT NULL,
    total BIGINT NOT NULL,
    good BIGINT NOT NULL,
    broken BIGINT NOT NULL,
    skipped BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS links(
    home TEXT NOT NULL,
    url TEXT NOT NULL,
    parent TEXT NOT NULL,
    label TEXT NOT NULL,
    code TEXT NOT NULL,
    first_seen TEXT NOT NULL,
    failed_checks INTEGER NOT NULL,
    last_check BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS check_rules(
    check_id BIGINT PRIMARY KEY,
    rules TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS changes(
    check_id BIGINT NOT NULL,
    url TEXT NOT NULL,
    parent TEXT NOT NULL,
    change TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS changes_by_check ON changes(check_id);
CREATE TABLE IF NOT EXISTS answered(
    url TEXT NOT NULL,
    code TEXT NOT NULL,
    at BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS sites(
    url TEXT NOT NULL,
    every_minutes INTEGER NOT NULL,
    due BIGINT NOT NULL,
    last_check BIGINT NOT NULL DEFAULT 0,
    last_total INTEGER NOT NULL DEFAULT 0,
    last_broken INTEGER NOT NULL DEFAULT 0,
    leased_by TEXT NOT NULL DEFAULT '',
    lease_until BIGINT NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS sites_by_due ON sites(due);
ALTER TABLE sites ADD COLUMN IF NOT EXISTS server TEXT NOT NULL DEFAULT '';
CREATE TABLE IF NOT EXISTS server_holds(
    server TEXT PRIMARY KEY,
    until BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS outbox(
    id BIGSERIAL PRIMARY KEY,
    site TEXT NOT NULL,
    kind TEXT NOT NULL,
    body TEXT NOT NULL,
    made BIGINT NOT NULL,
    sent BIGINT NOT NULL DEFAULT 0,
    tries INTEGER NOT NULL DEFAULT 0,
    claimed_by TEXT NOT NULL DEFAULT '',
    claimed_until BIGINT NOT NULL DEFAULT 0);
-- Addresses have no length limit, an index row has: long texts are keyed by
-- their hash and the text kept. Older databases keyed the texts themselves.
ALTER TABLE links DROP CONSTRAINT IF EXISTS links_pkey;
ALTER TABLE answered DROP CONSTRAINT IF EXISTS answered_pkey;
ALTER TABLE sites DROP CONSTRAINT IF EXISTS sites_pkey;
DROP INDEX IF EXISTS checks_by_home;
DROP INDEX IF EXISTS links_by_check;
CREATE UNIQUE INDEX IF NOT EXISTS links_key ON links(md5(home), md5(url), md5(parent));
CREATE INDEX IF NOT EXISTS links_by_home_check ON links(md5(home), last_check);
CREATE INDEX IF NOT EXISTS checks_by_home_key ON checks(md5(home), id);
CREATE UNIQUE INDEX IF NOT EXISTS answered_key ON answered(md5(url));
CREATE UNIQUE INDEX IF NOT EXISTS sites_key ON sites(md5(url));
CREATE TABLE IF NOT EXISTS mends(
    home TEXT NOT NULL,
    at BIGINT NOT NULL,
    seconds BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS mends_by_home ON mends(md5(home), at);
ALTER TABLE sites ADD COLUMN IF NOT EXISTS last_unverified INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sites ADD COLUMN IF NOT EXISTS failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sites ADD COLUMN IF NOT EXISTS failing_since BIGINT NOT NULL DEFAULT 0;
ALTER TABLE sites ADD COLUMN IF NOT EXISTS failure TEXT NOT NULL DEFAULT '';
-- Idle workers listen: a site that may be claimed sooner than they would
-- ask (added by anyone, given back, its check recorded) wakes them.
CREATE OR REPLACE FUNCTION ypk_site_claimable() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('ypk_sites', '');
    RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER sites_added AFTER INSERT ON sites
    FOR EACH ROW EXECUTE FUNCTION ypk_site_claimable();
CREATE OR REPLACE TRIGGER sites_freed AFTER UPDATE ON sites
    FOR EACH ROW WHEN (NEW.leased_by = '' AND (OLD.leased_by <> '' OR NEW.due < OLD.due))
    EXECUTE FUNCTION ypk_site_claimable();
)sql";

// Now, in the database's clock.
constexpr const char* Now = "extract(epoch from now())::bigint";

struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Rows = std::unique_ptr<PGresult, ResultFree>;

// Connections left open for the next call of this process, per address: a
// new one costs the server a process of its own each time. Only an idle one
// (no transaction open) comes back. They close when the process ends.
class ConnectionPool {
public:
    ~ConnectionPool() {
        for (auto& [address, idle] : m_idle) {
            for (PGconn* connection : idle)
                PQfinish(connection);
        }
    }

    static PGconn* take(const std::string& address) {
        ConnectionPool& pool = shared();
        std::lock_guard lock(pool.m_lock);
        std::vector<PGconn*>& idle = pool.m_idle[address];
        if (idle.empty())
            return nullptr;
        PGconn* connection = idle.back();
        idle.pop_back();
        return connection;
    }

    static void give(const std::string& address, PGconn* connection) {
        if (PQstatus(connection) != CONNECTION_OK ||
            PQtransactionStatus(connection) != PQTRANS_IDLE) {
            PQfinish(connection);
            return;
        }
        ConnectionPool& pool = shared();
        std::lock_guard lock(pool.m_lock);
        std::vector<PGconn*>& idle = pool.m_idle[address];
        if (idle.size() >= 4) {
            PQfinish(connection);
            return;
        }
        idle.push_back(connection);
    }

private:
    static ConnectionPool& shared() {
        static ConnectionPool pool;
        return pool;
    }

    std::mutex m_lock;
    std::map<std::string, std::vector<PGconn*>> m_idle;
};

// One connection, its tables made where missing.
class Connection {
public:
    explicit Connection(std::string address) : m_address(std::move(address)) {}
    ~Connection() {
        if (m_connection)
            ConnectionPool::give(m_address, m_connection);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connect() {
        // One left open is used when the server still answers on it.
        while (PGconn* kept = ConnectionPool::take(m_address)) {
            const Rows alive(PQexec(kept, "SELECT 1"));
            if (alive && PQresultStatus(alive.get()) == PGRES_TUPLES_OK) {
                m_connection = kept;
                return true;
            }
            PQfinish(kept);
        }
        // A database that does not answer is given up after a while; the
        // address's own connect_timeout wins.
        const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {"10", "ypk", m_address.c_str(), nullptr};
        m_connection = PQconnectdbParams(keys, values, 1);
        if (!m_connection || PQstatus(m_connection) != CONNECTION_OK)
            return failed();
        // CREATE ... IF NOT EXISTS tells each table it skips.
        PQsetNoticeProcessor(
            m_connection, [](void*, const char*) {}, nullptr);
        // The tables are made once per database and process: their lock
        // would line up every connection of every worker.
        static std::mutex madeLock;
        static std::set<std::string> made;
        {
            std::lock_guard lock(madeLock);
            if (made.count(m_address))
                return true;
        }
        if (!command("BEGIN") || !command(Schema) || !command("COMMIT"))
            return false;
        std::lock_guard lock(madeLock);
        made.insert(m_address);
        return true;
    }

    // Why it could not be used, the database named without its password.
    std::string why(const char* what = "The check history") const {
        return std::string(what) + " " + shownDatabaseAddress(m_address) +
               " cannot be used: " + m_message;
    }

    bool failed() {
        m_message = m_connection ? PQerrorMessage(m_connection) : "out of memory";
        // libpq's message runs over lines, a hint on the second.
        for (std::size_t at = 0; (at = m_message.find("\n\t", at)) != std::string::npos;)
            m_message.replace(at, 2, "; ");
        while (!m_message.empty() && (m_message.back() == '\n' || m_message.back() == ' '))
            m_message.pop_back();
        return false;
    }

    const std::string& message() const { return m_message; }
    const std::string& address() const { return m_address; }

    // Statements without parameters, several at once.
    bool command(const char* sql) {
        const Rows result(PQexec(m_connection, sql));
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || failed();
    }

    // One statement; the values go apart from its text, as text.
    Rows query(const char* sql, std::initializer_list<std::string> values) {
        // The database takes UTF-8 only; a text that is not is mended, not
        // refused with the whole record.
        std::vector<std::string> mended;
        mended.reserve(values.size());
        std::vector<const char*> pointers;
        for (const std::string& value : values) {
            if (isUtf8(value)) {
                pointers.push_back(value.c_str());
            } else {
                mended.push_back(validUtf8(value));
                pointers.push_back(mended.back().c_str());
            }
        }
        Rows result(PQexecParams(m_connection, sql, static_cast<int>(pointers.size()), nullptr,
                                 pointers.data(), nullptr, nullptr, 0));
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            failed();
            return nullptr;
        }
        return result;
    }

    void setMessage(std::string message) { m_message = std::move(message); }

    // The connection, no longer this object's: the caller closes it.
    PGconn* release() { return std::exchange(m_connection, nullptr); }

    static std::string text(const Rows& rows, int row, int column) {
        return std::string(PQgetvalue(rows.get(), row, column),
                           static_cast<std::size_t>(PQgetlength(rows.get(), row, column)));
    }

private:
    std::string m_address;
    PGconn* m_connection = nullptr;
    std::string m_message;
};

class PostgresStore : public HistoryStore {
public:
    PostgresStore(const std::string& address, std::optional<SiteDone> site)
        : m_db(address), m_site(std::move(site)) {}

    std::string shownName() const override { return shownDatabaseAddress(m_db.address()); }
    std::string message() const override { return m_db.message(); }

    bool open(bool write) override {
        if (!m_db.connect())
            return false;
        m_writing = write;
        return !write || m_db.command("BEGIN");
    }

    bool lastCheck(const std::string& home, std::optional<StoredCheck>& last) override {
        // One record of an address at a time, as with the file's lock: the
        // second compares with the first.
        if (m_writing && !m_db.query("SELECT pg_advisory_xact_lock(hashtext($1))", {home}))
            return false;
        const Rows rows = m_db.query(
            "SELECT id, started, coalesce(rules, '') FROM checks LEFT JOIN check_rules ON "
            "check_id = id WHERE md5(home) = md5($1) AND home = $1 ORDER BY id DESC LIMIT 1",
            {home});
        if (!rows)
            return false;
        if (PQntuples(rows.get()) > 0)
            last = StoredCheck{std::atoll(PQgetvalue(rows.get(), 0, 0)),
                               Connection::text(rows, 0, 1), Connection::text(rows, 0, 2)};
        return true;
    }

    bool brokenLinks(const std::string& home, std::int64_t checkId,
                     std::vector<StoredLink>& links) override {
        const Rows rows =
            m_db.query("SELECT url, parent, label, code, first_seen, failed_checks FROM links "
                       "WHERE md5(home) = md5($1) AND home = $1 AND last_check = $2",
                       {home, std::to_string(checkId)});
        if (!rows)
            return false;
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            links.push_back({Connection::text(rows, row, 0), Connection::text(rows, row, 1),
                             Connection::text(rows, row, 2), Connection::text(rows, row, 3),
                             Connection::text(rows, row, 4),
                             std::atoi(PQgetvalue(rows.get(), row, 5))});
        return true;
    }

    bool addCheck(const CheckReport& report, const std::string& started, const std::string& ended,
                  std::int64_t& id) override {
        const Rows rows =
            m_db.query("INSERT INTO checks(home, started, ended, total, good, broken, skipped) "
                       "VALUES($1, $2, $3, $4, $5, $6, $7) RETURNING id",
                       {report.homeUrl, started, ended, std::to_string(report.counts.total),
                        std::to_string(report.counts.good), std::to_string(report.counts.broken),
                        std::to_string(report.counts.skipped)});
        if (!rows)
            return false;
        id = std::atoll(PQgetvalue(rows.get(), 0, 0));
        return static_cast<bool>(
            m_db.query("INSERT INTO check_rules(check_id, rules) VALUES($1, $2)",
                       {std::to_string(id), report.rules}));
    }

    bool saveLink(const std::string& home, const StoredLink& link, std::int64_t checkId) override {
        return static_cast<bool>(m_db.query(
            "INSERT INTO links(home, url, parent, label, code, first_seen, failed_checks, "
            "last_check) VALUES($1, $2, $3, $4, $5, $6, $7, $8) "
            "ON CONFLICT((md5(home)), (md5(url)), (md5(parent))) DO UPDATE SET label = "
            "EXCLUDED.label, "
            "code = EXCLUDED.code, first_seen = EXCLUDED.first_seen, "
            "failed_checks = EXCLUDED.failed_checks, last_check = EXCLUDED.last_check",
            {home, link.url, link.parent, link.label, link.code, link.firstSeen,
             std::to_string(link.failedChecks), std::to_string(checkId)}));
    }

    bool addChange(std::int64_t checkId, const std::string& url, const std::string& parent,
                   const std::string& change) override {
        return static_cast<bool>(
            m_db.query("INSERT INTO changes(check_id, url, parent, change) VALUES($1, $2, $3, $4)",
                       {std::to_string(checkId), url, parent, change}));
    }

    bool saveAnswered(const std::string& url, const std::string& code, std::int64_t at) override {
        return static_cast<bool>(m_db.query(
            "INSERT INTO answered(url, code, at) VALUES($1, $2, $3) "
            "ON CONFLICT((md5(url))) DO UPDATE SET code = EXCLUDED.code, at = EXCLUDED.at",
            {url, code, std::to_string(at)}));
    }

    bool forgetAnswered(const std::string& url) override {
        return static_cast<bool>(
            m_db.query("DELETE FROM answered WHERE md5(url) = md5($1) AND url = $1", {url}));
    }

    bool prune(const std::string& home, std::int64_t answeredBefore) override {
        const std::string step = std::to_string(PruneStep);
        if (!m_db.query("DELETE FROM answered WHERE ctid IN (SELECT ctid FROM answered "
                        "WHERE at < $1 LIMIT $2)",
                        {std::to_string(answeredBefore), step}))
            return false;
        const Rows oldest =
            m_db.query("SELECT id FROM checks WHERE md5(home) = md5($1) AND home = $1 "
                       "ORDER BY id DESC LIMIT 1 OFFSET $2",
                       {home, std::to_string(KeptChecks - 1)});
        if (!oldest)
            return false;
        if (PQntuples(oldest.get()) == 0)
            return true;
        const std::string keepFrom = PQgetvalue(oldest.get(), 0, 0);
        return m_db.query("DELETE FROM links WHERE ctid IN (SELECT ctid FROM links "
                          "WHERE md5(home) = md5($1) AND home = $1 AND last_check < $2 LIMIT $3)",
                          {home, keepFrom, step}) &&
               m_db.query("DELETE FROM changes WHERE ctid IN (SELECT changes.ctid FROM changes "
                          "JOIN checks ON checks.id = changes.check_id "
                          "WHERE changes.check_id < $2 AND md5(checks.home) = md5($1) AND "
                          "checks.home = $1 LIMIT $3)",
                          {home, keepFrom, step}) &&
               m_db.query("DELETE FROM check_rules WHERE check_id IN (SELECT check_id FROM "
                          "check_rules JOIN checks ON checks.id = check_rules.check_id "
                          "WHERE check_rules.check_id < $2 AND md5(checks.home) = md5($1) AND "
                          "checks.home = $1 LIMIT $3)",
                          {home, keepFrom, step});
    }

    bool commit() override { return m_db.command("COMMIT"); }

    bool addMend(const std::string& home, std::int64_t at, std::int64_t seconds) override {
        return static_cast<bool>(
            m_db.query("INSERT INTO mends(home, at, seconds) VALUES($1, $2, $3)",
                       {home, std::to_string(at), std::to_string(seconds)}));
    }

    bool mendsSince(const std::string& home, std::int64_t since,
                    std::vector<std::int64_t>& seconds) override {
        const Rows rows = m_db.query(
            "SELECT seconds FROM mends WHERE md5(home) = md5($1) AND home = $1 AND at >= $2",
            {home, std::to_string(since)});
        if (!rows)
            return false;
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            seconds.push_back(std::atoll(PQgetvalue(rows.get(), row, 0)));
        return true;
    }

    bool summaries(const std::string& home, int count, std::vector<StoredSummary>& found) override {
        const Rows rows = m_db.query("SELECT started, total, broken FROM checks WHERE md5(home) = "
                                     "md5($1) AND home = $1 ORDER BY id DESC LIMIT $2",
                                     {home, std::to_string(count)});
        if (!rows)
            return false;
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            found.push_back({Connection::text(rows, row, 0),
                             std::atoll(PQgetvalue(rows.get(), row, 1)),
                             std::atoll(PQgetvalue(rows.get(), row, 2))});
        return true;
    }

    bool answeredSince(std::int64_t since,
                       std::unordered_map<std::string, std::string>& found) override {
        const Rows rows =
            m_db.query("SELECT url, code FROM answered WHERE at >= $1", {std::to_string(since)});
        if (!rows)
            return false;
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            found.emplace(Connection::text(rows, row, 0), Connection::text(rows, row, 1));
        return true;
    }

    bool beforeCommit(const CheckChanges& changes) override {
        if (!m_site)
            return true;
        if (!finishSite())
            return false;
        // The alerts of the check go out with it or not at all; a worker
        // that dies before sending them leaves them to the next.
        if (m_site->alerts) {
            for (const std::string& body : m_site->alerts(changes)) {
                if (!m_db.query((std::string("INSERT INTO outbox(site, kind, body, made) "
                                             "VALUES($1, 'webhook', $2, ") +
                                 Now + ")")
                                    .c_str(),
                                {m_site->url, body}))
                    return false;
            }
        }
        return true;
    }

private:
    // The claimed site is due again after its interval, its lease ended,
    // with the check: only while the lease is still this worker's.
    bool finishSite() {
        if (!m_site)
            return true;
        // A home page that could not be read several times in a row backs
        // the site off: twice its interval each time, a day at most, unless
        // its interval is longer.
        const std::string interval =
            std::string("CASE WHEN $5 = '' OR failures + 1 < ") +
            std::to_string(FailuresBeforeBackOff) +
            " THEN every_minutes * 60 ELSE GREATEST(every_minutes * 60, LEAST(86400.0, "
            "every_minutes * 60.0 * power(2, LEAST(failures + 2 - " +
            std::to_string(FailuresBeforeBackOff) + ", 20)))::bigint) END";
        const Rows rows =
            m_db.query((std::string("UPDATE sites SET due = ") + Now + " + " + interval +
                        ", last_check = " + Now +
                        ", last_total = $3, last_broken = $4, last_unverified = $6, "
                        "failures = CASE WHEN $5 = '' THEN 0 ELSE failures + 1 END, "
                        "failing_since = CASE WHEN $5 = '' THEN 0 WHEN failing_since = 0 THEN " +
                        Now +
                        " ELSE failing_since END, failure = $5, leased_by = '', lease_until = 0 "
                        "WHERE md5(url) = md5($1) AND url = $1 AND leased_by = $2")
                           .c_str(),
                       {m_site->url, m_site->worker, std::to_string(m_site->total),
                        std::to_string(m_site->broken), m_site->homeFailure,
                        std::to_string(m_site->unverified)});
        if (rows && std::atoi(PQcmdTuples(rows.get())) == 0) {
            m_db.setMessage("the lease of " + m_site->url + " went to another worker");
            return false;
        }
        return static_cast<bool>(rows);
    }

    Connection m_db;
    std::optional<SiteDone> m_site;
    bool m_writing = false;
};

// Leaves out a password=... among the address's parameters.
std::string stripPasswordParameter(std::string address) {
    const std::size_t query = address.find('?');
    if (query == std::string::npos)
        return address;
    std::size_t at = query + 1;
    while (at < address.size()) {
        std::size_t end = address.find('&', at);
        if (end == std::string::npos)
            end = address.size();
        if (address.compare(at, 9, "password=") == 0) {
            // The separator before it goes with it.
            address.erase(at - 1, end - at + 1);
            if (address.size() > query && address[query] == '&')
                address[query] = '?';
            continue;
        }
        at = end + 1;
    }
    return address;
}

} // namespace

bool isDatabaseAddress(const std::string& path) {
    return path.rfind("postgresql://", 0) == 0 || path.rfind("postgres://", 0) == 0;
}

std::string shownDatabaseAddress(const std::string& address) {
    // scheme://user:password@host/...: the password goes.
    const std::size_t start = address.find("://");
    if (start == std::string::npos)
        return address;
    const std::size_t at = address.find('@', start + 3);
    const std::size_t slash = address.find('/', start + 3);
    if (at == std::string::npos || (slash != std::string::npos && slash < at))
        return stripPasswordParameter(address);
    const std::size_t colon = address.find(':', start + 3);
    std::string shown = address;
    if (colon != std::string::npos && colon < at)
        shown.erase(colon, at - colon);
    return stripPasswordParameter(shown);
}

std::unique_ptr<HistoryStore> openPostgresStore(const std::string& address,
                                                std::optional<SiteDone> site) {
    return std::make_unique<PostgresStore>(address, std::move(site));
}

namespace {

QueuedSite siteAt(const Rows& rows, int row) {
    const auto number = [&](int column) { return std::atoll(PQgetvalue(rows.get(), row, column)); };
    QueuedSite site;
    site.url = Connection::text(rows, row, 0);
    site.everyMinutes = static_cast<int>(number(1));
    site.due = number(2);
    site.lastCheck = number(3);
    site.lastTotal = static_cast<int>(number(4));
    site.lastBroken = static_cast<int>(number(5));
    site.leasedBy = Connection::text(rows, row, 6);
    site.leaseUntil = number(7);
    site.lastUnverified = static_cast<int>(number(8));
    site.failures = static_cast<int>(number(9));
    site.failingSince = number(10);
    site.failure = Connection::text(rows, row, 11);
    return site;
}

constexpr const char* SiteColumns =
    "url, every_minutes, due, last_check, last_total, last_broken, leased_by, lease_until, "
    "last_unverified, failures, failing_since, failure";

} // namespace

namespace {

// One statement of the site queue, on a connection of the process's own:
// its rows, or why it failed.
Result<Rows> runOnce(const std::string& database, const std::string& sql,
                     std::initializer_list<std::string> values) {
    Connection db(database);
    if (!db.connect())
        return failure(db.why("The database of sites"));
    Rows rows = db.query(sql.c_str(), values);
    if (!rows)
        return failure(db.why("The database of sites"));
    return rows;
}

// The rows a statement changed.
bool changedAny(const Rows& rows) {
    return std::atoi(PQcmdTuples(rows.get())) > 0;
}

} // namespace

Result<> addSite(const std::string& database, const std::string& url, int everyMinutes) {
    const Result<Rows> added = runOnce(
        database,
        std::string("INSERT INTO sites(url, every_minutes, due, server) VALUES($1, $2, ") + Now +
            ", $3) ON CONFLICT((md5(url))) DO UPDATE SET every_minutes = EXCLUDED.every_minutes",
        {url, std::to_string(everyMinutes), serverKeyOf(url)});
    if (!added)
        return failure(added.error());
    return done();
}

Result<bool> removeSite(const std::string& database, const std::string& url) {
    const Result<Rows> removed =
        runOnce(database, "DELETE FROM sites WHERE md5(url) = md5($1) AND url = $1", {url});
    if (!removed)
        return failure(removed.error());
    return changedAny(*removed);
}

Result<std::vector<QueuedSite>> listSites(const std::string& database) {
    const Result<Rows> rows = runOnce(
        database, std::string("SELECT ") + SiteColumns + " FROM sites ORDER BY due, url", {});
    if (!rows)
        return failure(rows.error());
    std::vector<QueuedSite> sites;
    for (int row = 0; row < PQntuples(rows->get()); ++row)
        sites.push_back(siteAt(*rows, row));
    return sites;
}

Result<std::optional<QueuedSite>> claimSite(const std::string& database, const std::string& worker,
                                            int leaseSeconds) {
    // A site leased to nobody, or whose lease ran out, that is due and
    // whose server asked no worker to wait; the row lock skipped by the
    // others keeps two workers off one site.
    const Result<Rows> rows = runOnce(
        database,
        std::string("UPDATE sites SET leased_by = $1, lease_until = ") + Now +
            " + $2 WHERE url = (SELECT url FROM sites WHERE due <= " + Now +
            " AND (leased_by = '' OR lease_until < " + Now +
            ") AND NOT EXISTS (SELECT 1 FROM server_holds h WHERE h.server = sites.server AND "
            "h.until > " +
            Now + ") ORDER BY due LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING " + SiteColumns,
        {worker, std::to_string(leaseSeconds)});
    if (!rows)
        return failure(rows.error());
    if (PQntuples(rows->get()) == 0)
        return std::optional<QueuedSite>();
    return std::optional<QueuedSite>(siteAt(*rows, 0));
}

Result<std::optional<int>> secondsUntilClaimable(const std::string& database) {
    const Result<Rows> rows = runOnce(
        database,
        std::string("SELECT min(GREATEST(s.due, CASE WHEN s.leased_by <> '' THEN s.lease_until + 1 "
                    "ELSE 0 END, COALESCE(h.until, 0))) - ") +
            Now + " FROM sites s LEFT JOIN server_holds h ON h.server = s.server",
        {});
    if (!rows)
        return failure(rows.error());
    if (PQgetisnull(rows->get(), 0, 0))
        return std::optional<int>();
    const long long seconds = std::atoll(PQgetvalue(rows->get(), 0, 0));
    return std::optional<int>(static_cast<int>(std::clamp(seconds, 0LL, 1LL << 30)));
}

SiteWakeups::SiteWakeups(std::string database) : m_database(std::move(database)) {}

SiteWakeups::~SiteWakeups() {
    if (m_connection)
        PQfinish(static_cast<PGconn*>(m_connection));
}

Result<int> SiteWakeups::listen() {
    Connection db(m_database);
    if (!db.connect() || !db.command("LISTEN ypk_sites"))
        return failure(db.why("The database of sites"));
    // A listening connection is this object's alone, never pooled.
    m_connection = db.release();
    return PQsocket(static_cast<PGconn*>(m_connection));
}

bool SiteWakeups::drain() {
    auto* connection = static_cast<PGconn*>(m_connection);
    if (!connection || !PQconsumeInput(connection))
        return false;
    while (PGnotify* note = PQnotifies(connection))
        PQfreemem(note);
    return PQstatus(connection) == CONNECTION_OK;
}

Result<bool> renewLease(const std::string& database, const std::string& url,
                        const std::string& worker, int leaseSeconds) {
    const Result<Rows> renewed =
        runOnce(database,
                std::string("UPDATE sites SET lease_until = ") + Now +
                    " + $3 WHERE md5(url) = md5($1) AND url = $1 AND leased_by = $2",
                {url, worker, std::to_string(leaseSeconds)});
    if (!renewed)
        return failure(renewed.error());
    return changedAny(*renewed);
}

Result<> returnLease(const std::string& database, const std::string& url,
                     const std::string& worker) {
    const Result<Rows> returned =
        runOnce(database,
                "UPDATE sites SET leased_by = '', lease_until = 0 "
                "WHERE md5(url) = md5($1) AND url = $1 AND leased_by = $2",
                {url, worker});
    if (!returned)
        return failure(returned.error());
    return done();
}

Result<> holdServerForAll(const std::string& database, const std::string& server, int secondsLeft) {
    const Result<Rows> held =
        runOnce(database,
                std::string("INSERT INTO server_holds(server, until) VALUES($1, ") + Now +
                    " + $2) ON CONFLICT(server) DO UPDATE SET until = "
                    "GREATEST(server_holds.until, EXCLUDED.until)",
                {server, std::to_string(secondsLeft)});
    if (!held)
        return failure(held.error());
    return done();
}

Result<std::vector<ServerHold>> serverHolds(const std::string& database) {
    const Result<Rows> rows = runOnce(database,
                                      std::string("SELECT server, until - ") + Now +
                                          " FROM server_holds WHERE until > " + Now,
                                      {});
    if (!rows)
        return failure(rows.error());
    std::vector<ServerHold> holds;
    for (int row = 0; row < PQntuples(rows->get()); ++row)
        holds.push_back({Connection::text(*rows, row, 0),
                         static_cast<int>(std::atoll(PQgetvalue(rows->get(), row, 1)))});
    return holds;
}

Result<std::vector<QueuedAlert>> claimAlerts(const std::string& database, const std::string& worker,
                                             int leaseSeconds) {
    const Result<Rows> rows = runOnce(
        database,
        std::string("UPDATE outbox SET claimed_by = $1, claimed_until = ") + Now +
            " + $2, tries = tries + 1 WHERE id IN (SELECT id FROM outbox WHERE sent = 0 AND "
            "tries < $3 AND claimed_until < " +
            Now + " ORDER BY id LIMIT 50 FOR UPDATE SKIP LOCKED) RETURNING id, site, kind, body",
        {worker, std::to_string(leaseSeconds), std::to_string(AlertTries)});
    if (!rows)
        return failure(rows.error());
    std::vector<QueuedAlert> alerts;
    for (int row = 0; row < PQntuples(rows->get()); ++row)
        alerts.push_back({std::atoll(PQgetvalue(rows->get(), row, 0)),
                          Connection::text(*rows, row, 1), Connection::text(*rows, row, 2),
                          Connection::text(*rows, row, 3)});
    return alerts;
}

Result<> alertSent(const std::string& database, std::int64_t id) {
    const Result<Rows> sent =
        runOnce(database, std::string("UPDATE outbox SET sent = ") + Now + " WHERE id = $1",
                {std::to_string(id)});
    if (!sent)
        return failure(sent.error());
    return done();
}

} // namespace ypk
