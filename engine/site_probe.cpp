/*
 * Asks one web server three things: its robots.txt, its reply to an invented address, and the
 * pages its sitemaps list. Every request goes through the same borrowed fetch with the same
 * give-up time, and a failure comes back as empty rules, null or an error text on the sitemap
 * file's record. The rules from robots() can be passed to sitemaps(), where the sitemaps they name
 * replace the default location. That walk is a breadth-first queue: readSitemap() loads and parses
 * one file, and SitemapWalk::take() turns its entries into further files or into pages. The walk's
 * state lasts for one call only.
 */
#include "engine/site_probe.h"

#include <deque>
#include <unordered_set>

#include "engine/address.h"
#include "engine/text.h"

namespace ypk {

namespace {

// The protocol's own limits: 50 MB a file, 50,000 sitemaps in an index.
constexpr std::size_t SitemapFileLimit = 50 * 1024 * 1024;
// Counts the files tried in one whole walk, failed ones included, not the entries of a single
// index.
constexpr std::size_t SitemapFilesLimit = 1000;
constexpr int SitemapDepthLimit = 3; // indexes of indexes, which some sites have

} // namespace

// The fetch is held by reference, so it must outlive the probe.
SiteProbe::SiteProbe(Fetch& fetch, std::shared_ptr<HttpClient> client,
                     std::chrono::milliseconds giveUp, std::function<bool()> stopped,
                     std::function<void(std::string)> log)
    : m_fetch(fetch), m_client(std::move(client)), m_giveUp(giveUp), m_stopped(std::move(stopped)),
      m_log(std::move(log)) {}

std::shared_ptr<const RobotsRules> SiteProbe::robots(const std::string& address) {
    const UrlParts parts(address);
    const std::string robots = parts.protocol + "://" + parts.host +
                               (parts.port.empty() ? "" : ":" + parts.port) + "/robots.txt";
    // A robots.txt larger than this is cut, as the large crawlers cut theirs.
    constexpr std::size_t Limit = 500 * 1024;
    // Stays empty unless a 2xx body is read, and empty text gives rules that allow everything.
    std::string text;
    std::string why;
    if (const auto request = m_fetch.openBounded(robots, m_giveUp, &why)) {
        const long code = request->statusCode().value_or(0);
        if (code >= 200 && code < 300) {
            std::optional<std::string> read = request->read(Limit);
            if (read)
                text = std::move(*read);
            else
                why = request->errorText();
        } else if (code >= 500 || code == 429) {
            // Only 5xx and 429 are worth a log line here; a 404 leaves the reason empty, since
            // having no robots.txt is normal.
            why = "answered " + std::to_string(code);
        }
    }
    // A stopped reader makes requests fail too, which says nothing about the server, so nothing is
    // logged then.
    if (!why.empty() && !m_stopped())
        m_log(robots + " could not be read (" + why +
              "): its server is walked as if it allowed everything.");
    auto rules = std::make_shared<const RobotsRules>(text, "ypk");
    if (const auto delay = rules->crawlDelay(); delay && m_client)
        m_client->gate().setInterval(serverKeyOf(robots), *delay);
    return rules;
}

std::shared_ptr<const NotFoundPage> SiteProbe::madeUpAnswer(const std::string& address) {
    const std::string madeUp = madeUpAddress(address);
    // The template is all that is compared; a longer answer is cut here.
    constexpr std::size_t Limit = 4 * 1024 * 1024;
    std::string why;
    const auto request = m_fetch.openBounded(madeUp, m_giveUp, &why);
    if (!request || request->statusCode() != 200 ||
        !isHtmlMediaType(request->header("Content-Type").value_or("")))
        return nullptr;
    std::optional<std::string> body = request->read(Limit);
    if (!body)
        return nullptr;
    std::string ended = request->effectiveUrl();
    // An empty end address means the page came from the made-up address itself, not from a
    // redirect.
    if (ended == requestAddress(madeUp))
        ended.clear();
    return std::make_shared<const NotFoundPage>(serverKeyOf(madeUp), *body, std::move(ended));
}

// On failure the reason goes into read.error and nothing is returned; read.entries is set only on
// success.
std::optional<SitemapText> SiteProbe::readSitemap(const std::string& file, SitemapFile& read,
                                                  std::size_t keep) {
    std::string why;
    const auto request = m_fetch.openBounded(file, m_giveUp, &why);
    const std::optional<long> code = request ? request->statusCode() : std::nullopt;
    if (!code) {
        read.error = request ? request->errorText() : why;
        return std::nullopt;
    }
    if (*code != 200) {
        read.error = "answered " + std::to_string(*code);
        return std::nullopt;
    }
    // One byte over the limit is asked for, so that a file of exactly 50 MB passes the size check
    // below while a longer one is told apart from it.
    std::optional<std::string> body = request->read(SitemapFileLimit + 1);
    if (!body) {
        read.error = request->errorText();
        return std::nullopt;
    }
    if (isGzip(*body)) {
        body = gunzip(*body, SitemapFileLimit);
        if (!body) {
            read.error = "a gzip file that is broken or holds more than 50 MB";
            return std::nullopt;
        }
    }
    if (body->size() > SitemapFileLimit) {
        read.error = "larger than 50 MB";
        return std::nullopt;
    }
    SitemapText text = parseSitemap(*body, keep);
    if (!text.error.empty()) {
        read.error = std::move(text.error);
        return std::nullopt;
    }
    read.entries = text.entries;
    return text;
}

// The files still to read, and what was met, while the sitemaps are walked.
struct SiteProbe::SitemapWalk {
    SitemapSummary summary;
    std::deque<std::pair<std::string, int>> queue; // file, depth of indexes
    std::unordered_set<std::string> seenFiles;
    std::unordered_set<std::string> seenPages;
    std::size_t pagesLimit = 0;

