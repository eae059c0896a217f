/*
 * Takes web addresses apart and puts them together again, turning a link found on a page, or text
 * typed as a home page, into the one form that is fetched and compared. A page address is first
 * split into UrlParts; resolveLink sets a link against it, returns the plain joined form when the
 * host differs, and otherwise merges the paths and passes the result through canonicalizeUrl,
 * which removes dot segments and escapes bytes. Splitting for the fields lets "=" start a query,
 * whereas merging works from a stricter split of the same text. Failure comes back as an empty
 * text, an empty optional or a failed Result, depending on the function. The functions share no
 * state, and the string views they pass around point into the caller's text, which has to outlive
 * them.
 */
#include "engine/address.h"

#include "engine/charset.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/text.h"

namespace ypk {

namespace {

// Position (1-based) of the query start and of the path end in text: q is
// the first "?", else the first "=", else 0; s is the last "/" at or before
// q (anywhere when q is 0), else 0.
void findQueryAndPathEnd(const std::string& text, std::size_t& q, std::size_t& s) {
    // For "a/b?c=/d" the "?" is at index 3, so q is 4 and s is 2; the "/" inside the query does
    // not count. The positions are 1-based so that 0 can mean that there is none.
    std::size_t pos = text.find('?');
    if (pos == std::string::npos)
        pos = text.find('=');
    q = pos == std::string::npos ? 0 : pos + 1;
    // The search runs backwards from the mark, so a "/" behind it never lengthens the path.
    std::size_t slash = q == 0 ? text.rfind('/') : text.rfind('/', q - 1);
    s = slash == std::string::npos ? 0 : slash + 1;
}

// A reference split as RFC 3986 appendix B does: the query from the first
// "?", the fragment from the first "#"; an authority after "//".
struct Reference {
    bool hasAuthority = false;
    std::string_view path;
    // No value means no "?" was written, while an empty value means a "?" with nothing after it;
    // resolveLink writes the "?" back only in the second case.
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

// The views in the result point into text, so the string behind it must stay alive and unchanged
// while the Reference is used.
Reference referenceOf(std::string_view text) {
    Reference ref;
    // The fragment has to be cut before the query is looked for: "p#a?b" has the fragment "a?b"
    // and no query.
    if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        ref.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (const std::size_t mark = text.find('?'); mark != std::string_view::npos) {
        ref.query = text.substr(mark + 1);
        text = text.substr(0, mark);
    }
    std::size_t start = 0;
    if (const std::size_t scheme = text.find("://");
        scheme != std::string_view::npos && text.find('/') == scheme + 1) {
        start = scheme + 1;
    }
    if (text.substr(start, 2) == "//") {
        ref.hasAuthority = true;
        // Without a slash after the host the path is empty; mergedPath later makes it "/".
        const std::size_t slash = text.find('/', start + 2);
        start = slash == std::string_view::npos ? text.size() : slash;
    }
    ref.path = text.substr(start);
    return ref;
}

} // namespace

// ---------------------------------------------------------------- UrlParts

namespace {

// Splits "user:password@host:port" into parts.
void readAuthority(std::string authority, UrlParts& parts) {
    // "bob:pw@h:81" gives the user name "bob", the password "pw", the host "h" and the port "81".
    // The user part goes first, because its colon would otherwise be taken for the one before the
    // port.
    const std::size_t at = authority.find('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        if (colon == std::string::npos) {
            parts.userName = userInfo;
        } else {
            parts.userName = userInfo.substr(0, colon);
            parts.password = userInfo.substr(colon + 1);
        }
        // A password without a user name is dropped, so ":pw@h" leaves both fields empty.
        if (parts.userName.empty())
            parts.password.clear();
        authority.erase(0, at + 1);
    }
    const std::size_t colon = authority.find(':');
    if (colon == std::string::npos) {
        parts.host = authority;
    } else {
        parts.host = authority.substr(0, colon);
        parts.port = authority.substr(colon + 1);
    }
}

} // namespace

UrlParts::UrlParts(std::string_view text) {
    split(text);
}

void UrlParts::split(std::string_view text) {
    // UTF-8 has no lead bytes that could pair with a backslash, so every
    // backslash is a path separator.
    uri.assign(text);
    for (char& c : uri) {
        if (c == '\\')
            c = '/';
    }
    // An instance can be split again, and a part that the new text lacks must not keep its old
    // value.
    protocol.clear();
    host.clear();
    port.clear();
    path.clear();
    document.clear();
    params.clear();
    bookmark.clear();
    userName.clear();
    password.clear();

    // The copy is eaten away from the front and the back as parts are found, while uri keeps the
    // whole text for resolveLink to read again.
    std::string copy = uri;
    std::size_t q = 0;
    std::size_t s = 0;
    // The fragment first: what follows the first "#" is no query, even
    // where it holds "?" or "=".
    const auto takeFragment = [&] {
        if (const std::size_t hash = copy.find('#'); hash != std::string::npos) {
            bookmark = copy.substr(hash + 1);
            copy.erase(hash);
        }
    };
    const std::size_t schemeEnd = copy.find("://");
    if (schemeEnd != std::string::npos) {
        protocol = copy.substr(0, schemeEnd);
        copy.erase(0, schemeEnd + 3);

        // The authority ends at the first "/", "?" or "#", as a browser
        // reads it: "http://h?q" is host h and query q.
        std::string authority;
        const std::size_t slash = copy.find_first_of("/?#");
        if (slash == std::string::npos) {
            authority = copy;
            copy.clear();
        } else {
            authority = copy.substr(0, slash);
            // A "/" is dropped here because the path below is built with one in front; a "?" or
            // "#" stays, since the steps that follow look for it.
            copy.erase(0, copy[slash] == '/' ? slash + 1 : slash);
        }

        readAuthority(std::move(authority), *this);

        takeFragment();
        findQueryAndPathEnd(copy, q, s);
        path = "/" + copy.substr(0, s);
        if (q == 0) {
            document = copy;
        } else {
            document = copy.substr(0, q - 1);
            params = copy.substr(q - 1);
        }
        document.erase(0, s);

        const std::size_t hash = document.find('#');
        if (hash != std::string::npos) {
            bookmark = document.substr(hash + 1);
            document.erase(hash);
        }
    } else {
        findQueryAndPathEnd(copy, q, s);
        path = copy.substr(0, s);
        if (q == 0) {
            document = copy;
        } else {
            document = copy.substr(0, q - 1);
            params = copy.substr(q - 1);
        }
        document.erase(0, s);
    }

    // In a text without a scheme the query was cut with the fragment still attached: "p?x=1#t" has
    // params "?x=1#t" up to here, then "?x=1" and the bookmark "t".
    if (bookmark.empty()) {
        const std::size_t hash = params.find('#');
        if (hash != std::string::npos) {
            bookmark = params.substr(hash + 1);
            params.erase(hash);
        }
    }
}

std::optional<std::string> UrlParts::join(std::string* why) const {
    if (protocol.empty()) {
        if (why)
            *why = "Protocol field is empty";
        return std::nullopt;
    }
    if (host.empty()) {
        if (why)
            *why = "Host field is empty";
        return std::nullopt;
    }
    std::string out = protocol + "://" + host;
    if (!port.empty())
        out += ":" + port;
    out += path;
    out += document;
    out += params;
    return out;
}

std::string percentDecode(std::string_view text) {
    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%" or "%4" at the end is copied as it
        // stands. Decoding is a single pass: "%2541" becomes "%41" and is not decoded again.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string_view withoutFragment(std::string_view address) {
    // With no "#" the position is npos and substr yields the whole text. The result is a view into
    // the argument's own storage.
    return address.substr(0, address.find('#'));
}

// A relative link has an empty host and so counts as being on the page's host. Protocol and port
// take no part, and "H" and "h" are different hosts here.
bool isSameHost(const UrlParts& base, const UrlParts& link) {
    const std::string host = trimText(link.host);
    return host.empty() || link.host == base.host;
}

// With the base path "/a/b/c/", "../../x.html" has two climbs and the rest "x.html"; of three
// segments one is kept, which gives "/a/x.html".
std::string resolveParentPath(const UrlParts& base, std::string_view path) {
    // Everything up to the last "../" is dropped; each "../" climbs one level.
    int climbs = 0;
    std::size_t restStart = 0;
    for (std::size_t found = path.find("../"); found != std::string_view::npos;
         found = path.find("../", restStart)) {
        restStart = found + 3;
        ++climbs;
    }
    const std::string_view rest = path.substr(restStart);

    std::vector<std::string_view> segments;
    const std::string_view basePath = base.path;
    std::size_t pos = 0;
    while (pos < basePath.size()) {
        const std::size_t slash = basePath.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? basePath.size() : slash;
        if (end > pos)
            segments.push_back(basePath.substr(pos, end - pos));
        pos = end + 1;
    }

    std::string out = "/";
    // The count is signed because there can be more climbs than segments; it is then negative, the
    // loop does not run and the result starts at "/".
    const long keep = static_cast<long>(segments.size()) - climbs;
    for (long i = 0; i < keep; ++i) {
        out += segments[static_cast<std::size_t>(i)];
        out += '/';
    }
    out += rest;
    return out;
}

// resolveLink makes no such test itself: "mailto:x" has no "://" and would be merged there as a
// relative path, so this has to be asked first.
bool hasOtherScheme(std::string_view link) {
    std::size_t pos = 0;
    while (pos < link.size() &&
           ((link[pos] >= 'a' && link[pos] <= 'z') || (link[pos] >= 'A' && link[pos] <= 'Z') ||
            (pos >= 2 && ((link[pos] >= '0' && link[pos] <= '9') || link[pos] == '+' ||
                          link[pos] == '-' || link[pos] == '.'))))
        ++pos;
    // A single letter is not enough, which keeps "c:/x" out. A "/" before the colon stops the scan
    // early, so "a/b:c" has no scheme either.
    if (pos < 2 || pos >= link.size() || link[pos] != ':')
        return false;
    const std::string scheme = lowerAscii(link.substr(0, pos));
    return scheme != "http" && scheme != "https";
}

namespace {

// "://x" names no scheme (one starts with a letter): to a browser it is a
// relative path, as any link without a scheme is.
bool namesNoScheme(const std::string& link) {
    // Only a text with "://" can be misread, since UrlParts takes whatever stands before it as the
    // protocol; without it the text is split as relative anyway.
    const std::size_t schemeEnd = link.find("://");
    if (schemeEnd == std::string::npos)
        return false;
    if (schemeEnd == 0 || !std::isalpha(static_cast<unsigned char>(link[0])))
        return true;
    return !std::all_of(
        link.begin(), link.begin() + static_cast<std::ptrdiff_t>(schemeEnd), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
}

// The path of a reference on the same host, merged with the page's (RFC
// 3986 section 5.2.2); a fragment or empty reference keeps the page's
// query, which *query then holds.
std::string mergedPath(const Reference& ref, const Reference& page,
                       std::optional<std::string_view>* query) {
    std::string path;
    if (ref.hasAuthority) {
        path = ref.path;
    } else if (ref.path.empty()) {
        path = page.path;
        if (!*query)
            *query = page.query;
    } else if (ref.path.front() == '/') {
        path = ref.path;
    } else {
        // The page's own file name is dropped: "/d/p" leaves "/d/", and "q" becomes "/d/q". A page
        // address without any slash in its path gives an empty text here, hence the "/" below.
        path = std::string(page.path.substr(0, page.path.rfind('/') + 1));
        if (path.empty())
            path = "/";
        path += ref.path;
    }
    if (path.empty() || path.front() != '/')
        path.insert(0, "/");
    return path;
}

} // namespace

std::string resolveLink(const UrlParts& base, std::string_view written) {
    if (trimText(written).empty())
        return {};
    // A protocol-relative link ("//cdn.example/a.png") takes the page's scheme.
    std::string link(written);
    if (link.rfind("//", 0) == 0)
        link.insert(0, base.protocol + ":");
    const bool noScheme = namesNoScheme(link);
    if (noScheme)
        link.insert(0, "./");
    UrlParts split(noScheme ? std::string_view() : std::string_view(link));
    if (noScheme)
        split.uri = link;
    // This form has neither fragment nor user information and is not canonicalised; a failed join
    // gives the empty text.
    if (!isSameHost(base, split))
        return split.join().value_or(std::string());

    // The rest follows RFC 3986 section 5.2.2, as browsers resolve: the
    // query starts at the first "?" and the fragment at the first "#" (an
    // "=" in a path segment is no query), and the canonical form then
    // removes dot segments.
    const Reference ref = referenceOf(split.uri);
    const Reference page = referenceOf(base.uri);
    const std::string& protocol = split.protocol.empty() ? base.protocol : split.protocol;
    const std::string& host = split.host.empty() ? base.host : split.host;
    const std::string& port = trimText(split.port).empty() ? base.port : split.port;
    std::optional<std::string_view> query = ref.query;
    const std::string path = mergedPath(ref, page, &query);
    if (protocol.empty() || host.empty())
        return {};
    std::string joined = protocol + "://" + host;
    if (!port.empty())
        joined += ":" + port;
    joined += path;
    if (query)
        joined += "?" + std::string(*query);
    // Unlike join, this branch keeps the fragment, which then counts towards the length limit;
    // withoutFragment takes it off where addresses are compared.
    if (ref.fragment)
        joined += "#" + std::string(*ref.fragment);
    return canonicalizeUrl(joined).value_or(std::string());
}

namespace {

// What is wrong with a typed address's authority, in words after "is no
// web address" (": its host is cut short."); empty when nothing is, and
// *host is then its host.
std::string hostProblem(std::string_view authority, std::string_view* host) {
    // The last "@" ends the user part, so an "@" further left belongs to it. The view set in *host
    // still points into the caller's text, which homePageAddress depends on.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    *host = authority;
    std::string_view port;
    if (!host->empty() && host->front() == '[') {
        const std::size_t close = host->find(']');
        if (close == std::string_view::npos)
            return ": its host is cut short.";
        // The port is taken before *host is narrowed, because it is cut from the same view.
        // "[::1]:8080" gives the port ":8080" and the host "::1".
        port = host->substr(close + 1);
        *host = host->substr(1, close - 1);
        // Anything but a port after the bracket is refused; the lone full stop just ends the
        // caller's sentence.
        if (!port.empty() && port.front() != ':')
            return ".";
    } else if (const std::size_t colon = host->find(':'); colon != std::string_view::npos) {
        port = host->substr(colon);
        *host = host->substr(0, colon);
    }
    if (!port.empty()) {
        port.remove_prefix(1);
        // At most five digits keep std::stoi within range, and it is reached only when digits
        // holds. A colon with nothing after it is refused as well.
        const bool digits = !port.empty() && port.size() <= 5 &&
                            port.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digits || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
            return ": its port is no number from 1 to 65535.";
    }
    if (host->empty())
        return ": it names no host.";
    // Letters, digits, "-", "." and "_", ":" in an IPv6 address, and any
    // character beyond ASCII (an international name).
    const bool hostChars = std::all_of(host->begin(), host->end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == ':';
    });
    if (!hostChars)
        return ": its host has blanks or signs no host name has.";
    return {};
}

} // namespace

Result<std::string> homePageAddress(std::string_view typed) {
    std::string address = trimText(typed);
    auto refuse = [](const std::string& reason) -> Result<std::string> { return failure(reason); };
    if (address.empty())
        return refuse("Enter the address of the home page to check.");
    // A line break or tab inside would split every list that shows it.
    if (std::any_of(address.begin(), address.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }))
        return refuse("That is no web address: it holds a line break, tab or other control "
                      "character.");
    if (!isUtf8(address))
        return refuse("That is no web address: it is not UTF-8 text.");
    // Messages quote the text as typed after trimming, since address gains a scheme and changes
    // case below.
    const std::string typedText = address;
    const std::string otherScheme =
        "\"" + typedText + "\" is no web address: only http and https can be checked.";
    std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos) {
        // "host:port" is an address without its scheme; "mailto:x" is another scheme.
        const std::size_t colon = address.find(':');
        // With no "/" find returns npos, which is greater than any colon's position, so the test
        // still holds. "localhost:8080/x" yields "8080" and goes on; "mailto:x" yields "x" and is
        // refused.
        if (colon != std::string::npos && colon < address.find('/')) {
            const std::string port =
                address.substr(colon + 1, address.find_first_of("/?#", colon) - colon - 1);
            if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
                return refuse(otherScheme);
        }
        address.insert(0, "http://");
        schemeEnd = 4;
    }
    const std::string scheme = lowerAscii(address.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https")
        return refuse(otherScheme);
    // One site, one address: "HTTP://Example.COM/" is "http://example.com/".
    address.replace(0, schemeEnd, scheme);
    const std::size_t hostStart = schemeEnd + 3;
    std::size_t hostEnd = address.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos) {
        address += '/';
        hostEnd = address.size() - 1;
    }
    std::string_view host;
    if (std::string why =
            hostProblem(std::string_view(address).substr(hostStart, hostEnd - hostStart), &host);
        !why.empty())
        return refuse("\"" + typedText + "\" is no web address" + why);
    // host views address itself, so its offset is worked out before address is written to.
    // Lowering ASCII letters keeps the length, so nothing shifts, and a user name in front keeps
    // its case.
    const std::size_t hostAt = static_cast<std::size_t>(host.data() - address.data());
    const std::string lowered = lowerAscii(host);
    address.replace(hostAt, lowered.size(), lowered);
    return address;
}

