#include "engine/html_parser.h"

#include <cctype>
#include "engine/text.h"

#include <algorithm>
#include <array>
#include <thread>
#include <unordered_map>

namespace ypk {

namespace {

bool isBlank(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 32)
            return false;
    }
    return true;
}

// Reads one token of a tag's text from pos (0-based); pos ends on the
// character after it.
std::string readToken(const std::string& text, bool textIsBlank, std::size_t& pos) {
    std::string token;
    if (textIsBlank)
        return token;
    const std::size_t length = text.size();
    // Only the space separates tokens; the last character is never skipped.
    while (pos + 1 < length && text[pos] == ' ')
        ++pos;
    while (pos < length && text[pos] != '=' && text[pos] != ' ')
        token += text[pos++];
    if (pos < length && text[pos] == '=') {
        if (pos + 1 < length && (text[pos + 1] == '"' || text[pos + 1] == '\'')) {
            // ="x..." or ='x...': take "=", the quote and the next character,
            // then up to and including the closing quote of the same kind.
            const char quote = text[pos + 1];
            const std::size_t thirdPos = pos + 2;
            token.append(text, pos, 3);
            pos += 3;
            if (thirdPos < length && text[thirdPos] != quote) {
                while (pos < length) {
                    const char c = text[pos++];
                    token += c;
                    if (c == quote)
                        break;
                }
            }
        } else {
            while (pos < length && text[pos] != ' ')
                token += text[pos++];
        }
    }
    return token;
}

// An attribute of a tag's collected text from pos: its name, and "=" and
// its value where it has one; a quoted value runs to its closing quote.
std::string readAttribute(const std::string& text, bool textIsBlank, std::size_t& pos) {
    std::string token;
    if (textIsBlank)
        return token;
    const std::size_t length = text.size();
    while (pos + 1 < length && text[pos] == ' ')
        ++pos;
    // A "=" first is part of the name, as in a browser.
    if (pos < length && text[pos] == '=')
        token += text[pos++];
    while (pos < length && text[pos] != '=' && text[pos] != ' ')
        token += text[pos++];
    // The collected text has no blanks around a value's "=": a "=" after a
    // blank starts another name.
    if (token.empty() || pos >= length || text[pos] != '=')
        return token;
    token += '=';
    ++pos;
    if (pos < length && (text[pos] == '"' || text[pos] == '\'')) {
        const char quote = text[pos];
        token += text[pos++];
        while (pos < length) {
            const char c = text[pos++];
            token += c;
            if (c == quote)
                break;
        }
    } else {
        while (pos < length && text[pos] != ' ')
            token += text[pos++];
    }
    return token;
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

} // namespace

HtmlAttribute HtmlElement::attribute(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_params.size())
        return {};
    return m_params[static_cast<std::size_t>(index)];
}

void analyseTag(HtmlElement& info) {
    const std::string& text = info.text;
    // The text never changes during the analysis, so its blankness is read once.
    const bool blank = isBlank(text);
    std::size_t pos = 0;
    info.tagName = upperAscii(readToken(text, blank, pos));

    if (info.tagName.size() >= 3 && info.tagName.compare(0, 3, "!--") == 0) {
        pos = 3;
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        // The body runs up to, not including, the text's last character.
        std::string body = pos + 1 < text.size() ? text.substr(pos, text.size() - 1 - pos) : "";
        while (!isBlank(body) && (body.back() == ' ' || body.back() == '-'))
            body.pop_back();
        info.m_params.push_back(HtmlAttribute{body, {}, {}});
        return;
    }

    while (pos < text.size()) {
        std::string token = readAttribute(text, blank, pos);
        if (token.empty())
            break;
        HtmlAttribute param;
        const std::size_t equals = token.find('=');
        if (equals == std::string::npos) {
            param.name = token;
        } else {
            param.name = token.substr(0, equals);
            std::string_view value(token);
            value.remove_prefix(equals + 1);
            // A value in single quotes loses its enclosing pair only, so
            // that an apostrophe inside double quotes stays.
            if (!value.empty() && value.front() == '\'') {
                value.remove_prefix(1);
                if (!value.empty() && value.back() == '\'')
                    value.remove_suffix(1);
            }
            for (const char c : value) {
                if (c != '"')
                    param.value += c;
            }
        }
        param.raw = std::move(token);
        info.m_params.push_back(std::move(param));
    }
}

