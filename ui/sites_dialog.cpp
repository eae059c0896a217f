/*
 * Edits the list of sites for the timed checks in a table and shows, below it, the sites of a
 * shared PostgreSQL database without letting them be changed. The upper table is itself the store
 * of the edits: setSites fills it, sites reads and checks it, and accept hands the result to the
 * apply callback and closes only if nothing was refused. The shared list is read in the
 * background, and a ticket number makes sure that just the latest read is shown. Both tables draw
 * their small bar charts with brokenChart.
 */
#include "ui/sites_dialog.h"

#include <algorithm>
#include <memory>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "history/history_store.h"
#include "report/check_report.h"
#include "monitor/background.h"
#include "monitor/monitor.h"
#include "ui/message_boxes.h"
#include "ui/qt_text.h"

namespace ypk {

namespace {

// The chart's size in device-independent pixels. Both tables use it as their icon size as well, so
// the picture is shown without scaling.
constexpr int ChartWidth = 96;
constexpr int ChartHeight = 20;

// The cell can be ticked but not typed in, as the editable flag is left out. Setting a check state
// is also what makes the box appear.
QTableWidgetItem* checkItem(bool on) {
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    return item;
}

// A cell that can be selected but not edited. It is needed in the upper table, which otherwise
// lets its cells be edited.
QTableWidgetItem* shownItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// What the last check found; a site whose home page could not be read
// check after check says since when, and why.
template <typename Time> QTableWidgetItem* lastCheckItem(const QueuedSite& site, Time time) {
    // No check yet: time(0) supplies the wording, so it is the same as in the other time columns.
    if (!site.lastCheck)
        return shownItem(time(0));
    // A failing site shows its failure instead of the counts.
    if (site.failingSince) {
        auto* item = shownItem(
            QString("Failing since %1: %2").arg(time(site.failingSince), toQString(site.failure)));
        item->setForeground(QColor(0xc0, 0x39, 0x2b));
        item->setToolTip(QString("%1 checks in a row could not read the home page; the next is "
                                 "put off longer each time, a day at most")
                             .arg(site.failures));
        return item;
    }
    // With 3 broken of 120 and 2 unverified the text after the time is "3 broken of 120, 2
    // unverified"; the last part is left out when it would be zero.
    QString text = QString("%1: %2 broken of %3")
                       .arg(time(site.lastCheck))
                       .arg(site.lastBroken)
                       .arg(site.lastTotal);
    if (site.lastUnverified)
        text += QString(", %1 unverified").arg(site.lastUnverified);
    return shownItem(text);
}

} // namespace

// Draws one bar for each check, from left to right in the order given. The bars are scaled to the
// highest count in this list, so charts of two sites cannot be compared by height.
QPixmap brokenChart(const std::vector<CheckSummary>& checks, qreal ratio) {
    // With a ratio of 2 the picture has 192 by 40 real pixels, while the painter still works in 96
    // by 20.
    QPixmap picture(QSize(ChartWidth, ChartHeight) * ratio);
    picture.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it is cleared even when nothing is drawn on it.
    picture.fill(Qt::transparent);
    // Has to come before the code below, which reads the largest element and divides by the number
    // of checks.
    if (checks.empty())
        return picture;
    QPainter painter(&picture);
    const int most = std::max(
        1, std::max_element(checks.begin(), checks.end(), [](const auto& a, const auto& b) {
               return a.broken < b.broken;
           })->broken);
    // The width for each bar with its gaps: 20 checks give 4.8 pixels each, of which the bar takes
    // 2.8 and the gaps one on either side.
    const qreal step = static_cast<qreal>(ChartWidth) / static_cast<qreal>(checks.size());
    for (std::size_t i = 0; i < checks.size(); ++i) {
        // With 5 broken and a highest count of 10 the height is 3 + 17 * 5 / 10 = 11.5, and the
        // highest count fills all 20. A bar with broken links is thus always taller than the line
        // of 2 for none.
        const int broken = checks[i].broken;
        // A check without broken links shows as a thin green line.
        const qreal height = broken == 0 ? 2.0 : 3.0 + (ChartHeight - 3.0) * broken / most;
        // The top is the chart's height less the bar's, as y grows downwards. From 33 checks on, a
        // step less its gaps falls below one pixel, and the width is held at 1 so that no bar
        // vanishes.
        painter.fillRect(QRectF(step * static_cast<qreal>(i) + 1, ChartHeight - height,
                                std::max<qreal>(1.0, step - 2), height),
                         broken == 0 ? QColor(0x2e, 0x8b, 0x57) : QColor(0xc0, 0x39, 0x2b));
    }
    return picture;
}

SitesDialog::SitesDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSites");
    setWindowTitle("Sites");
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName("tblSites");
    m_table->setAccessibleName("Sites of the timed checks");
    m_table->setHorizontalHeaderLabels({"Address or folder", "Every (minutes)", "On", "Mail",
                                        "Webhook", "Site only", "Last check",
                                        "Broken links, last checks"});
    m_table->horizontalHeaderItem(SiteOnlyColumn)
        ->setToolTip("Ask nothing outside the site's host: outside links show SKIP \"outside "
                     "the site\"");
    m_table->horizontalHeader()->setSectionResizeMode(AddressColumn, QHeaderView::Stretch);
    // Sizes the columns after the address to their content; the loop relies on AddressColumn
    // coming before EveryColumn.
    for (int column = EveryColumn; column < ColumnCount; ++column)
        m_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setIconSize(QSize(ChartWidth, ChartHeight));

