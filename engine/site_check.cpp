#include "engine/site_check.h"

#include <algorithm>
#include <thread>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include "settings/settings.h"

namespace ypk {

std::string ElapsedTextFor(const QTime& start, const QTime& end) {
    // Only the time of day counts, so a check over midnight gives a
    // negative duration and an empty text.
    const int t = (end.hour() - start.hour()) * 3600 + (end.minute() - start.minute()) * 60 +
                  (end.second() - start.second());
    std::string text;
    if (t / 3600 > 0)
        text += std::to_string(t / 3600) + " hours ";
    if ((t % 3600) / 60 > 0)
        text += std::to_string((t % 3600) / 60) + " minutes ";
    if ((t % 3600) % 60 > 0)
        text += std::to_string((t % 3600) % 60) + " seconds";
    return text;
}

TLxWebSite::TLxWebSite(QObject* parent)
    : QObject(parent), CheckTimer(new QTimer(this)), m_queue(new TMainQueue(this)) {
    CheckTimer->setInterval(static_cast<int>(TickInterval.count()));
    connect(CheckTimer, &QTimer::timeout, this, &TLxWebSite::TimerTick);
}

TLxWebSite::~TLxWebSite() {
    CheckTimer->stop();
    Observer = nullptr;
    OnLog = nullptr;
    OnComplete = nullptr;
    m_cancelled = true;
    CloseInternet();
    for (TLxURLReader* reader : m_live)
        reader->requestInterruption();
    WaitForReaders();
    Reset();
}

void TLxWebSite::Log(const std::string& text) {
    if (OnLog)
        OnLog(text);
}

void TLxWebSite::LetEventsRun() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The queue's wake-up may be held by an outer call that is running now.
    m_queue->RunPending();
}

void TLxWebSite::NotifyUrl(TLxUrl* node) {
    // A mail or script link counts as taken up for duplicates from the moment
    // it is announced.
    if (node->Status.load() == usSkip && node != m_homePage.get())
        m_taken.emplace(node->UrlText(), node);
    if (Observer)
        Observer->Notify(node);
}

int TLxWebSite::ReaderCount() const {
    std::lock_guard lock(m_readersLock);
    return static_cast<int>(m_readers.size());
}

bool TLxWebSite::HasLiveReaders() const {
    return !m_live.empty();
}

void TLxWebSite::WaitForReaders() {
    // A reader may be waiting for the main thread to take its report, so
    // the main thread keeps serving events instead of blocking on it.
    while (HasLiveReaders()) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
        m_queue->RunPending();
    }
}

void TLxWebSite::OpenInternet() {
    CloseInternet();
    TInetAccess access = TInetAccess::Proxy;
    std::string proxy;
    if (Config.AutoCheckProxy)
        access = TInetAccess::Preconfig;
    else if (!Config.UseProxy)
        access = TInetAccess::Direct;
    else
        proxy = "http=http://" + Config.ProxyAddress + ":" + Config.ProxyPort;
    m_internet = std::make_shared<TInetClient>(access, proxy, Timeouts);
}

void TLxWebSite::CloseInternet() {
    if (!m_internet)
        return;
    m_internet->Close();
    m_internet.reset();
}

void TLxWebSite::Reset() {
    m_taken.clear();
    m_homePage.reset();
    m_totalCount = m_goodCount = m_brokenCount = m_skippedCount = 0;
    std::lock_guard lock(m_readersLock);
    m_readers.clear();
}

void TLxWebSite::Start(const std::string& address) {
    // Readers of an earlier check still hold nodes of the old tree.
    WaitForReaders();
    OpenInternet();
    ResetUrlIds();
    Reset();
    ++m_generation;
    m_startTime = QDateTime::currentDateTime();

    m_homePage = std::make_unique<TLxUrl>(address);
    m_homePage->SetUrl(address);
    m_homePage->LinkLabel = "Home Page";
    m_homePage->ParentId = -1;
    m_homePage->Parent = nullptr;
    m_homePage->ViewNode = nullptr;
    m_homePage->Id = NextUrlId();
    m_homePage->Level = 1;
    m_cancelled = false;

    CheckUrl(m_homePage.get());
    CheckTimer->setInterval(static_cast<int>(TickInterval.count()));
    CheckTimer->start();
}

