#pragma once

// HTML's character references, decoded as a browser decodes them: every
// named reference of the HTML standard (2,231 names, with and without their
// ";" where both are allowed, the longest that matches) and every numeric
// one ("&#8217;", "&#x1F600", C1 values read as windows-1252).

#include <optional>
#include <string>
#include <string_view>

namespace ypk {

// Where the text stands: in an attribute's value a named reference without
// ";" followed by "=" or a letter or digit is left as written ("?a=1&not=2").
enum class ReferenceContext { Text, Attribute };

std::string decodeCharacterReferences(std::string_view text, ReferenceContext context);

// The text a named reference stands for ("amp;" gives "&"); none for a
// name the standard does not have.
std::optional<std::string_view> namedReference(std::string_view name);

// The number of names in the table.
std::size_t namedReferenceCount();

} // namespace ypk
