#pragma once

// What the fetch of an address found.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

namespace ypk {

// What the fetch of an address found. A node that was read owns one; the
// nodes of the same address that take its result share it.
struct FetchResult {
    std::string httpCode;    // "200", "404", ...; empty until a server answered
    std::string error;       // why no server answered ("Connection refused"); else empty
    std::string contentType; // trimmed Content-Type of an examined page
    // Where the page was read from after redirects, when that differs from
    // its address.
    std::string finalAddress;
    // The redirects followed, one line each: the code and where it led
    // ("301 https://h/a/"); empty when the address answered itself.
    std::string redirects;
    std::int64_t size = 0; // Content-Length, or the bytes of a page read without one
    // The names of the places in the page (id, <a name>), when the page was
    // read with fragment checks on.
    std::shared_ptr<const std::unordered_set<std::string>> anchors;
};

} // namespace ypk
