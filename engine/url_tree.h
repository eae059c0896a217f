#pragma once

// Walks over a check's tree of URL nodes. Every walk keeps its own stack on
// the heap, so a site whose pages chain many thousands of levels deep
// cannot exhaust the thread's stack. Main thread (the tree's children lists
// are read under their locks).

#include <cstdint>
#include <vector>

#include "engine/url_node.h"

namespace ypk {

// How the nodes of a tree stand.
struct TreeCounts {
    std::int32_t total = 0;
    std::int32_t good = 0;    // "OK"
    std::int32_t broken = 0;  // "LOST"
    std::int32_t skipped = 0; // "SKIP"
};

// Counts root and every node below it.
TreeCounts countTree(const UrlNode* root);

// Appends the broken nodes below home (home itself left out) in tree
// pre-order; the subtree of a broken node is not looked into.
void collectBrokenNodes(const UrlNode* home, std::vector<UrlNode*>& list);

// Where the last walk of a tree took its node. When nothing changed since
// at a place that walk had passed, the next walk starts there, so that the
// children of one page are taken one after another without a walk from the
// root for each. Main thread; cleared before its tree goes.
class WalkCursor {
public:
    WalkCursor() = default;
    ~WalkCursor() { clear(); }
    WalkCursor(const WalkCursor&) = delete;
    WalkCursor& operator=(const WalkCursor&) = delete;
    // Leaves the tree as a finished walk would; before the tree goes.
    void clear();

private:
    friend UrlNode* takeNextUnchecked(UrlNode* root, WalkCursor* cursor);
    // One frame per node being looked into: where its walk over the
    // children that may still hold work stands, and how many it keeps.
    struct Frame {
        UrlNode* node;
        bool childrenFinal;
        std::size_t next = 0;
        std::size_t kept = 0;
    };
    void unwind();
    // Looks at node: either answers at once (false, m_found set when it
    // took a child) or opens a frame to walk its children (true).
    bool enter(UrlNode* node);
    void openFrame(UrlNode* node, bool childrenFinal);
    // Walks on from the top frame until a node is found or none is left.
    UrlNode* walk(bool childAnswered);

    const UrlNode* m_root = nullptr;
    UrlNode* m_source = nullptr; // whose child was taken last
    UrlNode* m_found = nullptr;
    std::uint64_t m_changes = 0;
    std::vector<Frame> m_stack; // the source's ancestors, marked on the path
};

// The next node to check: the first "Not Check" child met in a walk that
// takes each node's own children before descending, marked "Checking";
// null when none is left now. Subtrees found exhausted (nothing left and
// nothing more to come) are marked so and skipped from then on, and so are
// subtrees found empty where nothing was added since.
UrlNode* takeNextUnchecked(UrlNode* root, WalkCursor* cursor = nullptr);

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
