// Any bytes as a page, walked for its links and parsed by an HTML5 parser
// (gumbo, here only): every address of an <a href> that a browser would see
// must be among the walk's. The walk may find more (inside a comment a
// browser reads to "-->", a script's text), never fewer; an address with
// characters whose decoding the two read differently (references, quotes,
// blanks) is left out of the comparison.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gumbo.h>

#include "engine/link_walk.h"
#include "engine/url_node.h"

namespace {

// The characters an address is compared by; anything else leaves it out.
bool comparable(const std::string& href) {
    if (href.empty() || href.size() > 200)
        return false;
    // An absolute address without a host is no address to a browser.
    if (const std::size_t slashes = href.find("://");
        slashes != std::string::npos &&
        (slashes + 3 >= href.size() ||
         !std::isalnum(static_cast<unsigned char>(href[slashes + 3]))))
        return false;
    return std::all_of(href.begin(), href.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u > 32 && u < 127 && c != '&' && c != '"' && c != '\'' && c != '<' && c != '`' &&
                c != '\\' && c != '=' && c != '@');
    });
}

// Anchors of the HTML namespace outside templates, as gumbo builds them.
void browserHrefs(const GumboNode* node, std::vector<std::string>& out) {
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT)
        return;
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_ELEMENT) {
        const GumboElement& element = node->v.element;
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML || element.tag == GUMBO_TAG_TEMPLATE)
            return;
        if (element.tag == GUMBO_TAG_A &&
            (element.original_tag.length == 0 || element.original_tag.data[0] == '<')) {
            if (const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href"))
                out.emplace_back(href->value);
        }
        children = &element.children;
    } else {
        children = &node->v.document.children;
    }
    for (unsigned i = 0; i < children->length; ++i)
        browserHrefs(static_cast<const GumboNode*>(children->data[i]), out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string page(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> walked;
    {
        ypk::HtmlParser parser;
        parser.setHtml(page);
        parser.parse();
        ypk::LinkWalkOptions options;
        options.pause = std::chrono::milliseconds(0);
        options.shouldStop = [] { return false; };
        options.resources = false;
        const ypk::UrlParts base("http://h/");
        ypk::walkLinks(parser, base, options, [&walked](std::unique_ptr<ypk::UrlNode> node) {
            if (node->kind == ypk::LinkKind::Anchor)
                walked.emplace_back(node->urlText());
            return true;
        });
    }
    // A NUL is U+FFFD to a browser wherever it stands; gumbo drops it in
    // some places, so it is given the page as a browser reads it.
    std::string browserPage;
    for (const char c : page)
        browserPage += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    GumboOutput* output =
        gumbo_parse_with_options(&kGumboDefaultOptions, browserPage.data(), browserPage.size());
    std::vector<std::string> seen;
    browserHrefs(output->document, seen);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    // A <base> moves every address by rules of URL parsing that are not
    // this comparison's: only the hrefs that stay unmoved are compared.
    std::string lowered(page);
    for (char& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool based = lowered.find("<base") != std::string::npos;
    // gumbo wraps a numeric reference past 32 bits where a browser reads
    // U+FFFD: pages with such long numbers are not compared.
    for (std::size_t at = lowered.find("&#"); at != std::string::npos;
         at = lowered.find("&#", at + 2)) {
        std::size_t digits = at + 2 + (at + 2 < lowered.size() && lowered[at + 2] == 'x');
        const std::size_t first = digits;
        while (digits < lowered.size() &&
               std::isxdigit(static_cast<unsigned char>(lowered[digits])))
            ++digits;
        if (digits - first > 6)
            return 0;
    }
    // Fragments are compared for none: the walk keeps an outside link's
    // address without its fragment.
    const auto withoutFragment = [](std::string text) {
        if (const std::size_t hash = text.find('#'); hash != std::string::npos)
            text.resize(hash);
        return text;
    };
    for (std::string& w : walked)
        w = withoutFragment(w);
    for (const std::string& written : seen) {
        const std::string href = withoutFragment(written);
        if (!comparable(href) ||
            (based && !href.starts_with("http://") && !href.starts_with("https://")))
            continue;
        // As the walk writes it: as written, or resolved against the page
        // or its <base>, which only the end of the address tells apart.
        std::string resolved = ypk::resolveLink(ypk::UrlParts("http://h/"), href);
        if (resolved.starts_with("http://h/"))
            resolved.erase(0, 8);
        const bool found = std::any_of(walked.begin(), walked.end(), [&](const std::string& w) {
            return w == href || w.ends_with(resolved) || w.ends_with(href);
        });
        if (!found) {
            std::fprintf(stderr, "a link a browser sees is lost: %s\n", href.c_str());
            std::abort();
        }
    }
    return 0;
}
