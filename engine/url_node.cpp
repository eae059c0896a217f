#include "engine/url_node.h"

#include "engine/http_client.h"

namespace ypk {

namespace {

std::atomic<std::int32_t> g_urlIdCounter{0};

// Position (1-based) of the query start and of the path end in text: q is
// the first "?", else the first "=", else 0; s is the last "/" at or before
// q (anywhere when q is 0), else 0.
void FindQueryAndPathEnd(const std::string& text, std::size_t& q, std::size_t& s) {
    std::size_t pos = text.find('?');
    if (pos == std::string::npos)
        pos = text.find('=');
    q = pos == std::string::npos ? 0 : pos + 1;
    std::size_t slash = q == 0 ? text.rfind('/') : text.rfind('/', q - 1);
    s = slash == std::string::npos ? 0 : slash + 1;
}

} // namespace

// ---------------------------------------------------------------- TUri

TUri::TUri(std::string_view text) {
    SetURI(text);
}

void TUri::SetURI(std::string_view text) {
    // UTF-8 has no lead bytes that could pair with a backslash, so every
    // backslash is a path separator.
    URI.assign(text);
    for (char& c : URI) {
        if (c == '\\')
            c = '/';
    }
    Protocol.clear();
    Host.clear();
    Port.clear();
    Path.clear();
    Document.clear();
    Params.clear();
    Bookmark.clear();
    UserName.clear();
    Password.clear();

    std::string copy = URI;
    std::size_t q = 0;
    std::size_t s = 0;
    const std::size_t schemeEnd = copy.find("://");
    if (schemeEnd != std::string::npos) {
        Protocol = copy.substr(0, schemeEnd);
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
                UserName = userInfo;
            } else {
                UserName = userInfo.substr(0, colon);
                Password = userInfo.substr(colon + 1);
            }
            if (UserName.empty())
                Password.clear();
            authority.erase(0, at + 1);
        }

        const std::size_t colon = authority.find(':');
        if (colon == std::string::npos) {
            Host = authority;
        } else {
            Host = authority.substr(0, colon);
            Port = authority.substr(colon + 1);
        }

        FindQueryAndPathEnd(copy, q, s);
        Path = "/" + copy.substr(0, s);
        if (q == 0) {
            Document = copy;
        } else {
            Document = copy.substr(0, q - 1);
            Params = copy.substr(q - 1);
        }
        Document.erase(0, s);

        const std::size_t hash = Document.find('#');
        if (hash != std::string::npos) {
            Bookmark = Document.substr(hash + 1);
            Document.erase(hash);
        }
    } else {
        FindQueryAndPathEnd(copy, q, s);
        Path = copy.substr(0, s);
        if (q == 0) {
            Document = copy;
        } else {
            Document = copy.substr(0, q - 1);
            Params = copy.substr(q - 1);
        }
        Document.erase(0, s);
    }

    if (Bookmark.empty()) {
        const std::size_t hash = Params.find('#');
        if (hash != std::string::npos) {
            Bookmark = Params.substr(hash + 1);
            Params.erase(hash);
        }
    }
}

std::optional<std::string> TUri::GetFullURI(std::string* why) const {
    if (Protocol.empty()) {
        if (why)
            *why = "Protocol field is empty";
        return std::nullopt;
    }
    if (Host.empty()) {
        if (why)
            *why = "Host field is empty";
        return std::nullopt;
    }
    std::string out = Protocol + "://" + Host;
    if (!Port.empty())
        out += ":" + Port;
    out += Path;
    out += Document;
    out += Params;
    return out;
}

// ---------------------------------------------------------------- status

const char* const StatusNames[6] = {"Not Check", "Checking", "OK", "LOST", "SKIP", "Timesout"};

std::string StatusName(int status) {
    if (status < 0 || status > 5)
        return {};
    return StatusNames[status];
}

std::atomic<int> RunMode{0};

// ---------------------------------------------------------------- TLxUrl

TLxUrl::TLxUrl(std::string_view address) : m_urlText(address) {
    if (!address.empty())
        SetURI(address);
}

TLxUrl::~TLxUrl() {
    ViewNode = nullptr;
    Parent = nullptr;
    {
        std::lock_guard lock(m_waitersLock);
        m_waiters.clear();
    }
    std::lock_guard lock(m_childrenLock);
    m_children.clear();
}

