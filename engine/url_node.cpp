#include "engine/url_node.h"

#include "engine/http_client.h"
#include "engine/url_tree.h"

#include <algorithm>
#include <cctype>

namespace ypk {

namespace {

std::atomic<std::int32_t> g_urlIdCounter{0};

// Position (1-based) of the query start and of the path end in text: q is
// the first "?", else the first "=", else 0; s is the last "/" at or before
// q (anywhere when q is 0), else 0.
void findQueryAndPathEnd(const std::string& text, std::size_t& q, std::size_t& s) {
    std::size_t pos = text.find('?');
    if (pos == std::string::npos)
        pos = text.find('=');
    q = pos == std::string::npos ? 0 : pos + 1;
    std::size_t slash = q == 0 ? text.rfind('/') : text.rfind('/', q - 1);
    s = slash == std::string::npos ? 0 : slash + 1;
}

// A reference split as RFC 3986 appendix B does: the query from the first
// "?", the fragment from the first "#"; an authority after "//".
struct Reference {
    bool hasAuthority = false;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

Reference referenceOf(std::string_view text) {
    Reference ref;
    if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        ref.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (const std::size_t mark = text.find('?'); mark != std::string_view::npos) {
        ref.query = text.substr(mark + 1);
        text = text.substr(0, mark);
    }
    std::size_t start = 0;
    if (const std::size_t scheme = text.find("://");
        scheme != std::string_view::npos && text.find('/') == scheme + 1) {
        start = scheme + 1;
    }
    if (text.substr(start, 2) == "//") {
        ref.hasAuthority = true;
        const std::size_t slash = text.find('/', start + 2);
        start = slash == std::string_view::npos ? text.size() : slash;
    }
    ref.path = text.substr(start);
    return ref;
}

} // namespace

// ---------------------------------------------------------------- UrlParts

UrlParts::UrlParts(std::string_view text) {
    split(text);
}

void UrlParts::split(std::string_view text) {
    // UTF-8 has no lead bytes that could pair with a backslash, so every
    // backslash is a path separator.
    uri.assign(text);
    for (char& c : uri) {
        if (c == '\\')
            c = '/';
    }
    protocol.clear();
    host.clear();
    port.clear();
    path.clear();
    document.clear();
    params.clear();
    bookmark.clear();
    userName.clear();
    password.clear();

    std::string copy = uri;
    std::size_t q = 0;
    std::size_t s = 0;
    const std::size_t schemeEnd = copy.find("://");
    if (schemeEnd != std::string::npos) {
        protocol = copy.substr(0, schemeEnd);
        copy.erase(0, schemeEnd + 3);

        std::string authority;
        const std::size_t slash = copy.find('/');
        if (slash == std::string::npos) {
            authority = copy;
            copy.clear();
        } else {
            authority = copy.substr(0, slash);
            copy.erase(0, slash + 1);
        }

        const std::size_t at = authority.find('@');
        if (at != std::string::npos) {
            const std::string userInfo = authority.substr(0, at);
            const std::size_t colon = userInfo.find(':');
            if (colon == std::string::npos) {
                userName = userInfo;
            } else {
                userName = userInfo.substr(0, colon);
                password = userInfo.substr(colon + 1);
            }
            if (userName.empty())
                password.clear();
            authority.erase(0, at + 1);
        }

        const std::size_t colon = authority.find(':');
        if (colon == std::string::npos) {
            host = authority;
        } else {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }

        findQueryAndPathEnd(copy, q, s);
        path = "/" + copy.substr(0, s);
        if (q == 0) {
            document = copy;
        } else {
            document = copy.substr(0, q - 1);
            params = copy.substr(q - 1);
        }
        document.erase(0, s);

        const std::size_t hash = document.find('#');
        if (hash != std::string::npos) {
            bookmark = document.substr(hash + 1);
            document.erase(hash);
        }
    } else {
        findQueryAndPathEnd(copy, q, s);
        path = copy.substr(0, s);
        if (q == 0) {
            document = copy;
        } else {
            document = copy.substr(0, q - 1);
            params = copy.substr(q - 1);
        }
        document.erase(0, s);
    }

    if (bookmark.empty()) {
        const std::size_t hash = params.find('#');
        if (hash != std::string::npos) {
            bookmark = params.substr(hash + 1);
            params.erase(hash);
        }
    }
}

std::optional<std::string> UrlParts::join(std::string* why) const {
    if (protocol.empty()) {
        if (why)
            *why = "Protocol field is empty";
        return std::nullopt;
    }
    if (host.empty()) {
        if (why)
            *why = "Host field is empty";
        return std::nullopt;
    }
    std::string out = protocol + "://" + host;
    if (!port.empty())
        out += ":" + port;
    out += path;
    out += document;
    out += params;
    return out;
}

// ---------------------------------------------------------------- status

const char* const statusNames[StatusCount] = {"Not Check", "Checking", "OK",        "LOST",
                                              "SKIP",      "Timesout", "Unverified"};

std::string statusName(UrlStatus status) {
    return statusNames[static_cast<int>(status)];
}

std::string statusName(int status) {
    if (status < 0 || status >= StatusCount)
        return {};
    return statusNames[status];
}

// ---------------------------------------------------------------- UrlNode

namespace {

const char g_noText[4] = {}; // packed, empty

// Slots of one size carved from 64 KiB blocks, freed slots kept for reuse;
// blocks stay for the next check. Any thread.
class NodePool {
public:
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

void UrlNode::operator delete(void* node, std::size_t size) {
    if (PooledNodes && size == sizeof(UrlNode))
        nodePool().give(node);
    else
        ::operator delete(node);
}

const char* TextTable::intern(std::string_view text) {
    std::lock_guard lock(m_lock);
    if (4 * (m_used + 1) > 3 * m_slots.size())
        grow();
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(text)&mask;
    for (; m_slots[i]; i = (i + 1) & mask) {
        if (packedText(m_slots[i]) == text)
            return m_slots[i];
    }
    const char* packed = writePacked(place(packedSize(text)), text);
    m_slots[i] = packed;
    ++m_used;
    return packed;
}

char* TextTable::place(std::size_t bytes) {
    constexpr std::size_t BlockSize = 64 * 1024;
    // A long text takes a block of its own, so the current one goes on.
    if (bytes > BlockSize / 4) {
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(bytes));
        return m_blocks.back().get();
    }
    if (bytes > m_left) {
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(BlockSize));
        m_next = m_blocks.back().get();
        m_left = BlockSize;
    }
    char* at = m_next;
    m_next += bytes;
    m_left -= bytes;
    return at;
}

void TextTable::grow() {
    std::vector<const char*> old(std::max<std::size_t>(1024, 2 * m_slots.size()));
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const char* packed : old) {
        if (!packed)
            continue;
        std::size_t i = std::hash<std::string_view>{}(packedText(packed)) & mask;
        while (m_slots[i])
            i = (i + 1) & mask;
        m_slots[i] = packed;
    }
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
        std::lock_guard lock(page->childrenLock);
        for (auto& child : page->children) {
            if (child->m_page)
                doomed.push_back(std::move(child->m_page));
        }
        page->children.clear();
    }
}

