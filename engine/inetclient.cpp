/*
 * Builds one canonical spelling of an address by string work alone. CanonicalizeUrl cuts the text
 * into scheme, authority, path and the rest, sends only the path through RemoveDotSegments, and
 * escapes each piece after the scheme. No state is kept between calls.
 */
#include "engine/inetclient.h"

#include <vector>

namespace ypk {

namespace {

bool IsUnsafe(unsigned char c) {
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

std::string EscapeUnsafeChars(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and index hex out of range;
        // unsigned, it gives "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnsafe(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string RemoveDotSegments(std::string_view path) {
    // Segments between "/"; the leading "/" is kept, and a trailing "." or
    // ".." leaves the path ending in "/".
    std::vector<std::string_view> kept;
    bool endsInDirectory = false;
    std::size_t pos = path.empty() || path.front() != '/' ? 0 : 1;
    // The "<=" admits an empty last segment: "/a/" keeps "a" and "", and joining them restores the
    // trailing slash.
    while (pos <= path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view segment = path.substr(pos, end - pos);
        const bool last = slash == std::string_view::npos;
        if (segment == ".") {
            endsInDirectory = last;
        } else if (segment == "..") {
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
    // "/a/b/.." becomes "/a/". With nothing kept, as for "/a/..", out is already "/", and another
    // slash would make it "//".
    if (endsInDirectory && !kept.empty())
        out += '/';
    return out;
}

std::optional<std::string> CanonicalizeUrl(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return std::nullopt;
    const std::size_t authorityStart = schemeEnd + 3;
    std::size_t pathStart = url.find_first_of("/?#", authorityStart);
    if (pathStart == std::string_view::npos)
        pathStart = url.size();
    std::size_t pathEnd = url.find_first_of("?#", pathStart);
    if (pathEnd == std::string_view::npos)
        pathEnd = url.size();

    std::string out(url.substr(0, authorityStart));
    out += EscapeUnsafeChars(url.substr(authorityStart, pathStart - authorityStart));
    out += EscapeUnsafeChars(RemoveDotSegments(url.substr(pathStart, pathEnd - pathStart)));
    out += EscapeUnsafeChars(url.substr(pathEnd));
    // Measured after escaping, which makes three characters of one: 1021 characters with one space
    // among them give 1023 and pass.
    if (out.size() > MaxCanonicalUrl)
        return std::nullopt;
    return out;
}

} // namespace ypk