std::string decodeEntities(std::string_view text, ReferenceContext context) {
    return decodeCharacterReferences(text, context);
}

// Reads the tag that starts at begin as a browser's tokenizer reads it and
// returns where it ends: its ">", or the source's end. A quoted attribute
// value runs to its closing quote, so "a > b" inside one ends nothing; a "="
// is a value's only after an attribute's name; a "/" outside a value
// separates as a blank does ("<a/href=x>", "<br/>"); a quote never closed
// is not one. emit gets the tag's text without its "<": blanks and
// separators as one space each, none around a value's "=", line breaks
// dropped inside a quoted value (as browsers drop them from addresses). A
// comment or declaration ("<!", "<?", "</" without a letter) runs to its
// first ">", its controls as spaces.
template <typename Emit>
std::size_t readTag(std::string_view source, std::size_t begin, Emit&& emit) {
    // HTML's blanks; other controls are characters to the tokenizer, and
    // kept, so that what follows them reads as it would in a browser.
    const auto blankAt = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    };
    const auto kept = [&emit](char c) { emit(c); };
    std::size_t from = begin + 1;
    const auto toFirstClose = [&](std::size_t pos) {
        for (; pos < source.size() && source[pos] != '>'; ++pos) {
            if (source[pos] != '<')
                emit(static_cast<unsigned char>(source[pos]) < 32 ? ' ' : source[pos]);
        }
        return pos;
    };
    // A comment runs to "-->" (or "--!>"; "<!-->" and "<!--->" are empty
    // ones), whatever it holds, to the end of the page if it never closes.
    if (source.substr(from, 3) == "!--") {
        std::size_t end = source.size();
        if (source.substr(from + 3, 1) == ">")
            end = from + 3;
        else if (source.substr(from + 3, 2) == "->")
            end = from + 4;
        else {
            for (std::size_t at = source.find("--", from + 3); at != std::string_view::npos;
                 at = source.find("--", at + 1)) {
                if (source.substr(at + 2, 1) == ">") {
                    end = at + 2;
                    break;
                }
                if (source.substr(at + 2, 2) == "!>") {
                    end = at + 3;
                    break;
                }
            }
        }
        for (std::size_t pos = from; pos < end; ++pos)
            emit(static_cast<unsigned char>(source[pos]) < 32 ? ' ' : source[pos]);
        return end;
    }
    if (from < source.size() && (source[from] == '!' || source[from] == '?'))
        return toFirstClose(from);
    if (from < source.size() && source[from] == '/') {
        if (from + 1 >= source.size() ||
            !std::isalpha(static_cast<unsigned char>(source[from + 1])))
            return toFirstClose(from);
        emit('/'); // an end tag's name follows
        ++from;
    }
    enum class At { TagName, BeforeName, Name, AfterName, BeforeValue, Value };
    At at = At::TagName;
    bool noMore[2] = {false, false}; // no '"' or '\'' further on
    bool spaced = false;             // a separator is owed before the next name
    const auto startName = [&](char c) {
        if (spaced)
            emit(' ');
        spaced = false;
        kept(c);
        at = At::Name;
    };
    for (std::size_t pos = from; pos < source.size(); ++pos) {
        const char c = source[pos];
        if (c == '>')
            return pos;
        const bool blank = blankAt(c);
        switch (at) {
        case At::TagName:
            if (blank || c == '/') {
                at = At::BeforeName;
                spaced = true;
            } else {
                kept(c);
            }
            break;
        case At::BeforeName:
            if (!blank && c != '/')
                startName(c);
            break;
        case At::Name:
            if (c == '=') {
                emit('=');
                at = At::BeforeValue;
            } else if (blank) {
                at = At::AfterName;
            } else if (c == '/') {
                at = At::BeforeName; // "a/=b" is two names
                spaced = true;
            } else {
                kept(c);
            }
            break;
        case At::AfterName:
            if (c == '=') {
                emit('=');
                at = At::BeforeValue;
            } else if (c == '/') {
                at = At::BeforeName;
                spaced = true;
            } else if (!blank) {
                spaced = true;
                startName(c);
            }
            break;
        case At::BeforeValue:
            if (c == '"' || c == '\'') {
                bool& missing = noMore[c == '\'' ? 1 : 0];
                const std::size_t close =
                    missing ? std::string_view::npos : source.find(c, pos + 1);
                if (close != std::string_view::npos) {
                    kept(c);
                    for (std::size_t inside = pos + 1; inside < close; ++inside) {
                        if (static_cast<unsigned char>(source[inside]) >= 32)
                            emit(source[inside]);
                    }
                    kept(c);
                    pos = close;
                    at = At::BeforeName;
                    spaced = true;
                    break;
                }
                missing = true;
            }
            if (!blank) {
                kept(c);
                at = At::Value;
            }
            break;
        case At::Value:
            if (blank) {
                at = At::BeforeName;
                spaced = true;
            } else {
                kept(c);
            }
            break;
        }
    }
    return source.size();
}

