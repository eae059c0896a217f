#include "engine/site_check.h"

#include "engine/archive_copy.h"

#include "engine/text.h"
#include "engine/url_row.h"
#include "engine/url_tree.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include <QEventLoop>

namespace ypk {

std::string elapsedTextFor(const QDateTime& start, const QDateTime& end) {
    // Whole seconds between the two moments, over midnight too; never an
    // empty text.
    const qint64 t = std::max<qint64>(0, start.secsTo(end));
    std::vector<std::string> parts;
    if (t / 3600 > 0)
        parts.push_back(std::to_string(t / 3600) + " hours");
    if ((t % 3600) / 60 > 0)
        parts.push_back(std::to_string((t % 3600) / 60) + " minutes");
    if (t % 60 > 0 || parts.empty())
        parts.push_back(std::to_string(t % 60) + " seconds");
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : " ") + part;
    return text;
}

SiteCheck::SiteCheck(QObject* parent)
    : QObject(parent), checkTimer(new QTimer(this)), m_queue(new MainQueue(this)) {
    checkTimer->setInterval(static_cast<int>(m_options->tickInterval.count()));
    connect(checkTimer, &QTimer::timeout, this, &SiteCheck::onTick);
}

SiteCheck::~SiteCheck() {
    checkTimer->stop();
    observer = nullptr;
    onLog = nullptr;
    onComplete = nullptr;
    m_cancelled = true;
    closeClient();
    for (UrlReader* reader : m_live)
        reader->requestInterruption();
    waitForReaders();
    reset();
}

void SiteCheck::log(const std::string& text) {
    if (onLog)
        onLog(text);
}

namespace {

// A node that was asked and failed: broken with a code or a reason (not
// only for a place its page lacks, nor an address that could not be made),
// no answer in time, or an answer that did not tell.
bool failedWhenAsked(const UrlNode& node) {
    switch (node.status.load()) {
    case UrlStatus::TimedOut:
    case UrlStatus::Unverified:
        return true;
    case UrlStatus::Lost:
        // A soft 404 answered as it will answer again.
        return !node.fragmentMissing() && (!node.httpCode().empty() || !node.error().empty()) &&
               !node.error().starts_with(SoftNotFoundNote);
    default:
        return false;
    }
}

// A failure that may pass by itself: no answer, a busy or broken server
// (5xx, 429), an answer that did not tell. A plain "not there" (404, 410, a
// name that does not resolve) answers the same at once.
bool mayPass(const UrlNode& node) {
    const UrlStatus status = node.status.load();
    // A proxy that is not there is not back by waiting a few seconds.
    if (status == UrlStatus::Unverified && isProxyOutOfReach(node.error()))
        return false;
    if (status != UrlStatus::Lost)
        return status == UrlStatus::TimedOut || status == UrlStatus::Unverified;
    const std::string code = node.httpCode();
    // A name that does not resolve, or a proxy's refusal, will not pass by
    // waiting: asked again at once.
    if (code.empty())
        return node.error() != UnresolvedHostText && !node.error().starts_with(ProxyReasonStart);
    return code == "429" || code.front() == '5';
}

} // namespace

void SiteCheck::notifyUrl(UrlNode* node) {
    const UrlStatus status = node->status.load();
    // A mail or script link counts as taken up for duplicates from the moment
    // it is announced.
    if (status == UrlStatus::Skipped && node != m_homePage.get())
        m_taken.add(node);
    if (m_secondLook == SecondLook::NotYet && failedWhenAsked(*node) && mayPass(*node))
        m_lastPassingFailure = std::chrono::steady_clock::now();
    if (observer)
        observer->notify(node);
}

int SiteCheck::readerCount() const {
    return static_cast<int>(m_readers.size());
}

bool SiteCheck::hasLiveReaders() const {
    return !m_live.empty();
}

