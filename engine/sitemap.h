#pragma once

// A site's sitemaps (sitemaps.org): a list of its pages (<urlset>) or of
// further sitemaps (<sitemapindex>), each address a <loc>; a file may be
// gzip-compressed. Any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ypk {

struct SitemapText {
    bool index = false; // the addresses are sitemaps, not pages
    std::vector<std::string> locations;
    std::size_t entries = 0; // addresses listed, kept or not
    std::string error;       // why the text is no sitemap; empty when it is one
};

// The addresses a sitemap's XML lists, in order; of a list of pages, the
// first keep only (an index keeps all).
SitemapText parseSitemap(std::string_view xml, std::size_t keep = SIZE_MAX);

// The bytes a gzip stream holds, at most limit of them; nothing when the
// stream is broken or holds more.
std::optional<std::string> gunzip(std::string_view data, std::size_t limit);

// True when data begins as a gzip stream does.
bool isGzip(std::string_view data);

// One sitemap file a check read.
struct SitemapFile {
    std::string address;
    std::size_t entries = 0; // pages or sitemaps it lists
    std::string error;       // why it could not be read; empty when it was
};

// What a check learned of a site's sitemaps: the files read, and every
// page they list, once each, in order.
struct SitemapSummary {
    std::vector<SitemapFile> files;
    std::vector<std::string> pages;
    bool cut = false; // more pages were listed than a check takes
};

// What a finished check tells of its sitemaps: the files, the pages they
// list that do not answer 200 themselves (broken, redirected, disallowed),
// and the pages of the site no page links to.
struct SitemapFindings {
    SitemapSummary read;
    struct Entry {
        std::string url;
        std::string what; // "404", "redirects to ...", "robots.txt"
    };
    std::vector<Entry> problems;
    std::vector<std::string> orphans;
    // Why orphans are not listed (the walk did not read the whole site);
    // empty when they are.
    std::string orphansNote;
};

} // namespace ypk