namespace {

// "%" is not in the set, so existing escapes survive and escaping a text twice gives the same
// result as once.
bool isUnsafe(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F)
        return true;
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string escapeUnsafeChars(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // A plain char may be negative, and the shift below would then index outside the hex
        // table. The two UTF-8 bytes C3 A9 come out as "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (isUnsafe(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string removeDotSegments(std::string_view path) {
    // Segments between "/"; the leading "/" is kept, and a trailing "." or
    // ".." leaves the path ending in "/".
    std::vector<std::string_view> kept;
    bool endsInDirectory = false;
    std::size_t pos = path.empty() || path.front() != '/' ? 0 : 1;
    // The end position itself is still visited: after a trailing "/" it gives one last empty
    // segment, so "/a/" keeps its slash. Empty segments in the middle, as in "/a//b", are kept
    // too.
    while (pos <= path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view segment = path.substr(pos, end - pos);
        const bool last = slash == std::string_view::npos;
        if (segment == ".") {
            endsInDirectory = last;
        } else if (segment == "..") {
            // With nothing left to remove, ".." is simply dropped, which is why "/../a" gives
            // "/a".
            if (!kept.empty())
                kept.pop_back();
            endsInDirectory = last;
        } else {
            kept.push_back(segment);
            endsInDirectory = false;
        }
        if (last)
            break;
        pos = slash + 1;
    }

    std::string out = path.empty() || path.front() != '/' ? "" : "/";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            out += '/';
        out += kept[i];
    }
    // "/a/b/.." keeps only "a" and ends as "/a/". When no segment is left the text is already "/",
    // and a second slash would be wrong.
    if (endsInDirectory && !kept.empty())
        out += '/';
    return out;
}

