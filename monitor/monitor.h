#pragma once

// The monitor: what the program does with a site besides showing it. It runs
// the one site check, the timed checks, the address history, the record of
// each check, the report mail and the local server of a folder check. No
// widgets: the window renders what it says and forwards what the user asks.
// GUI thread only.

#include <chrono>
#include <map>
#include <vector>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "engine/site_check.h"
#include "history/after_check.h"
#include "report/check_report.h"
#include "report/report_mailer.h"
#include "settings/settings_store.h"
#include "settings/site_entry.h"

class QTimer;

namespace ypk {

class Monitor : public QObject {
    Q_OBJECT
public:
    // store: the settings of this run, loaded already (not owned).
    explicit Monitor(SettingsStore* store, QObject* parent = nullptr);
    ~Monitor() override;

    const Settings& settings() const { return m_store->settings(); }
    SettingsStore& store() { return *m_store; }
    SiteCheck& siteCheck() { return *m_site; }
    bool isChecking() const { return m_checking; }
    // The running or last check was started by the timer: nobody may be
    // watching, so it asks nothing and shows no message box.
    bool unattended() const { return m_unattended; }
    // When the running or last check started, by clock.
    const QDateTime& checkStartTime() const { return m_checkStart; }
    // How far the running check is: "N of M URLs checked, F broken, T elapsed".
    QString progress() const;
    // The folder of the running or last local check; empty for a site.
    const std::string& checkedFolder() const { return m_folder; }
    // The report of the last completed check; none after a stop or before
    // the first check.
    const std::optional<CheckReport>& lastReport() const { return m_lastReport; }
    // The fixes suggested by the last completed check, by the tree's
    // addresses (a folder's report has them by its files').
    const FixSuggestions& lastFixes() const { return m_fixes; }
    // The moment the next timed check is counted from, and when it is due.
    const QDateTime& lastCheckTime() const { return m_lastCheckTime; }
    QDateTime nextCheck() const;

    // The sites the timed checks go through (the settings' list); empty:
    // the last address checked, every interval.
    std::vector<SiteEntry> sites() const;
    // What the timed checks last saw of a site of the list: when its check
    // ended and how many broken URLs it found; none before its first in
    // this run.
    struct SiteOutcome {
        QDateTime ended;
        int broken = 0;
        int total = 0;
    };
    std::optional<SiteOutcome> siteOutcome(const std::string& address) const;
    // When a site of the list is due next.
    QDateTime siteDue(const SiteEntry& site) const;
    // The address the history keeps a site's checks under: a web address as
    // checked, a folder as its file:// address.
    static std::string historyKey(const std::string& typed);
    // Why a site's address could not be checked; done when it can.
    static Result<> checkableAddress(const std::string& typed);
    // Whether typed names a folder ("file://...", "/...", "~/...").
    static bool isFolder(const std::string& typed);

    // Starts a check of what a person typed: a web address ("http://" is
    // added when it names no scheme), or a folder ("/..." or "file://...")
    // that is served on this machine and checked. Fails with why it cannot
    // be checked.
    Result<> start(const QString& typed);
    // Serves folder and checks it.
    Result<> checkFolder(const std::string& folder);
    // Stops the running check; nothing when none runs.
    void stop();

    // The settings a dialog edited. A running check goes on with the ones it
    // started with; the next one takes these. Turning timed checks on counts
    // the next one from now. Returns why the file could not be written.
    Result<> applySettings(const Settings& edited);
    // Removes one entry of the address history.
    Result<> removeFromHistory(const QString& address);

    // Mails the report of the last check now. Returns what happened, as the
    // status bar says it.
    QString mailReport();

    // One tick of the timed checks: starts the check when it is due. Runs
    // every second while timed checks are on.
    void tick();
    QTimer* timer() const { return m_timer; }

    // Collaborators; tests set their own.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // Whether a timed check may start now (the window says no while a
    // dialog is open; the check then waits for it).
    std::function<bool()> mayStartTimedCheck = [] { return true; };
    // Whether the machine is on a network, asked before the report is mailed.
    std::function<bool()> connected;
    // Makes and sends the mail of a report; fails with why not.
    std::function<Result<>(const MailServer&, const CheckReport&, bool withChanges)> sendMail;
    // Posts a body to a webhook; fails with why (the address shown in part).
    // Runs on a thread of its own.
    std::function<Result<>(const std::string& url, const std::string& body)> postWebhook;
    // Serves a folder on this machine; returns its address, empty on failure.
    std::function<std::string(const std::string& folder)> serveFolder;
    std::function<void()> stopServing;
    // The history file each completed check is recorded in and compared with.
    std::string historyPath;
    // How often the check looks at its readers.
    std::chrono::milliseconds tickInterval{200};
    // The debug mode's log lines of the check; none by default.
    std::function<void(const std::string&)> onLog;

signals:
    // A check is about to start on address (the served one for a folder).
    void checkStarting(const QString& address);
    void checkStarted(const QString& address);
    // The check ended with this summary line.
    void checkFinished(const QString& summary);
    void checkStopped();
    // The history or the last address changed.
    void historyChanged();
    // The next timed check is due at this moment.
    void nextCheckChanged(const QDateTime& due);
    // The finished check could not be recorded in the history, and why.
    void notRecorded(const QString& reason);
    // A mail went out (sent) or failed, in words for the status bar.
    void mailDone(bool sent, const QString& text);
    // Something the user should know that stops nothing: a settings file or
    // history that cannot be written. Each text once per run.
    void warning(const QString& text);
    // A timed check found links broken since the check before: worth telling
    // someone who is not looking at the window.
    void alert(const QString& title, const QString& text);
    // The webhook was posted (sent) or failed, in words for the status bar
    // and the log.
    void webhookDone(bool sent, const QString& text);

private:
    Result<> startAddress(const std::string& address, const std::string& folder);
    void finish();
    void endCheck();
    void remember(const std::string& entry);
    void followAutoCheck();
    void warn(const Result<>& result);
    void sendWebhook(const WebhookPost& post);

    SettingsStore* m_store;
    std::unique_ptr<SiteCheck> m_site;
    QTimer* m_timer;
    bool m_checking = false;
    bool m_serving = false;
    std::string m_folder;
    QDateTime m_lastCheckTime;
    QDateTime m_timedSince; // when timed checks began: a site's first turn counts from it
    QDateTime m_checkStart;
    bool m_unattended = false;
    bool m_ticking = false; // tick() is starting a check
    std::optional<CheckReport> m_lastReport;
    FixSuggestions m_fixes;
    QString m_lastWarning;
    // The site of the list the running timed check is of; none for a check
    // a person started.
    std::optional<SiteEntry> m_listedSite;
    std::map<std::string, SiteOutcome> m_siteOutcomes;
};

// "Total %d URLs Checked in %s,%d failed (%d broken URLs)." of a check.
QString checkSummary(const SiteCheck& site);

// "N of M URLs checked, F broken, T elapsed" from the counts of a tree:
// distinct addresses, and the time in m:ss (h:mm:ss from an hour on).
QString progressText(const TreeCounts& counts, qint64 elapsedSeconds);

// The notice of a timed check that found newly broken links; empty when it
// found none or nothing is known of the check before.
QString newBrokenAlert(const CheckReport& report);

// The address history's entry of a folder: its file:// address.
std::string folderAddress(const std::string& folder);

} // namespace ypk