void SiteCheck::waitForReaders() {
    // A reader may be waiting for the main thread to take its report, so
    // the main thread keeps serving events instead of blocking on it.
    while (hasLiveReaders()) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
        m_queue->runPending();
    }
}

void SiteCheck::openClient() {
    closeClient();
    // A page body that trickles ends when a page that never answers would
    // be given up.
    HttpTimeouts timeouts = m_options->timeouts;
    timeouts.bodyRead = std::min(timeouts.bodyRead, m_options->giveUpAfter);
    m_client = std::make_shared<HttpClient>(ClientSettings{
        .access = m_options->proxyAccess,
        .proxyText = m_options->proxyText,
        .timeouts = timeouts,
        .limits = m_options->hostLimits,
        .userAgent = m_options->userAgent,
        .caFile = m_options->caFile,
        .insecure = m_options->insecure,
        .siteOrigin = m_homeOrigin,
        .siteHeaders = m_options->headers,
        .siteLogin = m_options->siteLogin,
        .cookieFile = m_options->cookieFile,
        .onServerHeld = m_options->onServerHeld,
    });
}

void SiteCheck::holdServer(const std::string& serverKey,
                           std::chrono::system_clock::time_point until) {
    if (m_client)
        m_client->gate().applyHold(serverKey, until);
}

void SiteCheck::closeClient() {
    if (!m_client)
        return;
    m_certificates = m_client->certificates();
    m_client->close();
    m_client.reset();
}

void SiteCheck::reset() {
    m_taken.clear();
    m_cursor.clear();
    m_homePage.reset();
    m_texts.reset();
    m_counts = {};
    m_readers.clear();
    m_certificates.clear();
}

void SiteCheck::start(const std::string& address, const CheckOptions& options) {
    // Readers of an earlier check still hold nodes of the old tree.
    waitForReaders();
    m_options = std::make_shared<const CheckOptions>(options);
    m_homeHost = UrlParts(address).host;
    m_homeOrigin = address.find("://") == std::string::npos ? "" : serverKeyOf(address);
    m_scope = std::make_unique<const AddressScope>(options.include, options.exclude);
    m_scopeVerdicts.clear();
    m_robots = options.obeyRobots ? std::make_shared<RobotsBook>() : nullptr;
    m_notFoundPage.reset();
    m_sitemap.reset();
    openClient();
    resetUrlIds();
    reset();
    ++m_generation;
    m_startTime = QDateTime::currentDateTime();

    m_texts = std::make_unique<TextTable>();
    m_homePage = std::make_unique<UrlNode>(address, m_texts.get());
    m_homePage->setLabel("Home Page");
    m_homePage->parent = nullptr;
    m_homePage->id = nextUrlId();
    m_homePage->level = 1;
    m_cancelled = false;
    m_stalled = false;
    m_secondLook = SecondLook::NotYet;
    m_archiveLook = ArchiveLook::NotYet;
    m_archiveQueries.clear();
    m_archiveNext = 0;
    m_archived.clear();
    m_archiveRemembered.clear();
    m_lookAgain.clear();
    m_lookLater.clear();
    m_laterPending = false;
    m_lookAgainTotal = 0;
    m_lastPassingFailure = std::chrono::steady_clock::now();

    checkUrl(m_homePage.get());
    checkTimer->setInterval(static_cast<int>(m_options->tickInterval.count()));
    checkTimer->start();
}

void SiteCheck::checkUrl(UrlNode* node) {
    if (trimText(node->urlText()).empty())
        return;
    if (UrlNode* duplicate = findDuplicate(node)) {
        // A page is "OK" from its answer on while its reader still records
        // its type and reads its body, which may yet time out: until that
        // reader ends, the copy waits like one of a page still "Checking".
        if (duplicate->fetching.load() && duplicate->status.load() == UrlStatus::Ok)
            node->status.store(UrlStatus::Checking);
        else
            copyResult(node, *duplicate);
        if (node->status.load() == UrlStatus::Checking)
            duplicate->addWaiter(node);
        notifyUrl(node);
        return;
    }
    if (takeOutOfScope(node) || takeKnownGood(node)) {
        m_taken.add(node);
        notifyUrl(node);
        return;
    }
    if (readerCount() < std::max(1, m_options->maxReaders) && !tooManyLiveReaders()) {
        m_taken.add(node);
        startReader(node);
    } else {
        node->status.store(UrlStatus::NotChecked);
        // Taken up again by a later walk.
        if (node->parent)
            node->parent->markWalkDirty();
    }
}