std::optional<std::string> canonicalizeUrl(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return std::nullopt;
    const std::size_t authorityStart = schemeEnd + 3;
    std::size_t pathStart = url.find_first_of("/?#", authorityStart);
    if (pathStart == std::string_view::npos)
        pathStart = url.size();
    // When the authority is followed directly by "?" or "#", this finds that same position and the
    // path is empty; an empty path stays empty, with no "/" added.
    std::size_t pathEnd = url.find_first_of("?#", pathStart);
    if (pathEnd == std::string_view::npos)
        pathEnd = url.size();

    std::string out(url.substr(0, authorityStart));
    out += escapeUnsafeChars(url.substr(authorityStart, pathStart - authorityStart));
    // Dot segments are removed from the path alone, so a "/../" inside a query such as
    // "?u=/a/../b" is left as written.
    out += escapeUnsafeChars(removeDotSegments(url.substr(pathStart, pathEnd - pathStart)));
    out += escapeUnsafeChars(url.substr(pathEnd));
    // The limit applies to the escaped text, where an unsafe byte takes up three characters.
    if (out.size() > MaxCanonicalUrl)
        return std::nullopt;
    return out;
}

std::string requestAddress(std::string_view url) {
    return escapeUnsafeChars(url.substr(0, url.find('#')));
}

std::string serverKeyOf(std::string_view url) {
    // The address must contain "://", because the position is used without a test.
    const std::size_t schemeEnd = url.find("://");
    const std::string scheme = lowerAscii(url.substr(0, schemeEnd));
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string key = scheme + "://" + lowerAscii(authority);
    const std::size_t bracket = key.rfind(']');
    const std::size_t colon = key.rfind(':');
    if (colon < scheme.size() + 3 || (bracket != std::string::npos && colon < bracket))
        key += scheme == "https" ? ":443" : ":80";
    return key;
}

} // namespace ypk
