#pragma once

// The addresses a stylesheet or a style text names.

#include <string>
#include <string_view>
#include <vector>

namespace ypk {

// A URL named in CSS: url(...) or @import.
struct CssLink {
    std::string url;
    bool import = false;
};
// The URLs a stylesheet or style text names, in order; inline data and
// "#" references left out, comments skipped.
std::vector<CssLink> cssLinks(std::string_view css);

} // namespace ypk
