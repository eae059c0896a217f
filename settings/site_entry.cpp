/*
 * Turns one line of settings text into a SiteEntry and back. Parsing cuts the line into four words
 * and a remainder, then checks the minutes, the three flags and the optional siteonly mark, and a
 * refusal quotes the whole line. Writing keeps the same order, so a parsed entry's text parses to
 * an equal entry.
 */
#include "settings/site_entry.h"

#include <charconv>
#include <vector>

namespace ypk {

Result<SiteEntry> parseSiteEntry(std::string_view text) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        // The address is the rest of the line: a folder may hold blanks.
        if (words.size() == 4) {
            std::size_t end = text.find_last_not_of(" \t");
            words.push_back(text.substr(start, end - start + 1));
            break;
        }
        // The last word may reach the end of the text; npos then becomes text.size(), which also
        // ends the loop.
        const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    const auto refused = [&] {
        return failure("takes MINUTES on|off mail|nomail webhook|nowebhook ADDRESS, not '" +
                       std::string(text) + "'");
    };
    if (words.size() != 5 || text.find_first_of("\r\n") != std::string_view::npos)
        return refused();
    SiteEntry site;
    const auto [end, error] =
        std::from_chars(words[0].data(), words[0].data() + words[0].size(), site.everyMinutes);
    // The number must fill its word: "60x" stops before the x and is refused, as is one too big
    // for int.
    if (error != std::errc() || end != words[0].data() + words[0].size() || site.everyMinutes < 1 ||
        site.everyMinutes > LongestSiteInterval)
        return refused();
    const auto flag = [&](std::string_view word, const char* yes, const char* no, bool& value) {
        value = word == yes;
        return word == yes || word == no;
    };
    if (!flag(words[1], "on", "off", site.enabled) ||
        !flag(words[2], "mail", "nomail", site.mail) ||
        !flag(words[3], "webhook", "nowebhook", site.webhook))
        return refused();
    std::string_view address = words[4];
    constexpr std::string_view SiteOnly = "siteonly";
    // The mark needs a blank after it: "siteonly /srv" gives /srv, while "siteonlydocs" or a lone
    // "siteonly" is itself the address. Trailing blanks are already cut, so an address follows.
    if (address.rfind(SiteOnly, 0) == 0 && address.size() > SiteOnly.size() &&
        (address[SiteOnly.size()] == ' ' || address[SiteOnly.size()] == '\t')) {
        site.siteOnly = true;
        address = address.substr(address.find_first_not_of(" \t", SiteOnly.size()));
    }
    site.address = std::string(address);
    return site;
}

std::string siteEntryText(const SiteEntry& site) {
    return std::to_string(site.everyMinutes) + (site.enabled ? " on" : " off") +
           (site.mail ? " mail" : " nomail") + (site.webhook ? " webhook " : " nowebhook ") +
           (site.siteOnly ? "siteonly " : "") + site.address;
}

} // namespace ypk
