#pragma once

// The Internet client layer: HTTP requests over libcurl, and the canonical
// form of addresses.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ypk {

// Longest canonical address accepted; a C buffer of 1024 bytes holds it with
// its terminating NUL.
inline constexpr std::size_t MaxCanonicalUrl = 1023;

// Escapes the bytes that may not stand raw in an address as "%XX": controls,
// the space, bytes above 126 and " < > \ ^ ` { | }. "%" and "#" stay.
std::string EscapeUnsafeChars(std::string_view text);

// Removes "." segments and ".." segments with the segment before them from
// an absolute path ("/a/./b/../c" gives "/a/c"); ".." never climbs above "/".
std::string RemoveDotSegments(std::string_view path);

// The canonical form of an absolute address (scheme "://" ...): dot segments
// of the path removed and unsafe characters escaped. Fails when the text has
// no "://" or the result would exceed MaxCanonicalUrl characters.
std::optional<std::string> CanonicalizeUrl(std::string_view url);

} // namespace ypk
