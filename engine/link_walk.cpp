#include "engine/link_walk.h"

#include <algorithm>
#include <optional>
#include <span>
#include <thread>

#include "engine/text.h"

namespace ypk {

namespace {

// The value of the first attribute of that name: a browser ignores the
// others.
std::string firstValue(const HtmlElement& info, std::string_view name) {
    for (int k = 0; k < info.attributeCount(); ++k) {
        const HtmlAttribute param = info.attribute(k);
        if (lowerAscii(param.name) == name)
            return param.value;
    }
    return {};
}

// An attribute's value with its character references decoded, as a
// browser reads it ("&amp;" is "&").
std::string valueOf(const HtmlElement& element, std::string_view name) {
    return decodeEntities(firstValue(element, name), ReferenceContext::Attribute);
}

void collapseSpaces(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += c;
    }
    text.swap(out);
}

// The address a page's links resolve against: its first <base href>,
// itself resolved against the page, or else the page. Browsers take the
// first one wherever it stands, in the body too.
UrlParts linkBase(const HtmlParser& parser, const UrlParts& page) {
    const int count = parser.count();
    for (int i = 0; i < count; ++i) {
        if (parser.tagNameAt(i) != "BASE")
            continue;
        const std::string href = trimText(
            decodeEntities(firstValue(parser.element(i), "href"), ReferenceContext::Attribute));
        if (href.empty() || hasOtherScheme(href))
            continue;
        const std::string address = resolveLink(page, href);
        if (!address.empty())
            return UrlParts(address);
        break;
    }
    return page;
}

} // namespace

std::vector<SrcsetCandidate> srcsetCandidates(std::string_view srcset) {
    std::vector<SrcsetCandidate> candidates;
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t pos = 0;
    while (pos < srcset.size()) {
        while (pos < srcset.size() && (blank(srcset[pos]) || srcset[pos] == ','))
            ++pos;
        if (pos == srcset.size())
            break;
        const std::size_t start = pos;
        while (pos < srcset.size() && !blank(srcset[pos]))
            ++pos;
        std::string url(srcset.substr(start, pos - start));
        std::string descriptor;
        if (!url.empty() && url.back() == ',') {
            while (!url.empty() && url.back() == ',')
                url.pop_back();
        } else {
            int depth = 0;
            const std::size_t from = pos;
            while (pos < srcset.size() && (srcset[pos] != ',' || depth > 0)) {
                depth += srcset[pos] == '(' ? 1 : srcset[pos] == ')' ? -1 : 0;
                ++pos;
            }
            descriptor = trimText(srcset.substr(from, pos - from));
        }
        if (!url.empty())
            candidates.push_back({std::move(url), std::move(descriptor)});
    }
    return candidates;
}

namespace {

bool refreshBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Where a refresh's address starts: after its time and the ";" or ","
// that ends it; nothing when the time is no number.
std::optional<std::size_t> afterRefreshTime(std::string_view content) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t pos = 0;
    while (pos < content.size() && refreshBlank(content[pos]))
        ++pos;
    if (pos == content.size() || (!digit(content[pos]) && content[pos] != '.'))
        return std::nullopt;
    while (pos < content.size() && (digit(content[pos]) || content[pos] == '.'))
        ++pos;
    if (pos == content.size() ||
        (content[pos] != ';' && content[pos] != ',' && !refreshBlank(content[pos])))
        return std::nullopt;
    while (pos < content.size() && refreshBlank(content[pos]))
        ++pos;
    if (pos < content.size() && (content[pos] == ';' || content[pos] == ','))
        ++pos;
    return pos;
}

} // namespace

