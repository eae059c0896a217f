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
template <typename Emit> class TagReader {
public:
    TagReader(std::string_view source, Emit& emit) : m_source(source), m_emit(emit) {}

    std::size_t read(std::size_t begin) {
        std::size_t from = begin + 1;
        if (m_source.substr(from, 3) == "!--")
            return comment(from);
        if (from < m_source.size() && (m_source[from] == '!' || m_source[from] == '?'))
            return toFirstClose(from);
        if (from < m_source.size() && m_source[from] == '/') {
            if (from + 1 >= m_source.size() ||
                !std::isalpha(static_cast<unsigned char>(m_source[from + 1])))
                return toFirstClose(from);
            m_emit('/'); // an end tag's name follows
            ++from;
        }
        return tag(from);
    }

private:
    enum class At { TagName, BeforeName, Name, AfterName, BeforeValue, Value };

    // HTML's blanks; other controls are characters to the tokenizer, and
    // kept, so that what follows them reads as it would in a browser.
    static bool blankAt(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    }
    void emitControlAsSpace(char c) { m_emit(static_cast<unsigned char>(c) < 32 ? ' ' : c); }

    std::size_t toFirstClose(std::size_t pos) {
        for (; pos < m_source.size() && m_source[pos] != '>'; ++pos) {
            if (m_source[pos] != '<')
                emitControlAsSpace(m_source[pos]);
        }
        return pos;
    }

    // A comment runs to "-->" (or "--!>"; "<!-->" and "<!--->" are empty
    // ones), whatever it holds, to the end of the page if it never closes.
    std::size_t comment(std::size_t from) {
        std::size_t end = m_source.size();
        if (m_source.substr(from + 3, 1) == ">")
            end = from + 3;
        else if (m_source.substr(from + 3, 2) == "->")
            end = from + 4;
        else
            end = commentEnd(from + 3);
        for (std::size_t pos = from; pos < end; ++pos)
            emitControlAsSpace(m_source[pos]);
        return end;
    }
    std::size_t commentEnd(std::size_t from) const {
        for (std::size_t at = m_source.find("--", from); at != std::string_view::npos;
             at = m_source.find("--", at + 1)) {
            if (m_source.substr(at + 2, 1) == ">")
                return at + 2;
            if (m_source.substr(at + 2, 2) == "!>")
                return at + 3;
        }
        return m_source.size();
    }

    // A start or end tag from its name at from: its attributes.
    std::size_t tag(std::size_t from) {
        for (std::size_t pos = from; pos < m_source.size(); ++pos) {
            const char c = m_source[pos];
            if (c == '>')
                return pos;
            const bool blank = blankAt(c);
            switch (m_at) {
            case At::TagName:
                if (blank || c == '/')
                    separate();
                else
                    m_emit(c);
                break;
            case At::BeforeName:
                if (!blank && c != '/')
                    startName(c);
                break;
            case At::Name:
                inName(c, blank);
                break;
            case At::AfterName:
                afterName(c, blank);
                break;
            case At::BeforeValue:
                pos = beforeValue(pos, blank);
                break;
            case At::Value:
                if (blank)
                    separate();
                else
                    m_emit(c);
                break;
            }
        }
        return m_source.size();
    }

    // A separator is owed before the next name.
    void separate() {
        m_at = At::BeforeName;
        m_spaced = true;
    }
    void startName(char c) {
        if (m_spaced)
            m_emit(' ');
        m_spaced = false;
        m_emit(c);
        m_at = At::Name;
    }
    void inName(char c, bool blank) {
        if (c == '=') {
            m_emit('=');
            m_at = At::BeforeValue;
        } else if (blank) {
            m_at = At::AfterName;
        } else if (c == '/') {
            separate(); // "a/=b" is two names
        } else {
            m_emit(c);
        }
    }
    void afterName(char c, bool blank) {
        if (c == '=') {
            m_emit('=');
            m_at = At::BeforeValue;
        } else if (c == '/') {
            separate();
        } else if (!blank) {
            m_spaced = true;
            startName(c);
        }
    }
    // A value's first character at pos; where the reading goes on.
    std::size_t beforeValue(std::size_t pos, bool blank) {
        const char c = m_source[pos];
        if (c == '"' || c == '\'') {
            bool& missing = m_noMore[c == '\'' ? 1 : 0];
            const std::size_t close = missing ? std::string_view::npos : m_source.find(c, pos + 1);
            if (close != std::string_view::npos) {
                m_emit(c);
                for (std::size_t inside = pos + 1; inside < close; ++inside) {
                    if (static_cast<unsigned char>(m_source[inside]) >= 32)
                        m_emit(m_source[inside]);
                }
                m_emit(c);
                separate();
                return close;
            }
            missing = true;
        }
        if (!blank) {
            m_emit(c);
            m_at = At::Value;
        }
        return pos;
    }

    std::string_view m_source;
    Emit& m_emit;
    At m_at = At::TagName;
    bool m_noMore[2] = {false, false}; // no '"' or '\'' further on
    bool m_spaced = false;
};

template <typename Emit>
std::size_t readTag(std::string_view source, std::size_t begin, Emit&& emit) {
    return TagReader<std::remove_reference_t<Emit>>(source, emit).read(begin);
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

std::string_view HtmlParser::tagSource(int index) const {
    if (!isTagAt(index))
        return {};
    const std::string& source = sourceOf(index);
    const std::size_t start = m_starts[static_cast<std::size_t>(index)];
    const std::size_t end = std::min(tagEndAt(source, start), source.size() - 1);
    return std::string_view(source).substr(start, end + 1 - start);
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

} // namespace ypk
