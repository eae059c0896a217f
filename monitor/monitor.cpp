#include "monitor/monitor.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include "monitor/background.h"
#include "desktop/network_state.h"
#include "engine/text.h"
#include "history/check_history.h"
#include "localserver/dovrel.h"
#include "report/webhook.h"
#include "settings/option_table.h"

namespace ypk {

namespace {

// The library's exchange buffer: 1023 characters and the terminating NUL.
constexpr std::size_t ExchangeSize = 1024;

// A reader holds one connection at a time, and one more while a request is
// asked again on a fresh one: the local server takes every reader a check
// can have, so none is refused and reported broken.
static_assert(MaxThreads * 2 <= DOVREL_MAX_CONNECTIONS);

std::string serveWithDovrel(const std::string& folder) {
    if (folder.size() >= ExchangeSize)
        return {};
    auto buffer = std::make_unique<char[]>(ExchangeSize);
    std::memcpy(buffer.get(), folder.c_str(), folder.size() + 1);
    const char* served = startWebServer(buffer.get());
    return served ? std::string(served) : std::string();
}

// The folder a typed text names: "file://..." or an absolute path or one
// from the home folder ("~/..."); nothing for anything else.
std::optional<std::string> typedFolder(const QString& typed) {
    const QString text = typed.trimmed();
    if (text.startsWith("file://", Qt::CaseInsensitive)) {
        const QUrl url(text);
        if (url.isLocalFile())
            return QDir::cleanPath(url.toLocalFile()).toStdString();
        return std::nullopt;
    }
    if (text.startsWith('/'))
        return QDir::cleanPath(text).toStdString();
    if (text == "~" || text.startsWith("~/"))
        return QDir::cleanPath(QDir::homePath() + text.mid(1)).toStdString();
    return std::nullopt;
}

} // namespace

QString checkSummary(const SiteCheck& site) {
    const int brokenUrls = site.counts().brokenUrls;
    // Timed-out links failed too; unverified ones are said, not counted.
    QString untold;
    if (site.counts().timedOut > 0)
        untold += QString(", %1 timed out").arg(site.counts().timedOut);
    if (site.counts().unverified > 0)
        untold += QString(", %1 unverified").arg(site.counts().unverified);
    return QString("Total %1 URLs Checked in %2,%3 failed (%4 broken %5%6).")
        .arg(site.counts().total)
        .arg(QString::fromStdString(site.elapsedText()))
        .arg(site.counts().broken + site.counts().timedOut)
        .arg(brokenUrls)
        .arg(brokenUrls == 1 ? "URL" : "URLs")
        .arg(untold);
}

QString progressText(const TreeCounts& counts, qint64 elapsedSeconds) {
    const qint64 t = std::max<qint64>(0, elapsedSeconds);
    const QString elapsed = t >= 3600 ? QString("%1:%2:%3")
                                            .arg(t / 3600)
                                            .arg(t / 60 % 60, 2, 10, QChar('0'))
                                            .arg(t % 60, 2, 10, QChar('0'))
                                      : QString("%1:%2").arg(t / 60).arg(t % 60, 2, 10, QChar('0'));
    return QString("%1 of %2 URLs checked, %3 broken, %4 elapsed")
        .arg(counts.checkedUrls)
        .arg(counts.urls)
        .arg(counts.brokenUrls)
        .arg(elapsed);
}

// The first few addresses of links, so that the notice alone tells where
// to look.
QString someOf(const std::vector<LinkChange>& links) {
    QString text;
    const std::size_t shown = std::min<std::size_t>(links.size(), 3);
    for (std::size_t i = 0; i < shown; ++i)
        text += "\n" + QString::fromStdString(links[i].url);
    if (links.size() > shown)
        text += QString("\n... and %1 more").arg(links.size() - shown);
    return text;
}

// What a timed check tells the desktop: links newly broken, links mended;
// nothing when neither changed.
std::optional<std::pair<QString, QString>> changeAlert(const CheckReport& report) {
    if (!report.changes)
        return std::nullopt;
    const auto& broke = report.changes->newBroken;
    const auto& mended = report.changes->fixed;
    const auto links = [](std::size_t count) { return count == 1 ? "link" : "links"; };
    const QString home = QString::fromStdString(report.homeUrl);
    QString text;
    if (!broke.empty())
        text =
            QString("%1 newly broken %2 on %3").arg(broke.size()).arg(links(broke.size()), home) +
            someOf(broke);
    if (!mended.empty())
        text += QString(text.isEmpty() ? "" : "\n") +
                QString("%1 %2 mended on %3").arg(mended.size()).arg(links(mended.size()), home) +
                someOf(mended);
    if (text.isEmpty())
        return std::nullopt;
    return std::pair((broke.empty() ? "Links mended on " : "Links broke on ") + home, text);
}

std::string folderAddress(const std::string& folder) {
    return QUrl::fromLocalFile(QString::fromStdString(folder)).toString().toStdString();
}

Monitor::Monitor(SettingsStore* store, QObject* parent)
    : QObject(parent), m_store(store), m_site(std::make_unique<SiteCheck>()),
      m_timer(new QTimer(this)) {
    connected = isConnected;
    sendMail = [](const MailServer& server, const CheckReport& report, bool withChanges) {
        return ypk::mailReport(server, report, withChanges, MailProgress{});
    };
    postWebhook = [](const std::string& url, const std::string& body) {
        return ypk::postWebhook(url, body);
    };
    serveFolder = serveWithDovrel;
    stopServing = stopWebserver;
    historyPath = defaultHistoryPath();
    m_site->onComplete = [this](SiteCheck*) { finish(); };
    m_timer->setObjectName("Timer1");
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &Monitor::tick);
    m_lastCheckTime = clock();
    m_timedSince = m_lastCheckTime;
    // Queued, so that whoever made the monitor sets its clock first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_lastCheckTime = clock();
            m_timedSince = m_lastCheckTime;
            followAutoCheck();
        },
        Qt::QueuedConnection);
}

