/*
 * Turns page bytes of any declared charset into UTF-8. pageAsUtf8 drives the rest: a byte order
 * mark is looked for first, then declaredCharset's label picks a path, which is a check with
 * isUtf8, the windows-1252 table or a Qt decoder. isUtf8 and validUtf8 both step through text by
 * sequenceAt, so they agree on what is well-formed. The functions share no state, and the labels
 * compared here are already in lower case.
 */
#include "engine/charset.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include "engine/text.h"

namespace ypk {

namespace {

// The length of the well-formed UTF-8 sequence at text[pos], 0 when there
// is none (overlong forms, surrogates and values above U+10FFFF included).
std::size_t sequenceAt(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return 1;
    // Each branch compares left with its length before it looks at a following byte, so a sequence
    // cut off by the end of text gives 0 and is not read past.
    const std::size_t left = text.size() - pos;
    const auto follows = [&](std::size_t at) { return (byte(at) & 0xC0) == 0x80; };
    // Leads 0xC0 and 0xC1 could only spell ASCII in two bytes, an overlong form, so the range
    // starts at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && follows(pos + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !follows(pos + 1) || !follows(pos + 2))
            return 0;
        const unsigned char second = byte(pos + 1);
        // After 0xE0 a second byte below 0xA0 would spell a value under U+0800, which fits two
        // bytes; after 0xED one from 0xA0 up would spell a surrogate, U+D800 to U+DFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !follows(pos + 1) || !follows(pos + 2) || !follows(pos + 3))
            return 0;
        const unsigned char second = byte(pos + 1);
        // The same for four bytes: 0xF0 needs 0x90 or more to reach U+10000, and 0xF4 must stay
        // below 0x90 so as not to pass U+10FFFF.
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

std::string fromWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out += c;
        else
            appendUtf8(out, windows1252(byte));
    }
    return out;
}

bool isWindows1252Label(std::string_view label) {
    for (const char* name : {"iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii",
                             "windows-1252", "cp1252", "x-cp1252", "iso_8859-1", "cp819"}) {
        if (label == name)
            return true;
    }
    return false;
}

// Goes through UTF-16, as QString holds it; the decoder puts U+FFFD where the bytes make no sense
// in its charset.
std::string fromDecoder(QStringDecoder& decoder, std::string_view text) {
    const QString decoded =
        decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    const QByteArray utf8 = decoded.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// The value after "charset=" at pos of lowered, up to a quote, blank or ';'.
std::string charsetValue(std::string_view lowered, std::size_t pos) {
    while (pos < lowered.size() && (lowered[pos] == '"' || lowered[pos] == '\'' ||
                                    static_cast<unsigned char>(lowered[pos]) <= 32))
        ++pos;
    std::size_t end = pos;
    // '/' and '>' end an unquoted value too, so "utf-8/>" gives "utf-8". A value that ends at once
    // gives an empty label, which the caller takes as none.
    while (end < lowered.size() && lowered[end] != '"' && lowered[end] != '\'' &&
           lowered[end] != ';' && lowered[end] != '>' && lowered[end] != '/' &&
           static_cast<unsigned char>(lowered[end]) > 32)
        ++end;
    return std::string(lowered.substr(pos, end - pos));
}

} // namespace

// Encodes code unchecked, so callers must keep out surrogates and values above U+10FFFF. U+20AC
// takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

char32_t windows1252(unsigned char byte) {
    // windows-1252's 0x80 to 0x9F; the rest of its bytes are Latin-1's.
    static constexpr std::array<char16_t, 32> High = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // 0x93 is entry 19 of the table, U+201C; 0xE9 lies outside it and stays U+00E9.
    return byte >= 0x80 && byte < 0xA0 ? High[byte - 0x80] : byte;
}

bool isUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII eight bytes at a time.
        if (pos + 8 <= text.size()) {
            std::uint64_t word = 0;
            // Copied, since text.data() + pos need not be aligned for a 64-bit read. The mask
            // tests the top bit of all eight bytes at once, whatever their order in the word.
            std::memcpy(&word, text.data() + pos, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += 8;
                continue;
            }
        }
        const std::size_t length = sequenceAt(text, pos);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

std::string validUtf8(std::string_view text) {
    if (isUtf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = sequenceAt(text, pos);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Moves one byte only, so that a good sequence right after a bad byte is kept. A
            // cut-off E2 82 at the end thus becomes two U+FFFD.
            ++pos;
        } else {
            out.append(text, pos, length);
            pos += length;
        }
    }
    return out;
}

std::string declaredCharset(std::string_view body, std::string_view contentType) {
    const std::string type = lowerAscii(contentType);
    if (const std::size_t at = type.find("charset="); at != std::string::npos) {
        if (std::string label = charsetValue(type, at + 8); !label.empty())
            return label;
    }
    // Lowered once, so that tag names, attributes and the label all match whatever their letter
    // case.
    const std::string head = lowerAscii(body.substr(0, 1024));
    for (std::size_t meta = head.find("<meta"); meta != std::string::npos;
         meta = head.find("<meta", meta + 5)) {
        // A tag cut off by the 1024-byte limit has no '>'; find then gives npos, and min makes the
        // tag end with head.
        const std::size_t end = std::min(head.find('>', meta), head.size());
        const std::string_view tag = std::string_view(head).substr(meta, end - meta);
        // Finds both forms of declaration, as the http-equiv one carries "charset=" inside its
        // content attribute.
        if (const std::size_t at = tag.find("charset="); at != std::string::npos) {
            if (std::string label = charsetValue(tag, at + 8); !label.empty())
                return label;
        }
    }
    return {};
}

// text views body's own bytes, so body must stay unchanged until the result is made.
std::string pageAsUtf8(std::string body, std::string_view contentType) {
    const std::string_view text(body);
    if (text.starts_with("\xEF\xBB\xBF"))
        return validUtf8(text.substr(3));
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        QStringDecoder decoder(text.starts_with("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                            : QStringDecoder::Utf16BE);
        return fromDecoder(decoder, text.substr(2));
    }
    // A page that names UTF-16 without a byte order mark is read as UTF-8,
    // as browsers read it.
    const std::string label = declaredCharset(text, contentType);
    if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8" ||
        label.starts_with("utf-16")) {
        if (isUtf8(text))
            return body;
        // Undeclared and not UTF-8: what browsers take in the West.
        return label.empty() ? fromWindows1252(text) : validUtf8(text);
    }
    // Must come before the Qt decoder, which would read ISO-8859-1 strictly and turn 0x80 to 0x9F
    // into control characters instead of quotes and dashes.
    if (isWindows1252Label(label))
        return fromWindows1252(text);
    QStringDecoder decoder(label.c_str());
    // A label Qt has no decoder for counts as no declaration: UTF-8 if the bytes fit, else
    // windows-1252.
    if (!decoder.isValid())
        return isUtf8(text) ? body : fromWindows1252(text);
    return fromDecoder(decoder, text);
}

} // namespace ypk