std::string refreshTarget(std::string_view content) {
    // "5; url=page.html", "0;URL='page.html'", or "5" for a reload. As the
    // HTML standard reads it: a time that is no number is no refresh.
    const std::optional<std::size_t> start = afterRefreshTime(content);
    if (!start)
        return {};
    std::string rest = trimText(content.substr(*start));
    if (lowerAscii(std::string_view(rest).substr(0, 3)) == "url") {
        const std::string afterWord = trimText(std::string_view(rest).substr(3));
        if (afterWord.empty() || afterWord.front() != '=')
            return {};
        rest = trimText(std::string_view(afterWord).substr(1));
    }
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
        const std::size_t close = rest.find(rest.front(), 1);
        rest = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return trimText(rest);
}

std::unordered_set<std::string> pageAnchors(const HtmlParser& parser) {
    std::unordered_set<std::string> names;
    const int count = parser.count();
    for (int i = 0; i < count; ++i) {
        if (!parser.isTagAt(i))
            continue;
        const HtmlElement element = parser.element(i);
        for (int k = 0; k < element.attributeCount(); ++k) {
            const HtmlAttribute attribute = element.attribute(k);
            const std::string name = lowerAscii(attribute.name);
            if (name == "id" || (name == "name" && element.tagName == "A"))
                names.insert(decodeEntities(attribute.value, ReferenceContext::Attribute));
        }
    }
    return names;
}

namespace {

// Every element and attribute that carries a link, what it is to the page
// and its label. The walk reads only this table; rows of one tag stand
// together, in the order their links are handed over.
struct Carrier {
    enum class Rule {
        Anchor,    // <a>, <area>: a link to a page, its text (or alt) its label
        Image,     // <img src>: the picture a page shows
        Plain,     // something the page loads, labelled by the table
        Relation,  // <link>: its rel gives its label, and whether it names an address
        Srcset,    // a list of addresses with their widths or densities
        Refresh,   // <meta http-equiv=refresh>: the address in its content
        StyleText, // <style>: the url()s of its text
    };
    std::string_view tag;
    std::string_view attribute;
    LinkKind kind;
    std::string_view label;
    Rule rule = Rule::Plain;
    // Walked on every check; the others only when what pages load is.
    bool always = false;
    // Only when this attribute has this value, letter case ignored.
    std::string_view when = {};
    std::string_view whenValue = {};
};

using Rule = Carrier::Rule;

constexpr Carrier Carriers[] = {
    {"A", "href", LinkKind::Anchor, "", Rule::Anchor, true},
    {"AREA", "href", LinkKind::Anchor, "", Rule::Anchor, true},
    {"IMG", "src", LinkKind::Image, "", Rule::Image, true},
    {"IMG", "srcset", LinkKind::Resource, "srcset", Rule::Srcset},
    {"LINK", "href", LinkKind::Resource, "", Rule::Relation},
    {"SCRIPT", "src", LinkKind::Resource, "script"},
    {"AUDIO", "src", LinkKind::Resource, "audio"},
    {"EMBED", "src", LinkKind::Resource, "embed"},
    {"IFRAME", "src", LinkKind::Frame, "iframe"},
    {"FRAME", "src", LinkKind::Frame, "frame"},
    {"SOURCE", "src", LinkKind::Resource, "source"},
    {"SOURCE", "srcset", LinkKind::Resource, "srcset", Rule::Srcset},
    {"VIDEO", "src", LinkKind::Resource, "video"},
    {"VIDEO", "poster", LinkKind::Resource, "poster"},
    {"OBJECT", "data", LinkKind::Resource, "object"},
    {"INPUT", "src", LinkKind::Resource, "input image", Rule::Plain, false, "type", "image"},
    {"META", "content", LinkKind::Frame, "refresh", Rule::Refresh, false, "http-equiv", "refresh"},
    {"STYLE", "", LinkKind::Resource, "style", Rule::StyleText},
};

// The rows of a tag; none for a tag that carries no link.
std::span<const Carrier> carriersOf(std::string_view tagName) {
    const Carrier* first =
        std::find_if(std::begin(Carriers), std::end(Carriers),
                     [tagName](const Carrier& row) { return row.tag == tagName; });
    const Carrier* last = std::find_if(
        first, std::end(Carriers), [tagName](const Carrier& row) { return row.tag != tagName; });
    return {first, last};
}

// The label of a <link> by its rel: "stylesheet" when it is one, else its
// icon relation ("shortcut icon" is "icon"), else its first ("search",
// "canonical"; "link" without one); empty
// for the relations that name an origin, not an address (dns-prefetch,
// preconnect), which are no reference to check.
std::string linkRelation(const std::string& rel) {
    std::string first;
    std::size_t pos = 0;
    const std::string lower = lowerAscii(rel);
    bool originOnly = false;
    while (pos < lower.size()) {
        const std::size_t end = std::min(lower.find_first_of(" \t\n\f\r", pos), lower.size());
        const std::string token = lower.substr(pos, end - pos);
        pos = end + 1;
        if (token.empty())
            continue;
        if (token == "stylesheet")
            return token;
        const bool icon = token.size() >= 4 && token.compare(token.size() - 4, 4, "icon") == 0;
        if (token == "dns-prefetch" || token == "preconnect")
            originOnly = true;
        else if (first.empty() || (icon && first.find("icon") == std::string::npos))
            first = token;
    }
    if (originOnly && first.empty())
        return {};
    return first.empty() ? std::string("link") : first;
}

// A relation that names another page of the document ("next", "index"):
// that page is read as any page, so that the anchors to it ask it no more.
bool isPageRelation(std::string_view relation) {
    static constexpr std::string_view Pages[] = {"next",     "prev",     "previous", "index",
                                                 "up",       "first",    "last",     "start",
                                                 "contents", "chapter",  "section",  "subsection",
                                                 "appendix", "glossary", "help",     "copyright"};
    return std::find(std::begin(Pages), std::end(Pages), relation) != std::end(Pages);
}

// One walk of one page.
class LinkWalk {
public:
    LinkWalk(const HtmlParser& parser, const UrlParts& page, const LinkWalkOptions& options)
        : m_parser(parser), m_base(linkBase(parser, page)), m_options(options) {}

