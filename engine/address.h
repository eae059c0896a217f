#pragma once

// Addresses: the splitter, link resolution against the page a link is on,
// the canonical and request forms, the server an address names, and the
// home page a person typed.
//
// Texts are UTF-8 byte strings; every byte counts as a code from 0 to 255.
// Addresses and host names are compared exactly, letter case included.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/result.h"

namespace ypk {

// A split address. Splitting and joining follow fixed rules that the checked
// and compared addresses depend on; see split and join.
// Any thread; one instance is used by one thread at a time.
class UrlParts {
public:
    UrlParts() = default;
    // Splits text at once (an empty text leaves every field empty).
    explicit UrlParts(std::string_view text);

    // Splits text into the fields below; backslashes become "/" first.
    void split(std::string_view text);

    // The joined form: Protocol://Host[:Port]Path Document Params; user
    // information and bookmark are left out. Fails when Protocol or Host is
    // empty, with the reason in *why when given.
    [[nodiscard]] std::optional<std::string> join(std::string* why = nullptr) const;

    std::string uri;      // the whole text last split, backslashes turned into "/"
    std::string protocol; // the scheme, without "://"
    std::string host;
    std::string port;     // as written; empty when none
    std::string path;     // up to and including the last "/" before the query
    std::string document; // after that "/" and before the query
    std::string params;   // the query with its leading "?" (or "=")
    std::string bookmark; // the fragment, without "#"
    std::string userName;
    std::string password;
};

// Longest canonical address accepted: what servers and browsers commonly
// take (RFC 9110 section 4.1 recommends at least 8000 octets).
inline constexpr std::size_t MaxCanonicalUrl = 8000;

// Escapes the bytes that may not stand raw in an address as "%XX": controls,
// the space, bytes above 126 and " < > \ ^ ` { | }. "%" and "#" stay.
std::string escapeUnsafeChars(std::string_view text);

// Removes "." segments and ".." segments with the segment before them from
// an absolute path ("/a/./b/../c" gives "/a/c"); ".." never climbs above "/".
std::string removeDotSegments(std::string_view path);

// The canonical form of an absolute address (scheme "://" ...): dot segments
// of the path removed and unsafe characters escaped. Fails when the text has
// no "://" or the result would exceed MaxCanonicalUrl characters.
std::optional<std::string> canonicalizeUrl(std::string_view url);

// The address as a browser sends it: without its fragment, unsafe
// characters escaped.
std::string requestAddress(std::string_view url);

// Text with its "%XX" escapes decoded; a "%" without two hex digits stays.
std::string percentDecode(std::string_view text);

// The address that is fetched and compared for duplicates: the text
// without its fragment, which only names a place in the page.
std::string_view withoutFragment(std::string_view address);

// True when link's Host, trimmed, is empty or equals base's Host exactly.
bool isSameHost(const UrlParts& base, const UrlParts& link);

// The path of a link that climbs with "../", against base's path: everything
// before the last "../" dropped, then one level up for each.
std::string resolveParentPath(const UrlParts& base, std::string_view path);

// True when link starts with a scheme other than http and https: two or more
// letters (then letters, digits, "+", "-" or "."), then ":" ("tel:",
// "data:", "ftp:"). Such links are listed, never fetched.
bool hasOtherScheme(std::string_view link);

// The absolute address of a link found on base's page. Links to other hosts
// are joined as written; links on base's host are completed from base and
// canonicalised. Fails with an empty text when the link is blank, joining
// fails (no protocol or host) or the canonical form exceeds MaxCanonicalUrl characters.
std::string resolveLink(const UrlParts& base, std::string_view link);

// The address a person typed as the home page to check: trimmed, "http://"
// put before it when it names no scheme, "/" after a bare host. Fails with
// the reason when it cannot be a web address: another scheme, no host, a
// host with blanks or signs no host name has, a bad port.
Result<std::string> homePageAddress(std::string_view typed);

// The server key of an address: scheme, host in lower case and port
// ("http://h:80").
std::string serverKeyOf(std::string_view url);

} // namespace ypk
