/*
 * Trims and re-cases byte strings and formats numbers and CSV lines. The functions keep no state
 * and do not call one another. Trimming and case changes work on single bytes, which leaves UTF-8
 * letters beyond ASCII whole because their bytes all lie above 127.
 */
#include "engine/text.h"

namespace ypk {

void trimTextInPlace(std::string& text) {
    std::size_t end = text.size();
    // The cast matters: where char is signed, a UTF-8 byte such as 0xC3 would count as -61 and be
    // trimmed as a blank.
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    text.resize(end);
    std::size_t begin = 0;
    while (begin < text.size() && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    text.erase(0, begin);
}

std::string trimText(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string groupedNumber(std::int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    // Going from the right keeps the positions still to come valid: 1234567 becomes 1234,567 at 4,
    // then 1,234,567 at 1. The sign is added last, or -123 would turn into -,123.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return value < 0 ? "-" + digits : digits;
}

std::string csvLine(std::initializer_list<std::string_view> fields) {
    std::string line;
    bool first = true;
    for (const std::string_view field : fields) {
        if (!first)
            line += ',';
        first = false;
        // An empty field adds nothing here but keeps its comma; a field a"b ends up as "a""b".
        if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
            line += field;
            continue;
        }
        line += '"';
        for (const char c : field)
            line += c == '"' ? std::string_view("\"\"") : std::string_view(&c, 1);
        line += '"';
    }
    return line + "\r\n";
}

} // namespace ypk