    int run(const LinkCandidateFn& onCandidate) {
        const int count = m_parser.count();
        int handed = 0;
        for (int i = 0; i < count;) {
            if (m_options.shouldStop && m_options.shouldStop())
                break;
            if (m_options.pause.count() > 0)
                std::this_thread::sleep_for(m_options.pause);
            const int next = walkElement(i);
            if (!handOver(i, onCandidate, handed))
                break;
            i = next;
        }
        return handed;
    }

private:
    // Finds the links of the element at i; where the walk goes on.
    int walkElement(int i) {
        const std::string tagName = m_parser.tagNameAt(i);
        const std::span<const Carrier> rows = carriersOf(tagName);
        // Other tags are analysed only when they can load something: by
        // their name, or by a style of their own.
        const bool always =
            std::any_of(rows.begin(), rows.end(), [](const Carrier& row) { return row.always; });
        if (!always && !(m_options.resources && !tagName.empty() &&
                         (!rows.empty() || m_parser.tagContains(i, "style"))))
            return i + 1;
        const HtmlElement element = m_parser.element(i);
        int next = i + 1;
        for (const Carrier& row : rows) {
            if (!row.always && !m_options.resources)
                continue;
            if (!row.when.empty() &&
                lowerAscii(trimText(valueOf(element, row.when))) != row.whenValue)
                continue;
            if (row.rule == Rule::Anchor)
                next = anchor(element, i);
            else
                carried(row, element, i);
        }
        if (m_options.resources) {
            // Any element may carry a style of its own.
            const std::string style = valueOf(element, "style");
            if (!style.empty())
                styleLinks(style, "style");
        }
        return next;
    }

