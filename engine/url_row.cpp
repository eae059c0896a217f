/*
 * Copies a node's state into a plain record and words its result. Redirect chains arrive as text,
 * which redirectHops splits into hops. leavesHttps then follows such hops in order, starting from
 * the address.
 */
#include "engine/url_row.h"

#include <algorithm>

#include "engine/text.h"
#include "engine/url_node.h"

namespace ypk {

UrlRow urlRow(const UrlNode& node) {
    UrlRow row;
    row.urlText = node.urlText();
    row.linkLabel = node.label();
    row.statusName = statusName(node.status.load());
    row.level = node.level;
    row.id = node.id;
    // Taken once, so code, size, type and error come from the same result.
    const FetchResult shown = node.result();
    row.httpCode = shown.httpCode;
    row.size = shown.size;
    row.contentType = shown.contentType;
    row.error = shown.error;
    return row;
}

std::string resultDetail(const UrlRow& row) {
    if (row.httpCode.empty() || row.error.empty())
        return row.httpCode + row.error;
    return row.httpCode + " " + row.error;
}

std::vector<RedirectHop> redirectHops(std::string_view chain) {
    std::vector<RedirectHop> hops;
    for (std::size_t at = 0; at < chain.size();) {
        // The last line may lack its newline: npos is clamped to the chain's end.
        const std::size_t end = std::min(chain.find('\n', at), chain.size());
        const std::string_view hop = chain.substr(at, end - at);
        const std::size_t blank = std::min(hop.find(' '), hop.size());
        RedirectHop parsed;
        for (const char c : hop.substr(0, blank))
            parsed.code = parsed.code * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
        // A line without a blank is all code and leaves the target empty.
        parsed.to = std::string(hop.substr(std::min(blank + 1, hop.size())));
        hops.push_back(std::move(parsed));
        at = end + 1;
    }
    return hops;
}

bool leavesHttps(std::string_view address, const std::vector<RedirectHop>& hops) {
    const auto secure = [](std::string_view url) {
        return lowerAscii(url.substr(0, 6)) == "https:";
    };
    bool wasSecure = secure(address);
    // Each hop is compared with the one before, so http to https to http counts too.
    for (const RedirectHop& hop : hops) {
        if (wasSecure && !secure(hop.to))
            return true;
        wasSecure = secure(hop.to);
    }
    return false;
}

} // namespace ypk