void TLxUrl::SetUrl(std::string_view address) {
    m_urlText.assign(address);
    SetURI(address);
}

void TLxUrl::AddChild(std::unique_ptr<TLxUrl> node) {
    if (!node)
        return;
    std::lock_guard lock(m_childrenLock);
    m_children.push_back(std::move(node));
}

int TLxUrl::ChildCount() const {
    std::lock_guard lock(m_childrenLock);
    return static_cast<int>(m_children.size());
}

TLxUrl* TLxUrl::ChildAt(int index) const {
    std::lock_guard lock(m_childrenLock);
    if (index < 0 || static_cast<std::size_t>(index) >= m_children.size())
        return nullptr;
    return m_children[static_cast<std::size_t>(index)].get();
}

void TLxUrl::AddWaiter(TLxUrl* node) {
    std::lock_guard lock(m_waitersLock);
    m_waiters.push_back(node);
}

std::vector<TLxUrl*> TLxUrl::WaitersSnapshot() const {
    std::lock_guard lock(m_waitersLock);
    return m_waiters;
}

TLxUrl* TLxUrl::TakeUncheckedChild() {
    std::lock_guard lock(m_childrenLock);
    for (std::size_t i = m_uncheckedFrom; i < m_children.size(); ++i) {
        TLxUrl* child = m_children[i].get();
        if (child->Status.load() == usNotCheck) {
            child->Status.store(usChecking);
            m_uncheckedFrom = i;
            return child;
        }
    }
    m_uncheckedFrom = m_children.size();
    return nullptr;
}

void TLxUrl::CollectNewChildren(std::size_t& seen, std::vector<TLxUrl*>& out) const {
    std::lock_guard lock(m_childrenLock);
    for (; seen < m_children.size(); ++seen)
        out.push_back(m_children[seen].get());
}

void TLxUrl::FillNodeData(TUrlNodeData* data) const {
    if (!data)
        return;
    const int mode = RunMode.load();
    data->UrlText = (mode == 1 || mode == 2) ? std::to_string(Id) + ":" + m_urlText : m_urlText;
    data->LinkLabel = LinkLabel;
    data->StatusName = StatusName(Status.load());
    data->Level = Level;
    data->Id = Id;
    std::lock_guard lock(m_resultLock);
    data->HttpCode = HttpCode;
    data->Size = Size;
    data->ContentType = ContentType;
}

void TLxUrl::CopyResultFrom(const TLxUrl& source) {
    std::string httpCode;
    std::string contentType;
    std::int32_t size;
    {
        std::lock_guard lock(source.m_resultLock);
        httpCode = source.HttpCode;
        contentType = source.ContentType;
        size = source.Size;
    }
    Status.store(source.Status.load());
    std::lock_guard lock(m_resultLock);
    HttpCode = std::move(httpCode);
    ContentType = std::move(contentType);
    Size = size;
}

// ---------------------------------------------------------------- routines

bool IsSameHost(const TUri& base, const TUri& link) {
    const std::string host = TrimText(link.Host);
    return host.empty() || link.Host == base.Host;
}

std::string ResolveParentPath(const TUri& base, std::string_view path) {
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
    const std::string_view basePath = base.Path;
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

std::string ResolveLink(const TUri& base, std::string_view link) {
    if (TrimText(link).empty())
        return {};

    TUri split(link);
    if (!IsSameHost(base, split))
        return split.GetFullURI().value_or(std::string());

    if (split.Protocol.empty())
        split.Protocol = base.Protocol;
    if (split.Host.empty())
        split.Host = base.Host;
    if (TrimText(split.Port).empty())
        split.Port = base.Port;

    if (TrimText(split.Path).empty() || split.Path == "./")
        split.Path = base.Path;
    else if (split.Path.find("../") != std::string::npos)
        split.Path = ResolveParentPath(base, split.Path);
    else if (split.Path.front() != '/')
        split.Path = base.Path + split.Path;

    if (!split.Document.empty() && split.Document.front() == '#')
        split.Document = base.Document + split.Document;

    const std::optional<std::string> joined = split.GetFullURI();
    if (!joined)
        return {};
    return CanonicalizeUrl(*joined).value_or(std::string());
}

std::int32_t NextUrlId() {
    return g_urlIdCounter.fetch_add(1) + 1;
}

void ResetUrlIds() {
    g_urlIdCounter.store(0);
}

} // namespace ypk
