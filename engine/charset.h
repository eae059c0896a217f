#pragma once

// A page's text as UTF-8, whatever it was written in: labels, addresses and
// reasons are stored, printed and compared as UTF-8 only.

#include <string>
#include <string_view>

namespace ypk {

// Appends the UTF-8 form of code.
void appendUtf8(std::string& out, char32_t code);

// The character a windows-1252 byte stands for (0x80 to 0x9F have their
// own; the rest are Latin-1's).
char32_t windows1252(unsigned char byte);

// True when text is well-formed UTF-8.
bool isUtf8(std::string_view text);

// text with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD; text itself when it is well-formed.
std::string validUtf8(std::string_view text);

// The charset a page declares: its Content-Type's, else a <meta charset> or
// <meta http-equiv="Content-Type"> among its first 1024 bytes; lower-cased,
// empty when none.
std::string declaredCharset(std::string_view body, std::string_view contentType);

// The page in UTF-8: decoded from its declared charset (ISO-8859-1 and
// ASCII read as windows-1252, as browsers read them), else kept when it is
// UTF-8 already, else read as windows-1252. A byte order mark decides
// first; what cannot be decoded becomes U+FFFD.
std::string pageAsUtf8(std::string body, std::string_view contentType);

} // namespace ypk