Monitor::~Monitor() {
    m_site->setObserver(nullptr);
    m_site->onComplete = nullptr;
    m_site->cancel();
    m_site->waitForReaders();
    if (m_serving && stopServing)
        stopServing();
}

std::string Monitor::historyKey(const std::string& typed) {
    if (const std::optional<std::string> folder = typedFolder(QString::fromStdString(typed)))
        return folderAddress(*folder);
    const Result<std::string> address = homePageAddress(typed);
    return address ? address.value() : typed;
}

bool Monitor::isFolder(const std::string& typed) {
    return typedFolder(QString::fromStdString(typed)).has_value();
}

Result<> Monitor::checkableAddress(const std::string& typed) {
    if (typedFolder(QString::fromStdString(typed)))
        return done();
    const Result<std::string> address = homePageAddress(typed);
    if (!address)
        return failure(address.error());
    return done();
}

std::vector<SiteEntry> Monitor::sites() const {
    std::vector<SiteEntry> list;
    for (const std::string& line : settings().sites) {
        if (Result<SiteEntry> site = parseSiteEntry(line))
            list.push_back(std::move(site).value());
    }
    return list;
}

std::optional<Monitor::SiteOutcome> Monitor::siteOutcome(const std::string& address) const {
    const auto found = m_siteOutcomes.find(address);
    if (found == m_siteOutcomes.end())
        return std::nullopt;
    return found->second;
}

QDateTime Monitor::siteDue(const SiteEntry& site) const {
    // Counted from its last check in this run, else from when timed checks
    // began, as the single timed check is.
    const std::optional<SiteOutcome> outcome = siteOutcome(site.address);
    return (outcome ? outcome->ended : m_timedSince)
        .addSecs(static_cast<qint64>(site.everyMinutes) * 60);
}

QDateTime Monitor::nextCheck() const {
    const std::vector<SiteEntry> list = sites();
    if (list.empty())
        return m_lastCheckTime.addSecs(static_cast<qint64>(settings().interval) * 60);
    QDateTime soonest;
    for (const SiteEntry& site : list) {
        if (site.enabled && (!soonest.isValid() || siteDue(site) < soonest))
            soonest = siteDue(site);
    }
    return soonest;
}

void Monitor::warn(const Result<>& result) {
    if (result)
        return;
    const QString text = QString::fromStdString(result.error());
    if (text == m_lastWarning)
        return;
    m_lastWarning = text;
    emit warning(text);
}

