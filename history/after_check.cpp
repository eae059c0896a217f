/*
 * Ties a check to the history and the settings: earlier answers go into its options beforehand,
 * and afterwards it is recorded, compared and judged for a mail or webhook. The recorded changes
 * are put into the report before the report is judged. For a claimed site that judgement runs as a
 * callback during the recording instead.
 */
#include "history/after_check.h"

#include "engine/text.h"
#include "report/webhook.h"

namespace ypk {

CheckOptions checkOptionsWithHistory(const Settings& settings,
                                     const std::optional<std::string>& historyPath,
                                     std::string* warning) {
    CheckOptions options = checkOptionsFrom(settings);
    if (!historyPath)
        return options;
    if (Result<AnsweredUrls> recent =
            recentlyAnswered(*historyPath, std::chrono::minutes(settings.cacheAge))) {
        // A history that cannot be read costs only the sparing of addresses: the options are still
        // returned, and the reason goes to warning unless that is null.
        options.knownGood = std::move(recent).value();
    } else if (warning) {
        *warning = recent.error();
    }
    return options;
}

namespace {

// The post a complete check's report is worth, on the settings' rule.
std::optional<WebhookPost> webhookFor(const CheckReport& report, const Settings& settings) {
    const std::string url = trimText(settings.webhookUrl);
    if (url.empty() || !worthTelling(report, settings.onlyOnChange))
        return std::nullopt;
    // An unknown format name falls back to JSON, so the post is still made.
    const WebhookFormat format =
        webhookFormatNamed(settings.webhookFormat).value_or(WebhookFormat::Json);
    return WebhookPost{url, webhookBody(report, format), webhookShown(url)};
}

} // namespace

AfterCheck afterCheck(CheckReport& report, const std::optional<std::string>& historyPath,
                      const Settings& settings, bool stopped) {
    AfterCheck after;
    if (historyPath) {
        if (stopped) {
            after.recorded = failure("the check was stopped before its end");
        } else {
            after.recorded = recordCheck(*historyPath, report, settings.failuresBeforeAlert);
            // The outer optional says a history was asked for, the Result inside whether recording
            // worked; on failure the report keeps its changes as they were.
            if (*after.recorded)
                report.changes = after.recorded->value();
        }
    }
    if (stopped || !worthTelling(report, settings.onlyOnChange))
        return after;
    after.mail = settings.emailNotify;
    after.webhook = webhookFor(report, settings);
    return after;
}

Result<CheckChanges> afterClaimedCheck(CheckReport& report, const std::string& database,
                                       const Settings& settings, SiteDone site) {
    site.alerts = [&](const CheckChanges& changes) {
        // The callback works on a copy, because the caller's report gets its changes only once the
        // recording has succeeded.
        CheckReport told = report;
        told.changes = changes;
        std::vector<std::string> bodies;
        if (const std::optional<WebhookPost> post = webhookFor(told, settings))
            bodies.push_back(post->body);
        return bodies;
    };
    Result<CheckChanges> recorded =
        recordClaimedCheck(database, report, settings.failuresBeforeAlert, site);
    if (recorded)
        report.changes = recorded.value();
    return recorded;
}

} // namespace ypk
