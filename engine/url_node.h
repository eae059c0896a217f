#pragma once

// URL nodes of a check: the node, what a link is to its page, the order of
// nodes in their tree and the node counter.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/fetch_result.h"
#include "engine/page_state.h"
#include "engine/text_table.h"
#include "engine/url_status.h"

namespace ypk {

// What a link is to its page, which decides how its target is read.
enum class LinkKind : std::uint8_t {
    Anchor,     // <a>, <area>: a page, walked when it is one of the site
    Image,      // <img src>: read like an anchor, as the stored results have it
    Frame,      // <iframe>, <frame>, a refresh: a page shown in or instead of this one
    Resource,   // a script, icon, picture, CSS url(): checked, never read
    Stylesheet, // <link rel=stylesheet>, @import: its url()s are checked
};

// One address met during a check: the home page or a link found on a page.
// A node is kept for every link of a site, so it holds little itself: its
// address and label point into the check's text table (or texts of its own
// when made without one), its result is its own when it was read and its
// source's when it took another node's, and children, waiters and walk
// state live apart, made when first needed. Which thread writes what: see
// site_check.h.
class UrlNode {
public:
    // urlText := address, status "Not Check"; texts interned in texts when
    // given.
    explicit UrlNode(std::string_view address = {}, TextTable* texts = nullptr);
    // Frees the whole subtree; waiters are not owned and are left alone.
    ~UrlNode();
    UrlNode(const UrlNode&) = delete;
    UrlNode& operator=(const UrlNode&) = delete;
    // Nodes come from blocks of their own: no header a node, and a site's
    // links packed together rather than strewn among the readers' buffers.
    static void* operator new(std::size_t size);
    static void operator delete(void* node, std::size_t size);

    std::string_view urlText() const { return packedText(m_text); }
    // urlText := address.
    void setUrl(std::string_view address, TextTable* texts = nullptr);
    // The link's text; "Home Page" for the root.
    std::string_view label() const { return packedText(m_label); }
    void setLabel(std::string_view label, TextTable* texts = nullptr);

    // Appends node to Children (taking ownership); a null node is ignored.
    void addChild(std::unique_ptr<UrlNode> node);
    int childCount() const;
    // The children are all in (the page's reader ended): the list gives
    // back what it held in reserve.
    void childrenComplete();
    // The child at a zero-based index; null outside the list.
    UrlNode* childAt(int index) const;
    // Appends node to Waiters; node stays owned by its own parent. Main thread.
    void addWaiter(UrlNode* node);
    // Waiters, in the order they were added. Main thread.
    const std::vector<UrlNode*>& waiters() const;
    // Marks the first direct child with status "Not Check" as "Checking" and
    // returns it; null when there is none. Only the child returned last may
    // be set back to "Not Check" afterwards.
    UrlNode* takeUncheckedChild();
    // When the page was read for its places and the address names one
    // that it lacks: "LOST" with the reason. True when it turned so.
    bool checkFragment();
    // The result as it stands (an empty one before any); any thread.
    FetchResult result() const;
    std::string httpCode() const;
    // Why no server answered, or that the page lacks the place named.
    std::string error() const;
    std::string contentType() const;
    std::int64_t size() const;
    std::string finalAddress() const;
    std::string redirects() const;
    // Calls fn(result) under the result's lock, on a result of this node's
    // own (made when it has none, or shares another's). The node's reader,
    // or the main thread before and after it.
    template <typename Fn> void updateResult(Fn&& fn) {
        LockedResult& own = ownResult();
        std::lock_guard lock(own.lock);
        FetchResult value = own.unpack();
        fn(value);
        own.pack(value);
    }
    // "SKIP" with reason and nothing else: the check was kept from asking.
    void skip(std::string_view reason) {
        updateResult([reason](FetchResult& result) {
            result = FetchResult();
            result.error = reason;
        });
        status.store(UrlStatus::Skipped);
    }
    // Takes source's status and shares its result (a source missing another
    // link's place counts as the good page it is). Main thread.
    void shareResultOf(const UrlNode& source);
    // The node is "LOST" only because its page has no such place.
    bool fragmentMissing() const { return m_fragmentMissing; }

