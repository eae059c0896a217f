#pragma once

// The HTML link parser: a page source becomes a flat list of tag and text
// elements, and the link walk turns anchors and images into URL nodes.
// A parser is owned by one reader and used on that reader's thread only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/url_node.h"

namespace ypk {

// One attribute of a tag, copied by value.
struct THtmlParameter {
    std::string Raw;   // the token as collected; a comment's body for a comment
    std::string Name;  // Raw before its first "=" (all of Raw without one)
    std::string Value; // Raw after its first "=", double quotes removed
};

// One element of a page: a tag or a run of text.
class THtmlInfo {
public:
    bool IsTag = false;
    std::string TagName; // first token of a tag, upper-cased; empty for text
    std::string Text;    // tag: its characters as collected; text: decoded

    int ParamCount() const { return static_cast<int>(m_params.size()); }
    // A copy of the parameter at a zero-based index; empty outside the list.
    THtmlParameter Param(int index) const;

private:
    friend class THyperParse;
    friend void AnalyseTag(THtmlInfo& info);
    std::vector<THtmlParameter> m_params;
};

// The parser. Never rejects input: any source yields some element list.
class THyperParse {
public:
    // Replaces the source; everything from the first NUL on is dropped.
    // The element list is kept.
    void SetHtml(std::string_view html);
    // Scans the source and appends its elements to the list.
    void Parse();
    int Count() const { return static_cast<int>(m_items.size()); }
    // The element at a zero-based index; owned by the parser.
    const THtmlInfo& Items(int index) const { return *m_items[static_cast<std::size_t>(index)]; }

private:
    std::string m_source;
    std::vector<std::unique_ptr<THtmlInfo>> m_items;
};

// Reads the attributes of a tag's collected text into info (tag name and
// parameters, or the body of a comment).
void AnalyseTag(THtmlInfo& info);

// Decodes the character references of a text element's text.
std::string DecodeEntities(std::string_view text);

// The UTF-8 text that a numeric reference of value 0..255 stands for:
// controls and 160 become a space, 128..159 take their windows-1252 meaning.
const std::string& CharTableEntry(int value);

// The 100 named references ("&quot;" ... "&yuml;") with their numeric forms.
struct TNamedEntity {
    const char* Name;    // with "&" and ";"
    const char* Numeric; // "&#NNN;"
};
extern const TNamedEntity NamedEntities[100];

// What the link walk needs from the reader that runs it.
struct TLinkWalkOptions {
    // True when the walk must end (stop requested, or the reader was given up).
    std::function<bool()> ShouldStop;
    // Pause before each element; bounds how fast one reader adds nodes.
    std::chrono::milliseconds Pause{20};
};

// Receives each candidate in document order, made from its address with its
// label (and, for a mail or script link, status "SKIP"). Returns false to end
// the walk.
using TLinkCandidateFn = std::function<bool(std::unique_ptr<TLxUrl>)>;

// Walks parser's elements for links found on page and hands every candidate
// to onCandidate. Returns the number of candidates handed over.
int WalkLinks(const THyperParse& parser, const TLxUrl& page, const TLinkWalkOptions& options,
              const TLinkCandidateFn& onCandidate);

} // namespace ypk
