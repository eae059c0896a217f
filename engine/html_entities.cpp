#include "engine/html_entities.h"

#include "engine/charset.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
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

namespace {

// The value of a numeric reference's digits from pos (after "&#" and any
// "x"); pos is left after them.
std::uint32_t numericValue(std::string_view text, bool hex, std::size_t& pos) {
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
    return value;
}

// A numeric reference after "&" at i ("#..."), appended to out; where the
// text goes on, or nothing when it is no reference ("&#" without digits).
std::optional<std::size_t> appendNumeric(std::string_view text, std::size_t i,
                                         ReferenceContext context, std::string& out) {
    std::size_t pos = i + 1;
    const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
    if (hex)
        ++pos;
    const std::size_t digitsAt = pos;
    const std::uint32_t value = numericValue(text, hex, pos);
    if (pos == digitsAt)
        return std::nullopt;
    if (pos < text.size() && text[pos] == ';')
        ++pos;
    const char32_t character = numericCharacter(value);
    appendUtf8(out, context == ReferenceContext::Text && blankInText(character) ? U' ' : character);
    return pos;
}

// The longest name of the table that the text at i goes on with, and its
// length; nothing when none.
std::optional<std::pair<std::string_view, std::size_t>> longestName(std::string_view text,
                                                                    std::size_t i) {
    std::size_t length = 0;
    while (i + length < text.size() && length < LongestName &&
           (isAsciiAlnum(text[i + length]) || (length > 0 && text[i + length] == ';'))) {
        if (text[i + length] == ';') {
            ++length;
            break;
        }
        ++length;
    }
    for (std::size_t matched = length; matched > 0; --matched) {
        if (std::optional<std::string_view> found = namedReference(text.substr(i, matched)))
            return std::pair{*found, matched};
    }
    return std::nullopt;
}

// A named reference after "&" at i, appended to out; where the text goes
// on, or nothing when it is no reference (an unknown name; in an
// attribute, a name without ";" that runs on into "=" or a letter).
std::optional<std::size_t> appendNamed(std::string_view text, std::size_t i,
                                       ReferenceContext context, std::string& out) {
    const auto named = longestName(text, i);
    if (!named)
        return std::nullopt;
    const auto [found, matched] = *named;
    const bool closed = text[i + matched - 1] == ';';
    if (!closed && context == ReferenceContext::Attribute && i + matched < text.size() &&
        (text[i + matched] == '=' || isAsciiAlnum(text[i + matched])))
        return std::nullopt;
    if (context == ReferenceContext::Text &&
        (found == "\xC2\xA0" ||
         (found.size() == 1 && blankInText(static_cast<unsigned char>(found.front())))))
        out += ' ';
    else
        out.append(found);
    return i + matched;
}

} // namespace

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
        const std::optional<std::size_t> after = i < text.size() && text[i] == '#'
                                                     ? appendNumeric(text, i, context, out)
                                                     : appendNamed(text, i, context, out);
        if (after)
            i = *after;
        else
            out += '&'; // no reference: the "&" is text
    }
    return out;
}

} // namespace ypk