bool SiteCheck::takeOutOfScope(UrlNode* node) {
    if (node == m_homePage.get() || !m_scope)
        return false;
    // The patterns run once per address, however often it is linked.
    std::string_view reason;
    if (!m_scope->empty()) {
        const auto known = m_scopeVerdicts.find(node->urlText());
        if (known != m_scopeVerdicts.end()) {
            reason = known->second;
        } else {
            reason = m_scope->skipReason(node->urlText());
            m_scopeVerdicts.emplace(std::string(node->urlText()), reason);
        }
    }
    if (reason.empty() && m_options->siteOnly && UrlParts(node->urlText()).host != m_homeHost)
        reason = SiteOnlyReason;
    // robots.txt speaks for its own server (scheme, host and port) only;
    // one not read yet is read by the reader of the server's first address.
    if (reason.empty() && m_robots && node->urlText().find("://") != std::string_view::npos) {
        const UrlParts parts(node->urlText());
        const auto rules =
            parts.host == m_homeHost ? m_robots->known(serverKeyOf(node->urlText())) : nullptr;
        if (rules && !rules->allows(parts.path + parts.document + parts.params))
            reason = RobotsReason;
    }
    if (reason.empty())
        return false;
    node->skip(reason);
    return true;
}

bool SiteCheck::takeKnownGood(UrlNode* node) {
    // Only what lies outside the site: the site's own pages are read.
    if (!m_options->knownGood || node == m_homePage.get() ||
        UrlParts(node->urlText()).host == m_homeHost)
        return false;
    const auto found = m_options->knownGood->find(std::string(withoutFragment(node->urlText())));
    if (found == m_options->knownGood->end())
        return false;
    node->updateResult([&found](FetchResult& result) {
        result = FetchResult();
        result.httpCode = found->second;
        result.error = CachedNote;
    });
    node->status.store(UrlStatus::Ok);
    return true;
}

namespace {

enum class Reading { Page, Stylesheet, None };

// How a node's target is read once fetched.
Reading readingOf(LinkKind kind) {
    switch (kind) {
    case LinkKind::Stylesheet:
        return Reading::Stylesheet;
    case LinkKind::Resource:
        return Reading::None;
    default:
        return Reading::Page;
    }
}

} // namespace

UrlNode* SiteCheck::findDuplicate(UrlNode* node) {
    // Of the nodes of the same address that were taken up, the home page
    // among them, the first in tree pre-order.
    UrlNode* first = nullptr;
    m_taken.forEachOf(node->urlText(), [&](UrlNode* candidate) {
        if (candidate == node || candidate->id == node->id ||
            candidate->status.load() == UrlStatus::NotChecked)
            return;
        // A page must have been read as a page, a stylesheet as one; what is
        // only checked takes any result.
        if (readingOf(node->kind) != Reading::None &&
            readingOf(candidate->kind) != readingOf(node->kind))
            return;
        if (!first || precedesInTree(candidate, first))
            first = candidate;
    });
    return first;
}

