#pragma once

// What follows a check, the same for the window's monitor and ypk-check:
// the check is recorded in the history and compared with the one before,
// and the settings decide whether its report is worth a mail or a webhook.
// Sending is the caller's: the window sends in the background, ypk-check
// waits. No widgets.

#include <optional>
#include <string>

#include "engine/result.h"
#include "history/check_history.h"
#include "history/history_store.h"
#include "report/check_report.h"
#include "settings/settings.h"

namespace ypk {

// The options of a check made from settings, sparing the outside addresses
// that the history at historyPath saw answer within the settings' cache
// age; *warning tells why the history could not be read for them.
CheckOptions checkOptionsWithHistory(const Settings& settings,
                                     const std::optional<std::string>& historyPath,
                                     std::string* warning);

// A post to a webhook: where, what, and the address as it may be shown.
struct WebhookPost {
    std::string url;
    std::string body;
    std::string shown; // without its secret part
};

struct AfterCheck {
    // When a history was asked for: what changed since the check before,
    // or why the check was not recorded.
    std::optional<Result<CheckChanges>> recorded;
    bool mail = false; // mail is on and the report is worth telling
    std::optional<WebhookPost> webhook;
};

// Records report in the history at historyPath (none: not asked for) and
// attaches the changes to it; a stopped check is neither recorded nor
// compared, and is never told.
AfterCheck afterCheck(CheckReport& report, const std::optional<std::string>& historyPath,
                      const Settings& settings, bool stopped);

// The same for a site a worker claimed from the database: the check is
// recorded with the site's next due time, and the webhook post it is worth
// on the same rule is written to the database's outbox in that transaction
// (sent after, by whichever worker gets to it). Fails, writing nothing,
// when the lease went to another worker.
Result<CheckChanges> afterClaimedCheck(CheckReport& report, const std::string& database,
                                       const Settings& settings, SiteDone site);

} // namespace ypk