void UrlNode::freeOwned() {
    if (m_ownsText)
        delete[] m_text;
    if (m_ownsLabel)
        delete[] m_label;
    if (m_ownsResult)
        delete m_result;
}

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
            state.uncheckedFrom = static_cast<std::uint32_t>(i);
            return child;
        }
    }
    state.uncheckedFrom = static_cast<std::uint32_t>(state.children.size());
    return nullptr;
}

void UrlNode::collectNewChildren(std::uint32_t& seen, std::vector<UrlNode*>& out) const {
    if (!m_page)
        return;
    std::lock_guard lock(m_page->childrenLock);
    for (; seen < m_page->children.size(); ++seen)
        out.push_back(m_page->children[seen].get());
}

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
    value.size = size;
    value.anchors = anchors;
    return value;
}

void UrlNode::LockedResult::pack(const FetchResult& value) {
    const std::string* parts[TextCount] = {&value.httpCode, &value.error, &value.contentType,
                                           &value.finalAddress};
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
    if (m_fragmentMissing)
        out.error = error();
    return out;
}

std::string UrlNode::httpCode() const {
    return readResult([](const LockedResult& r) { return std::string(r.text(r.HttpCode)); });
}

std::string UrlNode::error() const {
    if (m_fragmentMissing) {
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

std::string UrlNode::shownUrl(RunMode mode) const {
    std::string shown = mode != RunMode::Normal ? std::to_string(id) + ":" : std::string();
    return shown += urlText();
}

void UrlNode::fillRow(UrlRow* data, RunMode mode) const {
    if (!data)
        return;
    data->urlText = shownUrl(mode);
    data->linkLabel = label();
    data->statusName = statusName(status.load());
    data->level = level;
    data->id = id;
    const FetchResult shown = result();
    data->httpCode = shown.httpCode;
    data->size = shown.size;
    data->contentType = shown.contentType;
    data->error = shown.error;
}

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
    const bool found = !m_result || readResult([&name](const LockedResult& r) {
        return !r.anchors || r.anchors->contains(name);
    });
    if (found)
        return false;
    status.store(UrlStatus::Lost);
    m_fragmentMissing = true;
    return true;
}

// ---------------------------------------------------------------- routines

std::string percentDecode(std::string_view text) {
    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string resultDetail(const UrlRow& row) {
    if (row.httpCode.empty() || row.error.empty())
        return row.httpCode + row.error;
    return row.httpCode + " " + row.error;
}

std::string_view withoutFragment(std::string_view address) {
    return address.substr(0, address.find('#'));
}

bool isSameHost(const UrlParts& base, const UrlParts& link) {
    const std::string host = trimText(link.host);
    return host.empty() || link.host == base.host;
}

std::string resolveParentPath(const UrlParts& base, std::string_view path) {
    // Everything up to the last "../" is dropped; each "../" climbs one level.
    int climbs = 0;
    std::size_t restStart = 0;
    for (std::size_t found = path.find("../"); found != std::string_view::npos;
         found = path.find("../", restStart)) {
        restStart = found + 3;
        ++climbs;
    }
    const std::string_view rest = path.substr(restStart);

    std::vector<std::string_view> segments;
    const std::string_view basePath = base.path;
    std::size_t pos = 0;
    while (pos < basePath.size()) {
        const std::size_t slash = basePath.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? basePath.size() : slash;
        if (end > pos)
            segments.push_back(basePath.substr(pos, end - pos));
        pos = end + 1;
    }

    std::string out = "/";
    const long keep = static_cast<long>(segments.size()) - climbs;
    for (long i = 0; i < keep; ++i) {
        out += segments[static_cast<std::size_t>(i)];
        out += '/';
    }
    out += rest;
    return out;
}

bool hasOtherScheme(std::string_view link) {
    std::size_t pos = 0;
    while (pos < link.size() &&
           ((link[pos] >= 'a' && link[pos] <= 'z') || (link[pos] >= 'A' && link[pos] <= 'Z') ||
            (pos >= 2 && ((link[pos] >= '0' && link[pos] <= '9') || link[pos] == '+' ||
                          link[pos] == '-' || link[pos] == '.'))))
        ++pos;
    if (pos < 2 || pos >= link.size() || link[pos] != ':')
        return false;
    const std::string scheme = lowerAscii(link.substr(0, pos));
    return scheme != "http" && scheme != "https";
}

std::string resolveLink(const UrlParts& base, std::string_view written) {
    if (trimText(written).empty())
        return {};
    // A protocol-relative link ("//cdn.example/a.png") takes the page's scheme.
    std::string link(written);
    if (link.rfind("//", 0) == 0)
        link.insert(0, base.protocol + ":");

    UrlParts split(link);
    if (!isSameHost(base, split))
        return split.join().value_or(std::string());

    // The rest follows RFC 3986 section 5.2.2, as browsers resolve: the
    // query starts at the first "?" and the fragment at the first "#" (an
    // "=" in a path segment is no query), a fragment or empty link keeps the
    // page's query, and the canonical form then removes dot segments.
    const Reference ref = referenceOf(split.uri);
    const Reference page = referenceOf(base.uri);
    const std::string& protocol = split.protocol.empty() ? base.protocol : split.protocol;
    const std::string& host = split.host.empty() ? base.host : split.host;
    const std::string& port = trimText(split.port).empty() ? base.port : split.port;
    std::string path;
    std::optional<std::string_view> query = ref.query;
    if (ref.hasAuthority) {
        path = ref.path;
    } else if (ref.path.empty()) {
        path = page.path;
        if (!query)
            query = page.query;
    } else if (ref.path.front() == '/') {
        path = ref.path;
    } else {
        path = std::string(page.path.substr(0, page.path.rfind('/') + 1));
        if (path.empty())
            path = "/";
        path += ref.path;
    }
    if (path.empty() || path.front() != '/')
        path.insert(0, "/");
    std::string joined = protocol + "://" + host;
    if (!port.empty())
        joined += ":" + port;
    joined += path;
    if (query)
        joined += "?" + std::string(*query);
    if (ref.fragment)
        joined += "#" + std::string(*ref.fragment);
    if (protocol.empty() || host.empty())
        return {};
    return canonicalizeUrl(joined).value_or(std::string());
}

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

std::int32_t nextUrlId() {
    return g_urlIdCounter.fetch_add(1) + 1;
}

void resetUrlIds() {
    g_urlIdCounter.store(0);
}

Result<std::string> homePageAddress(std::string_view typed) {
    std::string address = trimText(typed);
    auto refuse = [](const std::string& reason) -> Result<std::string> { return failure(reason); };
    if (address.empty())
        return refuse("Enter the address of the home page to check.");
    const std::string typedText = address;
    const std::string otherScheme =
        "\"" + typedText + "\" is no web address: only http and https can be checked.";
    std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos) {
        // "host:port" is an address without its scheme; "mailto:x" is another scheme.
        const std::size_t colon = address.find(':');
        if (colon != std::string::npos && colon < address.find('/')) {
            const std::string port =
                address.substr(colon + 1, address.find_first_of("/?#", colon) - colon - 1);
            if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
                return refuse(otherScheme);
        }
        address.insert(0, "http://");
        schemeEnd = 4;
    }
    const std::string scheme = lowerAscii(address.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https")
        return refuse(otherScheme);
    const std::size_t hostStart = schemeEnd + 3;
    std::size_t hostEnd = address.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos) {
        address += '/';
        hostEnd = address.size() - 1;
    }
    std::string_view authority = std::string_view(address).substr(hostStart, hostEnd - hostStart);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return refuse("\"" + typedText + "\" is no web address: its host is cut short.");
        port = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!port.empty() && port.front() != ':')
            return refuse("\"" + typedText + "\" is no web address.");
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon);
        host = host.substr(0, colon);
    }
    if (!port.empty()) {
        port.remove_prefix(1);
        const bool digits = !port.empty() && port.size() <= 5 &&
                            port.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digits || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
            return refuse("\"" + typedText +
                          "\" is no web address: its port is no number from 1 to 65535.");
    }
    if (host.empty())
        return refuse("\"" + typedText + "\" is no web address: it names no host.");
    // Letters, digits, "-", "." and "_", ":" in an IPv6 address, and any
    // character beyond ASCII (an international name).
    const bool hostChars = std::all_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == ':';
    });
    if (!hostChars)
        return refuse("\"" + typedText +
                      "\" is no web address: its host has blanks or signs no host name has.");
    return address;
}

} // namespace ypk
