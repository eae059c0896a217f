// Any bytes as a page: parsed, and walked for links and for what it loads
// as found on a page of a site, as a reader does; its places collected; the
// same bytes read as a stylesheet.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/html_parser.h"
#include "engine/link_walk.h"
#include "engine/url_node.h"
#include "engine/url_row.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ypk::HtmlParser parser;
    parser.setHtml(std::string(reinterpret_cast<const char*>(data), size));
    parser.parse();
    const ypk::UrlParts page("http://127.0.0.1:8080/dir/sub/page.html?x=1");
    ypk::LinkWalkOptions options;
    options.pause = std::chrono::milliseconds(0);
    options.shouldStop = [] { return false; };
    options.resources = true;
    ypk::walkLinks(parser, page, options, [](std::unique_ptr<ypk::UrlNode> node) {
        // Every candidate is a whole node; touch what the tree shows.
        (void)ypk::urlRow(*node);
        return true;
    });
    (void)ypk::pageAnchors(parser);
    (void)ypk::cssLinks(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
