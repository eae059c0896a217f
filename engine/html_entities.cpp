#include "engine/html_entities.h"

#include "engine/charset.h"

#include <cctype>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace ypk {

namespace {

constexpr std::pair<const char*, const char*> NamedReferences[] = {
#include "engine/html_entities_table.inc"
};

constexpr std::size_t LongestName = 32;

const std::unordered_map<std::string_view, std::string_view>& namedTable() {
    static const auto table = [] {
        std::unordered_map<std::string_view, std::string_view> made;
        made.reserve(std::size(NamedReferences));
        for (const auto& [name, text] : NamedReferences)
            made.emplace(name, text);
        return made;
    }();
    return table;
}

// The character a numeric reference's value stands for.
char32_t numericCharacter(std::uint32_t value) {
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F)
        return windows1252(static_cast<unsigned char>(value)); // as browsers read C1
    return value;
}

// In a text, what a reference makes of a control or a no-break space is a
// blank: a label is one line of words.
bool blankInText(char32_t character) {
    return character < 32 || character == 127 || character == 0xA0;
}

bool isAsciiAlnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::optional<std::string_view> namedReference(std::string_view name) {
    const auto& table = namedTable();
    const auto found = table.find(name);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

std::size_t namedReferenceCount() {
    return std::size(NamedReferences);
}

std::string decodeCharacterReferences(std::string_view text, ReferenceContext context) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text, i, std::string_view::npos);
            break;
        }
        out.append(text, i, amp - i);
        i = amp + 1;
        if (i < text.size() && text[i] == '#') {
            std::size_t pos = i + 1;
            const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
            if (hex)
                ++pos;
            const std::size_t digitsAt = pos;
            std::uint32_t value = 0;
            for (; pos < text.size(); ++pos) {
                const char c = text[pos];
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                if (digit < 0)
                    break;
                // Past the last code point the value only needs to stay there.
                value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
            }
            if (pos == digitsAt) {
                out += '&'; // "&#" without digits is text
                continue;
            }
            if (pos < text.size() && text[pos] == ';')
                ++pos;
            const char32_t character = numericCharacter(value);
            appendUtf8(out, context == ReferenceContext::Text && blankInText(character)
                                ? U' '
                                : character);
            i = pos;
            continue;
        }
        // The longest name of the table that the text goes on with.
        std::size_t length = 0;
        while (i + length < text.size() && length < LongestName &&
               (isAsciiAlnum(text[i + length]) || (length > 0 && text[i + length] == ';'))) {
            if (text[i + length] == ';') {
                ++length;
                break;
            }
            ++length;
        }
        std::optional<std::string_view> found;
        std::size_t matched = length;
        for (; matched > 0; --matched) {
            found = namedReference(text.substr(i, matched));
            if (found)
                break;
        }
        if (!found) {
            out += '&';
            continue;
        }
        const bool closed = text[i + matched - 1] == ';';
        if (!closed && context == ReferenceContext::Attribute && i + matched < text.size() &&
            (text[i + matched] == '=' || isAsciiAlnum(text[i + matched]))) {
            out += '&';
            continue;
        }
        if (context == ReferenceContext::Text &&
            (*found == "\xC2\xA0" ||
             (found->size() == 1 && blankInText(static_cast<unsigned char>(found->front())))))
            out += ' ';
        else
            out.append(*found);
        i += matched;
    }
    return out;
}

} // namespace ypk
