#include "engine/url_tree.h"
#include "engine/address.h"

#include <algorithm>
#include <unordered_map>

namespace ypk {

TreeCounts countTree(const UrlNode* root) {
    TreeCounts counts;
    // Each distinct address once, with what its nodes showed.
    enum : std::uint8_t { Broken = 1, Checked = 2 };
    std::unordered_map<std::string_view, std::uint8_t> addresses;
    forEachInPreOrder(const_cast<UrlNode*>(root), [&](UrlNode* node) {
        std::uint8_t& seen = addresses[withoutFragment(node->urlText())];
        const UrlStatus status = node->status.load();
        if (status != UrlStatus::NotChecked && status != UrlStatus::Checking)
            seen |= Checked;
        switch (status) {
        case UrlStatus::Ok:
            ++counts.good;
            break;
        case UrlStatus::Lost:
            ++counts.broken;
            seen |= Broken;
            break;
        case UrlStatus::Skipped:
            ++counts.skipped;
            break;
        case UrlStatus::TimedOut:
            ++counts.timedOut;
            break;
        case UrlStatus::Unverified:
            ++counts.unverified;
            break;
        default:
            break;
        }
        ++counts.total;
    });
    counts.urls = static_cast<std::int32_t>(addresses.size());
    for (const auto& [address, seen] : addresses) {
        counts.brokenUrls += (seen & Broken) ? 1 : 0;
        counts.checkedUrls += (seen & Checked) ? 1 : 0;
    }
    return counts;
}

void collectBrokenNodes(const UrlNode* home, std::vector<UrlNode*>& list) {
    if (!home)
        return;
    std::vector<UrlNode*> stack;
    std::vector<UrlNode*> children;
    auto pushChildren = [&](const UrlNode* node) {
        children.clear();
        node->forEachChild([&children](UrlNode* child) {
            children.push_back(child);
            return true;
        });
        stack.insert(stack.end(), children.rbegin(), children.rend());
    };
    pushChildren(home);
    while (!stack.empty()) {
        UrlNode* node = stack.back();
        stack.pop_back();
        if (node->status.load() == UrlStatus::Lost)
            list.push_back(node);
        else
            pushChildren(node);
    }
}

void AddressIndex::clear() {
    for (const Entry& entry : m_entries)
        entry.node->inAddressIndex = false;
    m_entries.clear();
    m_slots.clear();
    m_used = 0;
}

std::size_t AddressIndex::slotOf(std::string_view address, std::size_t hash) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.first == None ||
            (slot.hash == hash &&
             withoutFragment(m_entries[slot.first].node->urlText()) == address))
            return i;
    }
}

void AddressIndex::add(UrlNode* node) {
    // Added twice, a node would close its chain into a loop.
    if (node->inAddressIndex)
        return;
    node->inAddressIndex = true;
    if (4 * (m_used + 1) > 3 * m_slots.size())
        grow();
    const std::string_view address = withoutFragment(node->urlText());
    const std::size_t hash = std::hash<std::string_view>{}(address);
    Slot& slot = m_slots[slotOf(address, hash)];
    const auto at = static_cast<std::uint32_t>(m_entries.size());
    m_entries.push_back({node, slot.first});
    if (slot.first == None)
        ++m_used;
    slot = {hash, at};
}

std::uint32_t AddressIndex::firstOf(std::string_view address) const {
    if (m_used == 0)
        return None;
    address = withoutFragment(address);
    return m_slots[slotOf(address, std::hash<std::string_view>{}(address))].first;
}

void AddressIndex::grow() {
    std::vector<Slot> old(std::max<std::size_t>(64, 2 * m_slots.size()));
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.first == None)
            continue;
        std::size_t i = slot.hash & mask;
        while (m_slots[i].first != None)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

void WalkCursor::clear() {
    unwindTo(0);
    m_root = nullptr;
    m_source = nullptr;
    m_parked = false;
    m_lowestChanged = None;
    m_rewalkFrame = None;
    m_framesWithLater = 0;
}

