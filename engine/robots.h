#pragma once

// A site's robots.txt as a crawler reads it: the group of rules for our
// agent ("ypk"), else for every agent ("*"), each rule a path pattern ("*"
// any text, "$" the end) that allows or disallows; the longest match wins,
// an allow wins a tie, and a path no rule matches is allowed. Crawl-delay,
// when the group gives one. Any thread once made.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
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

private:
    struct Rule {
        std::string pattern;
        bool allow = false;
    };
    std::vector<Rule> m_rules;
    std::optional<std::chrono::milliseconds> m_crawlDelay;
    std::vector<std::string> m_sitemaps;
};

// The reason a page robots.txt disallows shows with.
inline constexpr const char* RobotsReason = "robots.txt";

} // namespace ypk
