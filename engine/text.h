#pragma once

// Text helpers of the engine. Texts are UTF-8 byte strings; only ASCII
// letters change case, and trimming drops bytes with codes 0 to 32.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ypk {

// A hash of texts that sets and maps keyed by std::string can be asked with
// a string_view, without a copy: std::unordered_set<std::string, TextHash,
// std::equal_to<>>.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

// Removes leading and trailing bytes with codes 0 to 32.
std::string trimText(std::string_view text);

// trimText on text itself, without a copy.
void trimTextInPlace(std::string& text);

// Lower-cases ASCII letters only; every other byte is kept.
std::string lowerAscii(std::string_view text);

// Upper-cases ASCII letters only; every other byte is kept.
std::string upperAscii(std::string_view text);

// Replaces & < > and " by their character references. Inline, so that the
// local server's library uses it without linking the engine.
inline std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One line of CSV (RFC 4180): the fields joined by commas, each quoted when
// it holds a comma, a quote or a line end, ended by CR LF.
std::string csvLine(std::initializer_list<std::string_view> fields);

// A whole number with its thousands grouped: 52185 -> "52,185".
std::string groupedNumber(std::int64_t value);

} // namespace ypk
