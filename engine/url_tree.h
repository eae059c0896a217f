#pragma once

// Walks over a check's tree of URL nodes, and an index of its nodes by
// address. Every walk keeps its own stack on the heap, so a site whose pages
// chain many thousands of levels deep cannot exhaust the thread's stack.
// Main thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/tree_counts.h"
#include "engine/url_node.h"

namespace ypk {

// Counts root and every node below it.
TreeCounts countTree(const UrlNode* root);

// Appends the broken nodes below home (home itself left out) in tree
// pre-order; the subtree of a broken node is not looked into.
void collectBrokenNodes(const UrlNode* home, std::vector<UrlNode*>& list);

// Where the last walk of a tree stopped: its frames (the nodes from the root
// down, each with where its walk over its children stands) and the node whose
// child it took. The next walk starts there, or, when work appeared at a
// place the last walk had passed, at the highest frame above that place:
// from its own new children, or from its child that holds the work. A walk
// that found nothing while the only work left can come below its deepest
// frame keeps its frames too. So the children of one page are taken one
// after another, and a chain of pages is followed, without a walk from the
// root for each. Main thread; cleared before its tree goes.
class WalkCursor {
public:
    WalkCursor() = default;
    ~WalkCursor() { clear(); }
    WalkCursor(const WalkCursor&) = delete;
    WalkCursor& operator=(const WalkCursor&) = delete;
    // Leaves the tree as a finished walk would; before the tree goes.
    void clear();
    // The node of that frame gained a child, or one set back.
    void childAddedAt(std::uint32_t frame);
    // Work appeared below child, a child of that frame's node that the walk
    // had passed.
    void passedChildChanged(std::uint32_t frame, const UrlNode* child);

private:
    friend UrlNode* takeNextUnchecked(UrlNode* root, WalkCursor* cursor);
    struct Frame {
        UrlNode* node;
        bool childrenFinal;
        std::size_t next = 0; // the child being looked into
        std::size_t kept = 0; // children kept before it
        bool countedLater = false;
    };
    static constexpr std::size_t None = SIZE_MAX;
    // Pops frames down to (and without) frame index keep, keeping each
    // one's children as a finished walk leaves them.
    void unwindTo(std::size_t keep);
    // Looks at node: either answers at once (false, m_found set when it
    // took a child) or opens a frame to walk its children (true).
    bool enter(UrlNode* node);
    void openFrame(UrlNode* node, bool childrenFinal);
    // Walks on from the top frame until a node is found or none is left.
    UrlNode* walk(bool childAnswered);
    // Goes on from frame index at: its own new children first, then its
    // kept children from index from (None: from the one it was looking
    // into).
    UrlNode* restartAt(std::size_t at, std::size_t from);

    const UrlNode* m_root = nullptr;
    UrlNode* m_source = nullptr; // whose child was taken last
    UrlNode* m_found = nullptr;
    bool m_parked = false;              // the last walk found nothing, frames kept
    std::size_t m_lowestChanged = None; // highest frame that gained children
    std::size_t m_rewalkFrame = None;   // highest frame with a passed child that gained work
    std::size_t m_rewalkFrom = 0;       // and that child's index among its kept ones
    std::size_t m_framesWithLater = 0; // frames below the top with children after their current one
    std::vector<Frame> m_stack;
};

// The next node to check: the first "Not Check" child met in a walk that
// takes each node's own children before descending, marked "Checking";
// null when none is left now. Subtrees found exhausted (nothing left and
// nothing more to come) are marked so and skipped from then on, and so are
// subtrees found empty where nothing was added since.
UrlNode* takeNextUnchecked(UrlNode* root, WalkCursor* cursor = nullptr);

// Nodes of a tree by their exact address without its fragment, for finding
// duplicates: open addressing over the address's hash, each slot holding the
// chain of the nodes of its address. Nodes are not owned, are added once (a
// second add is ignored) and must outlive the index or its clear(). Main
// thread.
class AddressIndex {
public:
    void clear();
    void add(UrlNode* node);
    // True when a node of that address was added.
    bool contains(std::string_view address) const { return firstOf(address) != None; }
    // Calls fn(node) for each node of that address.
    template <typename Fn> void forEachOf(std::string_view address, Fn&& fn) const {
        for (std::uint32_t at = firstOf(address); at != None; at = m_entries[at].next)
            fn(m_entries[at].node);
    }

private:
    static constexpr std::uint32_t None = UINT32_MAX;
    struct Slot {
        std::size_t hash = 0;
        std::uint32_t first = None; // into m_entries
    };
    struct Entry {
        UrlNode* node;
        std::uint32_t next;
    };
    std::uint32_t firstOf(std::string_view address) const;
    // The index of the slot of that address, or of the empty one where it
    // would go.
    std::size_t slotOf(std::string_view address, std::size_t hash) const;
    void grow();

    std::vector<Slot> m_slots; // a power of two of them, at most 3/4 used
    std::size_t m_used = 0;
    std::vector<Entry> m_entries;
};

// Calls fn(node) for root and every node below it, in pre-order.
template <typename Fn> void forEachInPreOrder(UrlNode* root, Fn&& fn) {
    std::vector<UrlNode*> stack;
    std::vector<UrlNode*> children;
    if (root)
        stack.push_back(root);
    while (!stack.empty()) {
        UrlNode* node = stack.back();
        stack.pop_back();
        fn(node);
        children.clear();
        node->forEachChild([&children](UrlNode* child) {
            children.push_back(child);
            return true;
        });
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}

} // namespace ypk
