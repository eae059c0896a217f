#include "report/suggestions.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "engine/address.h"
#include "engine/site_check.h"
#include "engine/url_node.h"
#include "engine/url_tree.h"

namespace ypk {

namespace {

constexpr std::array Extensions = {".html", ".htm", ".shtml", ".php", ".asp", ".aspx"};
constexpr std::array IndexNames = {"index.html", "index.htm", "index.php", "default.htm"};

// The edits that turn a into b, over their longer length: 1 the same, 0
// nothing alike; 0 too when more than most edits apart, which is found
// without the whole table in most cases.
double likeness(std::string_view a, std::string_view b, std::size_t most) {
    if (a.empty() || b.empty())
        return 0;
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t least = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
            least = std::min(least, row[j]);
        }
        if (least > most)
            return 0;
    }
    if (row[b.size()] > most)
        return 0;
    return 1.0 -
           static_cast<double>(row[b.size()]) / static_cast<double>(std::max(a.size(), b.size()));
}

// How many of each letter a name has, letters folded into 32 kinds.
std::array<std::uint8_t, 32> lettersOf(std::string_view name) {
    std::array<std::uint8_t, 32> letters{};
    for (const char c : name) {
        std::uint8_t& n = letters[static_cast<unsigned char>(c) & 31];
        n = static_cast<std::uint8_t>(std::min(255, n + 1));
    }
    return letters;
}

// Letters one name has and the other lacks need an edit each: a bound
// below the edits, found without comparing the names.
std::size_t letterDistance(const std::array<std::uint8_t, 32>& a,
                           const std::array<std::uint8_t, 32>& b) {
    std::size_t surplus = 0;
    std::size_t shortfall = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        (a[i] > b[i] ? surplus : shortfall) += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    return std::max(surplus, shortfall);
}

std::size_t commonFolders(std::string_view a, std::string_view b) {
    std::size_t folders = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()) && a[i] == b[i]; ++i)
        folders += a[i] == '/';
    return folders;
}

// An archive's copy is the page as it was, not where it went.
constexpr int ArchivedConfidence = 80;

// How far the fuzzy search looks: names of about the same length, and no
// more pages than this for one dead link.
constexpr std::size_t MostCompared = 20000;

} // namespace

