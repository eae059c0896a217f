/*
 * Keeps the history of checks for each home address and works out which links are newly broken,
 * still broken or fixed. The record function drives the whole comparison through the HistoryStore
 * interface, so the same steps serve the SQLite file and a Postgres database. It opens the store
 * for writing, loads the links the last check left broken, saves the new check under a fresh id,
 * settles the old links, prunes and commits. A link stays in the history's current set only by
 * being saved again under the newest check id. The reading functions open the store without a
 * transaction, and a missing history file means an empty answer to them.
 */
#include "history/check_history.h"

#include "engine/archive_copy.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <unordered_set>
#include <set>
#include <utility>

#include <sqlite3.h>

#include "engine/address.h"
#include "history/history_store.h"

#include <QDir>

namespace ypk {

namespace {

namespace fs = std::filesystem;

// Writing and reading share this format. It keeps whole seconds and no time zone, and a stored
// text in another form reads back as an invalid time.
constexpr const char* TimeFormat = "yyyy-MM-dd HH:mm:ss";

// Run at every open, so each statement must do no harm to a file that already has its tables. IF
// NOT EXISTS also means that a column added here would not reach an existing table. In links,
// last_check names the check whose broken set the row belongs to.
constexpr const char* Schema = R"sql(
CREATE TABLE IF NOT EXISTS checks(
    id INTEGER PRIMARY KEY,
    home TEXT NOT NULL,
    started TEXT NOT NULL,
    ended TEXT NOT NULL,
    total INTEGER NOT NULL,
    good INTEGER NOT NULL,
    broken INTEGER NOT NULL,
    skipped INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS checks_by_home ON checks(home, id);
CREATE TABLE IF NOT EXISTS links(
    home TEXT NOT NULL,
    url TEXT NOT NULL,
    parent TEXT NOT NULL,
    label TEXT NOT NULL,
    code TEXT NOT NULL,
    first_seen TEXT NOT NULL,
    failed_checks INTEGER NOT NULL,
    last_check INTEGER NOT NULL,
    PRIMARY KEY(home, url, parent));
CREATE TABLE IF NOT EXISTS check_rules(
    check_id INTEGER PRIMARY KEY,
    rules TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS changes(
    check_id INTEGER NOT NULL,
    url TEXT NOT NULL,
    parent TEXT NOT NULL,
    change TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS changes_by_check ON changes(check_id);
CREATE INDEX IF NOT EXISTS links_by_check ON links(home, last_check);
CREATE TABLE IF NOT EXISTS answered(
    url TEXT PRIMARY KEY,
    code TEXT NOT NULL,
    at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS mends(
    home TEXT NOT NULL,
    at INTEGER NOT NULL,
    seconds INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS mends_by_home ON mends(home, at);
)sql";

// How long an address that answered is remembered at most, whatever a
// check asks for: the longest cache age.
constexpr qint64 AnsweredKeptSeconds = 7 * 24 * 3600;

// An invalid time becomes an empty text, which reads back as an invalid time.
std::string timeText(const QDateTime& time) {
    return time.toString(TimeFormat).toStdString();
}

// The text is copied because SQLite's pointer holds only until the next step or reset of the
// statement. A NULL column gives an empty string.
std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// The database errors end a record with the reason; the connection and its
// statements close on every path.
class Database {
public:
    ~Database() {
        // Statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones. Closing also rolls back a transaction that was not committed.
        for (sqlite3_stmt* statement : m_statements)
            sqlite3_finalize(statement);
        if (m_db)
            sqlite3_close(m_db);
    }

    bool open(const std::string& path, std::chrono::milliseconds busyWait) {
        // NOMUTEX leaves out SQLite's own locking of the connection, so one Database must not be
        // used by two threads at once.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK)
            return false;
        // Set before the first statements, so that the switch to WAL and the schema also wait for
        // another program's lock.
        sqlite3_busy_timeout(m_db, static_cast<int>(busyWait.count()));
        return exec("PRAGMA journal_mode=WAL") && exec(Schema);
    }

    bool exec(const char* sql) {
        return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // A statement that lives as long as the connection.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        // A failure gives null, which start() turns into SQLITE_ERROR. Callers can therefore pass
        // the result straight on and still find the reason in message().
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return nullptr;
        m_statements.push_back(statement);
        return statement;
    }

    std::string message() const { return m_db ? sqlite3_errmsg(m_db) : "out of memory"; }

    // True when the last failure was another program holding the file.
    bool busy() const {
        // This is the state of the latest call on the connection, so it has to be asked before
        // anything else is run there.
        const int code = m_db ? sqlite3_errcode(m_db) : SQLITE_NOMEM;
        return code == SQLITE_BUSY || code == SQLITE_LOCKED;
    }

    sqlite3_int64 lastId() const { return sqlite3_last_insert_rowid(m_db); }

private:
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

void bind(sqlite3_stmt* statement, int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary string may be bound. The
    // length is given, so a NUL byte does not end the text.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

void bind(sqlite3_stmt* statement, int index, sqlite3_int64 value) {
    sqlite3_bind_int64(statement, index, value);
}

// Binds the values and takes the first step: SQLITE_ROW, SQLITE_DONE or an error.
template <typename... Values> int start(sqlite3_stmt* statement, const Values&... values) {
    if (!statement)
        return SQLITE_ERROR;
    // A kept statement still holds its last run and values. It must be reset before it can be
    // bound again, and clearing keeps an old value from slipping into the new run.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    // SQLite counts parameters from 1, and the comma fold binds from left to right, so the first
    // value becomes ?1, the second ?2 and so on.
    int index = 0;
    (bind(statement, ++index, values), ...);
    return sqlite3_step(statement);
}

template <typename... Values> bool run(sqlite3_stmt* statement, const Values&... values) {
    // One step completes an INSERT or DELETE. Queries whose rows are wanted use start() and step
    // on by themselves.
    const int step = start(statement, values...);
    return step == SQLITE_DONE || step == SQLITE_ROW;
}

using LinkKey = std::pair<std::string, std::string>; // url, referring page

// The SQLite file.
class SqliteStore : public HistoryStore {
public:
    SqliteStore(std::string path, std::chrono::milliseconds busyWait)
        : m_path(std::move(path)), m_busyWait(busyWait) {}

    std::string shownName() const override { return m_path; }
    std::string message() const override { return m_fsError.empty() ? m_db.message() : m_fsError; }
    // A folder that could not be made is never reported as busy, so recordCheck does not try again
    // for it.
    bool busy() const override { return m_fsError.empty() && m_db.busy(); }

    bool open(bool write) override {
        if (write) {
            std::error_code fsError;
            // A bare file name has no parent path, and then there is no folder to create.
            const fs::path folder = fs::path(m_path).parent_path();
            if (!folder.empty())
                fs::create_directories(folder, fsError);
            if (fsError) {
                m_fsError = fsError.message();
                return false;
            }
        }
        // BEGIN IMMEDIATE takes the write lock before the last check is read. With a plain BEGIN
        // two recorders could both compare with the same earlier check before either wrote.
        // Readers start no transaction here.
        return m_db.open(m_path, m_busyWait) && (!write || m_db.exec("BEGIN IMMEDIATE"));
    }

    bool lastCheck(const std::string& home, std::optional<StoredCheck>& last) override {
        sqlite3_stmt* statement = m_db.prepare(
            "SELECT id, started, coalesce(rules, '') FROM checks LEFT JOIN check_rules ON "
            "check_id = id WHERE home = ?1 ORDER BY id DESC LIMIT 1");
        const int found = start(statement, home);
        // No row means a first check: last stays empty and the call still succeeds. A check
        // without a row in check_rules gives empty rules, which record() takes as unknown.
        if (found == SQLITE_ROW)
            last = StoredCheck{sqlite3_column_int64(statement, 0), columnText(statement, 1),
                               columnText(statement, 2)};
        return found == SQLITE_ROW || found == SQLITE_DONE;
    }

    bool brokenLinks(const std::string& home, std::int64_t checkId,
                     std::vector<StoredLink>& links) override {
        // Rows with an older last_check are links that were settled since; they stay in the table
        // until pruned but are not returned.
        sqlite3_stmt* statement =
            m_db.prepare("SELECT url, parent, label, code, first_seen, failed_checks FROM links "
                         "WHERE home = ?1 AND last_check = ?2");
        int step = start(statement, home, sqlite3_int64{checkId});
        for (; step == SQLITE_ROW; step = sqlite3_step(statement))
            links.push_back({columnText(statement, 0), columnText(statement, 1),
                             columnText(statement, 2), columnText(statement, 3),
                             columnText(statement, 4), sqlite3_column_int(statement, 5)});
        return step == SQLITE_DONE;
    }

    bool addCheck(const CheckReport& report, const std::string& started, const std::string& ended,
                  std::int64_t& id) override {
        if (!m_addCheck)
            m_addCheck = m_db.prepare(
                "INSERT INTO checks(home, started, ended, total, good, broken, skipped) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (!run(m_addCheck, report.homeUrl, started, ended, sqlite3_int64{report.counts.total},
                 sqlite3_int64{report.counts.good}, sqlite3_int64{report.counts.broken},
                 sqlite3_int64{report.counts.skipped}))
            return false;
        // The id SQLite gave the new row; the rules, links and changes of this check are all
        // stored under it.
        id = m_db.lastId();
        if (!m_addRules)
            m_addRules = m_db.prepare("INSERT INTO check_rules(check_id, rules) VALUES(?1, ?2)");
        return run(m_addRules, sqlite3_int64{id}, report.rules);
    }

    bool saveLink(const std::string& home, const StoredLink& link, std::int64_t checkId) override {
        if (!m_saveLink)
            m_saveLink = m_db.prepare(
                "INSERT OR REPLACE INTO links"
                "(home, url, parent, label, code, first_seen, failed_checks, last_check) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        return run(m_saveLink, home, link.url, link.parent, link.label, link.code, link.firstSeen,
                   sqlite3_int64{link.failedChecks}, sqlite3_int64{checkId});
    }

    bool addChange(std::int64_t checkId, const std::string& url, const std::string& parent,
                   const std::string& change) override {
        if (!m_addChange)
            m_addChange = m_db.prepare(
                "INSERT INTO changes(check_id, url, parent, change) VALUES(?1, ?2, ?3, ?4)");
        return run(m_addChange, sqlite3_int64{checkId}, url, parent, change);
    }

    bool addMend(const std::string& home, std::int64_t at, std::int64_t seconds) override {
        sqlite3_stmt* add = m_db.prepare("INSERT INTO mends(home, at, seconds) VALUES(?1, ?2, ?3)");
        return run(add, home, sqlite3_int64{at}, sqlite3_int64{seconds});
    }

    bool mendsSince(const std::string& home, std::int64_t since,
                    std::vector<std::int64_t>& seconds) override {
        sqlite3_stmt* read = m_db.prepare("SELECT seconds FROM mends WHERE home = ?1 AND at >= ?2");
        if (!read)
            return true; // a history from before the table: none known
        int step = start(read, home, sqlite3_int64{since});
        for (; step == SQLITE_ROW; step = sqlite3_step(read))
            seconds.push_back(sqlite3_column_int64(read, 0));
        return step == SQLITE_DONE;
    }

    bool saveAnswered(const std::string& url, const std::string& code, std::int64_t at) override {
        if (!m_answered)
            m_answered =
                m_db.prepare("INSERT OR REPLACE INTO answered(url, code, at) VALUES(?1, ?2, ?3)");
        return run(m_answered, url, code, sqlite3_int64{at});
    }

    bool forgetAnswered(const std::string& url) override {
        if (!m_forget)
            m_forget = m_db.prepare("DELETE FROM answered WHERE url = ?1");
        return run(m_forget, url);
    }

    bool prune(const std::string& home, std::int64_t answeredBefore) override {
        sqlite3_stmt* dropOld =
            m_db.prepare("DELETE FROM answered WHERE rowid IN (SELECT rowid FROM answered "
                         "WHERE at < ?1 LIMIT ?2)");
        if (!run(dropOld, sqlite3_int64{answeredBefore}, sqlite3_int64{PruneStep}))
            return false;
        // Skipping KeptChecks - 1 rows from the newest finds the oldest check to keep. If three
        // were kept and the ids were 9, 8, 7 and 6, the offset 2 gives 7, and details below 7 may
        // go.
        sqlite3_stmt* oldest = m_db.prepare("SELECT id FROM checks WHERE home = ?1 "
                                            "ORDER BY id DESC LIMIT 1 OFFSET ?2");
        const int kept = start(oldest, home, sqlite3_int64{KeptChecks - 1});
        // SQLITE_DONE means the address has fewer checks than are kept, so there is nothing more
        // to drop; anything else is an error.
        if (kept != SQLITE_ROW)
            return kept == SQLITE_DONE;
        const sqlite3_int64 keepFrom = sqlite3_column_int64(oldest, 0);
        sqlite3_stmt* dropLinks =
            m_db.prepare("DELETE FROM links WHERE rowid IN (SELECT rowid FROM links "
                         "WHERE home = ?1 AND last_check < ?2 LIMIT ?3)");
        // The changes of earlier checks of any address are few (each keeps
        // its last checks'), so the range below keepFrom is short; the join
        // picks this address's.
        sqlite3_stmt* dropChanges =
            m_db.prepare("DELETE FROM changes WHERE rowid IN (SELECT changes.rowid FROM changes "
                         "JOIN checks ON checks.id = changes.check_id "
                         "WHERE changes.check_id < ?2 AND checks.home = ?1 LIMIT ?3)");
        sqlite3_stmt* dropRules = m_db.prepare(
            "DELETE FROM check_rules WHERE check_id IN (SELECT check_id FROM check_rules "
            "JOIN checks ON checks.id = check_rules.check_id "
            "WHERE check_rules.check_id < ?2 AND checks.home = ?1 LIMIT ?3)");
        return run(dropLinks, home, keepFrom, sqlite3_int64{PruneStep}) &&
               run(dropChanges, home, keepFrom, sqlite3_int64{PruneStep}) &&
               run(dropRules, home, keepFrom, sqlite3_int64{PruneStep});
    }

    bool commit() override { return m_db.exec("COMMIT"); }

    bool summaries(const std::string& home, int count, std::vector<StoredSummary>& found) override {
        sqlite3_stmt* statement = m_db.prepare(
            "SELECT started, total, broken FROM checks WHERE home = ?1 ORDER BY id DESC LIMIT ?2");
        int step = start(statement, home, sqlite3_int64{count});
        for (; step == SQLITE_ROW; step = sqlite3_step(statement))
            found.push_back({columnText(statement, 0), sqlite3_column_int64(statement, 1),
                             sqlite3_column_int64(statement, 2)});
        return step == SQLITE_DONE;
    }

    bool answeredSince(std::int64_t since,
                       std::unordered_map<std::string, std::string>& found) override {
        sqlite3_stmt* recent = m_db.prepare("SELECT url, code FROM answered WHERE at >= ?1");
        int step = start(recent, sqlite3_int64{since});
        for (; step == SQLITE_ROW; step = sqlite3_step(recent))
            found.emplace(columnText(recent, 0), columnText(recent, 1));
        return step == SQLITE_DONE;
    }

private:
    std::string m_path;
    std::chrono::milliseconds m_busyWait;
    Database m_db;
    std::string m_fsError;
    // Prepared at first use and reused for each row of a record. The Database owns them and
    // finalizes them, so they must not be finalized here.
    sqlite3_stmt* m_addCheck = nullptr;
    sqlite3_stmt* m_addRules = nullptr;
    sqlite3_stmt* m_saveLink = nullptr;
    sqlite3_stmt* m_addChange = nullptr;
    sqlite3_stmt* m_answered = nullptr;
    sqlite3_stmt* m_forget = nullptr;
};

// Returns false whatever happens, so a caller can report and leave in one statement. A null error
// drops the text.
bool fail(std::string* error, const HistoryStore& store, const std::string& reason) {
    if (error)
        *error = "The check history " + store.shownName() + " cannot be used: " + reason;
    return false;
}

// A link's address as the history keys it: without its #fragment unless
// the check judged fragments.
std::string historyUrl(const CheckReport& report, const std::string& url) {
    return report.fragments ? url : std::string(withoutFragment(url));
}

QDateTime readTime(const std::string& text) {
    return QDateTime::fromString(QString::fromStdString(text), TimeFormat);
}

// The certificates near or past their end, kept like broken links of the
// home page under their server's address: the first warning alerts as a
// newly broken link does, and a renewed one shows as fixed. The servers
// whose certificates were seen fine go into fine.
BrokenGroup certificateGroup(const CheckReport& report, std::unordered_set<std::string>& fine) {
    // The group's pageUrl is left as it is made, so these links have no referring page and no page
    // that was read can settle them.
    BrokenGroup group;
    for (const CheckReport::Certificate& certificate : report.certificates) {
        if (!certificate.warned) {
            fine.insert(certificate.server);
            continue;
        }
        group.links.push_back(
            {certificate.server, "certificate",
             certificate.daysLeft < 0
                 ? "certificate expired"
                 : "certificate expires in " + std::to_string(certificate.daysLeft) + " days"});
    }
    return group;
}

// Fills changes as it goes, so they hold good only when it returns true. Each failure leaves
// before the commit, with the store's own message. The threshold must be at least 1, which both
// callers see to.
bool record(HistoryStore& store, const CheckReport& report, int threshold, CheckChanges& changes,
            std::string* error) {
    const auto failed = [&] { return fail(error, store, store.message()); };
    if (!store.open(true))
        return failed();
    std::optional<StoredCheck> last;
    if (!store.lastCheck(report.homeUrl, last))
        return failed();
    // Stored ids are positive, so -1 matches no link and a first check starts with nothing broken
    // before it.
    std::int64_t earlierId = -1;
    if (last) {
        earlierId = last->id;
        changes.since = readTime(last->started);
        // A check whose time cannot be read still counts as an earlier one.
        if (!changes.since.isValid())
            changes.since = QDateTime::fromSecsSinceEpoch(0);
        // Without known earlier rules nothing is claimed to have changed.
        changes.rulesChanged = !last->rules.empty() && last->rules != report.rules;
    }

    // The links broken in the earlier check, as it left them.
    std::map<LinkKey, LinkChange> earlier;
    std::vector<StoredLink> stored;
    if (!store.brokenLinks(report.homeUrl, earlierId, stored))
        return failed();
    // A history written before links were keyed without #fragments reads
    // as if it had been: its duplicates merge, the earliest first seen and
    // the most failures kept, and the next rows are saved under these keys.
    for (StoredLink& kept : stored) {
        LinkChange link{historyUrl(report, kept.url),
                        std::string(withoutFragment(kept.parent)),
                        kept.label,
                        kept.code,
                        readTime(kept.firstSeen),
                        kept.failedChecks};
        const LinkKey key{link.url, link.parent};
        // If /a#x was first seen on Monday with 2 failures and /a#y on Wednesday with 4, the one
        // link /a keeps Monday and 4. The larger count is taken, not the sum, as both rows may
        // stem from the same checks.
        if (const auto known = earlier.find(key); known != earlier.end()) {
            LinkChange& merged = known->second;
            if (link.firstSeen.isValid() &&
                (!merged.firstSeen.isValid() || link.firstSeen < merged.firstSeen))
                merged.firstSeen = link.firstSeen;
            merged.failedChecks = std::max(merged.failedChecks, link.failedChecks);
            continue;
        }
        earlier.emplace(key, std::move(link));
    }

    std::int64_t checkId = 0;
    // This comes before any link is saved, because every link and change row needs the new check
    // id.
    if (!store.addCheck(report, timeText(report.startTime), timeText(report.endTime), checkId))
        return failed();
    // Saving under the new id is what carries a link over to the next check; a link that is not
    // saved drops out of the comparison.
    const auto save = [&](const LinkChange& link) {
        return store.saveLink(report.homeUrl,
                              {link.url, link.parent, link.linkLabel, link.httpCode,
                               timeText(link.firstSeen), link.failedChecks},
                              checkId);
    };
    // Stored times keep whole seconds; a fresh one reads as it will be read back.
    const QDateTime started = readTime(timeText(report.startTime));
    std::set<LinkKey> now;
    std::vector<BrokenGroup> groups = report.groups;
    std::unordered_set<std::string> fineCertificates;
    // Certificates join a copy of the report's groups, so they are counted and compared by the
    // same loop and the report itself stays as it was.
    groups.push_back(certificateGroup(report, fineCertificates));
    for (const BrokenGroup& group : groups) {
        for (const BrokenLink& broken : group.links) {
            const LinkKey key{historyUrl(report, broken.url), group.pageUrl};
            // A link that stands twice on a page, or differs only in a fragment that was not
            // judged, counts as one failure per check.
            if (!now.insert(key).second)
                continue;
            LinkChange link{key.first, key.second, broken.linkLabel, broken.httpCode, started, 1};
            // A known link keeps the time it was first seen and counts one more: 2 earlier
            // failures become 3. One not in the earlier set starts at 1.
            if (const auto before = earlier.find(key); before != earlier.end()) {
                link.firstSeen = before->second.firstSeen;
                link.failedChecks = before->second.failedChecks + 1;
            }
            // Saved even below the threshold, since the count could not grow from check to check
            // otherwise. It must also come before the moves below empty the link.
            if (!save(link))
                return failed();
            // With a threshold of 3, counts 1 and 2 stay silent, 3 reports the link as newly
            // broken, and 4 onwards lists it as still broken.
            if (link.failedChecks == threshold) {
                if (!store.addChange(checkId, link.url, link.parent, "new broken"))
                    return failed();
                changes.newBroken.push_back(std::move(link));
            } else if (link.failedChecks > threshold) {
                changes.stillBroken.push_back(std::move(link));
            }
        }
    }
    // Only what this check saw settles a link: its address was fine, or
    // the page that linked it was read and no longer does (nor timed it out).
    // A check that stopped early, went less deep or could not tell keeps
    // the link as it stood, neither fixed nor counted again.
    std::set<LinkKey> untold;
    for (const BrokenGroup& group : report.untold) {
        for (const BrokenLink& link : group.links)
            untold.insert({historyUrl(report, link.url), group.pageUrl});
    }
    // What remains here was broken before and is not broken in this check; each such link is
    // either kept as it stood or settled.
    for (auto& [key, link] : earlier) {
        if (now.count(key))
            continue;
        // What the user's rules kept this check from asking settles
        // nothing, though its page was read.
        const std::string address(withoutFragment(link.url));
        // A skipped address rules out settling, whatever else is known. Otherwise one proof is
        // enough: the address was fine, the server's certificate was fine, or the referring page
        // was read and the link is not among the untold ones.
        const bool settled =
            !report.skippedUrls.count(address) &&
            (report.fineUrls.count(address) || fineCertificates.count(link.url) ||
             (!link.parent.empty() && report.readPages.count(link.parent) && !untold.count(key)));
        if (!settled) {
            // First seen and failure count go back unchanged under the new check id, so the next
            // check finds the link again and goes on from the same count.
            if (!save(link))
                return failed();
            if (link.failedChecks >= threshold)
                ++changes.notChecked;
            continue;
        }
        // A link held back below the threshold was never reported broken.
        if (link.failedChecks < threshold)
            continue;
        // The link's own row is left at the older check id, which takes it out of the next
        // comparison; only the change is written.
        if (!store.addChange(checkId, link.url, link.parent, "fixed"))
            return failed();
        // How long it was broken, for the time a site takes to mend.
        if (link.firstSeen.isValid() &&
            !store.addMend(report.homeUrl, report.startTime.toSecsSinceEpoch(),
                           std::max<qint64>(0, link.firstSeen.secsTo(report.startTime))))
            return failed();
        changes.fixed.push_back(std::move(link));
    }

    // What answered 2xx outside the site, for later checks to spare; what
    // failed now is forgotten.
    const qint64 nowSeconds = QDateTime::currentSecsSinceEpoch();
    for (const auto& [url, code] : report.outsideGood) {
        if (!store.saveAnswered(url, code, nowSeconds))
            return failed();
    }
    // Done after the good answers are saved, so an address in both lists ends up forgotten.
    for (const std::string& url : report.brokenUrls) {
        if (!store.forgetAnswered(url))
            return failed();
    }
    // The archive's copies, as outside answers: a later check asks no more.
    for (const auto& [url, copy] : report.archived) {
        // The archive's copy is stored under a key made from the address and shares the table and
        // the age limit with the other answers.
        if (!store.saveAnswered(archivedKey(url), copy, nowSeconds))
            return failed();
    }
    // Link details only for the last checks of this address; summaries stay.
    // Each record drops at most PruneStep rows of each table, through the
    // indexes, whatever the size of the history: what a step leaves, the
    // next record takes.
    if (!store.prune(report.homeUrl, nowSeconds - AnsweredKeptSeconds) ||
        !store.beforeCommit(changes) || !store.commit())
        return failed();
    return true;
}

// Only chooses the kind of store; for the SQLite file nothing is touched until open() is called.
std::unique_ptr<HistoryStore> storeAt(const std::string& path, std::chrono::milliseconds busyWait) {
    if (isDatabaseAddress(path))
        return openPostgresStore(path);
    return std::make_unique<SqliteStore>(path, busyWait);
}

} // namespace

Result<AnsweredUrls> recentlyAnswered(const std::string& path, std::chrono::minutes maxAge) {
    auto found = std::make_shared<std::unordered_map<std::string, std::string>>();
    std::error_code missing;
    // An age of zero or less turns the sparing off. The file is looked for first because opening
    // it would create an empty history just for a read.
    if (maxAge.count() <= 0 || (!isDatabaseAddress(path) && !fs::exists(path, missing)))
        return AnsweredUrls(std::move(found));
    const std::unique_ptr<HistoryStore> store = storeAt(path, std::chrono::milliseconds(2000));
    const qint64 since = QDateTime::currentSecsSinceEpoch() -
                         std::chrono::duration_cast<std::chrono::seconds>(maxAge).count();
    // Opening for reading still sets the journal mode and runs the schema, so the SQLite file must
    // allow writing even here.
    if (!store->open(false) || !store->answeredSince(since, *found)) {
        std::string error;
        fail(&error, *store, store->message());
        return failure(error);
    }
    return AnsweredUrls(std::move(found));
}

Result<std::optional<std::int64_t>> medianMendSeconds(const std::string& path,
                                                      const std::string& home, const QDateTime& now,
                                                      int days) {
    if (!isDatabaseAddress(path) && !std::filesystem::exists(path))
        return std::optional<std::int64_t>();
    std::unique_ptr<HistoryStore> store = storeAt(path, HistoryBusyWait);
    std::vector<std::int64_t> seconds;
    // Days are taken as 86400 seconds each: 30 days reach back 2592000 seconds from now.
    const std::int64_t since = now.toSecsSinceEpoch() - std::int64_t{days} * 86400;
    if (!store->open(false) || !store->mendsSince(home, since, seconds))
        return failure(store->message());
    // No mends in the period is not an error: the caller gets a success with no value in it.
    if (seconds.empty())
        return std::optional<std::int64_t>();
    // Only the middle element has to be in its place, so no full sort is needed. For an even count
    // it is the upper of the two middle values: 10, 20, 30 and 40 give index 2, so 30.
    std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
    return std::optional<std::int64_t>(seconds[seconds.size() / 2]);
}

Result<std::vector<CheckSummary>> recentChecks(const std::string& path, const std::string& home,
                                               int count) {
    std::vector<CheckSummary> checks;
    std::error_code missing;
    // The same guard as in recentlyAnswered: a missing file gives an empty list and is not
    // created.
    if (count <= 0 || (!isDatabaseAddress(path) && !fs::exists(path, missing)))
        return checks;
    const std::unique_ptr<HistoryStore> store = storeAt(path, std::chrono::milliseconds(2000));
    std::vector<StoredSummary> stored;
    if (!store->open(false) || !store->summaries(home, count, stored)) {
        std::string error;
        fail(&error, *store, store->message());
        return failure(error);
    }
    // The store returns the newest first; walking backwards gives the caller the oldest first.
    for (auto at = stored.rbegin(); at != stored.rend(); ++at)
        checks.push_back(
            {readTime(at->started), static_cast<int>(at->total), static_cast<int>(at->broken)});
    return checks;
}

std::string defaultHistoryPath() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An XDG_DATA_HOME that is set but empty counts as unset, and then .local/share below the home
    // folder is used.
    const fs::path home =
        xdg && *xdg ? fs::path(xdg) : fs::path(QDir::homePath().toStdString()) / ".local/share";
    return (home / "ypk" / "history.sqlite").string();
}

Result<CheckChanges> recordCheck(const std::string& path, const CheckReport& report,
                                 int failuresBeforeAlert, std::chrono::milliseconds busyWait) {
    // Leaving without COMMIT rolls the transaction back: all or nothing. A
    // file still held by another program after the long wait is tried once
    // more.
    std::string error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Changes and store are made anew for each attempt, so lists half filled by a failed one
        // are not returned, and its connection is closed before the next opens.
        CheckChanges changes;
        const std::unique_ptr<HistoryStore> store = storeAt(path, busyWait);
        // A threshold of 0 would never equal a count, which starts at 1, and no link would ever be
        // reported as newly broken; so it is raised to 1.
        if (record(*store, report, std::max(1, failuresBeforeAlert), changes, &error))
            return changes;
        // Only a held file is worth a second try; any other error would just come again. The text
        // returned is that of the last attempt.
        if (!store->busy())
            break;
    }
    return failure(error);
}

Result<CheckChanges> recordClaimedCheck(const std::string& database, const CheckReport& report,
                                        int failuresBeforeAlert, const SiteDone& site) {
    std::string error;
    CheckChanges changes;
    // A claimed site lives in the Postgres database, so no path is examined. The store gets the
    // site along with the address and has it at hand when record() calls beforeCommit. There is
    // one attempt only.
    const std::unique_ptr<HistoryStore> store = openPostgresStore(database, site);
    if (record(*store, report, std::max(1, failuresBeforeAlert), changes, &error))
        return changes;
    return failure(error);
}

} // namespace ypk
