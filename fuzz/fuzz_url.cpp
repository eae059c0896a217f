// Any base address and link (split at the first line feed): splitting,
// joining, resolution and the canonical form.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/address.h"
#include "engine/http_client.h"
#include "engine/url_node.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string_view base = input.substr(0, split);
    const std::string_view link =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    ypk::UrlParts parts(base);
    (void)parts.join();
    (void)ypk::resolveLink(parts, link);
    (void)ypk::hasOtherScheme(link);
    (void)ypk::requestAddress(link);
    (void)ypk::removeDotSegments(link);
    if (const std::optional<std::string> canonical = ypk::canonicalizeUrl(input)) {
        // Never longer than allowed, and a canonical address stays as it is.
        if (canonical->size() > ypk::MaxCanonicalUrl)
            std::abort();
        const std::optional<std::string> again = ypk::canonicalizeUrl(*canonical);
        if (!again || *again != *canonical)
            std::abort();
    }
    return 0;
}
