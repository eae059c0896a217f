#pragma once

// URL nodes of a check, the address splitter they are built on, link
// resolution and the node counter.
//
// Texts are UTF-8 byte strings; every byte counts as a code from 0 to 255.
// Addresses and host names are compared exactly, letter case included.

#include <atomic>
#include <cstring>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/result.h"
#include "engine/text.h"

namespace ypk {

class WalkCursor;

// A split address. Splitting and joining follow fixed rules that the checked
// and compared addresses depend on; see split and join.
// Any thread; one instance is used by one thread at a time.
class UrlParts {
public:
    UrlParts() = default;
    // Splits text at once (an empty text leaves every field empty).
    explicit UrlParts(std::string_view text);

    // Splits text into the fields below; backslashes become "/" first.
    void split(std::string_view text);

    // The joined form: Protocol://Host[:Port]Path Document Params; user
    // information and bookmark are left out. Fails when Protocol or Host is
    // empty, with the reason in *why when given.
    [[nodiscard]] std::optional<std::string> join(std::string* why = nullptr) const;

    std::string uri;      // the whole text last split, backslashes turned into "/"
    std::string protocol; // the scheme, without "://"
    std::string host;
    std::string port;     // as written; empty when none
    std::string path;     // up to and including the last "/" before the query
    std::string document; // after that "/" and before the query
    std::string params;   // the query with its leading "?" (or "=")
    std::string bookmark; // the fragment, without "#"
    std::string userName;
    std::string password;
};

// Where a URL node stands in its check; the values index the status texts.
enum class UrlStatus : std::uint8_t {
    NotChecked = 0,
    Checking = 1,
    Ok = 2,
    Lost = 3,
    Skipped = 4,
    TimedOut = 5,
    // The server is there but would not let us tell: it kept asking us to
    // wait, or put a bot wall before the page. No broken link.
    Unverified = 6,
};
inline constexpr int StatusCount = 7;

// The texts the tree, the report and the command line show for each status:
// "Not Check", "Checking", "OK", "LOST", "SKIP", "Timesout", "Unverified".
extern const char* const statusNames[StatusCount];

// The status text.
std::string statusName(UrlStatus status);
// The status text of a stored number, or an empty text outside the table.
std::string statusName(int status);

// What a link is to its page, which decides how its target is read.
enum class LinkKind : std::uint8_t {
    Anchor,     // <a>, <area>: a page, walked when it is one of the site
    Image,      // <img src>: read like an anchor, as the stored results have it
    Frame,      // <iframe>, <frame>, a refresh: a page shown in or instead of this one
    Resource,   // a script, icon, picture, CSS url(): checked, never read
    Stylesheet, // <link rel=stylesheet>, @import: its url()s are checked
};

// How rows show their node: normal, debug and show-id put the node's id in
// front of its address.
enum class RunMode { Normal, Debug, ShowId };

// The record a tree row keeps for a node.
struct UrlRow {
    std::string urlText;
    std::string linkLabel;
    std::string statusName;
    std::string httpCode;
    std::int32_t level = 0;
    std::int64_t size = 0;
    std::int32_t id = 0;
    std::string contentType;
    std::string error; // why no server answered; empty when one did
};

// A lock for data held a few instructions at a time by rarely more than one
// thread: one byte, where a std::mutex takes forty, in a record kept for
// every link of a site.
class TinyLock {
public:
    void lock() {
        while (m_held.test_and_set(std::memory_order_acquire))
            m_held.wait(true, std::memory_order_relaxed);
    }
    void unlock() {
        m_held.clear(std::memory_order_release);
        m_held.notify_one();
    }

private:
    std::atomic_flag m_held;
};

// Texts shared by the nodes of one check: an address or a label written on
// many pages is kept once, its length before its bytes, packed in blocks.
// A text, once in, stays put until the table goes. Any thread.
class TextTable {
public:
    TextTable() = default;
    TextTable(const TextTable&) = delete;
    TextTable& operator=(const TextTable&) = delete;
    // The packed text (see packedText) equal to text.
    const char* intern(std::string_view text);

private:
    // Room for a packed text of that many bytes.
    char* place(std::size_t bytes);
    void grow();

