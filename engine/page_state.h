#pragma once

// The part of a URL node that only pages have: children, waiters and the
// walk's bookkeeping.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/text_table.h"

namespace ypk {

class UrlNode;
class WalkCursor;

// What only a node with children, waiters or a walk over it needs; most
// nodes are links that never get any.
struct PageState {
    // Held while the children are read or changed from a thread other than
    // the main one, which alone adds them.
    mutable TinyLock childrenLock;
    // Children before this index are not "Not Check", but for the one found
    // last, which the site check may set back; saves rescanning long lists.
    std::uint32_t uncheckedFrom = 0;
    std::vector<std::unique_ptr<UrlNode>> children;
    std::vector<UrlNode*> waiters;
    // Walk bookkeeping: children that may still hold work, in list order,
    // and how many children were looked at for it; the walk that holds the
    // node as one of its frames, and which one.
    std::vector<UrlNode*> pendingChildren;
    WalkCursor* walkCursor = nullptr;
    std::uint32_t seenChildren = 0;
    std::uint32_t walkFrame = 0;
};

} // namespace ypk
