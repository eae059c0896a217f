#include "engine/url_reader.h"

#include "engine/archive_copy.h"

#include <chrono>
#include <optional>
#include <unordered_set>

#include <unistd.h>

#include "engine/charset.h"
#include "engine/text.h"

namespace ypk {

UrlReader::UrlReader(UrlNode* node, bool startActive, std::shared_ptr<HttpClient> client,
                     MainQueue* queue, std::shared_ptr<const CheckOptions> options)
    : active(startActive), m_node(node), m_client(std::move(client)), m_options(std::move(options)),
      m_queue(queue), m_name(" rd" + std::to_string(node->id)),
      m_fetch(
          m_client, m_request, m_clock, [this] { return shouldStop(); },
          [this](std::string line) { log(std::move(line)); }),
      m_probe(
          m_fetch, m_client, m_options->giveUpAfter, [this] { return shouldStop(); },
          [this](std::string line) { log(std::move(line)); }) {}

UrlReader::~UrlReader() {
    onUrl = nullptr;
    m_request.release();
}

void UrlReader::start(ReaderThreads& threads, bool needIdentifier) {
    threads.run([this] { run(); });
    // The thread publishes its identifier before the work.
    if (needIdentifier)
        m_tid.wait(0);
}

void UrlReader::run() {
    // Threads serve one reader after another; the identifier is asked of
    // the kernel once per thread.
    static thread_local const auto tid = static_cast<std::uint32_t>(gettid());
    m_tid.store(tid);
    m_tid.notify_one();
    work();
    // The request is let go on this thread, where its handles were used.
    m_request.release();
    // The last touch of this reader on its thread: the main thread deletes it.
    m_queue->post([this] { ended(); });
}

void UrlReader::ended() {
    // The children it found were added by calls queued before this one, so
    // the list is final now.
    m_node->fetching.store(false);
    if (endEvent)
        endEvent(this);
    if (onFreed)
        onFreed(this);
    delete this;
}

bool UrlReader::shouldStop() const {
    return m_stop.load() || !active.load();
}

void UrlReader::report(UrlNode* node) {
    if (!onUrl)
        return;
    // The main thread takes the reports in the order they were made, and
    // before this reader's end, which is queued after them. The reader walks
    // on without waiting (a round trip to a busy main thread for every node
    // held the readers back): a report is made only when the node's status
    // is final, so the main thread sees it as it was reported.
    m_queue->post([this, node] {
        if (onUrl)
            onUrl(node);
    });
}

void UrlReader::log(std::string line) {
    m_queue->post([this, line = std::move(line)] {
        if (onLog)
            onLog(line);
    });
}

bool UrlReader::isChecking() const {
    return m_node->status.load() == UrlStatus::Checking;
}

void UrlReader::giveUpReader() {
    active.store(false);
    m_node->status.store(UrlStatus::TimedOut);
    if (onUrl)
        onUrl(m_node);
    closeRequest();
    requestInterruption();
}

std::optional<std::string> UrlReader::readContent(std::optional<std::int64_t> announced,
                                                  FetchOutcome* failed) {
    const std::int64_t limit = m_options->pageReadLimit;
    bool cut = false;
    std::optional<std::string> body = m_fetch.readBody(announced, limit, &cut, failed);
    if (cut)
        noteCut(limit % (1024 * 1024) == 0 ? std::to_string(limit / (1024 * 1024)) + " MiB"
                                           : std::to_string(limit) + " bytes");
    return body;
}

bool UrlReader::isInSite(const std::string& finalAddress) const {
    const UrlNode* node = m_node;
    const std::string host = UrlParts(node->urlText()).host;
    // A page redirected to another host is not walked, but for the home page.
    if (!finalAddress.empty() && UrlParts(finalAddress).host != host)
        return !node->parent;
    if (!node->parent)
        return true;
    const UrlNode* page = node->parent;
    const std::string pageAddress = page->finalAddress();
    return host == UrlParts(pageAddress.empty() ? page->urlText() : pageAddress).host;
}

void UrlReader::noteCut(const std::string& what) {
    m_node->updateResult([&what](FetchResult& result) {
        const std::string note = std::string(CutNote) + " " + what;
        result.error = result.error.empty() ? note : result.error + "; " + note;
    });
}

bool UrlReader::onServerOfSite(const std::string& address) const {
    const std::string kind = lowerAscii(address.substr(0, address.find(':')));
    return (kind == "http" || kind == "https") && UrlParts(address).host == siteHost;
}

bool UrlReader::walks(const std::string& finalAddress) const {
    return m_node->kind != LinkKind::Resource && isInSite(finalAddress) &&
           (m_options->checkAll || m_node->level < m_options->maxLevel);
}

void UrlReader::readSitemaps(const std::string& address, const RobotsRules* robots) {
    SitemapSummary summary =
        m_probe.sitemaps(address, robots, startTime() + m_options->giveUpAfter,
                         static_cast<std::size_t>(std::max(1, m_options->maxLinksPerPage)));
    // The pages listed are the home page's links, after its own.
    std::vector<std::string> pages = summary.pages;
    m_queue->post([this, summary = std::move(summary)]() mutable {
        if (onSitemaps)
            onSitemaps(std::move(summary));
    });
    for (const std::string& page : pages) {
        if (shouldStop())
            return;
        auto node = std::make_unique<UrlNode>(page, texts);
        node->setLabel("sitemap", texts);
        node->fromSitemap = true;
        handOver(std::move(node));
    }
}

void UrlReader::settleSoftNotFound(std::string reason) {
    releaseRequest();
    m_node->updateResult([&reason](FetchResult& result) { result.error = std::move(reason); });
    m_node->status.store(UrlStatus::Lost);
    report(m_node);
}

std::string UrlReader::softNotFoundReason(const std::string& body, const std::string& pageAddress,
                                          const std::string& finalAddress) const {
    if (!m_options->softNotFound.empty()) {
        const QRegularExpression marker(QString::fromStdString(m_options->softNotFound),
                                        QRegularExpression::CaseInsensitiveOption);
        if (std::string reason = markerReason(marker, body); !reason.empty())
            return reason;
    }
    const std::string& read = finalAddress.empty() ? pageAddress : finalAddress;
    if (!notFoundPage || notFoundPage->isHomePage() || serverKeyOf(read) != notFoundPage->server())
        return {};
    return notFoundPage->reasonFor(body, finalAddress);
}

bool isMixedContent(const UrlNode& page, const UrlNode& link) {
    // Links and refreshes are navigation; what the page loads is not.
    if (link.kind == LinkKind::Anchor || link.label() == "refresh")
        return false;
    const auto scheme = [](std::string_view address) {
        return lowerAscii(address.substr(0, address.find(':')));
    };
    const std::string pageAddress = page.finalAddress();
    return scheme(pageAddress.empty() ? page.urlText() : pageAddress) == "https" &&
           scheme(link.urlText()) == "http";
}

bool pageWasCut(const UrlNode& node) {
    return node.status.load() == UrlStatus::Ok && node.error().rfind(CutNote, 0) == 0;
}

bool UrlReader::settle(const FetchOutcome& outcome) {
    const std::optional<UrlStatus> status = statusFor(outcome);
    if (!status)
        return false;
    UrlNode* node = m_node;
    node->status.store(*status);
    if (outcome.kind == FetchOutcome::Kind::NoAnswer ||
        outcome.kind == FetchOutcome::Kind::TimedOut) {
        // Where no server answered, the row keeps why and no code.
        if (outcome.code == 0) {
            node->updateResult([&outcome](FetchResult& result) {
                result.httpCode.clear();
                result.error = outcome.reason;
                result.size = 0;
            });
        }
    } else if (outcome.kind == FetchOutcome::Kind::Unverified) {
        node->updateResult([&outcome](FetchResult& result) {
            result.error = outcome.reason;
            result.size = 0;
        });
    } else if (outcome.kind == FetchOutcome::Kind::Answered && *status == UrlStatus::Lost) {
        node->updateResult([](FetchResult& result) { result.size = 0; });
    }
    report(node);
    return true;
}

void UrlReader::work() {
    active.store(true);
    try {
        Visit visit;
        visit.address = std::string(withoutFragment(m_node->urlText()));
        if (archiveLookup) {
            askArchive(visit.address);
            return;
        }
        if (firstLook(visit) && askServer(visit) && judgeAnswer(visit) && takeAnswer(visit) &&
            readAndWalk(visit))
            finish(visit);
    } catch (const std::exception&) {
        closeRequest();
        if (shouldStop())
            return; // given up or stopped: the status stays
        m_node->status.store(UrlStatus::Lost);
        report(m_node);
    }
}

bool UrlReader::firstLook(Visit& visit) {
    UrlNode* node = m_node;
    const std::string& address = visit.address;
    // The site's rules reach the main thread before any of its links.
    if (!node->parent && (m_options->obeyRobots || m_options->sitemap) && !secondLook)
        visit.rules = m_probe.robots(address);
    if (visit.rules && robotsBook) {
        robotsBook->store(serverKeyOf(address), visit.rules);
    } else if (robotsBook && node->parent && !secondLook && onServerOfSite(address)) {
        // Another server of the site's host (another port or scheme) has a
        // robots.txt of its own, read before its first page.
        const auto own = robotsBook->rulesOf(
            serverKeyOf(address), [this, &address] { return m_probe.robots(address); },
            [this] { return shouldStop(); });
        const UrlParts parts(address);
        if (own && !own->allows(parts.path + parts.document + parts.params)) {
            node->skip(RobotsReason);
            report(node);
            return false;
        }
    }
    if (!node->parent && !secondLook && m_options->lookForSoftNotFound)
        notFoundPage = m_probe.madeUpAnswer(address);
    return true;
}

bool UrlReader::askServer(Visit& visit) {
    FetchSetup setup;
    setup.giveUp = m_options->giveUpAfter;
    setup.homePage = !m_node->parent;
    // The home page is the check: a busy server is asked at its pace until
    // the give-up time, not for a number of tries.
    setup.untilGiveUp = !m_node->parent && !secondLook;
    setup.browserHeaders = browserHeaders;
    const std::optional<long> code = m_fetch.ask(visit.address, setup);
    if (!code) {
        settleNoAnswer();
        return false;
    }
    visit.code = *code;
    m_node->updateResult(
        [&visit](FetchResult& result) { result.httpCode = std::to_string(visit.code); });
    return true;
}

void UrlReader::settleNoAnswer() {
    const auto request = m_request.current();
    FetchOutcome outcome;
    outcome.reason = !m_fetch.noAnswerReason().empty() ? m_fetch.noAnswerReason()
                     : request                         ? request->errorText()
                                                       : "Not an http or https address";
    closeRequest();
    // A request we closed ourselves (give-up, stop) gives no result: the
    // node keeps "Timesout" or "Checking".
    if (shouldStop())
        outcome.kind = FetchOutcome::Kind::Stopped;
    else if (m_client && m_client->isClosed())
        outcome.reason = "Cancelled";
    // No answer in time is the give-up's own outcome, whichever deadline
    // noticed it first.
    else if (outcome.reason == "Timed out")
        outcome.kind = FetchOutcome::Kind::TimedOut;
    // Through a proxy that is not there nothing was asked: the link is not
    // known to be broken.
    else if (isProxyOutOfReach(outcome.reason))
        outcome.kind = FetchOutcome::Kind::Unverified;
    (void)settle(outcome);
}

bool UrlReader::judgeAnswer(Visit& visit) {
    UrlNode* node = m_node;
    const bool fine = statusFor({FetchOutcome::Kind::Answered, visit.code, {}}) == UrlStatus::Ok;
    const auto request = m_request.current();
    if (std::string chain = request ? request->redirectChain() : ""; !chain.empty()) {
        const bool broken = m_options->redirects == RedirectRule::Error && fine;
        // Told as broken: the first redirect's code, and where the chain ends.
        const std::string first = chain.substr(0, chain.find(' '));
        const std::string to = request->effectiveUrl();
        node->updateResult([&](FetchResult& result) {
            result.redirects = std::move(chain);
            if (broken) {
                result.httpCode = first;
                result.error = "redirects to " + to;
            }
        });
        if (broken) {
            closeRequest();
            node->updateResult([](FetchResult& result) { result.size = 0; });
            node->status.store(UrlStatus::Lost);
            report(node);
            return false;
        }
    }
    if (!m_fetch.unverified().empty()) {
        closeRequest();
        (void)settle({FetchOutcome::Kind::Unverified, visit.code, m_fetch.unverified()});
        return false;
    }
    // Fine on the second look: what is only checked is done; a page is read
    // and walked as any page, else its links would go unchecked.
    if (secondLook && fine) {
        if (!walks(request ? request->effectiveUrl() : std::string())) {
            node->updateResult([](FetchResult& result) { result.error = RecoveredNote; });
            node->status.store(UrlStatus::Ok);
            report(node);
            releaseRequest();
            return false;
        }
        visit.recovered = true;
    }
    if (!fine) {
        // A server that says why it refused (a Warning's text) is heard.
        if (std::string why = m_fetch.warning(); !why.empty())
            node->updateResult([&why](FetchResult& result) { result.error = why; });
        (void)settle({FetchOutcome::Kind::Answered, visit.code, {}});
        releaseRequest();
        return false;
    }
    return true;
}

bool UrlReader::takeAnswer(Visit& visit) {
    UrlNode* node = m_node;
    node->status.store(UrlStatus::Ok);
    if (!m_fetch.contentLength(&visit.announced)) {
        closeRequest();
        (void)settle({shouldStop() ? FetchOutcome::Kind::Stopped : FetchOutcome::Kind::BadLength,
                      visit.code,
                      {}});
        return false;
    }
    node->updateResult(
        [&visit](FetchResult& result) { result.size = visit.announced.value_or(0); });
    if (const auto request = m_request.current()) {
        visit.finalAddress = request->effectiveUrl();
        // libcurl writes "p.html?" as "p.html": the same address, whose
        // links resolve against what was asked.
        const std::string asked = requestAddress(visit.address);
        if (visit.finalAddress == asked || visit.finalAddress + "?" == asked)
            visit.finalAddress.clear();
    }
    // Written before the node is reported; readers of its children start
    // only after the main thread has taken that report.
    node->updateResult([&visit](FetchResult& result) { result.finalAddress = visit.finalAddress; });
    // A picture, script or stylesheet answered with a page of the site may
    // be its not-found page: read only then, to compare.
    if ((node->kind == LinkKind::Resource || node->kind == LinkKind::Stylesheet) && notFoundPage &&
        !notFoundPage->isHomePage() && serverKeyOf(visit.readFrom()) == notFoundPage->server() &&
        isHtmlMediaType(m_fetch.contentType())) {
        FetchOutcome failed;
        if (std::optional<std::string> read = readContent(visit.announced, &failed)) {
            if (std::string reason = notFoundPage->reasonFor(*read, visit.finalAddress);
                !reason.empty()) {
                settleSoftNotFound(std::move(reason));
                return false;
            }
        }
    }
    return true;
}

bool UrlReader::readAndWalk(Visit& visit) {
    UrlNode* node = m_node;
    // What a page loads is checked, not read; a stylesheet is read for the
    // URLs it names, a page for its links.
    if (!walks(visit.finalAddress))
        return true;
    visit.contentType = trimText(m_fetch.contentType());
    node->updateResult([&visit](FetchResult& result) { result.contentType = visit.contentType; });
    const bool isStylesheet =
        node->kind == LinkKind::Stylesheet && isCssMediaType(visit.contentType);
    std::string body;
    if (isStylesheet ||
        (node->kind != LinkKind::Stylesheet && isHtmlMediaType(visit.contentType))) {
        if (readBody(visit, isStylesheet, &body) == BodyRead::Settled)
            return false;
    }
    if (!node->parent && notFoundPage) {
        m_queue->post([this, page = notFoundPage] {
            if (onNotFoundPage)
                onNotFoundPage(page);
        });
    }
    // The connection serves the next request while the page is walked.
    releaseRequest();
    return walkBody(visit, std::move(body), isStylesheet);
}

UrlReader::BodyRead UrlReader::readBody(Visit& visit, bool isStylesheet, std::string* body) {
    FetchOutcome failed;
    std::optional<std::string> read = readContent(visit.announced, &failed);
    if (!read) {
        // The body came slower than the check waits for a page, or broke off.
        closeRequest();
        failed.code = visit.code;
        if (shouldStop())
            failed.kind = FetchOutcome::Kind::Stopped;
        (void)settle(failed);
        return BodyRead::Settled;
    }
    *body = std::move(*read);
    if (!visit.announced) {
        m_node->updateResult(
            [body](FetchResult& result) { result.size = static_cast<std::int64_t>(body->size()); });
    }
    if (isStylesheet)
        return BodyRead::Walk;
    // Labels and addresses leave the reader as UTF-8.
    *body = pageAsUtf8(std::move(*body), visit.contentType);
    return judgePage(visit, *body);
}

UrlReader::BodyRead UrlReader::judgePage(const Visit& visit, const std::string& body) {
    UrlNode* node = m_node;
    if (!node->parent && notFoundPage &&
        !notFoundPage->reasonFor(body, visit.finalAddress).empty()) {
        // A site that answers every address with its home page (an app's
        // shell) tells no missing page by it; the pages that are it are not
        // walked, since their relative links would make addresses without
        // end.
        auto shell = std::make_shared<NotFoundPage>(*notFoundPage);
        shell->setHomePage();
        notFoundPage = std::move(shell);
        log("The site answers made-up addresses with its home page; soft 404s are not looked "
            "for.");
    }
    if (node->parent && notFoundPage && notFoundPage->isHomePage() &&
        serverKeyOf(visit.readFrom()) == notFoundPage->server() &&
        !notFoundPage->reasonFor(body, visit.finalAddress).empty()) {
        releaseRequest();
        node->updateResult([](FetchResult& result) { result.error = std::string(ShellNote); });
        report(node);
        return BodyRead::Settled;
    }
    if (std::string reason = softNotFoundReason(body, visit.address, visit.finalAddress);
        !reason.empty()) {
        // The template's links are not the page's: not walked.
        settleSoftNotFound(std::move(reason));
        return BodyRead::Settled;
    }
    return BodyRead::Walk;
}

bool UrlReader::walkBody(const Visit& visit, std::string body, bool isStylesheet) {
    UrlNode* node = m_node;
    const UrlParts base(visit.readFrom());
    if (body.empty())
        return true;
    if (isStylesheet) {
        extractCssLinks(body, base);
        return true;
    }
    // Blanks before the page are left out; its lines count on.
    std::size_t blanks = 0;
    while (blanks < body.size() && static_cast<unsigned char>(body[blanks]) <= 32)
        ++blanks;
    const TextPosition start = positionAfter(std::string_view(body).substr(0, blanks));
    trimTextInPlace(body);
    m_parser.setHtml(std::move(body), start);
    if (shouldStop())
        return false;
    m_parser.parse();
    if (shouldStop())
        return false;
    if (m_options->fragments) {
        auto places =
            std::make_shared<const std::unordered_set<std::string>>(pageAnchors(m_parser));
        node->updateResult([&places](FetchResult& result) { result.anchors = std::move(places); });
    }
    extractLinks(base);
    if (m_options->fragments && node->parent)
        node->checkFragment();
    return true;
}

void UrlReader::askArchive(const std::string& query) {
    // An availability answer is a short JSON text.
    constexpr std::size_t Limit = 64 * 1024;
    std::string why;
    std::string copy;
    if (const auto request = m_fetch.openBounded(query, m_options->giveUpAfter, &why)) {
        if (request->statusCode() == 200) {
            if (const std::optional<std::string> body = request->read(Limit))
                copy = archivedSnapshot(*body);
        } else {
            why = "answered " + std::to_string(request->statusCode().value_or(0));
        }
    }
    if (shouldStop())
        return;
    m_node->updateResult([&](FetchResult& result) {
        result.finalAddress = copy;
        result.error = why;
    });
    m_node->status.store(copy.empty() ? UrlStatus::Lost : UrlStatus::Ok);
    releaseRequest();
}

void UrlReader::finish(const Visit& visit) {
    UrlNode* node = m_node;
    if (!node->parent && m_options->sitemap && !secondLook)
        readSitemaps(visit.readFrom(), visit.rules.get());
    if (visit.recovered && node->status.load() == UrlStatus::Ok)
        node->updateResult([](FetchResult& result) { result.error = RecoveredNote; });
    report(node);
    releaseRequest();
}

bool UrlReader::addLink(std::unique_ptr<UrlNode> node, int& taken) {
    UrlNode* page = m_node;
    if (taken++ == m_options->maxLinksPerPage) {
        noteCut(groupedNumber(m_options->maxLinksPerPage) + " links");
        m_queue->post([this, page] {
            if (onLog) {
                onLog("Page \"" + std::string(page->urlText()) + "\" has more than " +
                      std::to_string(m_options->maxLinksPerPage) +
                      " links; the rest are not checked.");
            }
        });
        return false;
    }
    node->mixedContent = isMixedContent(*page, *node);
    if (shouldStop())
        return false;
    handOver(std::move(node));
    return true;
}

void UrlReader::handOver(std::unique_ptr<UrlNode> node) {
    UrlNode* page = m_node;
    node->parent = page;
    node->id = nextUrlId();
    node->level = page->level + 1;
    // The main thread reports the node and then adds it to the tree, in
    // the order found: it never takes up a node it has not reported, and
    // the reader walks on without waiting for each link.
    m_queue->post([this, page, raw = node.release()] {
        std::unique_ptr<UrlNode> added(raw);
        if (onUrl)
            onUrl(raw);
        page->addChild(std::move(added));
    });
}

void UrlReader::extractCssLinks(const std::string& css, const UrlParts& base) {
    int taken = 0;
    for (const CssLink& link : cssLinks(css)) {
        if (shouldStop())
            return;
        const std::string address = hasOtherScheme(link.url) ? "" : resolveLink(base, link.url);
        if (address.empty())
            continue;
        auto node = std::make_unique<UrlNode>(address, texts);
        node->kind = link.import ? LinkKind::Stylesheet : LinkKind::Resource;
        node->setLabel(link.import ? "@import" : "css url", texts);
        if (!addLink(std::move(node), taken))
            return;
    }
}

void UrlReader::extractLinks(const UrlParts& base) {
    UrlNode* page = m_node;
    LinkWalkOptions options;
    // The walk ends at the give-up time too: the links found until then
    // are kept, and the cut is told.
    const auto deadline = startTime() + m_options->giveUpAfter;
    bool cut = false;
    options.shouldStop = [this, deadline, &cut] {
        if (shouldStop())
            return true;
        cut = std::chrono::steady_clock::now() >= deadline;
        return cut;
    };
    options.pause = m_options->walkPause;
    options.resources = m_options->resources;
    options.texts = texts;
    int taken = 0;
    walkLinks(m_parser, base, options, [this, &taken](std::unique_ptr<UrlNode> node) {
        return addLink(std::move(node), taken);
    });
    if (cut) {
        m_queue->post([this, page] {
            if (onLog) {
                onLog("Page \"" + std::string(page->urlText()) +
                      "\" took longer to walk than the give-up time; the links found until "
                      "then are checked.");
            }
        });
    }
}

} // namespace ypk