static std::size_t tagEndAt(std::string_view source, std::size_t begin) {
    return readTag(source, begin, [](char) {});
}

// Where the text of an element whose content is no markup ends, when the
// tag at begin (ending at end) starts one: the "<" of its end tag, or the
// page's end. end itself for any other tag.
static std::size_t rawTextEnd(std::string_view source, std::size_t begin, std::size_t end) {
    std::size_t nameEnd = begin + 1;
    while (nameEnd < end && std::isalnum(static_cast<unsigned char>(source[nameEnd])))
        ++nameEnd;
    // The whole tag name: "<style=x>" is no style.
    if (nameEnd < end &&
        std::string_view(" \t\n\f\r/").find(source[nameEnd]) == std::string_view::npos)
        return end;
    const std::string name = lowerAscii(source.substr(begin + 1, nameEnd - begin - 1));
    static constexpr std::string_view Raw[] = {"script", "style",   "title",    "textarea", "xmp",
                                               "iframe", "noembed", "noframes", "plaintext"};
    if (end >= source.size() || std::find(std::begin(Raw), std::end(Raw), name) == std::end(Raw))
        return end;
    if (name == "plaintext")
        return source.size();
    for (std::size_t at = source.find("</", end); at != std::string_view::npos;
         at = source.find("</", at + 2)) {
        const std::size_t after = at + 2 + name.size();
        if (after <= source.size() && lowerAscii(source.substr(at + 2, name.size())) == name &&
            (after == source.size() ||
             std::string_view(" \t\n\f\r/>").find(source[after]) != std::string_view::npos))
            return at;
    }
    return source.size();
}

void HtmlParser::setHtml(std::string html, TextPosition start) {
    // A NUL is a character like any other to a browser (U+FFFD), not the
    // page's end.
    if (html.find('\0') != std::string::npos) {
        std::string mended;
        mended.reserve(html.size() + 16);
        for (const char c : html) {
            if (c == '\0')
                mended += "\xEF\xBF\xBD";
            else
                mended += c;
        }
        html = std::move(mended);
    }
    if (html.size() > UINT32_MAX)
        html.resize(UINT32_MAX);
    // The current source is replaced unless elements refer to it.
    if (m_sources.empty() || m_firstElement.back() < m_starts.size()) {
        m_sources.push_back(std::move(html));
        m_sourceStarts.push_back(start);
        m_firstElement.push_back(m_starts.size());
    } else {
        m_sources.back() = std::move(html);
        m_sourceStarts.back() = start;
    }
    m_cursor.source = SIZE_MAX;
}

TextPosition positionAfter(std::string_view prefix, TextPosition start) {
    TextPosition at = start;
    for (const char c : prefix) {
        if (c == '\n') {
            ++at.line;
            at.column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++at.column; // a character's first byte
        }
    }
    return at;
}

TextPosition HtmlParser::positionOf(int index) const {
    if (index < 0 || index >= count())
        return {};
    const auto after = std::upper_bound(m_firstElement.begin(), m_firstElement.end(),
                                        static_cast<std::size_t>(index));
    const std::size_t source = static_cast<std::size_t>(after - m_firstElement.begin()) - 1;
    const std::size_t offset = m_starts[static_cast<std::size_t>(index)];
    if (m_cursor.source != source || offset < m_cursor.offset)
        m_cursor = {source, 0, m_sourceStarts[source]};
    const std::string_view text(m_sources[source]);
    m_cursor.at =
        positionAfter(text.substr(m_cursor.offset, offset - m_cursor.offset), m_cursor.at);
    m_cursor.offset = offset;
    return m_cursor.at;
}