void Monitor::remember(const std::string& entry) {
    warn(m_store->remember(entry));
    emit historyChanged();
}

Result<> Monitor::start(const QString& typed) {
    if (m_checking)
        return failure("A check is running.");
    // A settings file edited by hand may hold what the dialog would refuse.
    if (Result<> valid = checkSettingValues(settings()); !valid)
        return valid;
    if (const std::optional<std::string> folder = typedFolder(typed))
        return checkFolder(*folder);
    const Result<std::string> address = homePageAddress(typed.toStdString());
    if (!address)
        return failure(address.error());
    return startAddress(*address, {});
}

Result<> Monitor::checkFolder(const std::string& folder) {
    if (m_checking)
        return failure("A check is running.");
    if (Result<> valid = checkSettingValues(settings()); !valid)
        return valid;
    const QFileInfo info(QString::fromStdString(folder));
    if (!info.isDir())
        return failure("The folder " + folder + " does not exist.");
    setOutsideLinks(settings().outsideLinks ? 1 : 0);
    const std::string served = serveFolder ? serveFolder(folder) : std::string();
    if (trimText(served).empty())
        return failure("The folder " + folder + " cannot be served on this machine.");
    m_serving = true;
    warn(m_store->setLocalPath(folder));
    return startAddress(trimText(served), folder);
}

Result<> Monitor::startAddress(const std::string& address, const std::string& folder) {
    if (folder.empty() && m_serving) {
        stopServing();
        m_serving = false;
    }
    m_folder = folder;
    m_unattended = m_ticking;
    remember(folder.empty() ? address : folderAddress(folder));
    m_timer->stop();
    m_checking = true;
    m_lastReport.reset();
    // Stragglers of the last check report into the old rows: let them end
    // before whoever shows the rows clears them.
    m_site->waitForReaders();
    m_checkStart = clock();
    emit checkStarting(QString::fromStdString(address));
    std::string unread;
    CheckOptions options = checkOptionsWithHistory(settings(), historyPath, &unread);
    if (!unread.empty() && onLog)
        onLog(unread);
    options.tickInterval = tickInterval;
    options.siteOnly = (folder.empty() ? settings().siteOnly : settings().folderSiteOnly) ||
                       (m_listedSite && m_listedSite->siteOnly);
    m_site->onLog = onLog;
    m_site->start(address, options);
    emit checkStarted(QString::fromStdString(address));
    return done();
}

void Monitor::stop() {
    if (!m_checking)
        return;
    m_site->cancel();
    m_checking = false;
    emit checkStopped();
    endCheck();
}

void Monitor::endCheck() {
    // A stopped check of a site counts as its turn: the list goes on.
    if (m_listedSite && !m_siteOutcomes.count(m_listedSite->address))
        m_siteOutcomes[m_listedSite->address] = {clock(), 0, 0};
    else if (m_listedSite)
        m_siteOutcomes[m_listedSite->address].ended = clock();
    m_listedSite.reset();
    m_lastCheckTime = clock();
    if (m_serving) {
        stopServing();
        m_serving = false;
    }
    followAutoCheck();
}

void Monitor::finish() {
    m_checking = false;
    CheckReport report = makeCheckReport(*m_site, settings().suggestConfidence);
    // The tree's own addresses, before a folder's report names its files.
    m_fixes = report.fixes;
    // A folder is reported, and compared with its last check, as its files,
    // whatever port served it this time.
    if (!m_folder.empty() && m_site->homePage()) {
        const std::string served(m_site->homePage()->urlText());
        const std::size_t root = served.find('/', served.find("://") + 3);
        rebaseReport(report, served.substr(0, root) + "/", folderAddress(m_folder) + "/");
    }
    // A site of the list mails and posts only where its own rule lets it.
    Settings told = settings();
    if (m_listedSite) {
        told.emailNotify = told.emailNotify && m_listedSite->mail;
        if (!m_listedSite->webhook)
            told.webhookUrl.clear();
        m_siteOutcomes[m_listedSite->address] = {clock(), m_site->counts().broken,
                                                 m_site->counts().total};
    }
    AfterCheck after = ypk::afterCheck(report, historyPath, told, false);
    m_lastReport = std::move(report);
    endCheck();
    emit checkFinished(checkSummary(*m_site));
    if (!*after.recorded) {
        // The check itself stands; only its record and comparison are missing.
        const std::string error = after.recorded->error();
        emit notRecorded(QString::fromStdString(error));
        warn(failure(error));
    }
    if (after.mail)
        (void)mailReport();
    if (after.webhook && postWebhook)
        sendWebhook(*after.webhook);
    if (m_unattended) {
        if (const auto told = changeAlert(*m_lastReport))
            emit alert(told->first, told->second);
    }
}