void WalkCursor::childAddedAt(std::uint32_t frame) {
    m_lowestChanged = std::min<std::size_t>(m_lowestChanged, frame);
}

void WalkCursor::passedChildChanged(std::uint32_t frame, const UrlNode* child) {
    if (frame > m_rewalkFrame || frame >= m_stack.size())
        return;
    // A passed child that may still hold work is one of the kept ones; the
    // walk over them starts again at the first that gained work.
    const Frame& at = m_stack[frame];
    const auto& pending = at.node->page().pendingChildren;
    const auto end = pending.begin() + static_cast<std::ptrdiff_t>(at.kept);
    const auto found = std::find(pending.begin(), end, child);
    const std::size_t index = found == end ? 0 : static_cast<std::size_t>(found - pending.begin());
    if (frame < m_rewalkFrame || index < m_rewalkFrom)
        m_rewalkFrom = index;
    m_rewalkFrame = frame;
}

void WalkCursor::unwindTo(std::size_t keep) {
    while (m_stack.size() > keep) {
        Frame& frame = m_stack.back();
        // The frame keeps the children not yet looked at, as a finished
        // walk leaves them.
        std::vector<UrlNode*>& pending = frame.node->page().pendingChildren;
        for (; frame.next < pending.size(); ++frame.next)
            pending[frame.kept++] = pending[frame.next];
        pending.resize(frame.kept);
        frame.node->page().walkCursor = nullptr;
        m_stack.pop_back();
        if (!m_stack.empty() && m_stack.back().countedLater) {
            m_stack.back().countedLater = false;
            --m_framesWithLater;
        }
    }
}

bool WalkCursor::enter(UrlNode* node) {
    m_found = nullptr;
    if (!node || node->status.load() == UrlStatus::NotChecked || node->exhausted || node->walkClean)
        return false;
    // Read before the children: once no reader is left, the list is final.
    const bool childrenFinal = !node->fetching.load();
    // The children's lock is taken only when there is something new: a
    // deep tree is walked through many nodes per call.
    if (node->mayHaveUncheckedChild()) {
        if (UrlNode* child = node->takeUncheckedChild()) {
            m_found = child;
            m_source = node;
            return false;
        }
    }
    // A node without children that will get none yields nothing; most
    // nodes are such links, and get no frame (nor page state) for it.
    if (childrenFinal && node->addedChildren() == 0) {
        node->exhausted = true;
        return false;
    }
    openFrame(node, childrenFinal);
    return true;
}

void WalkCursor::openFrame(UrlNode* node, bool childrenFinal) {
    // Children in list order, without those whose subtrees are exhausted:
    // they would yield nothing, and skipping them keeps a walk short.
    PageState& state = node->page();
    if (state.seenChildren < node->addedChildren())
        node->collectNewChildren(state.seenChildren, state.pendingChildren);
    if (!m_stack.empty()) {
        Frame& below = m_stack.back();
        if (below.next + 1 < below.node->page().pendingChildren.size()) {
            below.countedLater = true;
            ++m_framesWithLater;
        }
    }
    state.walkCursor = this;
    state.walkFrame = static_cast<std::uint32_t>(m_stack.size());
    m_stack.push_back({node, childrenFinal});
}

UrlNode* WalkCursor::walk(bool childAnswered) {
    while (!m_stack.empty()) {
        Frame& frame = m_stack.back();
        std::vector<UrlNode*>& pending = frame.node->page().pendingChildren;
        if (childAnswered) {
            childAnswered = false;
            UrlNode* child = pending[frame.next];
            if (!child->exhausted)
                pending[frame.kept++] = child;
            ++frame.next;
        }
        if (frame.next < pending.size()) {
            if (!enter(pending[frame.next])) {
                // Found: the frames stay as they are, the next call goes
                // on from here.
                if (m_found)
                    return m_found;
                childAnswered = true;
            }
            continue; // frame may be gone: enter can grow the stack
        }
        // Nothing below this node. When no frame has children after the one
        // it looks into, nothing is left after this node either: the frames
        // stay, for work can only come below them (a chain of pages).
        if (m_framesWithLater == 0) {
            m_parked = true;
            return nullptr;
        }
        // Else keep the children not yet looked at, mark the node exhausted
        // when nothing more will come, and go on after it.
        pending.resize(frame.kept);
        if (frame.childrenFinal && pending.empty())
            frame.node->exhausted = true;
        // A list mostly passed gives back its room: a pointer a link.
        if (pending.capacity() > 2 * pending.size())
            pending.shrink_to_fit();
        frame.node->walkClean = true;
        frame.node->page().walkCursor = nullptr;
        m_stack.pop_back();
        if (!m_stack.empty() && m_stack.back().countedLater) {
            m_stack.back().countedLater = false;
            --m_framesWithLater;
        }
        childAnswered = true;
    }
    return nullptr;
}

