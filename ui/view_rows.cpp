/*
 * Keeps each node's row in an array indexed by its id, or in a hash by address when the id is out
 * of range or its slot taken.
 */
#include "ui/view_rows.h"

#include <algorithm>

#include "engine/url_node.h"

namespace ypk {

std::int32_t ViewRows::row(const UrlNode* node) const {
    const auto id = static_cast<std::size_t>(node->id);
    if (node->id >= 0 && id < m_slots.size() && m_slots[id].node == node)
        return m_slots[id].row;
    const auto found = m_aside.find(node);
    return found == m_aside.end() ? -1 : found->second;
}

void ViewRows::setRow(const UrlNode* node, std::int32_t row) {
    const auto id = static_cast<std::size_t>(node->id);
    // Ids beyond a check's own count go aside too: a slot for each would
    // cost more than the hash.
    if (node->id >= 0 && id < std::size_t(1) << 26) {
        // At least doubles: from 4096 slots, id 5000 gives 8192 and id 10000 gives 10001.
        if (id >= m_slots.size())
            m_slots.resize(std::max(id + 1, m_slots.size() * 2));
        Slot& slot = m_slots[id];
        // The first node keeps the slot until clear(), even at row -1.
        if (slot.node == nullptr || slot.node == node) {
            slot = {node, row};
            return;
        }
    }
    m_aside[node] = row;
}

const ViewRows::Page* ViewRows::pageIfAny(const UrlNode* node) const {
    const auto found = m_pages.find(node);
    return found == m_pages.end() ? nullptr : &found->second;
}

// All three hold raw node addresses, which a later tree's nodes may reuse.
void ViewRows::clear() {
    m_slots.clear();
    m_aside.clear();
    m_pages.clear();
}

} // namespace ypk
