#include "engine/soft_not_found.h"

#include <algorithm>
#include <random>

#include "engine/address.h"
#include "engine/text.h"

namespace ypk {

namespace {

// The page's <title> text, blanks folded, lower-case; empty when none.
std::string titleOf(std::string_view body) {
    const std::string lower = lowerAscii(body.substr(0, std::min<std::size_t>(body.size(), 65536)));
    const std::size_t open = lower.find("<title");
    if (open == std::string::npos)
        return {};
    const std::size_t start = lower.find('>', open);
    const std::size_t end = lower.find("</title", open);
    if (start == std::string::npos || end == std::string::npos || end < start)
        return {};
    std::string title;
    for (char c : lower.substr(start + 1, end - start - 1)) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank)
            title += c;
        else if (!title.empty() && title.back() != ' ')
            title += ' ';
    }
    return trimText(title);
}

// Runs of four words (letters, digits and any non-ASCII byte), hashed;
// sorted and distinct. Markup counts as words too: the template is the
// point.
std::vector<std::uint64_t> shinglesOf(std::string_view body) {
    constexpr std::size_t Width = 4;
    std::vector<std::uint64_t> words;
    std::uint64_t word = 0;
    bool inWord = false;
    for (unsigned char c : body) {
        const bool part =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
        if (part) {
            if (!inWord)
                word = 14695981039346656037ULL;
            word = (word ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c)) *
                   1099511628211ULL;
            inWord = true;
        } else if (inWord) {
            words.push_back(word);
            inWord = false;
        }
    }
    if (inWord)
        words.push_back(word);
    std::vector<std::uint64_t> shingles;
    for (std::size_t i = 0; i + Width <= words.size(); ++i) {
        std::uint64_t hash = 0;
        for (std::size_t k = 0; k < Width; ++k)
            hash = hash * 1000003ULL ^ words[i + k];
        shingles.push_back(hash);
    }
    if (shingles.empty())
        shingles = words;
    std::sort(shingles.begin(), shingles.end());
    shingles.erase(std::unique(shingles.begin(), shingles.end()), shingles.end());
    return shingles;
}

// Runs of words an answer without a title needs to be told by its body.
constexpr std::size_t MinimumRuns = 8;

// Shared runs over all runs of the two (Jaccard's index).
double likeness(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    if (a.empty() && b.empty())
        return 1.0;
    std::size_t shared = 0;
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] == b[j]) {
            ++shared;
            ++i;
            ++j;
        } else if (a[i] < b[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

} // namespace

NotFoundPage::NotFoundPage(std::string server, std::string_view body, std::string finalAddress)
    : m_server(std::move(server)), m_title(titleOf(body)), m_length(body.size()),
      m_shingles(shinglesOf(body)), m_finalAddress(std::move(finalAddress)) {}

std::string NotFoundPage::reasonFor(std::string_view body, std::string_view finalAddress) const {
    const std::string reason = std::string(SoftNotFoundNote) +
                               ": the same page this site answers for an address it does "
                               "not have";
    if (!m_finalAddress.empty() && finalAddress == m_finalAddress)
        return std::string(SoftNotFoundNote) + ": redirects to " + m_finalAddress +
               ", where this site sends addresses it does not have";
    // A few words without a title ("ok") are no template: a real page may
    // say the same.
    if (m_title.empty() && m_shingles.size() < MinimumRuns)
        return {};
    // Pages of one template share most words, so the length and the title
    // must agree too; a page without a title must be a near copy.
    const std::size_t longer = std::max(m_length, body.size());
    const std::size_t shorter = std::min(m_length, body.size());
    if (longer == 0 || static_cast<double>(shorter) < 0.9 * static_cast<double>(longer))
        return {};
    if (titleOf(body) != m_title)
        return {};
    const double wanted = m_title.empty() ? 0.95 : 0.9;
    return likeness(m_shingles, shinglesOf(body)) >= wanted ? reason : std::string();
}

std::string madeUpAddress(std::string_view address) {
    const UrlParts parts(address);
    std::random_device random;
    std::string name;
    static constexpr char Digits[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i)
        name += Digits[random() % 16];
    return parts.protocol + "://" + parts.host + (parts.port.empty() ? "" : ":" + parts.port) +
           "/ypk-no-such-page-" + name;
}

std::string markerReason(const QRegularExpression& marker, std::string_view body) {
    if (marker.pattern().isEmpty() || !marker.isValid())
        return {};
    const QString text = QString::fromUtf8(
        body.data(),
        static_cast<qsizetype>(std::min<std::size_t>(body.size(), std::size_t{8} * 1024 * 1024)));
    if (!marker.match(text).hasMatch())
        return {};
    return std::string(SoftNotFoundNote) + ": the page says \"" + marker.pattern().toStdString() +
           "\"";
}

} // namespace ypk
