/*
 * Turns the text of a robots.txt into path rules and shares the rules of each server between
 * threads. The RobotsRules constructor feeds the lines to a RobotsReading, which gathers our
 * agent's rules and those for "*" side by side, since only the end of the text settles which set
 * counts. RobotsBook::rulesOf claims a server in m_reading, reads with the lock released, and
 * store then publishes the rules, drops the claim and wakes the waiting threads.
 */
#include "engine/robots.h"

#include <cmath>
#include <cstdlib>

#include "engine/text.h"

namespace ypk {

namespace {

// Whether pattern matches the start of path: "*" any text, a final "$" the
// end of the path.
bool matches(std::string_view pattern, std::string_view path) {
    // Only a last "$" is an anchor; one elsewhere in the pattern is matched as a plain character.
    const bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored)
        pattern.remove_suffix(1);
    // Greedy with backtracking to the last "*": linear enough for patterns
    // of a robots.txt.
    std::size_t p = 0;
    std::size_t s = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = s;
        } else if (p < pattern.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (p == pattern.size() && !anchored) {
            return true;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    // The path has run out: leftover stars match empty text, but any other leftover fails, as
    // "/ab" does against "/a".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

namespace {

// The groups of a robots.txt as they are read, line by line: the rules and
// delay for our agent and for every agent.
struct RobotsReading {
    std::string ours;
    std::vector<RobotsRules::Rule> mine;
    std::vector<RobotsRules::Rule> anyone;
    std::optional<std::chrono::milliseconds> myDelay;
    std::optional<std::chrono::milliseconds> anyDelay;
    bool forMe = false;
    bool forAnyone = false;
    bool inAgents = false; // the lines so far of this group were user-agents
    bool named = false;    // some group names our agent

    void agent(const std::string& value) {
        // User-agent lines in a row share one group; the first one after a rule starts a new group
        // and clears both flags.
        if (!inAgents)
            forMe = forAnyone = false;
        inAgents = true;
        const std::string name = lowerAscii(value);
        forMe = forMe || name == ours;
        named = named || name == ours;
        forAnyone = forAnyone || name == "*";
    }
    void rule(const std::string& value, bool allow) {
        // An empty disallow allows everything: no rule.
        if (value.empty())
            return;
        const RobotsRules::Rule rule{value, allow};
        if (forMe)
            mine.push_back(rule);
        if (forAnyone)
            anyone.push_back(rule);
    }
    void crawlDelay(const std::string& value) {
        char* stop = nullptr;
        const double seconds = std::strtod(value.c_str(), &stop);
        // Text without a leading number, and values that are not finite, negative or over an hour,
        // leave the delay as it was; "1.5" gives 1500 ms.
        if (stop == value.c_str() || !std::isfinite(seconds) || seconds < 0 || seconds > 3600)
            return;
        const std::chrono::milliseconds delay(std::llround(seconds * 1000));
        if (forMe)
            myDelay = delay;
        if (forAnyone)
            anyDelay = delay;
    }
};

} // namespace

RobotsRules::RobotsRules(std::string_view text, std::string_view agent) {
    RobotsReading reading;
    reading.ours = lowerAscii(agent);
    std::size_t at = 0;
    // An end at text.size() puts at one past it, which ends the loop. A "\r\n" yields an extra
    // empty line, skipped for want of a colon.
    while (at <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        line = line.substr(0, line.find('#'));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string key = lowerAscii(trimText(line.substr(0, colon)));
        const std::string value = trimText(line.substr(colon + 1));
        if (key == "user-agent") {
            reading.agent(value);
            continue;
        }
        if (key == "sitemap") {
            // Not part of any group, and no end of one.
            if (!value.empty() && m_sitemaps.size() < 1000)
                m_sitemaps.push_back(value);
            continue;
        }
        // Any other key, even an unknown one, ends the run of user-agent lines.
        reading.inAgents = false;
        if (key == "allow" || key == "disallow")
            reading.rule(value, key == "allow");
        else if (key == "crawl-delay")
            reading.crawlDelay(value);
    }
    // A group for our agent, even an empty one, is ours alone.
    m_rules = reading.named ? std::move(reading.mine) : std::move(reading.anyone);
    // A group naming our agent without a delay gives none, even when the "*" group has one.
    m_crawlDelay = reading.named ? reading.myDelay : reading.anyDelay;
}

bool RobotsRules::allows(std::string_view path) const {
    if (path.empty())
        path = "/";
    if (path == "/robots.txt")
        return true;
    const Rule* best = nullptr;
    for (const Rule& rule : m_rules) {
        if (!matches(rule.pattern, path))
            continue;
        // Length counts the pattern as written, "*" and "$" included. For "/a/b/c", an allow of
        // "/a/b" (4) beats a disallow of "/a" (2).
        if (!best || rule.pattern.size() > best->pattern.size() ||
            (rule.pattern.size() == best->pattern.size() && rule.allow))
            best = &rule;
    }
    return !best || best->allow;
}

std::shared_ptr<const RobotsRules> RobotsBook::known(const std::string& serverKey) const {
    std::lock_guard lock(m_lock);
    const auto found = m_rules.find(serverKey);
    return found == m_rules.end() ? nullptr : found->second;
}

std::shared_ptr<const RobotsRules> RobotsBook::rulesOf(const std::string& serverKey,
                                                       const Reading& read,
                                                       const std::function<bool()>& stopped) {
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            if (const auto found = m_rules.find(serverKey); found != m_rules.end())
                return found->second;
            // The lookup and the claim happen under one lock, so two threads cannot both start
            // reading the same server.
            if (m_reading.insert(serverKey).second)
                break;
            if (stopped())
                return nullptr;
            // Short waits keep a stop prompt.
            m_stored.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    std::shared_ptr<const RobotsRules> rules = read();
    // A read that yields null is stored as empty rules, which allow everything, so later callers
    // do not read again.
    if (!rules)
        rules = std::make_shared<const RobotsRules>();
    store(serverKey, rules);
    return rules;
}

void RobotsBook::store(const std::string& serverKey, std::shared_ptr<const RobotsRules> rules) {
    {
        std::lock_guard lock(m_lock);
        // Rules and claim change together, so a woken thread finds the rules rather than a free
        // claim.
        m_rules[serverKey] = std::move(rules);
        m_reading.erase(serverKey);
    }
    m_stored.notify_all();
}

} // namespace ypk