    // Appends the children from index seen on to out and moves seen past them.
    void collectNewChildren(std::uint32_t& seen, std::vector<UrlNode*>& out) const;
    // Children added so far, read without the lock, which only the main
    // thread may do: a walk that has seen them all, and found none of them
    // unchecked, skips the node at once.
    std::size_t addedChildren() const { return m_page ? m_page->children.size() : 0; }
    bool mayHaveUncheckedChild() const { return m_page && m_page->uncheckedFrom < addedChildren(); }
    // The node's page state, made when first asked for (main thread), or
    // null when it has none.
    PageState& page();
    PageState* pageIfAny() const { return m_page.get(); }

    // Calls fn(child) for each child in order while holding the children
    // lock; fn returns false to stop early. Returns false when stopped.
    template <typename Fn> bool forEachChild(Fn&& fn) const {
        if (!m_page)
            return true;
        std::lock_guard lock(m_page->childrenLock);
        for (const auto& child : m_page->children) {
            if (!fn(child.get()))
                return false;
        }
        return true;
    }

    UrlNode* parent = nullptr; // not owned; null for the home page
    // Id of the page the link was found on; -1 for the home page.
    std::int32_t parentId() const { return parent ? parent->id : -1; }
    std::int32_t level = 0; // 1 for the home page
    std::int32_t id = 0;    // running number within one check
    std::atomic<UrlStatus> status{UrlStatus::NotChecked};
    LinkKind kind = LinkKind::Anchor;
    // Loaded over http by a page read over https: a browser blocks it or
    // warns. Set by the reader that found it, before it reports it.
    bool mixedContent = false;
    // Listed by the site's sitemap rather than linked from a page: a child
    // of the home page. Set before it is reported.
    bool fromSitemap = false;
    // Where the link's tag starts on its page (line and column from 1); 0
    // when it stands on no page (the home page, a sitemap's, a stylesheet's).
    std::int32_t line = 0;
    std::int32_t column = 0;
    // Where the address stands in its tag, when on the tag's first line:
    // characters after the tag's start, and how many; 0 when not known.
    // (In the padding before the texts: a node grows no larger.)
    std::uint16_t addressOffset = 0;
    std::uint16_t addressLength = 0;
    // A reader of this node is running and may still add children.
    std::atomic<bool> fetching{false};
    // Nothing in this subtree is left to take up and nothing will be added;
    // the last walk found nothing to take up in this subtree and nothing was
    // added below it since, so a walk passes it by; the node is in the
    // check's index of nodes taken up (main thread only).
    bool exhausted = false;
    bool walkClean = false;
    bool inAddressIndex = false;
    // This node gained work (a child, or a child set back to "Not Check"):
    // the subtrees found empty above it are walked again, and the walk that
    // passed them is told where (main thread only).
    void markWalkDirty();

private:
    // A result with the lock it is written and read under (a reader that
    // was given up may still write while the main thread reads), its four
    // texts packed one after another in one block.
    struct LockedResult {
        enum Text { HttpCode, Error, ContentType, FinalAddress, Redirects, TextCount };
        mutable TinyLock lock;
        std::unique_ptr<char[]> texts;
        std::uint32_t ends[TextCount] = {};
        std::int64_t size = 0;
        std::shared_ptr<const std::unordered_set<std::string>> anchors;

        std::string_view text(Text which) const;
        FetchResult unpack() const;
        void pack(const FetchResult& value);
    };
    LockedResult& ownResult();
    // Calls fn(result) under its lock; nothing, with the default of fn's
    // type, when there is none.
    template <typename Fn>
    auto readResult(Fn&& fn) const -> decltype(fn(std::declval<const LockedResult&>())) {
        if (!m_result)
            return {};
        std::lock_guard lock(m_result->lock);
        return fn(*m_result);
    }
    void freeOwned();

    bool m_ownsText = false;
    bool m_ownsLabel = false;
    bool m_ownsResult = false;
    std::atomic<bool> m_fragmentMissing{false};
    // Next to the one-byte fields above, leaving no padding.
    const char* m_text; // packed texts
    const char* m_label;
    // Own or shared; null until the node has a result.
    LockedResult* m_result = nullptr;
    std::unique_ptr<PageState> m_page;
};

// True when a comes before b in a walk of their tree in pre-order (a parent
// before its children, children in list order). Siblings stand in the order
// of their ids, which a page's reader gives out in the order it adds them.
// False for the same node and for nodes of different trees.
bool precedesInTree(const UrlNode* a, const UrlNode* b);

// Increments the node counter and returns the new value; any thread.
std::int32_t nextUrlId();
// Sets the node counter to 0; main thread, before a check's readers start.
void resetUrlIds();

} // namespace ypk