void TLxWebSite::CheckUrl(TLxUrl* node) {
    if (TrimText(node->UrlText()).empty())
        return;
    if (TLxUrl* duplicate = FindDuplicate(node)) {
        node->CopyResultFrom(*duplicate);
        if (node->Status.load() == usChecking)
            duplicate->AddWaiter(node);
        NotifyUrl(node);
        return;
    }
    if (ReaderCount() < Config.MaxThread) {
        if (node != m_homePage.get())
            m_taken.emplace(node->UrlText(), node);
        StartReader(node);
    } else {
        node->Status.store(usNotCheck);
    }
}

TLxUrl* TLxWebSite::FindDuplicate(TLxUrl* node) {
    // The node of the same address that was taken up first below the home
    // page; the home page itself is never one.
    const auto found = m_taken.find(node->UrlText());
    if (found == m_taken.end())
        return nullptr;
    TLxUrl* candidate = found->second;
    if (candidate == node || candidate->Id == node->Id || candidate->Status.load() == usNotCheck)
        return nullptr;
    return candidate;
}

TLxUrl* TLxWebSite::FindNextUrl(TLxUrl* node) {
    if (!node || node->Status.load() == usNotCheck || node->Exhausted)
        return nullptr;
    // Read before the children: once no reader is left, the list is final.
    const bool childrenFinal = !node->Fetching.load();
    if (TLxUrl* child = node->TakeUncheckedChild())
        return child;
    // Children in list order, without those whose subtrees are exhausted:
    // they would yield nothing, and skipping them keeps a walk over a large
    // tree short.
    node->CollectNewChildren(node->SeenChildren, node->PendingChildren);
    std::vector<TLxUrl*>& pending = node->PendingChildren;
    TLxUrl* next = nullptr;
    std::size_t kept = 0;
    std::size_t i = 0;
    for (; i < pending.size(); ++i) {
        TLxUrl* child = pending[i];
        next = FindNextUrl(child);
        if (!child->Exhausted)
            pending[kept++] = child;
        if (next) {
            ++i;
            break;
        }
    }
    for (; i < pending.size(); ++i)
        pending[kept++] = pending[i];
    pending.resize(kept);
    if (!next && childrenFinal && pending.empty())
        node->Exhausted = true;
    return next;
}

void TLxWebSite::StartReader(TLxUrl* node) {
    if (m_cancelled)
        return;
    auto* reader = new TLxURLReader(node, true, m_internet, m_queue);
    reader->WalkPause = WalkPause;
    reader->Generation = m_generation;
    reader->StartTime = std::chrono::steady_clock::now();
    reader->OnUrl = [this](TLxUrl* n) { NotifyUrl(n); };
    reader->EndEvent = [this](TLxURLReader* r) { ReaderDone(r); };
    reader->OnFreed = [this](TLxURLReader* r) { m_live.erase(r); };
    node->Fetching.store(true);
    m_live.insert(reader);
    // Only the log line needs the thread's identifier before the work.
    reader->Launch(static_cast<bool>(OnLog));
    {
        std::lock_guard lock(m_readersLock);
        m_readers.push_back(reader);
        const QString id = QString::asprintf("%08X", reader->ThreadIdentifier());
        Log("A new reader \"#" + id.toStdString() + reader->ReaderName() +
            "\" starting to check \"" + node->UrlText() + "\",total Reader " +
            std::to_string(m_readers.size()) + "... ");
    }
    reader->Go();
}

void TLxWebSite::ReaderDone(TLxURLReader* reader) {
    // Ends of readers of a check that is over (cancelled, finished, or
    // replaced by a new one) change nothing any more.
    if (m_cancelled || reader->Generation != m_generation || !CheckTimer->isActive())
        return;
    Log("Reader \"" + reader->ReaderName() + "\" stopped.");
    reader->Active.store(false);
    {
        std::lock_guard lock(m_readersLock);
        m_readers.erase(std::remove(m_readers.begin(), m_readers.end(), reader), m_readers.end());
    }
    reader->EndEvent = nullptr;
    reader->OnUrl = nullptr;
    ShareResult(reader->UrlNode());
    DispatchReaders();
}

