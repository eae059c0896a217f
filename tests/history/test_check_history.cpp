// The check history: what changed between completed checks, the alert
// threshold, what is kept, and files that cannot be used.

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <sqlite3.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "history/check_history.h"
#include "history/history_store.h"
#include "tests/support/postgres_cluster.h"

namespace ypk {
namespace {

const std::string Home = "http://127.0.0.1/index.html";

// A completed check of Home that read the pages p and q and found these
// addresses broken on the pages given as "page|url".
CheckReport reportOf(const std::vector<std::string>& broken, int minute = 0) {
    CheckReport report;
    report.homeUrl = Home;
    report.readPages = {"p", "q"};
    report.startTime = QDateTime(QDate(2026, 12, 15), QTime(8, minute, 0));
    report.endTime = report.startTime.addSecs(30);
    for (const std::string& entry : broken) {
        const std::size_t bar = entry.find('|');
        const std::string page = entry.substr(0, bar);
        auto group = std::find_if(report.groups.begin(), report.groups.end(),
                                  [&](const BrokenGroup& g) { return g.pageUrl == page; });
        if (group == report.groups.end()) {
            report.groups.push_back({0, page, {}});
            group = std::prev(report.groups.end());
        }
        group->links.push_back({entry.substr(bar + 1), "label", "404"});
        report.brokenUrls.push_back(entry.substr(bar + 1));
    }
    report.counts.broken = static_cast<int>(broken.size());
    return report;
}

std::set<std::string> urls(const std::vector<LinkChange>& links) {
    std::set<std::string> out;
    for (const LinkChange& link : links)
        out.insert(link.parent + "|" + link.url);
    return out;
}

// Runs sql on the history at path, a file or a database.
void execute(const std::string& path, const char* sql) {
    if (isDatabaseAddress(path)) {
        (void)test::PostgresCluster::shared().query(path, sql);
        return;
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

long long count(const std::string& path, const char* sql) {
    if (isDatabaseAddress(path)) {
        const std::string value = test::PostgresCluster::shared().query(path, sql);
        return value.empty() ? -1 : std::atoll(value.c_str());
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    const long long value =
        sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

class History : public testing::Test {
protected:
    QTemporaryDir dir;
    std::string path = dir.filePath("sub/history.sqlite").toStdString();

    CheckChanges record(const CheckReport& report, int threshold = 1) {
        const Result<CheckChanges> changes = recordCheck(path, report, threshold);
        EXPECT_TRUE(changes) << changes.error();
        return changes ? changes.value() : CheckChanges();
    }
};

// What the history answers, the same from the SQLite file and from a
// PostgreSQL database (a cluster of the test's own).
class SameHistory : public History, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "PostgreSQL") {
            test::PostgresCluster& cluster = test::PostgresCluster::shared();
            path = cluster.createDatabase();
            ASSERT_FALSE(path.empty()) << cluster.error();
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Stores, SameHistory, testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(SameHistory, ComparesEachCheckWithTheLastOneOfTheSameAddress) {
    struct Step {
        std::vector<std::string> broken;
        std::set<std::string> newBroken, stillBroken, fixed;
    };
    // A link keyed by its page too: the same address broken on a second page
    // is a new broken link.
    const std::vector<Step> steps = {
        {{"p|a", "p|b"}, {"p|a", "p|b"}, {}, {}},
        {{"p|a", "p|c", "q|a"}, {"p|c", "q|a"}, {"p|a"}, {"p|b"}},
        {{"p|a", "p|a"}, {}, {"p|a"}, {"p|c", "q|a"}},
        {{}, {}, {}, {"p|a"}},
        {{"p|b"}, {"p|b"}, {}, {}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("check " + std::to_string(i + 1));
        const CheckChanges changes = record(reportOf(steps[i].broken, static_cast<int>(i)));
        EXPECT_EQ(changes.since.isValid(), i > 0);
        if (i > 0) {
            EXPECT_EQ(changes.since, QDateTime(QDate(2026, 12, 15), QTime(8, int(i) - 1, 0)));
        }
        EXPECT_EQ(urls(changes.newBroken), steps[i].newBroken);
        EXPECT_EQ(urls(changes.stillBroken), steps[i].stillBroken);
        EXPECT_EQ(urls(changes.fixed), steps[i].fixed);
    }
    EXPECT_EQ(count(path, "SELECT count(*) FROM checks"), 5);
    // The last checks' summaries, the oldest first, for a chart.
    const std::vector<CheckSummary> last = recentChecks(path, Home, 3).value();
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0].started, QDateTime(QDate(2026, 12, 15), QTime(8, 2, 0)));
    EXPECT_EQ(last[0].broken, 2); // p|a listed twice: the report counts what it was given
    EXPECT_EQ(last[1].broken, 0);
    EXPECT_EQ(last[2].broken, 1);
    EXPECT_TRUE(recentChecks(path, "http://elsewhere/", 3).value().empty());
}

TEST_P(SameHistory, StillBrokenKeepsItsFirstSeenAndCountsChecksInARow) {
    record(reportOf({"p|a"}, 1));
    record(reportOf({"p|a"}, 2));
    const CheckChanges third = record(reportOf({"p|a"}, 3));
    ASSERT_EQ(third.stillBroken.size(), 1u);
    EXPECT_EQ(third.stillBroken[0].failedChecks, 3);
    EXPECT_EQ(third.stillBroken[0].firstSeen, QDateTime(QDate(2026, 12, 15), QTime(8, 1, 0)));
    EXPECT_EQ(third.stillBroken[0].httpCode, "404");
    // Mended and broken again: a new run of failures.
    record(reportOf({}, 4));
    const CheckChanges again = record(reportOf({"p|a"}, 5));
    ASSERT_EQ(again.newBroken.size(), 1u);
    EXPECT_EQ(again.newBroken[0].failedChecks, 1);
    EXPECT_EQ(again.newBroken[0].firstSeen, QDateTime(QDate(2026, 12, 15), QTime(8, 5, 0)));
}

// How long links took to be mended, over the last 90 days: the median of
// the runs of failures that ended, a link no longer linked among them.
TEST_P(SameHistory, TheTimeLinksTookToBeMendedIsTheirMedian) {
    const QDateTime later = reportOf({}, 0).startTime.addDays(1);
    EXPECT_EQ(medianMendSeconds(path, Home, later).value(), std::nullopt) << "none yet";
    record(reportOf({"p|a", "p|b", "q|c"}, 1));
    record(reportOf({"p|b", "q|c"}, 3)); // a mended after 2 minutes
    record(reportOf({"q|c"}, 8));        // b after 7
    record(reportOf({}, 20));            // c, no longer linked, after 19
    const auto median = medianMendSeconds(path, Home, later);
    ASSERT_TRUE(median) << median.error();
    EXPECT_EQ(median.value(), std::optional<std::int64_t>(7 * 60));
    EXPECT_EQ(medianMendSeconds(path, Home, later.addDays(91)).value(), std::nullopt)
        << "older than 90 days";
    EXPECT_EQ(medianMendSeconds(path, "http://other/", later).value(), std::nullopt);
}

TEST_P(SameHistory, AThresholdHoldsBackALinkThatFailsFewerTimes) {
    // Flaky: fails once, is good, fails once: never reported.
    EXPECT_TRUE(record(reportOf({"p|flaky", "p|down"}, 1), 2).newBroken.empty());
    CheckChanges changes = record(reportOf({"p|down"}, 2), 2);
    EXPECT_EQ(urls(changes.newBroken), std::set<std::string>{"p|down"});
    EXPECT_TRUE(changes.fixed.empty()) << "the flaky link was never reported broken";
    changes = record(reportOf({"p|flaky", "p|down"}, 3), 2);
    EXPECT_TRUE(changes.newBroken.empty());
    EXPECT_EQ(urls(changes.stillBroken), std::set<std::string>{"p|down"});
    changes = record(reportOf({}, 4), 2);
    EXPECT_EQ(urls(changes.fixed), std::set<std::string>{"p|down"});
}

// A certificate that comes within its warning alerts like a newly broken
// link of the home page, stays while it is not renewed, and is fixed once a
// check sees it renewed; a check that did not reach its server leaves it.
TEST_P(SameHistory, ACertificateNearItsEndAlertsLikeABrokenLink) {
    const auto withCertificate = [](int minute, int daysLeft, int warnDays) {
        CheckReport report = reportOf({}, minute);
        report.certificates.push_back({"https://shop.example:443",
                                       report.startTime.addDays(daysLeft), daysLeft,
                                       daysLeft < warnDays});
        return report;
    };
    CheckChanges changes = record(withCertificate(1, 100, 14));
    EXPECT_TRUE(changes.newBroken.empty());
    changes = record(withCertificate(2, 5, 14));
    ASSERT_EQ(changes.newBroken.size(), 1u);
    EXPECT_EQ(changes.newBroken[0].url, "https://shop.example:443");
    EXPECT_EQ(changes.newBroken[0].httpCode, "certificate expires in 5 days");
    changes = record(withCertificate(3, -1, 14));
    ASSERT_EQ(changes.stillBroken.size(), 1u);
    EXPECT_EQ(changes.stillBroken[0].httpCode, "certificate expired");
    changes = record(reportOf({}, 4)); // the server was not reached
    EXPECT_TRUE(changes.fixed.empty());
    changes = record(withCertificate(5, 365, 14));
    EXPECT_EQ(urls(changes.fixed), std::set<std::string>{"|https://shop.example:443"});
}

// A check that did not read a broken link's page, nor saw the link fine,
// calls it neither fixed nor broken once more: it stays as it stood.
TEST_P(SameHistory, OnlyWhatACheckSawIsFixed) {
    record(reportOf({"p|a", "q|b", "q|c"}, 1), 2);
    CheckReport partial = reportOf({}, 2);
    partial.readPages = {"q"};
    partial.fineUrls = {"c"};
    partial.untold.push_back({0, "q", {{"b", "label", "Timesout"}}});
    CheckChanges changes = record(partial, 2);
    EXPECT_TRUE(changes.fixed.empty()) << "nothing was reported broken yet";
    EXPECT_TRUE(changes.newBroken.empty());
    // The links kept count on: a and b fail a second time, c was mended.
    changes = record(reportOf({"p|a", "q|b", "q|c"}, 3), 2);
    EXPECT_EQ(urls(changes.newBroken), (std::set<std::string>{"p|a", "q|b"}));
    // A check of the home page alone sees neither: nothing is fixed.
    CheckReport shallow = reportOf({}, 4);
    shallow.readPages = {Home};
    changes = record(shallow, 2);
    EXPECT_TRUE(changes.fixed.empty());
    // The next full check without them mends them.
    changes = record(reportOf({}, 5), 2);
    EXPECT_EQ(urls(changes.fixed), (std::set<std::string>{"p|a", "q|b"}));
}

// Outside addresses that answered 2xx are remembered for a while; one that
// is broken now is forgotten.
TEST_P(SameHistory, RemembersOutsideAddressesThatAnswered) {
    EXPECT_TRUE(recentlyAnswered(path, std::chrono::minutes(60)).value()->empty())
        << "no history yet";
    CheckReport first = reportOf({}, 1);
    first.outsideGood = {{"http://x/a", "200"}, {"http://x/b", "204"}};
    record(first);
    const AnsweredUrls known = recentlyAnswered(path, std::chrono::minutes(60)).value();
    EXPECT_EQ(*known, (std::unordered_map<std::string, std::string>{{"http://x/a", "200"},
                                                                    {"http://x/b", "204"}}));
    EXPECT_TRUE(recentlyAnswered(path, std::chrono::minutes(0)).value()->empty()) << "cache off";
    record(reportOf({"p|http://x/a"}, 2));
    EXPECT_EQ(*recentlyAnswered(path, std::chrono::minutes(60)).value(),
              (std::unordered_map<std::string, std::string>{{"http://x/b", "204"}}));
    execute(path, "UPDATE answered SET at = at - 7200");
    EXPECT_TRUE(recentlyAnswered(path, std::chrono::minutes(60)).value()->empty()) << "too old";
    EXPECT_EQ(recentlyAnswered(path, std::chrono::minutes(180)).value()->size(), 1u);
}

TEST_P(SameHistory, AddressesAreComparedAsExactText) {
    record(reportOf({"p|a"}, 1));
    CheckReport other = reportOf({"p|a"}, 2);
    other.homeUrl = Home + "/";
    const CheckChanges changes = record(other);
    EXPECT_FALSE(changes.since.isValid());
    EXPECT_EQ(urls(changes.newBroken), std::set<std::string>{"p|a"});
}

TEST_P(SameHistory, KeepsEverySummaryButLinkDetailsOnlyOfTheLastChecks) {
    record(reportOf({"p|old"}, 0));
    for (int i = 1; i <= KeptChecks + 4; ++i)
        record(reportOf({"p|" + std::to_string(i)}, i % 60));
    EXPECT_EQ(count(path, "SELECT count(*) FROM checks"), KeptChecks + 5);
    EXPECT_EQ(count(path, "SELECT count(*) FROM links"), KeptChecks);
    EXPECT_EQ(count(path, "SELECT count(*) FROM links WHERE url = 'old'"), 0);
    EXPECT_EQ(count(path, "SELECT count(DISTINCT check_id) FROM changes"), KeptChecks);
}

TEST_F(History, AFileThatCannotBeUsedIsReportedAndLeftAlone) {
    record(reportOf({"p|a"}, 1));
    {
        // Another program holds the write lock for longer than we wait.
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        const Result<CheckChanges> locked =
            recordCheck(path, reportOf({"p|b"}, 2), 1, std::chrono::milliseconds(300));
        EXPECT_FALSE(locked);
        EXPECT_NE(locked.error().find("cannot be used: database is locked"), std::string::npos)
            << locked.error();
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    }
    EXPECT_EQ(count(path, "SELECT count(*) FROM checks"), 1) << "the failed record wrote nothing";

    const std::string damaged = dir.filePath("damaged.sqlite").toStdString();
    std::ofstream(damaged) << std::string(8192, 'x');
    Result<CheckChanges> refused = recordCheck(damaged, reportOf({"p|a"}), 1);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error().find(damaged), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("not a database"), std::string::npos) << refused.error();
    std::ifstream kept(damaged);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string(8192, 'x'));

    const std::string inFile = dir.filePath("damaged.sqlite/history.sqlite").toStdString();
    refused = recordCheck(inFile, reportOf({"p|a"}), 1);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error().find("cannot be used"), std::string::npos) << refused.error();
}

// Another program that holds the file for seconds (a long record of its
// own) is waited for: the check is recorded.
TEST_F(History, AFileHeldForSecondsIsWaitedFor) {
    record(reportOf({"p|a"}, 1));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    });
    const Result<CheckChanges> waited = recordCheck(path, reportOf({"p|b"}, 2), 1);
    EXPECT_TRUE(waited) << waited.error();
    release.join();
    sqlite3_close(holder);
    EXPECT_EQ(count(path, "SELECT count(*) FROM checks"), 2);
}