void SiteCheck::startReader(UrlNode* node, bool lookingAgain) {
    if (m_cancelled)
        return;
    // Announced here, before the reader starts, rather than by the reader,
    // which would have to wait for this thread to see each state: the home
    // page first as unchecked (the window adds its row then), then every
    // node as "Checking".
    if (node == m_homePage.get())
        notifyUrl(node);
    node->status.store(UrlStatus::Checking);
    notifyUrl(node);
    // The result is the node's own from here; its reader writes it.
    node->updateResult([](FetchResult& result) { result = FetchResult(); });
    auto* reader = new UrlReader(node, true, m_client, m_queue, m_options);
    // Links a page recovered on the second look holds are asked as new.
    reader->secondLook = reader->browserHeaders = lookingAgain;
    reader->texts = m_texts.get();
    reader->onLog = [this](const std::string& text) { log(text); };
    reader->generation = m_generation;
    reader->setStartTime(std::chrono::steady_clock::now());
    reader->onUrl = [this](UrlNode* n) { notifyUrl(n); };
    reader->robotsBook = m_robots;
    reader->siteHost = m_homeHost;
    reader->onSitemaps = [this](SitemapSummary summary) {
        m_sitemap = SitemapFindings{std::move(summary), {}, {}, {}};
    };
    reader->notFoundPage = m_notFoundPage;
    reader->onNotFoundPage = [this](std::shared_ptr<const NotFoundPage> page) {
        m_notFoundPage = std::move(page);
    };
    reader->endEvent = [this](UrlReader* r) { readerDone(r); };
    reader->onFreed = [this](UrlReader* r) { m_live.erase(r); };
    node->fetching.store(true);
    m_live.insert(reader);
    // Only the log line needs the thread's identifier.
    reader->start(m_threads, static_cast<bool>(onLog));
    m_readers.push_back(reader);
    const QString id = QString::asprintf("%08X", reader->threadId());
    log("A new reader \"#" + id.toStdString() + reader->name() + "\" starting to check \"" +
        std::string(node->urlText()) + "\",total Reader " + std::to_string(m_readers.size()) +
        "... ");
}

void SiteCheck::readerDone(UrlReader* reader) {
    // Ends of readers of a check that is over (cancelled, finished, or
    // replaced by a new one) change nothing any more.
    if (m_cancelled || reader->generation != m_generation || !checkTimer->isActive())
        return;
    log("Reader \"" + reader->name() + "\" stopped.");
    reader->active.store(false);
    m_readers.erase(std::remove(m_readers.begin(), m_readers.end(), reader), m_readers.end());
    reader->endEvent = nullptr;
    reader->onUrl = nullptr;
    reader->onNotFoundPage = nullptr;
    reader->onSitemaps = nullptr;
    reader->node()->childrenComplete();
    shareResult(reader->node());
    // A page walked on the second look brings links the walk had finished
    // with its subtree: it starts again from the top.
    if (reader->secondLook && reader->node()->addedChildren() > 0) {
        reader->node()->exhausted = false;
        reader->node()->markWalkDirty();
        m_cursor.clear();
    }
    dispatchReaders();
    // The last reader ended and nothing is left to start: the check ends
    // now rather than at the next tick.
    finishWhenDone();
}

void SiteCheck::finishWhenDone() {
    if (readerCount() == 0 && !m_stalled && !m_sliceQueued && !m_cancelled &&
        checkTimer->isActive())
        finish();
}

void SiteCheck::copyResult(UrlNode* node, const UrlNode& source) {
    node->shareResultOf(source);
    if (m_options->fragments)
        node->checkFragment();
}

void SiteCheck::shareResult(UrlNode* node) {
    // Waiters may have waiters of their own; each takes its source's result.
    std::vector<UrlNode*> sources{node};
    while (!sources.empty()) {
        UrlNode* source = sources.back();
        sources.pop_back();
        // A copy: the observer runs for each, and the list must hold still.
        const std::vector<UrlNode*> waiters = source->waiters();
        for (UrlNode* waiter : waiters) {
            copyResult(waiter, *source);
            notifyUrl(waiter);
            sources.push_back(waiter);
        }
    }
}

