#pragma once

// The tree of a check as the command line prints it: TSV rows and the JSON
// list of URLs, with the escapes of both. Engine types, and the report's
// suggested fixes.

#include <ostream>
#include <string>
#include <string_view>

namespace ypk {

class UrlNode;

// Escapes a TSV field: tab, line feed, carriage return and backslash.
std::string escapeTsv(std::string_view text);

// Text as a JSON string with its quotes; bytes that are not UTF-8 become
// U+FFFD.
std::string jsonString(std::string_view text);

class FixSuggestions;

// The header line, then one row per node of the tree in pre-order; a broken
// link's suggested fix is the last column.
void writeTsvRows(UrlNode* home, std::ostream& out, const FixSuggestions* fixes = nullptr);

// "[" one object per node of the tree in pre-order "]".
void writeJsonUrls(UrlNode* home, std::ostream& out);

} // namespace ypk
