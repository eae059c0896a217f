#pragma once

// The status of a URL node, and its texts.

#include <cstdint>
#include <string>

namespace ypk {

// Where a URL node stands in its check; the values index the status texts.
enum class UrlStatus : std::uint8_t {
    NotChecked = 0,
    Checking = 1,
    Ok = 2,
    Lost = 3,
    Skipped = 4,
    TimedOut = 5,
    // The server is there but would not let us tell: it kept asking us to
    // wait, or put a bot wall before the page. No broken link.
    Unverified = 6,
};
inline constexpr int StatusCount = 7;

// The texts the tree, the report and the command line show for each status:
// "Not Check", "Checking", "OK", "LOST", "SKIP", "Timesout", "Unverified".
extern const char* const statusNames[StatusCount];

// The status text.
std::string statusName(UrlStatus status);
// The status text of a stored number, or an empty text outside the table.
std::string statusName(int status);

} // namespace ypk