    std::mutex m_lock;
    std::vector<const char*> m_slots; // open addressing, at most 3/4 used
    std::size_t m_used = 0;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_next = nullptr;
    std::size_t m_left = 0;
};

// The text a packed text holds: a 4-byte length, then the bytes.
inline std::string_view packedText(const char* packed) {
    std::uint32_t length;
    std::memcpy(&length, packed, sizeof length);
    return {packed + sizeof length, length};
}
// The bytes text takes packed.
inline std::size_t packedSize(std::string_view text) {
    return sizeof(std::uint32_t) + text.size();
}
// Packs text at at, which has room for packedSize(text) bytes; returns at.
inline const char* writePacked(char* at, std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, text.data(), text.size());
    return at;
}

// What the fetch of an address found. A node that was read owns one; the
// nodes of the same address that take its result share it.
struct FetchResult {
    std::string httpCode;    // "200", "404", ...; empty until a server answered
    std::string error;       // why no server answered ("Connection refused"); else empty
    std::string contentType; // trimmed Content-Type of an examined page
    // Where the page was read from after redirects, when that differs from
    // its address.
    std::string finalAddress;
    std::int64_t size = 0; // Content-Length, or the bytes of a page read without one
    // The names of the places in the page (id, <a name>), when the page was
    // read with fragment checks on.
    std::shared_ptr<const std::unordered_set<std::string>> anchors;
};

class UrlNode;

// What only a node with children, waiters or a walk over it needs; most
// nodes are links that never get any.
struct PageState {
    // Held while the children are read or changed from a thread other than
    // the main one, which alone adds them.
    mutable TinyLock childrenLock;
    // Children before this index are not "Not Check", but for the one found
    // last, which the website may set back; saves rescanning long lists.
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
    // How many of the children have rows in the window.
    std::int32_t viewChildren = 0;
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
    virtual ~UrlNode();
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
    // The address as a row shows it: debug and show-id put the id in front.
    std::string shownUrl(RunMode mode) const;
    // Fills data from this node; nothing when data is null.
    void fillRow(UrlRow* data, RunMode mode = RunMode::Normal) const;

    // The result as it stands (an empty one before any); any thread.
    FetchResult result() const;
    std::string httpCode() const;
    // Why no server answered, or that the page lacks the place named.
    std::string error() const;
    std::string contentType() const;
    std::int64_t size() const;
    std::string finalAddress() const;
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
    // The window's row: the node's index among its parent's children, -1
    // while it has none. Only the view touches it.
    std::int32_t viewRow = -1;
    std::atomic<UrlStatus> status{UrlStatus::NotChecked};
    LinkKind kind = LinkKind::Anchor;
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
        enum Text { HttpCode, Error, ContentType, FinalAddress, TextCount };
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

// Text with its "%XX" escapes decoded; a "%" without two hex digits stays.
std::string percentDecode(std::string_view text);

// What a row's result says beyond its status: the code, the reason where
// no server answered, or both ("200 no anchor 'x'").
std::string resultDetail(const UrlRow& row);

// The address that is fetched and compared for duplicates: the text
// without its fragment, which only names a place in the page.
std::string_view withoutFragment(std::string_view address);

// True when link's Host, trimmed, is empty or equals base's Host exactly.
bool isSameHost(const UrlParts& base, const UrlParts& link);

// The path of a link that climbs with "../", against base's path: everything
// before the last "../" dropped, then one level up for each.
std::string resolveParentPath(const UrlParts& base, std::string_view path);

// True when link starts with a scheme other than http and https: two or more
// letters (then letters, digits, "+", "-" or "."), then ":" ("tel:",
// "data:", "ftp:"). Such links are listed, never fetched.
bool hasOtherScheme(std::string_view link);

// The absolute address of a link found on base's page. Links to other hosts
// are joined as written; links on base's host are completed from base and
// canonicalised. Fails with an empty text when the link is blank, joining
// fails (no protocol or host) or the canonical form exceeds MaxCanonicalUrl characters.
std::string resolveLink(const UrlParts& base, std::string_view link);

// True when a comes before b in a walk of their tree in pre-order (a parent
// before its children, children in list order). Siblings stand in the order
// of their ids, which a page's reader gives out in the order it adds them.
// False for the same node and for nodes of different trees.
bool precedesInTree(const UrlNode* a, const UrlNode* b);

// The address a person typed as the home page to check: trimmed, "http://"
// put before it when it names no scheme, "/" after a bare host. Fails with
// the reason when it cannot be a web address: another scheme, no host, a
// host with blanks or signs no host name has, a bad port.
Result<std::string> homePageAddress(std::string_view typed);

// Increments the node counter and returns the new value; any thread.
std::int32_t nextUrlId();
// Sets the node counter to 0; main thread, before a check's readers start.
void resetUrlIds();

} // namespace ypk
