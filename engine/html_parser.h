#pragma once

// The HTML tokenizer: a page source becomes a flat list of tag and text
// elements, read as a browser's tokenizer reads them (link_walk turns them
// into links). A parser is owned by one reader and used on that reader's
// thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/html_entities.h"

namespace ypk {

// One attribute of a tag, copied by value.
struct HtmlAttribute {
    std::string raw;   // the token as collected; a comment's body for a comment
    std::string name;  // Raw before its first "=" (all of Raw without one)
    std::string value; // Raw after its first "=", double quotes removed
};

// One element of a page: a tag or a run of text.
class HtmlElement {
public:
    bool isTag = false;
    std::string tagName; // first token of a tag, upper-cased; empty for text
    std::string text;    // tag: its characters as collected; text: decoded

    int attributeCount() const { return static_cast<int>(m_params.size()); }
    // A copy of the parameter at a zero-based index; empty outside the list.
    HtmlAttribute attribute(int index) const;

private:
    friend class HtmlParser;
    friend void analyseTag(HtmlElement& info);
    std::vector<HtmlAttribute> m_params;
};

// Where something stands in a page: its line and column, both from 1
// (columns count characters); 0 when not known.
struct TextPosition {
    std::int32_t line = 0;
    std::int32_t column = 0;
};

// The parser. Never rejects input: any source yields some element list.
// The list keeps only where each element starts in its source (4 bytes an
// element); an element's text, name and attributes are made when asked for,
// so a page costs little more than its own size while it is walked.
class HtmlParser {
public:
    // Replaces the source; everything from the first NUL on is dropped (and
    // anything beyond 4 GiB). The element list is kept.
    // start: where the source's first character stands in its page (a page
    // trimmed of leading blanks).
    void setHtml(std::string html, TextPosition start = {1, 1});
    // Scans the source and appends its elements to the list.
    void parse();
    int count() const { return static_cast<int>(m_starts.size()); }
    // The element at a zero-based index, made from its source.
    HtmlElement element(int index) const;
    // Only the upper-cased tag name of the element at index; empty for text.
    std::string tagNameAt(int index) const;
    // Where the element at index starts in its page. Quickest when asked in
    // the order of the elements.
    TextPosition positionOf(int index) const;
    // True when the element at index is a tag.
    bool isTagAt(int index) const;
    // True when the raw text of the tag at index holds needle (lower-case),
    // in any letter case.
    bool tagContains(int index, std::string_view needle) const;
    // The source after the tag at index up to closeTag ("</style", any
    // letter case) or the end of its source; empty for a text element.
    std::string_view rawTextAfter(int index, std::string_view closeTag) const;
    // The tag at index as its source has it, from its "<" to its ">";
    // empty for a text element.
    std::string_view tagSource(int index) const;

private:
    const std::string& sourceOf(int index) const;
    std::string collectedText(int index, bool* isTag) const;

    // Sources in the order given; elements of an earlier source stay valid.
    std::vector<std::string> m_sources;
    // Index of the first element of each source.
    std::vector<std::size_t> m_firstElement;
    // Where each element starts: a tag at its "<", a text at its first
    // character. A tag ends at the next ">", a text at the next "<" or ">".
    std::vector<std::uint32_t> m_starts;
    // Where each source's first character stands in its page.
    std::vector<TextPosition> m_sourceStarts;
    // The last position found, from which the next is counted on.
    mutable struct {
        std::size_t source = SIZE_MAX;
        std::size_t offset = 0;
        TextPosition at;
    } m_cursor;
};

// Where text would start in a page that had prefix before it.
TextPosition positionAfter(std::string_view prefix, TextPosition start = {1, 1});

// Reads the attributes of a tag's collected text into info (tag name and
// parameters, or the body of a comment).
void analyseTag(HtmlElement& info);

// Decodes the character references of a text element's text, or of an
// attribute's value.
std::string decodeEntities(std::string_view text,
                           ReferenceContext context = ReferenceContext::Text);

} // namespace ypk