    m_timed = new QCheckBox("&Check the sites on their intervals", this);
    m_timed->setObjectName("chkTimedChecks");
    auto* add = new QPushButton("&Add", this);
    add->setObjectName("btnAddSite");
    auto* remove = new QPushButton("&Remove", this);
    remove->setObjectName("btnRemoveSite");
    // proposedAddress is looked up at the click, so it can be set after the dialog is built.
    // Without it the new row starts empty.
    connect(add, &QPushButton::clicked, this,
            [this] { addSite(proposedAddress ? proposedAddress() : std::string()); });
    auto* checkNow = new QPushButton("Check &now", this);
    checkNow->setObjectName("btnCheckSite");
    checkNow->setToolTip("Check the chosen site now: the tree shows it");
    connect(checkNow, &QPushButton::clicked, this, [this] {
        const int row = m_table->currentRow();
        // There is no current row while nothing is chosen, and the button then does nothing.
        if (row < 0)
            return;
        // Set before accept, so the address is in place when the dialog closes. It is trimmed as
        // in sites, so that it matches the address handed to apply.
        m_checkNow = m_table->item(row, AddressColumn)->text().trimmed().toStdString();
        accept();
        // accept may refuse a bad row or a failed apply and leave the dialog open. The request is
        // then dropped, or a later OK would still carry it.
        if (result() != QDialog::Accepted)
            m_checkNow.clear();
    });
    // Takes the row out of the table only; the change reaches apply on OK and is lost on Cancel.
    connect(remove, &QPushButton::clicked, this, [this] {
        const int row = m_table->currentRow();
        if (row >= 0)
            m_table->removeRow(row);
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK goes through this class's accept with its checks, while Cancel goes straight to QDialog
    // and drops the edits.
    connect(buttons, &QDialogButtonBox::accepted, this, &SitesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(add);
    row->addWidget(remove);
    row->addWidget(checkNow);
    row->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("The timed checks go through these sites, the one due "
                                 "longest first, one at a time. Mail and Webhook follow the "
                                 "Notify settings for the site's checks; unticked, they stay "
                                 "quiet.",
                                 this));
    // The label was added without a variable, so it is fetched back from the layout to turn on
    // word wrap. It must remain the first item for this to reach it.
    layout->itemAt(0)->widget()->setProperty("wordWrap", true);
    layout->addWidget(m_table);
    layout->addLayout(row);
    layout->addWidget(m_timed);
    // Adds its widgets to the end of this layout, so the call has to stand between the check box
    // and the buttons.
    addSharedPart(layout);
    layout->addWidget(buttons);
    resize(900, 620);
}

// A database that workers share: its sites, read only.
void SitesDialog::addSharedPart(QVBoxLayout* layout) {
    m_database = new QLineEdit(this);
    m_database->setObjectName("edtSharedDatabase");
    m_database->setPlaceholderText("postgresql://user@host/name");
    m_database->setAccessibleName("Shared database");
    auto* show = new QPushButton("S&how", this);
    show->setObjectName("btnShowShared");
    connect(show, &QPushButton::clicked, this, &SitesDialog::showSharedSites);
    connect(m_database, &QLineEdit::returnPressed, this, &SitesDialog::showSharedSites);
    m_shared = new QTableWidget(0, 7, this);
    m_shared->setObjectName("tblSharedSites");
    m_shared->setAccessibleName("Sites of the shared database");
    m_shared->setHorizontalHeaderLabels({"Address", "Every (minutes)", "Last check", "Due",
                                         "Checked now by", "Broken links, last checks", ""});
    m_shared->setColumnHidden(6, true);
    m_shared->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 6; ++column)
        m_shared->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_shared->verticalHeader()->hide();
    m_shared->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_shared->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_shared->setIconSize(QSize(ChartWidth, ChartHeight));
    m_sharedState = new QLabel(this);
    m_sharedState->setObjectName("lblSharedState");
    // The default readers, held in members so that others can be put in their place. They capture
    // nothing, so they can run away from the dialog's thread without touching it.
    readSharedSites = [](const std::string& database) { return listSites(database); };
    sharedChecksOf = [](const std::string& database, const std::string& url) {
        Result<std::vector<CheckSummary>> checks = recentChecks(database, url, 20);
        // A site whose checks cannot be read gets an empty list and so a blank chart, and the
        // other sites still show.
        return checks ? std::move(checks).value() : std::vector<CheckSummary>();
    };

    auto* shared = new QHBoxLayout;
    auto* label = new QLabel("Sites that &workers share, in the database:", this);
    label->setBuddy(m_database);
    shared->addWidget(label);
    shared->addWidget(m_database, 1);
    shared->addWidget(show);
    layout->addLayout(shared);
    layout->addWidget(m_shared);
    layout->addWidget(m_sharedState);
}

// Appends a row. checks must be ordered from oldest to newest: the last one is told as the last
// check, and the chart and its tooltip follow the same order.
void SitesDialog::addRow(const SiteEntry& site, const std::vector<CheckSummary>& checks,
                         std::optional<std::int64_t> mendSeconds) {
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    // The address and the interval are plain items and so can be edited in place; the other cells
    // can only be ticked or read.
    m_table->setItem(row, AddressColumn, new QTableWidgetItem(toQString(site.address)));
    auto* every = new QTableWidgetItem(QString::number(site.everyMinutes));
    every->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_table->setItem(row, EveryColumn, every);
    m_table->setItem(row, OnColumn, checkItem(site.enabled));
    m_table->setItem(row, MailColumn, checkItem(site.mail));
    m_table->setItem(row, WebhookColumn, checkItem(site.webhook));
    // Each column of a row has to get an item here, as sites reads the cells through item(), which
    // returns null for a cell that was never set.
    m_table->setItem(row, SiteOnlyColumn, checkItem(site.siteOnly));
    QString last = "Not yet";
    if (!checks.empty()) {
        const CheckSummary& newest = checks.back();
        last = QString("%1: %2 broken of %3")
                   .arg(newest.started.toString("yyyy-MM-dd HH:mm"))
                   .arg(newest.broken)
                   .arg(newest.total);
    }
    // How long its broken links took to be mended, where the history knows.
    if (mendSeconds)
        last += "; mended in " + toQString(durationText(*mendSeconds)) + " (median, 90 days)";
    m_table->setItem(row, LastColumn, shownItem(last));
    auto* chart = shownItem(QString());
    chart->setIcon(QIcon(brokenChart(checks, devicePixelRatioF())));
    QStringList counts;
    for (const CheckSummary& check : checks)
        counts << QString::number(check.broken);
    chart->setToolTip(checks.empty() ? QString("No check recorded yet")
                                     : QString("Broken links over the last %1 checks, the "
                                               "oldest first: %2")
                                           .arg(checks.size())
                                           .arg(counts.join(", ")));
    m_table->setItem(row, ChartColumn, chart);
}

// Replaces all rows. Either callback may be empty: the sites then show no checks or no mending
// time.
void SitesDialog::setSites(
    const std::vector<SiteEntry>& sites, bool timedChecks,
    const std::function<std::vector<CheckSummary>(const SiteEntry&)>& checksOf,
    const std::function<std::optional<std::int64_t>(const SiteEntry&)>& mendOf) {
    m_table->setRowCount(0);
    for (const SiteEntry& site : sites)
        addRow(site, checksOf ? checksOf(site) : std::vector<CheckSummary>(),
               mendOf ? mendOf(site) : std::nullopt);
    m_timed->setChecked(timedChecks);
}

void SitesDialog::addSite(const std::string& address) {
    SiteEntry site;
    site.address = address;
    // A folder's outside links are rarely what its check is for.
    site.siteOnly = Monitor::isFolder(address);
    // No checks are passed, so the row reads "Not yet". Site only was ticked from the address
    // given here and does not follow what is typed afterwards.
    addRow(site, {});
    // addRow appends, so the new row is the last one. Its address opens for editing at once, and
    // if it is left empty OK refuses it.
    const int row = m_table->rowCount() - 1;
    m_table->setCurrentCell(row, AddressColumn);
    m_table->editItem(m_table->item(row, AddressColumn));
}

// Reads the table from the top and stops at the first row that is wrong, with a message for the
// user. An empty table is valid and gives an empty list.
Result<std::vector<SiteEntry>> SitesDialog::sites() const {
    std::vector<SiteEntry> list;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const auto text = [&](int column) {
            return m_table->item(row, column)->text().trimmed().toStdString();
        };
        const auto ticked = [&](int column) {
            return m_table->item(row, column)->checkState() == Qt::Checked;
        };
        // Rows are counted from 1 in messages, so the first one is "Row 1: ".
        const std::string where = "Row " + std::to_string(row + 1) + ": ";
        SiteEntry site;
        site.address = text(AddressColumn);
        if (site.address.empty())
            return failure(where + "an address or a folder is needed.");
        if (Result<> checkable = Monitor::checkableAddress(site.address); !checkable)
            return failure(where + checkable.error());
        bool number = false;
        // Text that is no whole number, such as "12.5" or nothing at all, leaves the flag false
        // and is refused like a number out of range.
        site.everyMinutes = m_table->item(row, EveryColumn)->text().trimmed().toInt(&number);
        if (!number || site.everyMinutes < 1 || site.everyMinutes > LongestSiteInterval)
            return failure(where + "every takes minutes from 1 to " +
                           std::to_string(LongestSiteInterval) + ".");
        // A site that is switched off has passed the same tests by now: its address and interval
        // must be right too.
        site.enabled = ticked(OnColumn);
        site.mail = ticked(MailColumn);
        site.webhook = ticked(WebhookColumn);
        site.siteOnly = ticked(SiteOnlyColumn);
        // The settings keep it as one line: it must read back the same.
        if (const Result<SiteEntry> read = parseSiteEntry(siteEntryText(site));
            !read || read->address != site.address)
            return failure(where + "an address takes one line.");
        list.push_back(site);
    }
    return list;
}