void TLxWebSite::ShareResult(TLxUrl* node) {
    for (TLxUrl* waiter : node->WaitersSnapshot()) {
        waiter->CopyResultFrom(*node);
        NotifyUrl(waiter);
        ShareResult(waiter);
    }
}

void TLxWebSite::DispatchReaders() {
    // Events run inside this loop and may dispatch again; the inner call
    // leaves the work to this one, so the stack stays flat.
    if (m_cancelled || m_dispatching)
        return;
    m_dispatching = true;
    while (!m_cancelled) {
        if (ReaderCount() >= Config.MaxThread)
            break;
        LetEventsRun();
        if (m_cancelled)
            break;
        TLxUrl* next = FindNextUrl(m_homePage.get());
        if (!next)
            break;
        CheckUrl(next);
    }
    m_dispatching = false;
}

void TLxWebSite::TimerTick() {
    if (m_cancelled)
        return;
    {
        std::lock_guard lock(m_readersLock);
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < m_readers.size();) {
            TLxURLReader* reader = m_readers[i];
            if (reader->Active.load() && now - reader->StartTime > GiveUpAfter &&
                reader->IsChecking()) {
                Log("Reader \"" + reader->ReaderName() + "\" times out...");
                reader->TimeOut();
                m_readers.erase(m_readers.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    // A tick that arrives inside a dispatch leaves the end to a later tick:
    // the dispatch may be about to start readers.
    if (m_dispatching)
        return;
    if (ReaderCount() == 0)
        DispatchReaders();
    if (ReaderCount() == 0 && !m_cancelled && CheckTimer->isActive())
        Finish();
}

void TLxWebSite::Finish() {
    CheckTimer->stop();
    m_endTime = QDateTime::currentDateTime();
    m_elapsedText = ElapsedTextFor(m_startTime.time(), m_endTime.time());
    RecountUrls();
    // OnComplete may already start the next check with a client of its own.
    const std::shared_ptr<TInetClient> internet = m_internet;
    if (OnComplete)
        OnComplete(this);
    if (internet)
        internet->Close();
    if (m_internet == internet)
        m_internet.reset();
}

void TLxWebSite::Cancel() {
    m_cancelled = true;
    CheckTimer->stop();
    {
        std::lock_guard lock(m_readersLock);
        for (std::size_t i = 0; i < m_readers.size(); ++i) {
            LetEventsRun();
            TLxURLReader* reader = m_readers[i];
            reader->EndEvent = nullptr;
            if (reader->Active.load())
                reader->requestInterruption();
        }
        m_readers.clear();
    }
    RecountUrls();
    CloseInternet();
}

void TLxWebSite::RecountUrls() {
    m_totalCount = m_goodCount = m_brokenCount = m_skippedCount = 0;
    CountUrls(m_homePage.get());
}

void TLxWebSite::CountUrls(TLxUrl* node) {
    if (!node)
        return;
    switch (node->Status.load()) {
    case usOK:
        ++m_goodCount;
        break;
    case usLost:
        ++m_brokenCount;
        break;
    case usSkip:
        ++m_skippedCount;
        break;
    default:
        break;
    }
    ++m_totalCount;
    node->ForEachChild([this](TLxUrl* child) {
        CountUrls(child);
        return true;
    });
}

void TLxWebSite::GetBrokenUrls(std::vector<TLxUrl*>& list) const {
    if (!m_homePage)
        return;
    std::function<void(TLxUrl*)> visit = [&](TLxUrl* node) {
        if (node->Status.load() == usLost) {
            list.push_back(node);
            return;
        }
        node->ForEachChild([&](TLxUrl* child) {
            visit(child);
            return true;
        });
    };
    m_homePage->ForEachChild([&](TLxUrl* child) {
        visit(child);
        return true;
    });
}

} // namespace ypk
