/*
 * Ties a check to its history at both ends: before it, addresses known to be good are read into
 * its options; after it, the result is recorded and a mail or webhook decided on. The changes go
 * into the report before that decision, because worthTelling and the webhook body both take the
 * report.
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
    // An unreadable history does not stop the check: knownGood stays as it was, and the reason
    // goes to warning if the caller gave one.
    if (Result<AnsweredUrls> recent =
            recentlyAnswered(*historyPath, std::chrono::minutes(settings.cacheAge))) {
        options.knownGood = std::move(recent).value();
    } else if (warning) {
        *warning = recent.error();
    }
    return options;
}

AfterCheck afterCheck(CheckReport& report, const std::optional<std::string>& historyPath,
                      const Settings& settings, bool stopped) {
    AfterCheck after;
    if (historyPath) {
        if (stopped) {
            after.recorded = failure("the check was stopped before its end");
        } else {
            after.recorded = recordCheck(*historyPath, report, settings.failuresBeforeAlert);
            if (*after.recorded)
                report.changes = after.recorded->value();
        }
    }
    if (stopped || !worthTelling(report, settings.onlyOnChange))
        return after;
    after.mail = settings.emailNotify;
    if (const std::string url = trimText(settings.webhookUrl); !url.empty()) {
        // A name that gives no format falls back to JSON.
        const WebhookFormat format =
            webhookFormatNamed(settings.webhookFormat).value_or(WebhookFormat::Json);
        after.webhook = WebhookPost{url, webhookBody(report, format), webhookShown(url)};
    }
    return after;
}

} // namespace ypk