// Setting the text starts nothing by itself, so a given address is read here at once.
void SitesDialog::setSharedDatabase(const std::string& address) {
    m_database->setText(toQString(address));
    if (!address.empty())
        showSharedSites();
}

std::string SitesDialog::sharedDatabase() const {
    return m_database->text().trimmed().toStdString();
}

void SitesDialog::showSharedSites() {
    // Emptied before anything else, so a refused address or a failed read never leaves another
    // database's rows on show.
    m_shared->setRowCount(0);
    const std::string database = sharedDatabase();
    // Raised ahead of the early returns, so clearing the field or typing a wrong address also
    // outdates a read still under way. If read 1 is slow and read 2 has begun, the answer to 1
    // finds the ticket at 2 and is dropped.
    const int ticket = ++m_readTicket;
    if (database.empty()) {
        m_sharedState->clear();
        return;
    }
    if (!isDatabaseAddress(database)) {
        m_sharedState->setText("Not a PostgreSQL address: it begins with postgresql://.");
        return;
    }
    // A database far away may take its time: the dialog answers meanwhile.
    m_sharedState->setText("Reading " + toQString(shownDatabaseAddress(database)) + "...");
    struct Read {
        std::vector<QueuedSite> sites;
        std::vector<std::vector<CheckSummary>> checks;
    };
    // Shared by the two functions below: the first fills it, the second shows it, and it lives as
    // long as either is kept.
    auto read = std::make_shared<Read>();
    // The reading function gets copies of the address and of both readers and does not capture the
    // dialog, so it must not touch a widget. Whatever goes on screen belongs in the second
    // function.
    runInBackground(
        this,
        [read, database, sitesOf = readSharedSites, checksOf = sharedChecksOf]() -> Result<> {
            // Calling an empty std::function would throw, so a missing reader is turned into an
            // ordinary failure.
            if (!sitesOf)
                return failure("nothing reads the database");
            Result<std::vector<QueuedSite>> sites = sitesOf(database);
            if (!sites)
                return failure(sites.error());
            read->sites = std::move(sites).value();
            // Adds exactly one list for each site, an empty one where no reader is set, because
            // fillShared pairs sites and checks by index.
            for (const QueuedSite& site : read->sites)
                read->checks.push_back(checksOf ? checksOf(database, site.url)
                                                : std::vector<CheckSummary>());
            // Written with its namespace because inside this class a plain done would find
            // QDialog::done.
            return ypk::done();
        },
        [this, read, ticket](const Result<>& result) {
            if (ticket != m_readTicket)
                return; // a later read is on its way
            if (!result) {
                m_sharedState->setText(QString::fromStdString(result.error()));
                return;
            }
            fillShared(read->sites, read->checks);
        });
}

