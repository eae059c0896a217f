/*
 * Builds and frees the tree of links met by a check and holds the result of each. A node owns its
 * children through a PageState made on first need, and changes to that list are made under its
 * childrenLock. Results are packed texts under a lock of their own: writing goes through
 * ownResult, which first replaces a borrowed result by a copy, while shareResultOf only borrows. A
 * missing fragment is noted in the node and not in the result, so nodes sharing one result can
 * name different places on the page.
 */
#include "engine/url_node.h"

#include <algorithm>
#include <cctype>

#include "engine/address.h"
#include "engine/text.h"

namespace ypk {

namespace {

std::atomic<std::int32_t> g_urlIdCounter{0};

} // namespace

// ---------------------------------------------------------------- UrlNode

namespace {

// Four zero bytes read as a length of 0, so the array must be as long as the length field
// packedText reads. It is static, and the owning flags stay false while a node points here.
const char g_noText[4] = {}; // packed, empty

// Slots of one size carved from 64 KiB blocks, freed slots kept for reuse;
// blocks stay for the next check. Any thread.
class NodePool {
public:
    // Freed slots are used up before new ones are carved, and a new block is made only when both
    // have run out. The slot comes back as raw memory, perhaps with an old list pointer in it; the
    // constructor fills it.
    void* take() {
        std::lock_guard lock(m_lock);
        if (m_free) {
            FreeSlot* slot = m_free;
            m_free = slot->next;
            return slot;
        }
        if (m_left == 0) {
            m_blocks.push_back(std::make_unique<Slot[]>(SlotsPerBlock));
            m_next = m_blocks.back().get();
            m_left = SlotsPerBlock;
        }
        --m_left;
        return m_next++;
    }
    void give(void* node) {
        std::lock_guard lock(m_lock);
        // The link of the free list is written into the dead node's own bytes, so nothing may read
        // the node after this.
        auto* slot = static_cast<FreeSlot*>(node);
        slot->next = m_free;
        m_free = slot;
    }

private:
    struct alignas(UrlNode) Slot {
        unsigned char bytes[sizeof(UrlNode)];
    };
    struct FreeSlot {
        FreeSlot* next;
    };
    static constexpr std::size_t SlotsPerBlock = 65536 / sizeof(Slot);
    std::mutex m_lock;
    std::vector<std::unique_ptr<Slot[]>> m_blocks;
    Slot* m_next = nullptr;
    std::size_t m_left = 0;
    FreeSlot* m_free = nullptr;
};

NodePool& nodePool() {
    static NodePool* pool = new NodePool; // outlives every node, never freed
    return *pool;
}

// The address sanitizer finds a node used after it was freed only when
// each node is an allocation of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool PooledNodes = false;
#elif defined(__has_feature)
constexpr bool PooledNodes = !__has_feature(address_sanitizer);
#else
constexpr bool PooledNodes = true;
#endif

} // namespace

void* UrlNode::operator new(std::size_t size) {
    // A derived node of another size takes the plain heap.
    return PooledNodes && size == sizeof(UrlNode) ? nodePool().take() : ::operator new(size);
}

// The test must match the one in operator new, or heap memory would enter the pool or a pool slot
// would reach the heap.
void UrlNode::operator delete(void* node, std::size_t size) {
    if (PooledNodes && size == sizeof(UrlNode))
        nodePool().give(node);
    else
        ::operator delete(node);
}

namespace {

// A packed text of its own, for a node made without a table.
const char* packOwn(std::string_view text) {
    return writePacked(new char[packedSize(text)], text);
}

} // namespace

UrlNode::UrlNode(std::string_view address, TextTable* texts) : m_text(g_noText), m_label(g_noText) {
    setUrl(address, texts);
}

UrlNode::~UrlNode() {
    freeOwned();
    // Freed one at a time from a list of our own: a chain thousands of
    // levels deep must not recurse as deep.
    std::vector<std::unique_ptr<PageState>> doomed;
    if (m_page)
        doomed.push_back(std::move(m_page));
    while (!doomed.empty()) {
        std::unique_ptr<PageState> page = std::move(doomed.back());
        doomed.pop_back();
        // Declared after page, so the lock is released before the state holding its mutex is
        // destroyed.
        std::lock_guard lock(page->childrenLock);
        // Each child loses its page state to the list first. Its destructor, run by the clear
        // below, then finds no children, so the calls stay one level deep however long the chain
        // is.
        for (auto& child : page->children) {
            if (child->m_page)
                doomed.push_back(std::move(child->m_page));
        }
        page->children.clear();
    }
}

// Leaves the pointers and flags as they were, so it suits only the destructor, after which nobody
// reads them.
void UrlNode::freeOwned() {
    if (m_ownsText)
        delete[] m_text;
    if (m_ownsLabel)
        delete[] m_label;
    if (m_ownsResult)
        delete m_result;
}

// The old text goes before the new one is packed, so address must not be a view of this node's own
// text. Interned texts belong to the table, which therefore has to outlive the node's use of them.
void UrlNode::setUrl(std::string_view address, TextTable* texts) {
    if (m_ownsText)
        delete[] m_text;
    m_ownsText = !texts && !address.empty();
    m_text = texts ? texts->intern(address) : address.empty() ? g_noText : packOwn(address);
}

void UrlNode::setLabel(std::string_view label, TextTable* texts) {
    if (m_ownsLabel)
        delete[] m_label;
    m_ownsLabel = !texts && !label.empty();
    m_label = texts ? texts->intern(label) : label.empty() ? g_noText : packOwn(label);
}

PageState& UrlNode::page() {
    if (!m_page)
        m_page = std::make_unique<PageState>();
    return *m_page;
}

// Does not set the parent: the caller does that beforehand, as markWalkDirty and the tree order
// look at the node's place. The lock covers just the append and is free again when markWalkDirty
// runs.
void UrlNode::addChild(std::unique_ptr<UrlNode> node) {
    if (!node)
        return;
    PageState& state = page();
    {
        std::lock_guard lock(state.childrenLock);
        state.children.push_back(std::move(node));
    }
    markWalkDirty();
}

void UrlNode::childrenComplete() {
    if (!m_page)
        return;
    std::lock_guard lock(m_page->childrenLock);
    m_page->children.shrink_to_fit();
}

int UrlNode::childCount() const {
    if (!m_page)
        return 0;
    std::lock_guard lock(m_page->childrenLock);
    return static_cast<int>(m_page->children.size());
}

// The pointer stays good after the lock is released: the list may move its array when it grows,
// but the nodes themselves stay where they are.
UrlNode* UrlNode::childAt(int index) const {
    if (!m_page)
        return nullptr;
    std::lock_guard lock(m_page->childrenLock);
    if (index < 0 || static_cast<std::size_t>(index) >= m_page->children.size())
        return nullptr;
    return m_page->children[static_cast<std::size_t>(index)].get();
}

void UrlNode::addWaiter(UrlNode* node) {
    page().waiters.push_back(node);
}

const std::vector<UrlNode*>& UrlNode::waiters() const {
    static const std::vector<UrlNode*> none;
    return m_page ? m_page->waiters : none;
}

UrlNode* UrlNode::takeUncheckedChild() {
    if (!m_page)
        return nullptr;
    PageState& state = *m_page;
    std::lock_guard lock(state.childrenLock);
    for (std::size_t i = state.uncheckedFrom; i < state.children.size(); ++i) {
        UrlNode* child = state.children[i].get();
        if (child->status.load() == UrlStatus::NotChecked) {
            child->status.store(UrlStatus::Checking);
            // Points at the child just taken, not past it, so that it is found again if it is set
            // back to "Not Check". After taking child 4 the next search starts at 4, sees it
            // "Checking" and goes on to 5.
            state.uncheckedFrom = static_cast<std::uint32_t>(i);
            return child;
        }
    }
    // Children appended later start at this index, so the next search looks at them alone.
    state.uncheckedFrom = static_cast<std::uint32_t>(state.children.size());
    return nullptr;
}

// seen is the caller's cursor: with 3 seen and 5 children, two are appended to out and seen
// becomes 5, so a repeated call adds nothing until more children arrive.
void UrlNode::collectNewChildren(std::uint32_t& seen, std::vector<UrlNode*>& out) const {
    if (!m_page)
        return;
    std::lock_guard lock(m_page->childrenLock);
    for (; seen < m_page->children.size(); ++seen)
        out.push_back(m_page->children[seen].get());
}

// Each text starts where the one before it ends. With "200", no error and "text/html" the ends are
// 3, 3 and 12, so the content type is the 9 bytes from 3. A new result has all ends at 0 and gives
// empty texts.
std::string_view UrlNode::LockedResult::text(Text which) const {
    const std::uint32_t begin = which == HttpCode ? 0 : ends[which - 1];
    return {texts.get() + begin, ends[which] - begin};
}

FetchResult UrlNode::LockedResult::unpack() const {
    FetchResult value;
    value.httpCode = text(HttpCode);
    value.error = text(Error);
    value.contentType = text(ContentType);
    value.finalAddress = text(FinalAddress);
    value.redirects = text(Redirects);
    value.size = size;
    value.anchors = anchors;
    return value;
}

// Replaces the whole block, so views from text() die here; value holds strings of its own and is
// not affected. The parts must stand in the order of the Text enum, which indexes ends.
void UrlNode::LockedResult::pack(const FetchResult& value) {
    const std::string* parts[TextCount] = {&value.httpCode, &value.error, &value.contentType,
                                           &value.finalAddress, &value.redirects};
    std::size_t total = 0;
    for (const std::string* part : parts)
        total += part->size();
    texts = std::make_unique_for_overwrite<char[]>(total);
    std::uint32_t end = 0;
    for (int i = 0; i < TextCount; ++i) {
        std::copy(parts[i]->begin(), parts[i]->end(), texts.get() + end);
        end += static_cast<std::uint32_t>(parts[i]->size());
        ends[i] = end;
    }
    size = value.size;
    anchors = value.anchors;
}

// The copy is filled before m_result points to it, so only the shared result needs its lock here.
// From then on writes leave the source and its other sharers alone.
UrlNode::LockedResult& UrlNode::ownResult() {
    if (!m_ownsResult) {
        auto* own = new LockedResult;
        // A node that shared a result goes on from it.
        if (m_result) {
            std::lock_guard lock(m_result->lock);
            own->pack(m_result->unpack());
        }
        m_result = own;
        m_ownsResult = true;
    }
    return *m_result;
}

FetchResult UrlNode::result() const {
    FetchResult out = readResult([](const LockedResult& r) { return r.unpack(); });
    // The shared result knows nothing of this node's missing place, so the reason is put into the
    // copy only.
    if (m_fragmentMissing)
        out.error = error();
    return out;
}

std::string UrlNode::httpCode() const {
    return readResult([](const LockedResult& r) { return std::string(r.text(r.HttpCode)); });
}

std::string UrlNode::error() const {
    if (m_fragmentMissing) {
        // checkFragment sets the flag only for an address with a '#', so the part after it is the
        // name looked for: "#team" gives "no anchor 'team'".
        const std::string_view address = urlText();
        return "no anchor '" + percentDecode(address.substr(address.find('#') + 1)) + "'";
    }
    return readResult([](const LockedResult& r) { return std::string(r.text(r.Error)); });
}

std::string UrlNode::contentType() const {
    return readResult([](const LockedResult& r) { return std::string(r.text(r.ContentType)); });
}

std::int64_t UrlNode::size() const {
    return readResult([](const LockedResult& r) { return r.size; });
}

std::string UrlNode::finalAddress() const {
    return readResult([](const LockedResult& r) { return std::string(r.text(r.FinalAddress)); });
}

std::string UrlNode::redirects() const {
    return readResult([](const LockedResult& r) { return std::string(r.text(r.Redirects)); });
}

// The result is borrowed, not copied: the node that owns it must outlive its use here, and later
// updates by the owner show in this node too. The missing-place flag is cleared because it spoke
// of another address; checkFragment can then judge this node's own.
void UrlNode::shareResultOf(const UrlNode& source) {
    // A page that lacks the place another link named is itself fine.
    status.store(source.m_fragmentMissing ? UrlStatus::Ok : source.status.load());
    if (m_ownsResult)
        delete m_result;
    m_ownsResult = false;
    m_result = source.m_result;
    m_fragmentMissing = false;
}

bool UrlNode::checkFragment() {
    if (status.load() != UrlStatus::Ok)
        return false;
    const std::string_view address = urlText();
    const std::size_t hash = address.find('#');
    if (hash == std::string_view::npos)
        return false;
    const std::string name = percentDecode(address.substr(hash + 1));
    // "#" alone and "#top" are the top of every page.
    if (name.empty() || lowerAscii(name) == "top")
        return false;
    // No result, or one without anchors, means the page was not read for its places, so nothing
    // can be said against the link and its status stays. An empty set of anchors is different: the
    // page was read and has none.
    const bool found = !m_result || readResult([&name](const LockedResult& r) {
        return !r.anchors || r.anchors->contains(name);
    });
    if (found)
        return false;
    status.store(UrlStatus::Lost);
    m_fragmentMissing = true;
    return true;
}

// Compares the two paths from the root at the first node where they part. For ids 1, 2, 9 against
// 1, 3 the split is 2 against 3, so a comes first although its own id 9 is larger.
bool precedesInTree(const UrlNode* a, const UrlNode* b) {
    if (a == b || !a || !b)
        return false;
    auto chain = [](const UrlNode* node) {
        std::vector<const UrlNode*> out;
        for (; node; node = node->parent)
            out.push_back(node);
        std::reverse(out.begin(), out.end()); // root first
        return out;
    };
    const std::vector<const UrlNode*> pathA = chain(a);
    const std::vector<const UrlNode*> pathB = chain(b);
    // Different roots mean different trees, which have no common order. Past this check the paths
    // share at least one node, so the split has a common parent and comparing sibling ids is
    // valid.
    if (pathA.front() != pathB.front())
        return false;
    std::size_t i = 0;
    while (i < pathA.size() && i < pathB.size() && pathA[i] == pathB[i])
        ++i;
    if (i == pathA.size())
        return true; // a is an ancestor of b
    if (i == pathB.size())
        return false; // b is an ancestor of a
    return pathA[i]->id < pathB[i]->id;
}

// fetch_add returns the value before the step, so the first id after a reset is 1 and two threads
// never draw the same one between resets.
std::int32_t nextUrlId() {
    return g_urlIdCounter.fetch_add(1) + 1;
}

void resetUrlIds() {
    g_urlIdCounter.store(0);
}

} // namespace ypk
