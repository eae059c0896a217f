#pragma once

// A site's robots.txt as a crawler reads it: the group of rules for our
// agent ("ypk"), else for every agent ("*"), each rule a path pattern ("*"
// any text, "$" the end) that allows or disallows; the longest match wins,
// an allow wins a tie, and a path no rule matches is allowed. Crawl-delay,
// when the group gives one. Any thread once made.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ypk {

class RobotsRules {
public:
    // Nothing disallowed.
    RobotsRules() = default;
    // The rules of text for the agent (its product token, letter case
    // ignored).
    RobotsRules(std::string_view text, std::string_view agent);

    // Whether a path (with its query) may be read.
    bool allows(std::string_view path) const;
    // The least gap the group asks for between two requests; none when it
    // names none.
    std::optional<std::chrono::milliseconds> crawlDelay() const { return m_crawlDelay; }
    // The sitemaps the file names (its "Sitemap:" lines), in order.
    const std::vector<std::string>& sitemaps() const { return m_sitemaps; }

    // One Allow or Disallow line of a group.
    struct Rule {
        std::string pattern;
        bool allow = false;
    };

private:
    std::vector<Rule> m_rules;
    std::optional<std::chrono::milliseconds> m_crawlDelay;
    std::vector<std::string> m_sitemaps;
};

// The robots.txt of each server a check walks ("https://host:443"), read
// once: the first reader to need a server's reads it, and the others that
// need it meanwhile wait for its rules. Any thread.
class RobotsBook {
public:
    using Reading = std::function<std::shared_ptr<const RobotsRules>()>;
    // The rules of serverKey when they are known; null while not.
    std::shared_ptr<const RobotsRules> known(const std::string& serverKey) const;
    // The rules of serverKey: known ones, else those read makes now, else
    // (another reader reads them) those it makes, waited for while stopped
    // says to go on; null when stopped first.
    std::shared_ptr<const RobotsRules> rulesOf(const std::string& serverKey, const Reading& read,
                                               const std::function<bool()>& stopped);
    void store(const std::string& serverKey, std::shared_ptr<const RobotsRules> rules);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_stored;
    std::unordered_map<std::string, std::shared_ptr<const RobotsRules>> m_rules;
    std::unordered_set<std::string> m_reading;
};

// The reason a link outside the site shows with when the check keeps to
// the site.
inline constexpr const char* SiteOnlyReason = "outside the site";

// The reason a page robots.txt disallows shows with.
inline constexpr const char* RobotsReason = "robots.txt";

} // namespace ypk
