#pragma once

// The first look at a server of the site, before and after its first page:
// its robots.txt, what it answers for an address it cannot have, and its
// sitemaps. Each request goes through the reader's fetch, under the
// give-up time and the server's pace, as a page's does.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/fetch.h"
#include "engine/robots.h"
#include "engine/sitemap.h"
#include "engine/soft_not_found.h"

namespace ypk {

class SiteProbe {
public:
    // stopped: the reader was stopped; log: a line for the check's log.
    SiteProbe(Fetch& fetch, std::shared_ptr<HttpClient> client, std::chrono::milliseconds giveUp,
              std::function<bool()> stopped, std::function<void(std::string)> log);

    // The robots.txt of address's server; rules that allow all when it has
    // none (or none could be read, which the log tells). Its Crawl-delay
    // becomes the server's least gap.
    std::shared_ptr<const RobotsRules> robots(const std::string& address);
    // What address's server answers for a made-up address, when that is a
    // page (200, HTML); nothing when it answers as it should.
    std::shared_ptr<const NotFoundPage> madeUpAnswer(const std::string& address);
    // The pages the sitemaps list that robots names (none: /sitemap.xml of
    // address's server), read until deadline, at most pagesLimit pages.
    SitemapSummary sitemaps(const std::string& address, const RobotsRules* robots,
                            std::chrono::steady_clock::time_point deadline, std::size_t pagesLimit);

private:
    struct SitemapWalk;
    // Reads one sitemap file into *read; its text when it is one, with at
    // most keep pages.
    std::optional<SitemapText> readSitemap(const std::string& file, SitemapFile& read,
                                           std::size_t keep);

    Fetch& m_fetch;
    std::shared_ptr<HttpClient> m_client;
    std::chrono::milliseconds m_giveUp;
    std::function<bool()> m_stopped;
    std::function<void(std::string)> m_log;
};

} // namespace ypk
