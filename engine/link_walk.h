#pragma once

// The link walk: the elements of a page become the links it holds, each a
// URL node with its kind (page, resource, frame, image), label and place.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/address.h"
#include "engine/css_links.h"
#include "engine/html_parser.h"
#include "engine/url_node.h"

namespace ypk {

// What the link walk needs from the reader that runs it.
struct LinkWalkOptions {
    // True when the walk must end (stop requested, or the reader was given up).
    std::function<bool()> shouldStop;
    // Pause before each element; none unless asked for.
    std::chrono::milliseconds pause{0};
    // Also what the page loads: stylesheets, scripts, frames, srcset
    // candidates, media, CSS url()s.
    bool resources = false;
    // Where the candidates keep their texts; null: each keeps its own.
    TextTable* texts = nullptr;
};

// One candidate of a srcset: its address and descriptor ("2x", "480w").
struct SrcsetCandidate {
    std::string url;
    std::string descriptor;
};
std::vector<SrcsetCandidate> srcsetCandidates(std::string_view srcset);

// The address of a refresh's content ("5; url=next.html"); empty for none.
std::string refreshTarget(std::string_view content);

// The places a page's fragments can name: every id, and the name of <a>.
std::unordered_set<std::string> pageAnchors(const HtmlParser& parser);

// Receives each candidate in document order, made from its address with its
// label (and, for a mail or script link, status "SKIP"). Returns false to end
// the walk.
using LinkCandidateFn = std::function<bool(std::unique_ptr<UrlNode>)>;

// Walks parser's elements for links (<a href>, <area href>, <img src>, and
// with options.resources what the page loads) and hands every candidate,
// its kind set, to onCandidate. Links resolve against the page's
// first <base href>, else against page, the address the page was read from
// (after redirects). Returns the number of candidates handed over.
int walkLinks(const HtmlParser& parser, const UrlParts& page, const LinkWalkOptions& options,
              const LinkCandidateFn& onCandidate);

} // namespace ypk
