#include "engine/url_tree.h"

#include <algorithm>

namespace ypk {

TreeCounts countTree(const UrlNode* root) {
    TreeCounts counts;
    forEachInPreOrder(const_cast<UrlNode*>(root), [&counts](UrlNode* node) {
        switch (node->status.load()) {
        case UrlStatus::Ok:
            ++counts.good;
            break;
        case UrlStatus::Lost:
            ++counts.broken;
            break;
        case UrlStatus::Skipped:
            ++counts.skipped;
            break;
        default:
            break;
        }
        ++counts.total;
    });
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

void WalkCursor::clear() {
    unwindTo(0);
    m_root = nullptr;
    m_source = nullptr;
    m_parked = false;
    m_lowestChanged = SIZE_MAX;
    m_framesWithLater = 0;
}

void WalkCursor::childAddedAt(std::uint32_t frame) {
    m_lowestChanged = std::min<std::size_t>(m_lowestChanged, frame);
}

void WalkCursor::unwindTo(std::size_t keep) {
    while (m_stack.size() > keep) {
        Frame& frame = m_stack.back();
        // The frame keeps the children not yet looked at, as a finished
        // walk leaves them.
        std::vector<UrlNode*>& pending = frame.node->pendingChildren;
        for (; frame.next < pending.size(); ++frame.next)
            pending[frame.kept++] = pending[frame.next];
        pending.resize(frame.kept);
        frame.node->walkCursor = nullptr;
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
    openFrame(node, childrenFinal);
    return true;
}

void WalkCursor::openFrame(UrlNode* node, bool childrenFinal) {
    // Children in list order, without those whose subtrees are exhausted:
    // they would yield nothing, and skipping them keeps a walk short.
    if (node->seenChildren < node->addedChildren())
        node->collectNewChildren(node->seenChildren, node->pendingChildren);
    if (!m_stack.empty()) {
        Frame& below = m_stack.back();
        if (below.next + 1 < below.node->pendingChildren.size()) {
            below.countedLater = true;
            ++m_framesWithLater;
        }
    }
    node->walkCursor = this;
    node->walkFrame = static_cast<std::uint32_t>(m_stack.size());
    m_stack.push_back({node, childrenFinal});
}

UrlNode* WalkCursor::walk(bool childAnswered) {
    while (!m_stack.empty()) {
        Frame& frame = m_stack.back();
        std::vector<UrlNode*>& pending = frame.node->pendingChildren;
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
        frame.node->walkClean = true;
        frame.node->walkCursor = nullptr;
        m_stack.pop_back();
        if (!m_stack.empty() && m_stack.back().countedLater) {
            m_stack.back().countedLater = false;
            --m_framesWithLater;
        }
        childAnswered = true;
    }
    return nullptr;
}

UrlNode* WalkCursor::restartAt(std::size_t at) {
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
    if (node->seenChildren < node->addedChildren())
        node->collectNewChildren(node->seenChildren, node->pendingChildren);
    // The child it was looking into is looked into again, then the new ones.
    return walk(false);
}

UrlNode* takeNextUnchecked(UrlNode* root, WalkCursor* cursor) {
    WalkCursor once;
    WalkCursor& walk = cursor ? *cursor : once;
    UrlNode* found = nullptr;
    if (walk.m_root == root && walk.m_changes == walkChanges() &&
        (walk.m_source || walk.m_parked || walk.m_lowestChanged < walk.m_stack.size())) {
        // Nothing changed where the last walk had been but in its frames.
        UrlNode* source = walk.m_source;
        walk.m_source = nullptr;
        if (walk.m_lowestChanged < walk.m_stack.size()) {
            walk.m_parked = false;
            found = walk.restartAt(walk.m_lowestChanged);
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
        // Parked and nothing added to a frame: still nothing.
    } else {
        walk.clear();
        walk.m_root = root;
        found = walk.enter(root) ? walk.walk(false) : walk.m_found;
    }
    walk.m_changes = walkChanges();
    walk.m_lowestChanged = SIZE_MAX;
    return found;
}

} // namespace ypk
