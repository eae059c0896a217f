#pragma once

// A site of the list the timed checks go through, as one line of the
// settings: its interval in minutes, then on or off, then whether its
// checks may mail and post the webhook (each as the Notify settings say),
// then the address or folder:
//
//     60 on mail webhook https://example.org/
//     1440 off nomail webhook /srv/docs
//
// "siteonly" before the address keeps its checks to the site's host.
//
//     60 on mail webhook siteonly https://example.org/

#include <string>
#include <string_view>

#include "engine/result.h"

namespace ypk {

struct SiteEntry {
    std::string address; // a web address or a folder, as typed
    int everyMinutes = 60;
    bool enabled = true;
    bool mail = true;
    bool webhook = true;
    bool siteOnly = false; // nothing outside the site's host is asked
};

// The longest interval: a week, as the single timed check allows.
inline constexpr int LongestSiteInterval = 10080;

Result<SiteEntry> parseSiteEntry(std::string_view text);
std::string siteEntryText(const SiteEntry& site);

} // namespace ypk