UrlNode* WalkCursor::restartAt(std::size_t at, std::size_t from) {
    unwindTo(at + 1);
    Frame& frame = m_stack.back();
    UrlNode* node = frame.node;
    // Its own new children come before anything below it.
    if (node->mayHaveUncheckedChild()) {
        if (UrlNode* child = node->takeUncheckedChild()) {
            unwindTo(at);
            m_source = node;
            return child;
        }
    }
    PageState& state = node->page();
    std::vector<UrlNode*>& pending = state.pendingChildren;
    if (from != None && from < frame.kept) {
        // The kept children from there on are looked into again: the ones
        // not yet looked at move up behind them.
        for (std::size_t i = frame.next; i < pending.size(); ++i)
            pending[frame.kept + i - frame.next] = pending[i];
        pending.resize(frame.kept + pending.size() - frame.next);
        frame.next = frame.kept = from;
    }
    if (state.seenChildren < node->addedChildren())
        node->collectNewChildren(state.seenChildren, pending);
    // The child it was looking into is looked into again, then the new ones.
    return walk(false);
}

UrlNode* takeNextUnchecked(UrlNode* root, WalkCursor* cursor) {
    WalkCursor once;
    WalkCursor& walk = cursor ? *cursor : once;
    UrlNode* found = nullptr;
    const std::size_t depth = walk.m_stack.size();
    const std::size_t own = walk.m_lowestChanged;
    const std::size_t passed = walk.m_rewalkFrame;
    if (walk.m_root == root && (walk.m_source || walk.m_parked || own < depth || passed < depth)) {
        // The highest frame where work appeared comes first; else the walk
        // goes on where it took its last node.
        UrlNode* source = walk.m_source;
        walk.m_source = nullptr;
        if (own < depth || passed < depth) {
            walk.m_parked = false;
            const std::size_t at = std::min(own, passed);
            found = walk.restartAt(at, passed == at ? walk.m_rewalkFrom : WalkCursor::None);
        } else if (source) {
            // The source's next child is what a walk from the root finds;
            // without one the walk goes on below the source, then after it.
            found = source->takeUncheckedChild();
            if (found) {
                walk.m_source = source;
            } else {
                walk.openFrame(source, !source->fetching.load());
                found = walk.walk(false);
            }
        }
        // Parked and no work appeared: still nothing.
    } else {
        walk.clear();
        walk.m_root = root;
        found = walk.enter(root) ? walk.walk(false) : walk.m_found;
    }
    walk.m_lowestChanged = WalkCursor::None;
    walk.m_rewalkFrame = WalkCursor::None;
    return found;
}

// The node's part of the walk's bookkeeping, kept with the walk.
void UrlNode::markWalkDirty() {
    // Up through the subtrees found empty to the first node that is not:
    // either a frame of a walk, which is told where the work appeared, or a
    // node no walk has passed yet, which finds the work when it gets there.
    UrlNode* below = nullptr;
    UrlNode* node = this;
    for (; node && node->walkClean; node = node->parent) {
        node->walkClean = false;
        below = node;
    }
    if (!node || !node->m_page || !node->m_page->walkCursor)
        return;
    const PageState& state = *node->m_page;
    if (below)
        state.walkCursor->passedChildChanged(state.walkFrame, below);
    else
        state.walkCursor->childAddedAt(state.walkFrame);
}

} // namespace ypk