void SiteCheck::dispatchReaders() {
    // Runs in slices of a few milliseconds, the next slice an event of its
    // own: a page of many links read already is taken up without holding
    // the window or the readers' reports, and without running events here.
    m_sliceQueued = false;
    if (m_cancelled || !checkTimer->isActive())
        return;
    m_stalled = false;
    const auto sliceEnd = std::chrono::steady_clock::now() + DispatchSlice;
    while (!m_cancelled && readerCount() < std::max(1, m_options->maxReaders)) {
        // Readers that were given up still hold a thread and a connection
        // until they end; new ones wait for them.
        if (tooManyLiveReaders()) {
            m_stalled = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= sliceEnd) {
            m_sliceQueued = true;
            QTimer::singleShot(0, this, [this] {
                dispatchReaders();
                finishWhenDone();
            });
            break;
        }
        UrlNode* next = takeNextUnchecked(m_homePage.get(), &m_cursor);
        if (!next)
            break;
        checkUrl(next);
    }
}

void SiteCheck::onTick() {
    if (m_cancelled)
        return;
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < m_readers.size();) {
        UrlReader* reader = m_readers[i];
        if (reader->active.load() && reader->clockRunning() &&
            now - reader->startTime() > m_options->giveUpAfter && reader->isChecking()) {
            log("Reader \"" + reader->name() + "\" times out...");
            reader->giveUpReader();
            m_readers.erase(m_readers.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    if (readerCount() == 0 && !m_sliceQueued)
        dispatchReaders();
    finishWhenDone();
}

bool SiteCheck::tooManyLiveReaders() const {
    return m_live.size() >= 2 * static_cast<std::size_t>(std::max(1, m_options->maxReaders));
}

bool SiteCheck::secondLookPending() {
    if (m_options->confirmDelay <= std::chrono::milliseconds(0))
        return false;
    switch (m_secondLook) {
    case SecondLook::NotYet: {
        std::unordered_set<std::string_view> seen;
        forEachInPreOrder(m_homePage.get(), [&](UrlNode* node) {
            if (failedWhenAsked(*node) && seen.insert(withoutFragment(node->urlText())).second)
                (mayPass(*node) ? m_lookLater : m_lookAgain).push_back(node);
        });
        m_lookAgainTotal = m_lookAgain.size() + m_lookLater.size();
        if (m_lookAgainTotal == 0) {
            m_secondLook = SecondLook::Done;
            return false;
        }
        // What may pass by itself is asked once the delay has run from the
        // last such failure: a long check has waited that long already.
        const auto now = std::chrono::steady_clock::now();
        m_laterAt = m_lastPassingFailure + m_options->confirmDelay;
        if (m_lookLater.empty() || m_laterAt <= now) {
            m_lookAgain.insert(m_lookAgain.end(), m_lookLater.begin(), m_lookLater.end());
            m_lookLater.clear();
        }
        // Last first off the back: the first failed is asked first.
        std::reverse(m_lookAgain.begin(), m_lookAgain.end());
        std::reverse(m_lookLater.begin(), m_lookLater.end());
        log("Asking " + std::to_string(m_lookAgainTotal) +
            " failed addresses once more before the check ends.");
        m_secondLook = SecondLook::Running;
        // A server that failed may be back; each is tried once more.
        if (m_client)
            m_client->gate().forgetUnreachable();
        if (!m_lookLater.empty()) {
            m_laterPending = true;
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_laterAt - now);
            QTimer::singleShot(wait, this, [this, generation = m_generation] {
                if (m_cancelled || generation != m_generation || !checkTimer->isActive())
                    return;
                lookAtTheRest();
                finishWhenDone();
            });
        }
        startSecondLookReaders();
        return true;
    }
    case SecondLook::Running:
        startSecondLookReaders();
        if (readerCount() > 0 || m_laterPending)
            return true;
        endSecondLook();
        m_secondLook = SecondLook::Done;
        return false;
    case SecondLook::Done:
        break;
    }
    return false;
}

void SiteCheck::lookAtTheRest() {
    m_laterPending = false;
    m_lookAgain.insert(m_lookAgain.begin(), m_lookLater.begin(), m_lookLater.end());
    m_lookLater.clear();
    if (m_client)
        m_client->gate().forgetUnreachable();
    startSecondLookReaders();
}

std::string SiteCheck::secondLookText() const {
    if (m_secondLook != SecondLook::Running)
        return {};
    std::string text = "Looking again at " + std::to_string(m_lookAgainTotal) + " failed " +
                       (m_lookAgainTotal == 1 ? "address" : "addresses");
    if (m_laterPending) {
        const auto left =
            std::chrono::ceil<std::chrono::seconds>(m_laterAt - std::chrono::steady_clock::now());
        text += ", " + std::to_string(m_lookLater.size()) + " of them in " +
                std::to_string(std::max<long long>(0, left.count())) + " s";
    }
    return text;
}

void SiteCheck::startSecondLookReaders() {
    while (!m_cancelled && !m_lookAgain.empty() &&
           readerCount() < std::max(1, m_options->maxReaders) && !tooManyLiveReaders()) {
        UrlNode* node = m_lookAgain.back();
        m_lookAgain.pop_back();
        startReader(node, true);
    }
}

void SiteCheck::endSecondLook() {
    // The nodes that were asked again and are fine now, by address; every
    // other node of that address that failed takes their result.
    std::unordered_map<std::string_view, UrlNode*> recovered;
    forEachInPreOrder(m_homePage.get(), [&](UrlNode* node) {
        if (node->status.load() == UrlStatus::Ok && node->error() == RecoveredNote)
            recovered.emplace(withoutFragment(node->urlText()), node);
    });
    if (recovered.empty())
        return;
    forEachInPreOrder(m_homePage.get(), [&](UrlNode* node) {
        if (!failedWhenAsked(*node))
            return;
        const auto found = recovered.find(withoutFragment(node->urlText()));
        if (found == recovered.end() || found->second == node)
            return;
        copyResult(node, *found->second);
        notifyUrl(node);
    });
}

bool SiteCheck::archiveLookPending() {
    if (m_options->archiveBase.empty() || m_archiveLook == ArchiveLook::Done)
        return false;
    if (m_archiveLook == ArchiveLook::NotYet) {
        // Each broken address outside the site once.
        std::unordered_set<std::string_view> seen;
        forEachInPreOrder(m_homePage.get(), [&](UrlNode* node) {
            const std::string_view address = withoutFragment(node->urlText());
            const std::string lower = lowerAscii(address.substr(0, 8));
            if (node->status.load() != UrlStatus::Lost || node->fragmentMissing() ||
                !(lower.starts_with("http://") || lower.starts_with("https://")) ||
                lowerAscii(UrlParts(address).host) == lowerAscii(m_homeHost) ||
                !seen.insert(address).second)
                return;
            // A copy a recent check was told of is not asked again.
            if (m_options->knownGood) {
                if (const auto known = m_options->knownGood->find(archivedKey(address));
                    known != m_options->knownGood->end()) {
                    m_archived.emplace(std::string(address), known->second);
                    m_archiveRemembered.emplace(address);
                    return;
                }
            }
            m_archiveQueries.emplace_back(
                std::make_unique<UrlNode>(archiveQuery(m_options->archiveBase, address)),
                std::string(address));
        });
        if (m_archiveQueries.empty()) {
            m_archiveLook = ArchiveLook::Done;
            return false;
        }
        log("Asking the archive for copies of " + std::to_string(m_archiveQueries.size()) +
            " broken addresses outside the site.");
        m_archiveLook = ArchiveLook::Running;
    }
    startArchiveReaders();
    if (readerCount() > 0 || m_archiveNext < m_archiveQueries.size())
        return true;
    for (const auto& [node, address] : m_archiveQueries) {
        if (node->status.load() == UrlStatus::Ok && !node->finalAddress().empty())
            m_archived.emplace(address, node->finalAddress());
    }
    m_archiveLook = ArchiveLook::Done;
    return false;
}

void SiteCheck::startArchiveReaders() {
    while (!m_cancelled && m_archiveNext < m_archiveQueries.size() &&
           readerCount() < std::max(1, m_options->maxReaders) && !tooManyLiveReaders()) {
        UrlNode* node = m_archiveQueries[m_archiveNext++].first.get();
        node->status.store(UrlStatus::Checking);
        // A query is no row of the tree: its reader tells nobody of it.
        auto* reader = new UrlReader(node, true, m_client, m_queue, m_options);
        reader->archiveLookup = true;
        reader->onLog = [this](const std::string& text) { log(text); };
        reader->generation = m_generation;
        reader->setStartTime(std::chrono::steady_clock::now());
        reader->endEvent = [this](UrlReader* r) { readerDone(r); };
        reader->onFreed = [this](UrlReader* r) { m_live.erase(r); };
        node->fetching.store(true);
        m_live.insert(reader);
        reader->start(m_threads, false);
        m_readers.push_back(reader);
    }
}

std::vector<std::pair<std::string, std::string>> SiteCheck::archivedThisCheck() const {
    std::vector<std::pair<std::string, std::string>> told;
    for (const auto& [address, copy] : m_archived) {
        if (!m_archiveRemembered.contains(address))
            told.emplace_back(address, copy);
    }
    return told;
}

std::string SiteCheck::archivedCopy(std::string_view address) const {
    const auto found = m_archived.find(std::string(withoutFragment(address)));
    return found == m_archived.end() ? std::string() : found->second;
}

void SiteCheck::finish() {
    if (secondLookPending() || archiveLookPending())
        return;
    checkTimer->stop();
    m_endTime = QDateTime::currentDateTime();
    m_elapsedText = elapsedTextFor(m_startTime, m_endTime);
    recountUrls();
    findSitemapProblems();
    // onComplete may already start the next check with a client of its own.
    const std::shared_ptr<HttpClient> client = m_client;
    if (client)
        m_certificates = client->certificates();
    if (onComplete)
        onComplete(this);
    if (client)
        client->close();
    if (m_client == client)
        m_client.reset();
}

namespace {

// An address as a page is known by: "/d/index.html" is "/d/", as servers
// answer them alike, so that a sitemap listing one of a page linked as the
// other makes no orphan.
std::string pageKey(std::string_view address) {
    address = withoutFragment(address);
    for (std::string_view index : {"/index.html", "/index.htm", "/index.php"}) {
        if (address.size() > index.size() && address.ends_with(index))
            return std::string(address.substr(0, address.size() - index.size() + 1));
    }
    return std::string(address);
}

} // namespace

namespace {

// Every address the pages of a check link to, and where each ended; and
// the pages of the site that could not be read or were skipped, without
// which no page is known to be linked from nowhere.
struct LinkedPages {
    std::unordered_set<std::string> linked;
    std::unordered_set<std::string_view> failed;  // pages that could not be read
    std::unordered_set<std::string_view> skipped; // pages the check was told to leave
};

LinkedPages linkedPages(UrlNode* home, const std::string& homeHost) {
    LinkedPages found;
    forEachInPreOrder(home, [&](UrlNode* node) {
        const bool page = node->kind == LinkKind::Anchor || node->kind == LinkKind::Frame;
        if (page && UrlParts(node->urlText()).host == homeHost) {
            const std::string_view address = withoutFragment(node->urlText());
            switch (node->status.load()) {
            case UrlStatus::Ok:
                if (pageWasCut(*node))
                    found.failed.insert(address);
                break;
            case UrlStatus::Lost:
                break;
            case UrlStatus::Skipped:
                found.skipped.insert(address);
                break;
            default:
                found.failed.insert(address); // timed out, unverified or never taken up
            }
        }
        if (node->fromSitemap)
            return;
        found.linked.insert(pageKey(node->urlText()));
        if (std::string ended = node->finalAddress(); !ended.empty())
            found.linked.insert(pageKey(ended));
    });
    return found;
}

// Why the orphans are not told, or what may hide some; empty when they
// are told whole.
std::string orphansNote(const LinkedPages& pages, bool checkAll, bool sitemapsCut) {
    const auto count = [](std::size_t n) {
        return std::to_string(n) + (n == 1 ? " page of the site was" : " pages of the site were");
    };
    if (!checkAll)
        return "not told: the check read pages to a depth only";
    if (sitemapsCut)
        return "not told: the sitemaps were not read whole";
    if (!pages.failed.empty())
        return "not told: " + count(pages.failed.size()) +
               " not read (timed out, unverified or cut), and may link them";
    if (!pages.skipped.empty())
        return count(pages.skipped.size()) +
               " skipped (robots.txt, excluded) and not read, and may link some of these";
    return {};
}

// What is wrong with a page a sitemap lists: skipped, broken, redirected;
// empty when nothing is.
std::string sitemapProblem(const UrlNode& node) {
    const UrlStatus status = node.status.load();
    if (status == UrlStatus::Skipped)
        return node.error();
    if (status != UrlStatus::Ok)
        return resultDetail(urlRow(node));
    if (!node.finalAddress().empty())
        return "redirects to " + node.finalAddress();
    return {};
}

} // namespace

void SiteCheck::findSitemapProblems() {
    if (!m_sitemap || !m_homePage)
        return;
    SitemapFindings& found = *m_sitemap;
    const LinkedPages pages = linkedPages(m_homePage.get(), m_homeHost);
    // Only a walk of the whole site tells that nothing links a page; what
    // the user had skipped is said beside the list.
    const bool complete = pages.failed.empty() && m_options->checkAll && !found.read.cut;
    found.orphansNote = orphansNote(pages, m_options->checkAll, found.read.cut);
    std::vector<const UrlNode*> entries;
    m_homePage->forEachChild([&entries](const UrlNode* child) {
        if (child->fromSitemap)
            entries.push_back(child);
        return true;
    });
    const std::string homeKey = pageKey(m_homePage->urlText());
    for (const UrlNode* node : entries) {
        const std::string address(withoutFragment(node->urlText()));
        if (std::string what = sitemapProblem(*node); !what.empty()) {
            found.problems.push_back({address, std::move(what)});
            continue;
        }
        if (complete && UrlParts(address).host == m_homeHost && pageKey(address) != homeKey &&
            !pages.linked.contains(pageKey(address)) &&
            (node->finalAddress().empty() || !pages.linked.contains(pageKey(node->finalAddress()))))
            found.orphans.push_back(address);
    }
}

void SiteCheck::cancel() {
    m_cancelled = true;
    checkTimer->stop();
    // No events run here: readers are deleted only by events of this thread.
    for (UrlReader* reader : m_readers) {
        if (!m_live.contains(reader))
            continue;
        reader->endEvent = nullptr;
        if (reader->active.load())
            reader->requestInterruption();
    }
    m_readers.clear();
    // What was being read, or waited for it, was not checked: it says so
    // rather than "Checking" for good.
    forEachInPreOrder(m_homePage.get(), [this](UrlNode* node) {
        if (node->status.load() != UrlStatus::Checking)
            return;
        node->status.store(UrlStatus::NotChecked);
        if (observer)
            observer->notify(node);
    });
    recountUrls();
    closeClient();
}

void SiteCheck::recountUrls() {
    const TreeCounts counts = countTree(m_homePage.get());
    m_counts = counts;
}

void SiteCheck::collectBrokenUrls(std::vector<UrlNode*>& list) const {
    collectBrokenNodes(m_homePage.get(), list);
}

} // namespace ypk
