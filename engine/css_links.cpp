#include "engine/css_links.h"

#include <cstdint>

#include "engine/charset.h"
#include "engine/text.h"

namespace ypk {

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
        appendUtf8(out, static_cast<char32_t>(value));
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

} // namespace ypk