    // An anchor or area; where the walk goes on: past its text.
    int anchor(const HtmlElement& element, int i) {
        // The href may stand anywhere among the attributes.
        const std::string link = valueOf(element, "href");
        const std::string trimmed = trimText(link);
        if (trimmed.empty())
            return i + 1;
        const std::string lower = lowerAscii(link);
        // A substring test, as the stored results have it: any address
        // holding "mailto" or "javascript" is skipped.
        std::unique_ptr<UrlNode> candidate =
            lower.find("mailto") != std::string::npos ||
                    lower.find("javascript") != std::string::npos || hasOtherScheme(trimmed)
                ? skipped(link)
                : resolved(trimmed);
        // The label is the anchor's text up to the first tag; "</a>" is
        // skipped over, any other tag is walked next. An area has no text of
        // its own: its alt text is its label.
        std::string label;
        int next = i + 1;
        if (element.tagName == "AREA") {
            label = trimText(valueOf(element, "alt"));
        } else {
            const int count = m_parser.count();
            next = count;
            for (int j = i + 1; j < count; ++j) {
                if (m_parser.isTagAt(j)) {
                    next = m_parser.tagNameAt(j) == "/A" ? j : i + 1;
                    break;
                }
                label += trimText(m_parser.element(j).text);
            }
        }
        collapseSpaces(label);
        candidate->setLabel(label, m_options.texts);
        placeAddress(*candidate, i, "href");
        m_found.push_back(std::move(candidate));
        return next;
    }

    static bool blank(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    }

    // Where the value of the attribute named at "at" of tag starts and
    // ends (quotes left out); nothing when "at" holds no such attribute.
    static std::optional<std::pair<std::size_t, std::size_t>>
    valueAt(std::string_view tag, std::size_t at, std::size_t nameLength) {
        if (at == 0 || !(blank(tag[at - 1]) || tag[at - 1] == '"' || tag[at - 1] == '\''))
            return std::nullopt;
        std::size_t value = at + nameLength;
        while (value < tag.size() && blank(tag[value]))
            ++value;
        if (value >= tag.size() || tag[value] != '=')
            return std::nullopt;
        ++value;
        while (value < tag.size() && blank(tag[value]))
            ++value;
        const char quote =
            value < tag.size() && (tag[value] == '"' || tag[value] == '\'') ? tag[value++] : '\0';
        std::size_t end = value;
        while (end < tag.size() &&
               (quote ? tag[end] != quote : !blank(tag[end]) && tag[end] != '>'))
            ++end;
        return std::pair(value, end);
    }

    // Where the value of attribute stands in the tag at i, for a fix that
    // replaces it; left unknown when it is not on the tag's first line.
    void placeAddress(UrlNode& node, int i, std::string_view attribute) const {
        const std::string_view tag = m_parser.tagSource(i);
        // The attribute's name in any letter case (the table's are lower).
        const auto sameLetter = [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        };
        for (auto it = std::search(tag.begin(), tag.end(), attribute.begin(), attribute.end(),
                                   sameLetter);
             it != tag.end();
             it = std::search(it + 1, tag.end(), attribute.begin(), attribute.end(), sameLetter)) {
            const auto at = static_cast<std::size_t>(it - tag.begin());
            const auto span = valueAt(tag, at, attribute.size());
            if (!span)
                continue;
            const auto [value, end] = *span;
            const std::string_view before = tag.substr(0, value);
            if (before.find('\n') != std::string_view::npos || end == value)
                return;
            const std::size_t offset = codePoints(before);
            const std::size_t length = codePoints(tag.substr(value, end - value));
            if (offset <= UINT16_MAX && length <= UINT16_MAX) {
                node.addressOffset = static_cast<std::uint16_t>(offset);
                node.addressLength = static_cast<std::uint16_t>(length);
            }
            return;
        }
    }

    // Characters of UTF-8 text: its bytes that start one.
    static std::size_t codePoints(std::string_view text) {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    }

