#pragma once

// The history of completed checks, kept in an SQLite file or, for a path
// postgresql://..., in a PostgreSQL database that several machines share: a
// summary of every check per home address, the state of every link that is
// broken, and what changed from one check to the next. GUI thread or the
// command line's main thread; each call opens and closes the file or the
// connection, so two programs may share it.

#include <chrono>
#include <optional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/result.h"
#include "report/check_report.h"

namespace ypk {

// The addresses outside their site that answered 2xx in a check recorded
// within maxAge, with their code; none when the history does not exist yet
// or maxAge is 0. Fails with the reason when the file cannot be read.
using AnsweredUrls = std::shared_ptr<const std::unordered_map<std::string, std::string>>;
Result<AnsweredUrls> recentlyAnswered(const std::string& path, std::chrono::minutes maxAge);

// A completed check of one address, as the history keeps it.
struct CheckSummary {
    QDateTime started;
    int total = 0;
    int broken = 0;
};

// How long the broken links of home took to be mended (good again, or no
// longer linked) over the days before now: the median, in seconds; none
// when none was mended then.
Result<std::optional<std::int64_t>>
medianMendSeconds(const std::string& path, const std::string& home,
                  const QDateTime& now = QDateTime::currentDateTime(), int days = 90);

// The last count checks of home (exact text), the oldest first; none when
// the history does not exist yet. Fails with the reason when it cannot be
// read.
Result<std::vector<CheckSummary>> recentChecks(const std::string& path, const std::string& home,
                                               int count);

// $XDG_DATA_HOME/ypk/history.sqlite, or ~/.local/share/ypk/history.sqlite.
std::string defaultHistoryPath();

// Checks whose link details are kept per home address; their summaries stay.
inline constexpr int KeptChecks = 50;

// Rows of older link details one record drops from each table at most, so
// that a record takes the same time on a history of any size.
inline constexpr int PruneStep = 2000;

// How long a record waits for another program that holds the file, before
// it tries once more and then gives up.
inline constexpr std::chrono::milliseconds HistoryBusyWait{30000};

// Records the completed check of report in one transaction and compares it
// with the last completed check of the same home address (exact text). A
// broken link counts as new once it failed in failuresBeforeAlert checks in a
// row; one broken before is fixed only when this check saw it fine or read
// its page without it, else it is kept as it stood. The addresses outside
// the site that answered 2xx are kept for recentlyAnswered. Without an earlier check the result's
// since is invalid and its lists say what a first check would alert on. Fails, writing nothing,
// with the reason (a damaged, locked or unwritable file).
Result<CheckChanges> recordCheck(const std::string& path, const CheckReport& report,
                                 int failuresBeforeAlert,
                                 std::chrono::milliseconds busyWait = HistoryBusyWait);

struct SiteDone;

// As recordCheck, for the site a worker claimed from the database: in the
// same transaction the site's lease ends and it is due again after its
// interval. Fails, writing nothing, when the lease went to another worker.
Result<CheckChanges> recordClaimedCheck(const std::string& database, const CheckReport& report,
                                        int failuresBeforeAlert, const SiteDone& site);

} // namespace ypk