PageIndex::Page PageIndex::pageOf(std::string_view address) {
    const UrlParts parts(address);
    Page page;
    page.address = std::string(address);
    page.server = lowerAscii(parts.host) + (parts.port.empty() ? "" : ":" + parts.port);
    std::string path = lowerAscii(parts.path + parts.document);
    for (const char* index : IndexNames) {
        if (path.ends_with(std::string("/") + index))
            path.resize(path.size() - std::string_view(index).size());
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (const char* extension : Extensions) {
        const std::string_view ending(extension);
        if (path.size() > ending.size() && path.ends_with(ending) &&
            path[path.size() - ending.size() - 1] != '/') {
            path.resize(path.size() - ending.size());
            break;
        }
    }
    const std::size_t slash = path.rfind('/');
    page.folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    page.name = slash == std::string::npos ? path : path.substr(slash + 1);
    page.path = std::move(path);
    return page;
}

PageIndex::PageIndex(const std::vector<std::string>& alivePages) {
    m_pages.reserve(alivePages.size());
    for (const std::string& address : alivePages) {
        Page page = pageOf(address);
        if (page.name.empty())
            continue;
        m_byPath.emplace(page.server + page.path, m_pages.size());
        m_byName.emplace(page.server + "/" + page.name, m_pages.size());
        page.letters = lettersOf(page.name);
        m_byLength[page.name.size()].push_back(m_pages.size());
        m_pages.push_back(std::move(page));
    }
}

std::optional<Suggestion> PageIndex::suggestFor(std::string_view deadAddress,
                                                int minConfidence) const {
    const Page dead = pageOf(deadAddress);
    if (dead.name.empty())
        return std::nullopt;
    std::optional<Suggestion> found;
    const auto offer = [&](const Page& page, std::string why, int confidence) {
        if (confidence >= minConfidence && (!found || confidence > found->confidence))
            found = Suggestion{page.address, std::move(why), confidence};
    };
    // The same page written another way: letter case, a slash, an ending.
    const auto pathOf = [](std::string_view address) {
        const UrlParts parts(address);
        return lowerAscii(parts.path + parts.document);
    };
    const auto [same, sameEnd] = m_byPath.equal_range(dead.server + dead.path);
    for (auto it = same; it != sameEnd; ++it) {
        const Page& page = m_pages[it->second];
        const bool caseOnly = pathOf(page.address) == pathOf(deadAddress);
        offer(page,
              caseOnly ? "the same address in another letter case"
                       : "the same page, written with or without a slash, an ending or index.html",
              95);
    }
    if (found)
        return found;
    // The same name in another folder: the nearest folder wins; two as near
    // make it less sure.
    const auto [named, namedEnd] = m_byName.equal_range(dead.server + "/" + dead.name);
    const Page* nearest = nullptr;
    std::size_t best = 0;
    int ties = 0;
    for (auto it = named; it != namedEnd; ++it) {
        const Page& page = m_pages[it->second];
        const std::size_t shared = commonFolders(page.folder, dead.folder);
        if (!nearest || shared > best) {
            nearest = &page;
            best = shared;
            ties = 1;
        } else if (shared == best) {
            ++ties;
        }
    }
    if (nearest) {
        offer(*nearest, "a page of the site with the same name, in " + nearest->folder,
              ties == 1 ? 85 : 70);
        return found;
    }
    // A close name: a few letters apart in a name of some length. A close
    // name's confidence is how alike it is, less 25: the likeness asked for
    // bounds the edits, and a short name that would need none is left out.
    const double needed = std::max(0.8, (minConfidence + 25) / 100.0);
    const std::array<std::uint8_t, 32> deadLetters = lettersOf(dead.name);
    std::size_t compared = 0;
    // Names of about the same length only: the lengths' difference is an
    // edit each.
    const std::size_t deadLength = dead.name.size();
    for (auto bucket = m_byLength.lower_bound(deadLength / 2);
         bucket != m_byLength.end() && bucket->first <= 2 * deadLength; ++bucket) {
        const std::size_t longer = std::max(bucket->first, deadLength);
        const auto most = static_cast<std::size_t>((1.0 - needed) * static_cast<double>(longer));
        if (most == 0 || longer - std::min(bucket->first, deadLength) > most)
            continue;
        for (const std::size_t index : bucket->second) {
            const Page& page = m_pages[index];
            if (page.server != dead.server || letterDistance(deadLetters, page.letters) > most)
                continue;
            if (++compared > MostCompared)
                return found;
            const double alike = likeness(page.name, dead.name, most);
            if (alike >= needed)
                offer(page, "a page of the site with a close name",
                      static_cast<int>(alike * 100.0 + 0.5) - 25);
        }
    }
    return found;
}

FixSuggestions::FixSuggestions(const SiteCheck& site, int minConfidence) {
    const UrlNode* home = site.homePage();
    if (!home)
        return;
    std::vector<UrlNode*> broken;
    site.collectBrokenUrls(broken);
    if (broken.empty())
        return;
    const std::string homeServer = lowerAscii(UrlParts(home->urlText()).host);
    std::vector<std::string> alive;
    std::unordered_set<std::string, TextHash, std::equal_to<>> seen;
    forEachInPreOrder(const_cast<UrlNode*>(home), [&](UrlNode* node) {
        // Each address once: the tree holds one row per link to it.
        if (node->status.load() != UrlStatus::Ok)
            return;
        const std::string_view address = withoutFragment(node->urlText());
        if (seen.contains(address))
            return;
        seen.emplace(address);
        if (node->redirects().empty() && node->contentType().find("html") != std::string::npos)
            alive.emplace_back(address);
    });
    const PageIndex pages(alive);
    for (const UrlNode* node : broken) {
        const std::string_view address = node->urlText();
        // A missing place in a page that is there, and outside pages, are
        // not this index's to mend.
        if (node->fragmentMissing() || m_byAddress.contains(address))
            continue;
        // Outside the site, the archive's copy, when the check asked for one.
        if (lowerAscii(UrlParts(address).host) != homeServer) {
            if (const std::string copy = site.archivedCopy(address);
                !copy.empty() && ArchivedConfidence >= minConfidence)
                m_byAddress.emplace(
                    std::string(address),
                    Suggestion{copy, "an archived copy of the page", ArchivedConfidence});
            continue;
        }
        std::optional<Suggestion> suggestion = pages.suggestFor(address, minConfidence);
        if (!suggestion)
            continue;
        // The place in the page goes along: "#install" is there still.
        if (const std::size_t hash = address.find('#'); hash != std::string_view::npos)
            suggestion->address += address.substr(hash);
        m_byAddress.emplace(std::string(address), std::move(*suggestion));
    }
}

void FixSuggestions::rebase(const std::string& from, const std::string& to) {
    decltype(m_byAddress) rebased;
    for (auto& [address, suggestion] : m_byAddress) {
        std::string key = address;
        if (key.starts_with(from))
            key.replace(0, from.size(), to);
        if (suggestion.address.starts_with(from))
            suggestion.address.replace(0, from.size(), to);
        rebased.emplace(std::move(key), std::move(suggestion));
    }
    m_byAddress = std::move(rebased);
}

const Suggestion* FixSuggestions::forAddress(std::string_view address) const {
    const auto found = m_byAddress.find(address);
    return found == m_byAddress.end() ? nullptr : &found->second;
}

} // namespace ypk