// A history of many earlier checks: five checks recorded at once are all
// recorded, and the older link details go in bounded steps, whatever is
// left over from before.
TEST_F(History, LargeHistoryRecordsEveryCheckAndPrunesInSteps) {
    record(reportOf({"p|a"}, 0));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // 300,000 earlier checks of the address, and 25,000 change rows of old
    // checks that an earlier version left behind.
    const std::string seed =
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
        "INSERT INTO checks(home, started, ended, total, good, broken, skipped) "
        "SELECT '" +
        Home +
        "', '2026-01-01 00:00:00', '2026-01-01 00:01:00', 9, 8, 1, 0 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000) "
        "INSERT INTO changes(check_id, url, parent, change) "
        "SELECT 2 + i % 1000, 'old' || i, 'p', 'new broken' FROM n;"
        "COMMIT;";
    ASSERT_EQ(sqlite3_exec(db, seed.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    // Those and the first check's own: all older than the last checks kept.
    const char* older = "SELECT count(*) FROM changes WHERE check_id <= 1001";
    const long long oldChanges = count(path, older);
    ASSERT_EQ(oldChanges, 25001);

    std::vector<std::thread> writers;
    std::atomic<int> recorded{0};
    for (int i = 0; i < 5; ++i) {
        writers.emplace_back([&, i] {
            const Result<CheckChanges> written =
                recordCheck(path, reportOf({"p|w" + std::to_string(i)}, 10 + i), 1);
            if (written)
                ++recorded;
            else
                ADD_FAILURE() << written.error();
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(recorded.load(), 5);
    EXPECT_EQ(count(path, "SELECT count(*) FROM checks"), 300000 + 1 + 5);
    // Each record took at most one step of the leftovers.
    const long long left = count(path, older);
    EXPECT_EQ(left, oldChanges - 5LL * PruneStep);
    record(reportOf({}, 20));
    EXPECT_EQ(count(path, older), left - PruneStep);
}

} // namespace
} // namespace ypk
