#include "engine/url_tree.h"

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
    unwind();
    m_root = nullptr;
    m_source = nullptr;
}

void WalkCursor::unwind() {
    // Each frame keeps the children not yet looked at, as a finished walk
    // leaves them.
    while (!m_stack.empty()) {
        Frame& frame = m_stack.back();
        std::vector<UrlNode*>& pending = frame.node->pendingChildren;
        for (; frame.next < pending.size(); ++frame.next)
            pending[frame.kept++] = pending[frame.next];
        pending.resize(frame.kept);
        frame.node->onWalkPath = false;
        m_stack.pop_back();
    }
    m_source = nullptr;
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
    node->onWalkPath = true;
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
        // Nothing below this node: keep the children not yet looked at, and
        // mark it exhausted when nothing more will come.
        pending.resize(frame.kept);
        if (frame.childrenFinal && pending.empty())
            frame.node->exhausted = true;
        frame.node->walkClean = true;
        frame.node->onWalkPath = false;
        m_stack.pop_back();
        childAnswered = true;
    }
    return nullptr;
}

UrlNode* takeNextUnchecked(UrlNode* root, WalkCursor* cursor) {
    WalkCursor once;
    WalkCursor& walk = cursor ? *cursor : once;
    if (walk.m_root == root && walk.m_source && walk.m_changes == walkChanges()) {
        // Nothing changed where the last walk had been: the source's next
        // child is what a walk from the root would find, and without one
        // the walk goes on below the source and then after it.
        UrlNode* source = walk.m_source;
        if (UrlNode* child = source->takeUncheckedChild())
            return child;
        walk.m_source = nullptr;
        walk.openFrame(source, !source->fetching.load());
        UrlNode* found = walk.walk(false);
        walk.m_changes = walkChanges();
        return found;
    }
    walk.clear();
    walk.m_root = root;
    UrlNode* found = walk.enter(root) ? walk.walk(false) : walk.m_found;
    walk.m_changes = walkChanges();
    return found;
}

} // namespace ypk
