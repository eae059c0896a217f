#pragma once

// Where the nodes of a check's tree show in the window: each node's row
// among its parent's shown children, and for a page how many of its
// children have rows and, when sorted, in what order. The nodes hold what
// the check learnt; this is the window's own. Main thread.

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ypk {

class UrlNode;

class ViewRows {
public:
    // What a page with shown children keeps.
    struct Page {
        std::int32_t children = 0; // its first this many children have rows
        // The children with rows in the order shown, when sorted by a
        // column, with the value each was placed by; empty when they show
        // in the order found.
        std::vector<UrlNode*> order;
        std::vector<std::int64_t> keys;
    };

    // The node's row; -1 while it has none.
    std::int32_t row(const UrlNode* node) const;
    void setRow(const UrlNode* node, std::int32_t row);
    // The page's state, made when first asked for.
    Page& page(const UrlNode* node) { return m_pages[node]; }
    // Null for a node none of whose children was shown.
    const Page* pageIfAny(const UrlNode* node) const;
    // Forgets every node: a new tree.
    void clear();

private:
    // The rows by the nodes' running numbers, which a check gives out from
    // 1, so that a row costs no hash; a node whose number another holds
    // (hand-made in tests, or a straggler of an earlier check) goes aside.
    struct Slot {
        const UrlNode* node = nullptr;
        std::int32_t row = -1;
    };
    std::vector<Slot> m_slots;
    std::unordered_map<const UrlNode*, std::int32_t> m_aside;
    std::unordered_map<const UrlNode*, Page> m_pages;
};

} // namespace ypk
