#pragma once

// The sites the timed checks go through: each with its interval, on or
// off, whether its checks may mail and post the webhook, when it was last
// checked and a small chart of its broken links over its last checks (from
// the history). Edits go to the settings on OK. GUI thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "engine/result.h"
#include "history/check_history.h"
#include "history/site_queue.h"
#include "settings/site_entry.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;
class QLineEdit;
class QTableWidget;

namespace ypk {

class SitesDialog : public QDialog {
    Q_OBJECT
public:
    enum Column {
        AddressColumn,
        EveryColumn,
        OnColumn,
        MailColumn,
        WebhookColumn,
        SiteOnlyColumn,
        LastColumn,
        ChartColumn,
        ColumnCount
    };

    explicit SitesDialog(QWidget* parent = nullptr);

    // The list and whether timed checks run; a site's last checks come
    // from checksOf (its history, the oldest first), and how long its broken
    // links took to be mended (median seconds, over 90 days) from mendOf.
    void setSites(const std::vector<SiteEntry>& sites, bool timedChecks,
                  const std::function<std::vector<CheckSummary>(const SiteEntry&)>& checksOf,
                  const std::function<std::optional<std::int64_t>(const SiteEntry&)>& mendOf = {});
    // The rows as sites; fails naming the first row that is no site.
    Result<std::vector<SiteEntry>> sites() const;
    bool timedChecks() const;

    // Adds a row for address (empty: one to fill in) and starts its edit.
    void addSite(const std::string& address);

    // Asked on OK with the edited list once every row is a site; a returned
    // text is shown and the dialog stays open.
    std::function<Result<>(const std::vector<SiteEntry>&, bool timedChecks)> apply;
    // The address the Add button starts a row with (the address box's).
    std::function<std::string()> proposedAddress;

    QTableWidget* table() const { return m_table; }
    // The site whose "Check now" closed the dialog (its edits applied);
    // empty when none did.
    const std::string& checkNow() const { return m_checkNow; }

    // The shared database shown read-only below the list: its address, and
    // its sites with their last checks (from its history); fails with why
    // it cannot be read. Tests set their own.
    void setSharedDatabase(const std::string& address);
    std::string sharedDatabase() const;
    std::function<Result<std::vector<QueuedSite>>(const std::string&)> readSharedSites;
    std::function<std::vector<CheckSummary>(const std::string& database, const std::string& url)>
        sharedChecksOf;
    // Lists the shared database's sites now.
    void showSharedSites();
    QTableWidget* sharedTable() const { return m_shared; }

    void accept() override;

private:
    void addSharedPart(QVBoxLayout* layout);
    void addRow(const SiteEntry& site, const std::vector<CheckSummary>& checks,
                std::optional<std::int64_t> mendSeconds = std::nullopt);
    void fillShared(const std::vector<QueuedSite>& sites,
                    const std::vector<std::vector<CheckSummary>>& checks);

    QTableWidget* m_table;
    QCheckBox* m_timed;
    QLineEdit* m_database;
    QTableWidget* m_shared;
    QLabel* m_sharedState;
    int m_readTicket = 0; // the read of the shared sites the table waits for
    std::string m_checkNow;
};

// A small bar chart of the broken links over checks, the oldest at the
// left, drawn for ratio (the screen's device pixel ratio).
QPixmap brokenChart(const std::vector<CheckSummary>& checks, qreal ratio);

} // namespace ypk