QString Monitor::progress() const {
    return progressText(countTree(m_site->homePage()), m_checkStart.secsTo(clock()));
}

void Monitor::sendWebhook(const WebhookPost& post) {
    // A server that does not answer takes up to twice the deadline: the
    // window goes on meanwhile, and hears the outcome when it comes.
    runInBackground(
        this, [send = postWebhook, post] { return send(post.url, post.body); },
        [this, shown = QString::fromStdString(post.shown)](const Result<>& sent) {
            emit webhookDone(sent.ok(), sent ? "Webhook sent to " + shown + "."
                                             : QString::fromStdString(sent.error()));
        });
}

QString Monitor::mailReport() {
    QString text;
    bool sent = false;
    const Settings& s = settings();
    if (!s.emailNotify) {
        text = "Not mailed: mail is off in Preferences (Notify).";
    } else if (!m_lastReport) {
        text = "Not mailed: no check has completed yet.";
    } else if (connected && !connected()) {
        text = "Not mailed: this machine is not on a network.";
    } else {
        const Result<> result = sendMail(mailServerFrom(s), *m_lastReport, s.onlyOnChange);
        sent = result.ok();
        text = sent ? QString("Report mailed to %1.").arg(QString::fromStdString(s.emailTo))
                    : "Not mailed: " + QString::fromStdString(result.error());
    }
    emit mailDone(sent, text);
    return text;
}

Result<> Monitor::applySettings(const Settings& edited) {
    const bool timedBefore = settings().autoCheck;
    if (Result<> applied = m_store->apply(edited); !applied)
        return applied;
    if (settings().autoCheck && !timedBefore && !m_checking) {
        m_lastCheckTime = clock();
        m_timedSince = m_lastCheckTime;
    }
    followAutoCheck();
    if (settings().autoCheck && !m_checking)
        emit nextCheckChanged(nextCheck());
    return done();
}

Result<> Monitor::removeFromHistory(const QString& address) {
    Result<> removed = m_store->removeFromHistory(address.toStdString());
    emit historyChanged();
    return removed;
}

void Monitor::followAutoCheck() {
    if (settings().autoCheck && !m_checking)
        m_timer->start();
    else
        m_timer->stop();
}

void Monitor::tick() {
    if (m_checking || !settings().autoCheck)
        return;
    const QDateTime now = clock();
    const QDateTime due = nextCheck();
    if (due.isValid())
        emit nextCheckChanged(due);
    if (!due.isValid() || due > now)
        return;
    // A due check waits while a dialog is open, so that settings being
    // edited never meet a check they did not start.
    if (mayStartTimedCheck && !mayStartTimedCheck())
        return;
    const std::vector<SiteEntry> list = sites();
    if (!list.empty()) {
        // The site due longest goes first; one check at a time.
        const SiteEntry* next = nullptr;
        for (const SiteEntry& site : list) {
            if (site.enabled && siteDue(site) <= now && (!next || siteDue(site) < siteDue(*next)))
                next = &site;
        }
        if (!next)
            return;
        const SiteEntry site = *next;
        m_ticking = true;
        m_listedSite = site;
        const Result<> started = start(QString::fromStdString(site.address));
        m_ticking = false;
        if (!started) {
            // It cannot be checked now: its turn passes, and it says why.
            m_siteOutcomes[site.address].ended = now;
            m_listedSite.reset();
            warn(failure(site.address + ": " + started.error()));
        }
        return;
    }
    const std::string last = settings().lastUrl;
    m_ticking = true;
    const bool started = !trimText(last).empty() && start(QString::fromStdString(last));
    m_ticking = false;
    if (!started) {
        // Nothing to check, or it cannot be checked: count from now.
        m_lastCheckTime = now;
    }
}

} // namespace ypk