// Appends to a table that showSharedSites has emptied. checks must have an entry for each site, in
// the same order.
void SitesDialog::fillShared(const std::vector<QueuedSite>& sites,
                             const std::vector<std::vector<CheckSummary>>& checks) {
    // Times are seconds since the epoch, shown in local time; zero or less stands for something
    // that has not happened.
    const auto time = [](std::int64_t seconds) {
        return seconds <= 0 ? QString("Not yet")
                            : QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd HH:mm");
    };
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const QueuedSite& site = sites[i];
        const int row = m_shared->rowCount();
        m_shared->insertRow(row);
        m_shared->setItem(row, 0, shownItem(toQString(site.url)));
        m_shared->setItem(row, 1, shownItem(QString::number(site.everyMinutes)));
        // The formatter is handed on so that both places word times alike; lastCheckItem is a
        // template because a lambda's type has no name to declare.
        m_shared->setItem(row, 2, lastCheckItem(site, time));
        m_shared->setItem(row, 3, shownItem(time(site.due)));
        // A killed worker's lease looks like a check until it runs out:
        // when it does is said.
        m_shared->setItem(row, 4,
                          shownItem(site.leasedBy.empty() ? QString()
                                                          : QString("%1, lease until %2")
                                                                .arg(toQString(site.leasedBy),
                                                                     time(site.leaseUntil))));
        auto* chart = shownItem(QString());
        chart->setIcon(QIcon(brokenChart(checks[i], devicePixelRatioF())));
        m_shared->setItem(row, 5, chart);
    }
    // Takes the place of the "Reading" text, also when the database lists no site.
    m_sharedState->setText(
        QString("%1 sites, read only; workers check them (ypk-check --worker).").arg(sites.size()));
}

bool SitesDialog::timedChecks() const {
    return m_timed->isChecked();
}

// Checks the rows, then applies, then closes. A refusal at either of the first two steps shows its
// text and leaves the dialog open with the edits as they were.
void SitesDialog::accept() {
    const Result<std::vector<SiteEntry>> list = sites();
    if (!list) {
        showError(list.error());
        return;
    }
    // apply is optional: without it a valid list is enough to close the dialog.
    if (apply) {
        if (const Result<> applied = apply(*list, timedChecks()); !applied) {
            showError(applied.error());
            return;
        }
    }
    // This sets the result to Accepted, which the "Check now" button tests after its own call of
    // accept.
    QDialog::accept();
}

} // namespace ypk