void HtmlParser::parse() {
    if (m_sources.empty())
        return;
    const std::string& source = m_sources.back();
    // A blank page has no elements at all; blank runs between tags still
    // open text elements.
    if (isBlank(source))
        return;

    // Line breaks are control characters and vanish in the scan, so the
    // source needs no splitting into lines. The scan runs twice: once to
    // count the elements, so that the list takes exactly the room it needs.
    auto scan = [&source](auto&& emit) {
        bool open = false;
        const auto size = static_cast<std::uint32_t>(source.size());
        for (std::uint32_t pos = 0; pos < size; ++pos) {
            const auto c = static_cast<unsigned char>(source[pos]);
            if (c == '<') {
                // A tag starts with a letter, "/", "!" or "?" after the "<",
                // as in a browser; any other "<" is text, left out.
                const auto after = pos + 1 < size ? static_cast<unsigned char>(source[pos + 1]) : 0;
                open = false;
                if (std::isalpha(after) || after == '/' || after == '!' || after == '?') {
                    emit(pos);
                    // Its ">", or the end: what a tag holds starts nothing;
                    // nor what a script, style, title or textarea holds.
                    const std::size_t end = tagEndAt(source, pos);
                    const std::size_t raw = rawTextEnd(source, pos, end);
                    pos = static_cast<std::uint32_t>(raw > end ? raw - 1 : end);
                }
            } else if (c == '>') {
                open = false;
            } else if (!open && c >= 21) {
                emit(pos);
                open = true;
            }
        }
    };
    std::size_t found = 0;
    scan([&found](std::uint32_t) { ++found; });
    m_starts.reserve(m_starts.size() + found);
    scan([this](std::uint32_t begin) { m_starts.push_back(begin); });
}

const std::string& HtmlParser::sourceOf(int index) const {
    const auto after = std::upper_bound(m_firstElement.begin(), m_firstElement.end(),
                                        static_cast<std::size_t>(index));
    return m_sources[static_cast<std::size_t>(after - m_firstElement.begin()) - 1];
}

std::string HtmlParser::collectedText(int index, bool* isTag) const {
    const std::uint32_t begin = m_starts[static_cast<std::size_t>(index)];
    const std::string& source = sourceOf(index);
    std::string text;
    *isTag = source[begin] == '<';
    if (*isTag) {
        (void)readTag(source, begin, [&text](char c) { text += c; });
        return text;
    }
    const std::size_t found = source.find_first_of("<>", begin + 1);
    const std::size_t end = found == std::string::npos ? source.size() : found;
    // A text's first character counts only when it is above "!".
    if (static_cast<unsigned char>(source[begin]) > 33)
        text += source[begin];
    for (std::size_t pos = begin + 1; pos < end; ++pos) {
        if (static_cast<unsigned char>(source[pos]) >= 32)
            text += source[pos];
    }
    return text;
}

HtmlElement HtmlParser::element(int index) const {
    HtmlElement element;
    if (index < 0 || index >= count())
        return element;
    element.text = collectedText(index, &element.isTag);
    if (element.isTag)
        analyseTag(element);
    else
        element.text = decodeEntities(element.text);
    return element;
}

bool HtmlParser::tagContains(int index, std::string_view needle) const {
    if (!isTagAt(index))
        return false;
    const std::string& source = sourceOf(index);
    const std::size_t begin = m_starts[static_cast<std::size_t>(index)];
    const std::size_t end = tagEndAt(source, begin);
    return lowerAscii(std::string_view(source).substr(begin, end - begin)).find(needle) !=
           std::string::npos;
}

std::string_view HtmlParser::rawTextAfter(int index, std::string_view closeTag) const {
    if (!isTagAt(index))
        return {};
    const std::string& source = sourceOf(index);
    const std::size_t tagEnd = tagEndAt(source, m_starts[static_cast<std::size_t>(index)]);
    if (tagEnd >= source.size())
        return {};
    const std::string_view rest = std::string_view(source).substr(tagEnd + 1);
    // The close tag in any letter case.
    const std::string lower = lowerAscii(rest);
    const std::size_t close = lower.find(lowerAscii(closeTag));
    return rest.substr(0, close);
}

