#pragma once

// The report of a check told to a chat or any JSON endpoint: one HTTP POST
// of a body in the endpoint's format, through libcurl. Any thread (the
// window posts from a thread of its own, so it never waits for a server).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "engine/result.h"
#include "report/check_report.h"

namespace ypk {

enum class WebhookFormat {
    Json,  // our own object: site, counts, new broken and fixed links
    Slack, // an incoming-webhook message: text and blocks
    Teams, // an Office 365 connector MessageCard
};

// "json", "slack", "teams"; nothing for another name.
std::optional<WebhookFormat> webhookFormatNamed(std::string_view name);
const char* webhookFormatName(WebhookFormat format);

// The new broken links the chat formats list at most; the rest are counted.
inline constexpr int WebhookListedLinks = 20;
// The broken links the json format lists at most.
inline constexpr int WebhookBrokenLinks = 50;

// The body to post after a check. json: {"id", "brokenLinks": [{url, page,
// label, code}] (the first WebhookBrokenLinks), "site", "checkedAt", "urls",
// "brokenUrls", "timedOut", "unverified", "newBroken": [{url, page, label,
// code}], "fixed": [{url, page}], "stillBroken": n}, plus "test": true for a
// test; "id" stays the same for the same check. Without known changes (no
// earlier check, or none recorded) newBroken and fixed are empty, and the
// chat formats list every broken link instead.
std::string webhookBody(const CheckReport& report, WebhookFormat format, bool test = false);

// The body of the test that Preferences sends: the same shape, about no site.
std::string webhookTestBody(WebhookFormat format);

// An endpoint's address as it may be shown or logged: its scheme, host and
// port and the first characters of its path. The rest often is a secret
// token.
std::string webhookShown(const std::string& url);

// Posts body as application/json to url, with an Idempotency-Key made from
// the body: each try within deadline, a second try after retryPause when no
// answer came or the answer was a 5xx. Succeeds
// on a 2xx; fails with why, naming the endpoint as webhookShown does.
Result<> postWebhook(const std::string& url, const std::string& body,
                     std::chrono::milliseconds deadline = std::chrono::seconds(10),
                     std::chrono::milliseconds retryPause = std::chrono::milliseconds(500));

} // namespace ypk