    // Takes the entries of a file read at depth.
    void take(const SitemapText& text, const std::string& file, int depth) {
        // The parser counts all entries but keeps a limited number, so a higher count means pages
        // were left out.
        if (!text.index && text.entries > text.locations.size())
            summary.cut = true;
        const UrlParts fileBase(file);
        for (const std::string& location : text.locations) {
            // An entry is an absolute http(s) address or nothing: a
            // "javascript:" or "mailto:" one is no page of the site.
            const std::string scheme = lowerAscii(std::string_view(location).substr(0, 8));
            if (!scheme.starts_with("http://") && !scheme.starts_with("https://"))
                continue;
            const std::string resolved = resolveLink(fileBase, location);
            if (resolved.empty())
                continue;
            if (text.index) {
                // The starting files have depth 0, so files down to depth 3 are read, but an index
                // found at depth 3 is not followed further.
                if (depth < SitemapDepthLimit)
                    queue.emplace_back(resolved, depth + 1);
            } else if (seenPages.size() >= pagesLimit) {
                summary.cut = true;
            } else if (seenPages.insert(resolved).second) {
                summary.pages.push_back(resolved);
            }
        }
    }
};

SitemapSummary SiteProbe::sitemaps(const std::string& address, const RobotsRules* robots,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::size_t pagesLimit) {
    const UrlParts base(address);
    SitemapWalk walk;
    walk.pagesLimit = pagesLimit;
    if (robots && !robots->sitemaps().empty()) {
        for (const std::string& named : robots->sitemaps())
            walk.queue.emplace_back(resolveLink(base, named), 0);
    } else {
        walk.queue.emplace_back(resolveLink(base, "/sitemap.xml"), 0);
    }
    while (!walk.queue.empty() && !m_stopped() && m_client) {
        auto [file, depth] = std::move(walk.queue.front());
        walk.queue.pop_front();
        // An empty name is a link that did not resolve. The set of seen files also ends loops,
        // such as an index that lists itself.
        if (file.empty() || !walk.seenFiles.insert(file).second)
            continue;
        // The deadline is checked only between files; one already being read is bounded by the
        // give-up time instead.
        if (walk.summary.files.size() >= SitemapFilesLimit ||
            std::chrono::steady_clock::now() >= deadline) {
            walk.summary.cut = true;
            break;
        }
        // The record is added before reading, so a failed file is listed with its error. The
        // reference holds because nothing else is added to the files until the next round.
        SitemapFile& read = walk.summary.files.emplace_back(SitemapFile{file, 0, {}});
        // Pages past the check's limit are counted, not kept.
        const std::size_t room = pagesLimit - std::min(pagesLimit, walk.seenPages.size());
        // The extra one lets take() notice an overflow: with a limit of 100 and 97 pages seen, 4
        // are kept, and if all are new, the fourth marks the summary as cut.
        if (const std::optional<SitemapText> text = readSitemap(file, read, room + 1))
            walk.take(*text, file, depth);
    }
    // A member of a local is not moved implicitly on return, so without the move the whole summary
    // would be copied.
    return std::move(walk.summary);
}

} // namespace ypk