bool HtmlParser::isTagAt(int index) const {
    if (index < 0 || index >= count())
        return false;
    return sourceOf(index)[m_starts[static_cast<std::size_t>(index)]] == '<';
}

std::string HtmlParser::tagNameAt(int index) const {
    if (!isTagAt(index))
        return {};
    // Only the first token is read: leading blanks, then up to a blank or
    // "=", as the full analysis reads it.
    const std::string& source = sourceOf(index);
    std::string prefix;
    bool done = false;
    (void)readTag(source, m_starts[static_cast<std::size_t>(index)], [&](char c) {
        if (c == ' ' && !prefix.empty())
            done = true;
        if (!done)
            prefix += c;
    });
    if (prefix.find('=') != std::string::npos) {
        // "name=value" is one token: the full analysis reads it.
        bool isTag = false;
        prefix = collectedText(index, &isTag);
    }
    std::size_t pos = 0;
    return upperAscii(readToken(prefix, isBlank(prefix), pos));
}

namespace {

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

namespace {

// CSS as the CSS Syntax tokenizer reads it (level 3, section 4.3), as far
// as addresses go: strings, url() tokens, escapes and comments.
class CssReader {
public:
    explicit CssReader(std::string_view css) : m_css(css) {}

    std::vector<CssLink> links() {
        while (m_pos < m_css.size()) {
            const char c = m_css[m_pos];
            if (m_css.compare(m_pos, 2, "/*") == 0) {
                const std::size_t end = m_css.find("*/", m_pos + 2);
                m_pos = end == std::string_view::npos ? m_css.size() : end + 2;
            } else if (c == '"' || c == '\'') {
                std::string ignored;
                (void)readString(ignored);
            } else if (c == '\\') {
                m_pos += 2; // an escaped code point of an identifier
            } else if (startsWith("@import")) {
                m_pos = skipBlanks(m_pos + 7);
                std::string value;
                if (m_pos < m_css.size() && (m_css[m_pos] == '"' || m_css[m_pos] == '\'')) {
                    if (readString(value))
                        keep(std::move(value), true);
                } else if (startsWith("url(") && readUrl(value)) {
                    keep(std::move(value), true);
                }
            } else if (startsWith("url(") && !identifierBefore()) {
                std::string value;
                if (readUrl(value))
                    keep(std::move(value), false);
            } else {
                ++m_pos;
            }
        }
        return std::move(m_links);
    }

private:
    static bool isBlank(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    }
    static bool isHex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    static std::uint32_t hexValue(char c) {
        return static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    static bool isNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    }
    bool startsWith(std::string_view word) const {
        return m_pos + word.size() <= m_css.size() &&
               lowerAscii(m_css.substr(m_pos, word.size())) == word;
    }
    // "xurl(" is a function of another name.
    bool identifierBefore() const { return m_pos > 0 && isNameChar(m_css[m_pos - 1]); }
    std::size_t skipBlanks(std::size_t pos) const {
        while (pos < m_css.size() && isBlank(m_css[pos]))
            ++pos;
        return pos;
    }
    // A backslash at m_pos starts an escape unless a newline follows it.
    bool validEscape(std::size_t pos) const {
        return pos + 1 < m_css.size() && m_css[pos] == '\\' && m_css[pos + 1] != '\n' &&
               m_css[pos + 1] != '\r' && m_css[pos + 1] != '\f';
    }
    // The escape after the backslash at m_pos, appended as UTF-8: up to six
    // hex digits and one blank after them, or the code point itself.
    void readEscape(std::string& out) {
        ++m_pos; // the backslash
        if (m_pos >= m_css.size()) {
            out += "\xEF\xBF\xBD";
            return;
        }
        if (!isHex(m_css[m_pos])) {
            out += m_css[m_pos++];
            return;
        }
        std::uint32_t value = 0;
        for (int digits = 0; digits < 6 && m_pos < m_css.size() && isHex(m_css[m_pos]); ++digits)
            value = value * 16 + hexValue(m_css[m_pos++]);
        if (m_pos < m_css.size() && isBlank(m_css[m_pos])) {
            if (m_css.compare(m_pos, 2, "\r\n") == 0)
                ++m_pos;
            ++m_pos;
        }
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            value = 0xFFFD;
        appendUtf8(value, out);
    }
    static void appendUtf8(std::uint32_t value, std::string& out) {
        if (value < 0x80) {
            out += static_cast<char>(value);
        } else if (value < 0x800) {
            out += static_cast<char>(0xC0 | (value >> 6));
            out += static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            out += static_cast<char>(0xE0 | (value >> 12));
            out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (value & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (value >> 18));
            out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    // A string token from its quote at m_pos; false for a bad string (a
    // newline before its end), which names nothing. The end of the text
    // ends a string.
    bool readString(std::string& out) {
        const char quote = m_css[m_pos++];
        while (m_pos < m_css.size()) {
            const char c = m_css[m_pos];
            if (c == quote) {
                ++m_pos;
                return true;
            }
            if (c == '\n' || c == '\r' || c == '\f')
                return false; // left where it stands: the rest is read as CSS
            if (c == '\\') {
                if (m_pos + 1 >= m_css.size()) {
                    ++m_pos;
                } else if (!validEscape(m_pos)) {
                    m_pos += m_css.compare(m_pos + 1, 2, "\r\n") == 0 ? 3 : 2; // a line continues
                } else {
                    readEscape(out);
                }
                continue;
            }
            out += c;
            ++m_pos;
        }
        return true;
    }
    // The rest of a bad url: up to its ")" with escapes passed over.
    void skipBadUrl() {
        while (m_pos < m_css.size() && m_css[m_pos] != ')') {
            if (validEscape(m_pos)) {
                std::string ignored;
                readEscape(ignored);
            } else {
                ++m_pos;
            }
        }
        if (m_pos < m_css.size())
            ++m_pos;
    }
    // url( at m_pos: a quoted string inside it, or an unquoted url token;
    // false for a bad url (a quote, "(", a blank or a control inside it).
    bool readUrl(std::string& out) {
        m_pos = skipBlanks(m_pos + 4);
        if (m_pos < m_css.size() && (m_css[m_pos] == '"' || m_css[m_pos] == '\'')) {
            if (!readString(out))
                return false;
            m_pos = skipBlanks(m_pos);
            if (m_pos < m_css.size() && m_css[m_pos] == ')') {
                ++m_pos;
                return true;
            }
            skipBadUrl();
            return false;
        }
        while (m_pos < m_css.size()) {
            const char c = m_css[m_pos];
            if (c == ')') {
                ++m_pos;
                return true;
            }
            if (isBlank(c)) {
                m_pos = skipBlanks(m_pos);
                if (m_pos >= m_css.size())
                    return true;
                if (m_css[m_pos] == ')') {
                    ++m_pos;
                    return true;
                }
                skipBadUrl();
                return false;
            }
            const auto code = static_cast<unsigned char>(c);
            if (c == '"' || c == '\'' || c == '(' || code < 0x09 || code == 0x0B ||
                (code >= 0x0E && code < 0x20) || code == 0x7F) {
                skipBadUrl();
                return false;
            }
            if (c == '\\') {
                if (!validEscape(m_pos)) {
                    skipBadUrl();
                    return false;
                }
                readEscape(out);
                continue;
            }
            out += c;
            ++m_pos;
        }
        return true; // the end of the text ends the token
    }
    void keep(std::string value, bool import) {
        value = trimText(value);
        // Inline data and references into the same document are no links.
        if (value.empty() || value.front() == '#' || lowerAscii(value).rfind("data:", 0) == 0)
            return;
        m_links.push_back({std::move(value), import});
    }

    std::string_view m_css;
    std::size_t m_pos = 0;
    std::vector<CssLink> m_links;
};

} // namespace

std::vector<CssLink> cssLinks(std::string_view css) {
    return CssReader(css).links();
}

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

std::string refreshTarget(std::string_view content) {
    // "5; url=page.html", "0;URL='page.html'", or "5" for a reload. As the
    // HTML standard reads it: a time that is no number is no refresh.
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t pos = 0;
    while (pos < content.size() && blank(content[pos]))
        ++pos;
    if (pos == content.size() || (!digit(content[pos]) && content[pos] != '.'))
        return {};
    while (pos < content.size() && (digit(content[pos]) || content[pos] == '.'))
        ++pos;
    if (pos == content.size() ||
        (content[pos] != ';' && content[pos] != ',' && !blank(content[pos])))
        return {};
    while (pos < content.size() && blank(content[pos]))
        ++pos;
    if (pos < content.size() && (content[pos] == ';' || content[pos] == ','))
        ++pos;
    std::string rest = trimText(content.substr(pos));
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

// What elements other than links and images load: the attribute that names
// it, what it is to the page and its label. The walk reads only this table.
struct Loaded {
    enum class Rule {
        Plain,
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
    // Only when this attribute has this value, letter case ignored.
    std::string_view when = {};
    std::string_view whenValue = {};
};

constexpr Loaded LoadedBy[] = {
    {"LINK", "href", LinkKind::Resource, "", Loaded::Rule::Relation},
    {"SCRIPT", "src", LinkKind::Resource, "script"},
    {"AUDIO", "src", LinkKind::Resource, "audio"},
    {"EMBED", "src", LinkKind::Resource, "embed"},
    {"IFRAME", "src", LinkKind::Frame, "iframe"},
    {"FRAME", "src", LinkKind::Frame, "frame"},
    {"SOURCE", "src", LinkKind::Resource, "source"},
    {"SOURCE", "srcset", LinkKind::Resource, "srcset", Loaded::Rule::Srcset},
    {"VIDEO", "src", LinkKind::Resource, "video"},
    {"VIDEO", "poster", LinkKind::Resource, "poster"},
    {"OBJECT", "data", LinkKind::Resource, "object"},
    {"INPUT", "src", LinkKind::Resource, "input image", Loaded::Rule::Plain, "type", "image"},
    {"META", "content", LinkKind::Frame, "refresh", Loaded::Rule::Refresh, "http-equiv", "refresh"},
    {"STYLE", "", LinkKind::Resource, "style", Loaded::Rule::StyleText},
};

bool loadsSomething(std::string_view tagName) {
    return std::any_of(std::begin(LoadedBy), std::end(LoadedBy),
                       [tagName](const Loaded& row) { return row.tag == tagName; });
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

} // namespace

int walkLinks(const HtmlParser& parser, const UrlParts& page, const LinkWalkOptions& options,
              const LinkCandidateFn& onCandidate) {
    const int count = parser.count();
    const UrlParts base = linkBase(parser, page);
    int handed = 0;
    int i = 0;
    std::vector<std::unique_ptr<UrlNode>> found;

    // A link that is listed but never fetched: as written, "SKIP".
    auto skipped = [&options](const std::string& link) {
        auto node = std::make_unique<UrlNode>(link, options.texts);
        node->status.store(UrlStatus::Skipped);
        return node;
    };
    // A link on the page, resolved against it like a browser does; an
    // address that cannot be made is broken at once and shown as written,
    // so that it can be found and mended.
    auto resolved = [&base, &options](const std::string& link) {
        const std::string address = resolveLink(base, link);
        auto node = std::make_unique<UrlNode>(address.empty() ? link : address, options.texts);
        if (address.empty())
            node->status.store(UrlStatus::Lost);
        return node;
    };
    // Something the page loads, labelled with what loads it.
    auto resource = [&](const std::string& written, LinkKind kind, std::string label) {
        const std::string link = trimText(written);
        if (link.empty() || link.front() == '#')
            return;
        auto node = hasOtherScheme(link) ? skipped(link) : resolved(link);
        node->kind = kind;
        node->setLabel(label, options.texts);
        found.push_back(std::move(node));
    };
    auto valueOf = [](const HtmlElement& element, std::string_view name) {
        return decodeEntities(firstValue(element, name), ReferenceContext::Attribute);
    };
    auto styleLinks = [&](std::string_view css, const char* label) {
        for (const CssLink& link : cssLinks(css)) {
            resource(link.url, link.import ? LinkKind::Stylesheet : LinkKind::Resource,
                     link.import ? "@import" : label);
        }
    };
    auto srcset = [&](const HtmlElement& element) {
        for (const SrcsetCandidate& candidate : srcsetCandidates(valueOf(element, "srcset"))) {
            resource(candidate.url, LinkKind::Resource,
                     candidate.descriptor.empty() ? "srcset" : "srcset " + candidate.descriptor);
        }
    };

    while (i < count) {
        if (options.shouldStop && options.shouldStop())
            break;
        if (options.pause.count() > 0)
            std::this_thread::sleep_for(options.pause);

        int next = i + 1;
        const std::string tagName = parser.tagNameAt(i);
        const bool isImage = tagName == "IMG";
        const bool isAnchor = tagName == "A" || tagName == "AREA";
        // Other tags are analysed only when they can load something: by
        // their name, or by a style of their own.
        const bool wanted = isImage || isAnchor ||
                            (options.resources && !tagName.empty() &&
                             (loadsSomething(tagName) || parser.tagContains(i, "style")));
        if (!wanted) {
            i = next;
            continue;
        }
        const HtmlElement element = parser.element(i);
        if (isImage) {
            // Addresses are decoded like text, as a browser does ("&amp;" is "&").
            const std::string link = trimText(valueOf(element, "src"));
            if (!link.empty()) {
                found.push_back(hasOtherScheme(link) ? skipped(link) : resolved(link));
                found.back()->kind = LinkKind::Image;
            }
            if (options.resources)
                srcset(element);
        } else if (isAnchor) {
            // The href may stand anywhere among the attributes.
            const std::string link = valueOf(element, "href");
            const std::string trimmed = trimText(link);
            if (!trimmed.empty()) {
                const std::string lower = lowerAscii(link);
                std::unique_ptr<UrlNode> candidate;
                // A substring test, as the stored results have it: any
                // address holding "mailto" or "javascript" is skipped.
                if (lower.find("mailto") != std::string::npos ||
                    lower.find("javascript") != std::string::npos || hasOtherScheme(trimmed))
                    candidate = skipped(link);
                else
                    candidate = resolved(trimmed);

                // The label is the anchor's text up to the first tag; "</a>"
                // is skipped over, any other tag is walked next. An area has
                // no text of its own: its alt text is its label.
                std::string label;
                if (tagName == "AREA") {
                    label = trimText(valueOf(element, "alt"));
                } else {
                    next = count;
                    for (int j = i + 1; j < count; ++j) {
                        if (parser.isTagAt(j)) {
                            next = parser.tagNameAt(j) == "/A" ? j : i + 1;
                            break;
                        }
                        label += trimText(parser.element(j).text);
                    }
                }
                collapseSpaces(label);
                candidate->setLabel(label, options.texts);
                found.push_back(std::move(candidate));
            }
        } else {
            for (const Loaded& row : LoadedBy) {
                if (row.tag != tagName ||
                    (!row.when.empty() &&
                     lowerAscii(trimText(valueOf(element, row.when))) != row.whenValue))
                    continue;
                switch (row.rule) {
                case Loaded::Rule::Plain:
                    resource(valueOf(element, row.attribute), row.kind, std::string(row.label));
                    break;
                case Loaded::Rule::Relation:
                    if (const std::string relation = linkRelation(valueOf(element, "rel"));
                        !relation.empty()) {
                        resource(valueOf(element, row.attribute),
                                 relation == "stylesheet"   ? LinkKind::Stylesheet
                                 : isPageRelation(relation) ? LinkKind::Anchor
                                                            : row.kind,
                                 relation);
                    }
                    break;
                case Loaded::Rule::Srcset:
                    srcset(element);
                    break;
                case Loaded::Rule::Refresh:
                    resource(refreshTarget(valueOf(element, row.attribute)), row.kind,
                             std::string(row.label));
                    break;
                case Loaded::Rule::StyleText:
                    styleLinks(parser.rawTextAfter(i, "</style"), "style");
                    break;
                }
            }
        }
        if (options.resources) {
            // Any element may carry a style of its own.
            const std::string style = valueOf(element, "style");
            if (!style.empty())
                styleLinks(style, "style");
        }

        bool go = true;
        const TextPosition position = found.empty() ? TextPosition() : parser.positionOf(i);
        for (auto& candidate : found) {
            ++handed;
            candidate->line = position.line;
            candidate->column = position.column;
            if (!onCandidate(std::move(candidate))) {
                go = false;
                break;
            }
        }
        found.clear();
        if (!go)
            break;
        i = next;
    }
    return handed;
}

} // namespace ypk