    // What any other row of the table finds on element.
    void carried(const Carrier& row, const HtmlElement& element, int i) {
        switch (row.rule) {
        case Rule::Anchor:
            break;
        case Rule::Image:
            if (const std::string link = trimText(valueOf(element, row.attribute)); !link.empty()) {
                m_found.push_back(hasOtherScheme(link) ? skipped(link) : resolved(link));
                m_found.back()->kind = row.kind;
                placeAddress(*m_found.back(), i, row.attribute);
            }
            break;
        case Rule::Plain:
            resource(valueOf(element, row.attribute), row.kind, std::string(row.label));
            break;
        case Rule::Relation:
            if (const std::string relation = linkRelation(valueOf(element, "rel"));
                !relation.empty()) {
                resource(valueOf(element, row.attribute),
                         relation == "stylesheet"   ? LinkKind::Stylesheet
                         : isPageRelation(relation) ? LinkKind::Anchor
                                                    : row.kind,
                         relation);
            }
            break;
        case Rule::Srcset:
            for (const SrcsetCandidate& candidate :
                 srcsetCandidates(valueOf(element, row.attribute))) {
                resource(candidate.url, row.kind,
                         candidate.descriptor.empty() ? "srcset"
                                                      : "srcset " + candidate.descriptor);
            }
            break;
        case Rule::Refresh:
            resource(refreshTarget(valueOf(element, row.attribute)), row.kind,
                     std::string(row.label));
            break;
        case Rule::StyleText:
            styleLinks(m_parser.rawTextAfter(i, "</style"), "style");
            break;
        }
    }

    // A link that is listed but never fetched: as written, "SKIP".
    std::unique_ptr<UrlNode> skipped(const std::string& link) const {
        auto node = std::make_unique<UrlNode>(link, m_options.texts);
        node->status.store(UrlStatus::Skipped);
        return node;
    }
    // A link on the page, resolved against it like a browser does; an
    // address that cannot be made is broken at once and shown as written,
    // so that it can be found and mended.
    std::unique_ptr<UrlNode> resolved(const std::string& link) const {
        const std::string address = resolveLink(m_base, link);
        auto node = std::make_unique<UrlNode>(address.empty() ? link : address, m_options.texts);
        if (address.empty())
            node->status.store(UrlStatus::Lost);
        return node;
    }
    // Something the page loads, labelled with what loads it.
    void resource(const std::string& written, LinkKind kind, const std::string& label) {
        const std::string link = trimText(written);
        if (link.empty() || link.front() == '#')
            return;
        auto node = hasOtherScheme(link) ? skipped(link) : resolved(link);
        node->kind = kind;
        node->setLabel(label, m_options.texts);
        m_found.push_back(std::move(node));
    }
    void styleLinks(std::string_view css, const char* label) {
        for (const CssLink& link : cssLinks(css)) {
            resource(link.url, link.import ? LinkKind::Stylesheet : LinkKind::Resource,
                     link.import ? "@import" : label);
        }
    }

    // Hands the links found at element i over, at its place; false when
    // the receiver takes no more.
    bool handOver(int i, const LinkCandidateFn& onCandidate, int& handed) {
        bool go = true;
        const TextPosition position = m_found.empty() ? TextPosition() : m_parser.positionOf(i);
        for (auto& candidate : m_found) {
            ++handed;
            candidate->line = position.line;
            candidate->column = position.column;
            if (!onCandidate(std::move(candidate))) {
                go = false;
                break;
            }
        }
        m_found.clear();
        return go;
    }

    const HtmlParser& m_parser;
    const UrlParts m_base;
    const LinkWalkOptions& m_options;
    std::vector<std::unique_ptr<UrlNode>> m_found;
};

} // namespace

int walkLinks(const HtmlParser& parser, const UrlParts& page, const LinkWalkOptions& options,
              const LinkCandidateFn& onCandidate) {
    return LinkWalk(parser, page, options).run(onCandidate);
}

} // namespace ypk
