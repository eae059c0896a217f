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
    for (UrlNode* node : m_path)
        node->onWalkPath = false;
    m_path.clear();
    m_root = nullptr;
    m_source = nullptr;
}

UrlNode* takeNextUnchecked(UrlNode* root, WalkCursor* cursor) {
    // Every place the last walk passed before its source still has nothing
    // to give: the source's next child is what a walk from the root finds.
    if (cursor && cursor->m_root == root && cursor->m_source &&
        cursor->m_changes == walkChanges()) {
        if (UrlNode* child = cursor->m_source->takeUncheckedChild())
            return child;
    }
    if (cursor)
        cursor->clear();

    // One frame per node being looked into: where its walk over the
    // children that may still hold work stands, and how many it keeps.
    struct Frame {
        UrlNode* node;
        bool childrenFinal;
        std::size_t next = 0;
        std::size_t kept = 0;
    };
    // Reused: on a deep tree the walk is as deep, call after call.
    static thread_local std::vector<Frame> stack;
    stack.clear();
    UrlNode* found = nullptr;
    UrlNode* source = nullptr;
    // Looks at node: either answers at once (found set, false) or opens a
    // frame to walk its children (true).
    auto enter = [&found, &source](UrlNode* node) {
        found = nullptr;
        if (!node || node->status.load() == UrlStatus::NotChecked || node->exhausted ||
            node->walkClean)
            return false;
        // Read before the children: once no reader is left, the list is final.
        const bool childrenFinal = !node->fetching.load();
        // The children's lock is taken only when there is something new:
        // a deep tree is walked through many nodes per call.
        if (node->mayHaveUncheckedChild()) {
            if (UrlNode* child = node->takeUncheckedChild()) {
                found = child;
                source = node;
                return false;
            }
        }
        // Children in list order, without those whose subtrees are
        // exhausted: they would yield nothing, and skipping them keeps a
        // walk over a large tree short.
        if (node->seenChildren < node->addedChildren())
            node->collectNewChildren(node->seenChildren, node->pendingChildren);
        stack.push_back({node, childrenFinal});
        return true;
    };

    if (!enter(root))
        return found;
    bool childAnswered = false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        std::vector<UrlNode*>& pending = frame.node->pendingChildren;
        if (childAnswered) {
            childAnswered = false;
            UrlNode* child = pending[frame.next];
            if (!child->exhausted)
                pending[frame.kept++] = child;
            ++frame.next;
        }
        if (!found && frame.next < pending.size()) {
            if (!enter(pending[frame.next]))
                childAnswered = true;
            continue; // frame may be gone: enter can grow the stack
        }
        // This node is done: keep the children not yet looked at, and mark
        // it exhausted when nothing is left and nothing more will come.
        for (; frame.next < pending.size(); ++frame.next)
            pending[frame.kept++] = pending[frame.next];
        pending.resize(frame.kept);
        if (!found && frame.childrenFinal && pending.empty())
            frame.node->exhausted = true;
        if (!found)
            frame.node->walkClean = true;
        stack.pop_back();
        childAnswered = true;
    }
    if (cursor && source) {
        cursor->m_root = root;
        cursor->m_source = source;
        for (UrlNode* node = source; node; node = node->parent) {
            node->onWalkPath = true;
            cursor->m_path.push_back(node);
        }
        cursor->m_changes = walkChanges();
    }
    return found;
}

} // namespace ypk
