/*
 * Shows one finished check in a dialog: its figures, a chart, a tree of findings and what changed
 * since an earlier check. The constructor builds the widgets once, and showReport fills them, so
 * another report can be shown in the same window. showReport keeps a copy of the report in
 * m_report; the chart, the CSV export and the saved page are made from that copy, while the
 * clipboard text is read back from the tree. Rows are only ever appended to the tree, so it has to
 * be cleared before each filling.
 */
#include "ui/report_window.h"

#include <functional>

#include "engine/robots.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QTreeWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/open_external.h"
#include "report/report_chart.h"
#include "ui/icons.h"
#include "ui/message_boxes.h"
#include "ui/qt_text.h"

namespace ypk {

namespace {

// Makes a read-only field that looks like plain text but still lets its content be selected. The
// parent must not be null, since its palette is read for the background.
QLineEdit* flatEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setFrame(false);
    // Reads like a label: the window's own background.
    QPalette palette = edit->palette();
    // A line edit paints its background with the Base role, so that role takes the parent's Window
    // colour. The colour is copied once, when the field is made.
    palette.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    edit->setPalette(palette);
    return edit;
}

} // namespace

ReportWindow::ReportWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("frmReport");
    setWindowTitle("Report of the last check");
    // Made without a parent, as the scroll area takes ownership of it at setWidget below.
    auto* page = new QWidget;
    m_chart = new QLabel(page);
    m_chart->setObjectName("Chart1");
    // The size is in device-independent pixels. On a screen with a ratio of 2 the picture has
    // twice the pixels each way and still fills just this area.
    m_chart->setFixedSize(ChartWidth, ChartHeight);
    m_chart->setAccessibleName("Chart of good, broken and skipped URLs");

    m_lblInsecure = new QLabel("Certificates were not verified in this check: an HTTPS site's "
                               "identity was taken on trust.",
                               page);
    m_lblInsecure->setObjectName("lblInsecure");
    m_lblInsecure->setWordWrap(true);
    m_lblInsecure->setStyleSheet(errorTextStyle());
    // Stays hidden until showReport finds the report's insecure flag set.
    m_lblInsecure->hide();
    // Only shown when an earlier check of the address is known.
    m_lblChanges = new QLabel(page);
    m_lblChanges->setObjectName("lblChanges");
    m_lblChanges->setWordWrap(true);
    m_edtChanges = new QPlainTextEdit(page);
    m_edtChanges->setObjectName("edtChanges");
    m_edtChanges->setReadOnly(true);
    m_edtChanges->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_lblChanges->hide();
    m_edtChanges->hide();

    auto* column = new QVBoxLayout(page);
    column->addLayout(makeSummary(page));
    column->addWidget(m_chart, 0, Qt::AlignHCenter);
    column->addWidget(m_lblInsecure);
    // Adds its caption, buttons and tree to the column by itself, so the place of this call
    // decides where the list stands on the page. Its tree has stretch 2 against 1 for the changes
    // below, and so gets two thirds of the spare height while both show.
    makeBrokenList(page, column);
    column->addWidget(m_lblChanges);
    column->addWidget(m_edtChanges, 1);
    // The whole page scrolls when the screen is small.
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(page);
    // Lets the page grow with the window; without it the page would keep its own preferred size
    // and the stretch factors would have no spare room to share.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);

    auto* btnSave = new QPushButton("&Save...", this);
    btnSave->setObjectName("btnSave");
    auto* btnOK = new QPushButton("&Close", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSave);
    buttons->addWidget(btnOK);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(scroll);
    layout->addLayout(buttons);
    connect(btnSave, &QPushButton::clicked, this, &ReportWindow::askAndSave);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumSize(320, 240);
    QSize wanted(720, 680);
    // There may be no primary screen, and then the wanted size stands. Otherwise each side is cut
    // to nine tenths of the free screen area: with 1024 by 728 free the limit is about 922 by 655,
    // so the window opens at 720 by 655.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        wanted = wanted.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(wanted);
}

// The check's figures, each in a field that can be selected and copied.
QGridLayout* ReportWindow::makeSummary(QWidget* page) {
    m_edtHome = flatEdit("edtHome", page);
    m_edtStarttime = flatEdit("edtStarttime", page);
    m_edtEndtime = flatEdit("edtEndtime", page);
    m_edtGood = flatEdit("edtGood", page);
    m_edtSkip = flatEdit("edtSkip", page);
    m_edtBad = flatEdit("edtBad", page);
    m_edtTotal = flatEdit("edtTotal", page);
    m_edtTimedOut = flatEdit("edtTimedOut", page);
    m_edtUnverified = flatEdit("edtUnverified", page);

    // One name for each status, as the filter bar has them.
    auto* grid = new QGridLayout;
    // The column given is the caption's; the field goes into the next one. "Good URLs:" at row 1,
    // column 2 thus has its field in column 3. Captions may only use columns 0 and 2, or they
    // would land on a field.
    const struct {
        const char* caption;
        QLineEdit* field;
        int row, column;
    } fields[] = {{"Home:", m_edtHome, 0, 0},
                  {"Start time:", m_edtStarttime, 1, 0},
                  {"End time:", m_edtEndtime, 2, 0},
                  {"Total URLs:", m_edtTotal, 3, 0},
                  {"Good URLs:", m_edtGood, 1, 2},
                  {"Broken URLs:", m_edtBad, 2, 2},
                  {"Skipped URLs:", m_edtSkip, 3, 2},
                  {"Timed out URLs:", m_edtTimedOut, 4, 0},
                  {"Unverified URLs:", m_edtUnverified, 4, 2}};
    for (const auto& f : fields) {
        auto* label = new QLabel(f.caption, page);
        label->setBuddy(f.field);
        // The accessible name is the caption without its colon, for example "Good URLs".
        f.field->setAccessibleName(QString(f.caption).remove(':'));
        grid->addWidget(label, f.row, f.column);
        // The field in row 0, the home address, spans columns 1 to 3, as a URL needs the room; a
        // second caption in that row would be covered by it.
        grid->addWidget(f.field, f.row, f.column + 1, 1, f.row == 0 ? 3 : 1);
    }
    // The two field columns share the spare width equally, and the caption columns stay as wide as
    // their texts.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return grid;
}

// The list of what failed and what to look at, its caption and its buttons.
void ReportWindow::makeBrokenList(QWidget* page, QVBoxLayout* column) {
    m_brokenList = new QTreeWidget(page);
    m_brokenList->setObjectName("treeBroken");
    m_brokenList->setAccessibleName("Broken URLs and the pages that link them");
    // addBrokenTargets and addNotes set these columns by number, 0 to 3. A column put in anywhere
    // but at the end means changing the numbers there too.
    m_brokenList->setHeaderLabels({"Broken URL / link", "Code", "On page", "Try"});
    // Lets the tree take the height of one row for all of them, which keeps long lists quick. It
    // holds only while no row is taller than the others.
    m_brokenList->setUniformRowHeights(true);
    m_brokenList->setMinimumHeight(120);
    m_brokenList->header()->setStretchLastSection(true);
    // A page too long for its column keeps its file name at the end.
    m_brokenList->setTextElideMode(Qt::ElideMiddle);

    auto* copy = new QPushButton("C&opy list", page);
    copy->setObjectName("btnCopyBroken");
    auto* exportCsv = new QPushButton("&Export CSV...", page);
    exportCsv->setObjectName("btnExportBroken");
    auto* listButtons = new QHBoxLayout;
    auto* listLabel = new QLabel(
        "Broken &URLs, those that could not be checked, pages cut at a limit, redirects, "
        "certificates near their end, sitemap findings:",
        page);
    // The label's shortcut, Alt+U, moves the focus to the tree through this link.
    listLabel->setBuddy(m_brokenList);
    // The caption has a line of its own and wraps, and the buttons a row
    // under it: neither is pushed off a narrow window.
    listLabel->setWordWrap(true);
    listButtons->addStretch(1);
    listButtons->addWidget(copy);
    listButtons->addWidget(exportCsv);
    column->addWidget(listLabel);
    column->addLayout(listButtons);
    column->addWidget(m_brokenList, 2);
    connect(copy, &QPushButton::clicked, this, &ReportWindow::copyBrokenList);
    connect(exportCsv, &QPushButton::clicked, this, &ReportWindow::exportBrokenList);
}

// Turns the site's check into a report first, so that everything after this, saving included,
// works on the report and not on the site.
void ReportWindow::showCheck(const SiteCheck& site) {
    showReport(makeCheckReport(site));
}

// Replaces all that the window showed before. The copy in m_report comes first because the chart
// is drawn from it, and the export and save buttons read it later.
void ReportWindow::showReport(const CheckReport& report) {
    m_report = report;
    // Sharp on a screen of two device pixels per pixel too.
    m_chart->setPixmap(QPixmap::fromImage(renderReportChart(m_report, devicePixelRatioF())));

    m_edtGood->setText(QString::number(report.counts.good));
    // Broken and total are shown from two counts each, the rows and the URLs, where the other
    // figures are a single number.
    m_edtBad->setText(toQString(rowsAndUrls(report.counts.broken, report.counts.brokenUrls)));
    m_edtSkip->setText(QString::number(report.counts.skipped));
    m_edtTimedOut->setText(QString::number(report.counts.timedOut));
    m_edtUnverified->setText(QString::number(report.counts.unverified));
    m_edtTotal->setText(toQString(rowsAndUrls(report.counts.total, report.counts.urls)));
    m_edtStarttime->setText(toQString(reportDateTime(report.startTime)));
    // A check that was stopped shows a fixed text in place of its end time.
    m_edtEndtime->setText(report.stopped ? QString(StoppedText)
                                         : toQString(reportDateTime(report.endTime)));
    m_edtHome->setText(toQString(report.homeUrl));
    // Each time in full, whatever the locale makes of it.
    for (QLineEdit* edit : {m_edtStarttime, m_edtEndtime})
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(edit->text()) + 12);
    m_lblInsecure->setVisible(report.insecure);
    // Deletes the rows of the report before. It has to come ahead of the two calls below, which
    // only append.
    m_brokenList->clear();
    addBrokenTargets(report);
    addNotes(report);
    // Opens only the rows that exist by now, so it has to follow both calls that add them.
    m_brokenList->expandAll();
    // The addresses readable, the pages after them; the rest scrolls.
    m_brokenList->resizeColumnToContents(0);
    // Keeps the fitted width between 200 and 420 pixels: a column that wants 650 gets 420, one
    // that wants 90 gets 200.
    m_brokenList->setColumnWidth(0, std::clamp(m_brokenList->columnWidth(0), 200, 420));
    m_brokenList->resizeColumnToContents(1);
    m_brokenList->resizeColumnToContents(2);
    m_brokenList->setColumnWidth(2, std::clamp(m_brokenList->columnWidth(2), 80, 300));

    showChanges(report);
}

// The broken ones, then those the check could not tell, by their status,
// each with the pages that link it.
void ReportWindow::addBrokenTargets(const CheckReport& report) {
    // Both groups go into one list so that a single loop makes their rows, the broken ones ahead
    // of the untold ones.
    std::vector<BrokenTarget> listed = brokenTargets(report);
    for (BrokenTarget& target : untoldTargets(report))
        listed.push_back(std::move(target));
    for (const BrokenTarget& target : listed) {
        auto* item = new QTreeWidgetItem(m_brokenList);
        item->setText(0, toQString(target.url));
        item->setText(1, toQString(target.httpCode));
        // One source gives "1 link", any other number the plural, so none gives "0 links".
        item->setText(2, target.linkedFrom.size() == 1
                             ? QString("1 link")
                             : QString("%1 links").arg(target.linkedFrom.size()));
        // What to link instead, where the pages the check read tell.
        if (const Suggestion* fix = report.fixes.forAddress(target.url)) {
            // A null pointer means there is no suggestion for this address, and the Try column
            // then stays empty.
            item->setText(3, toQString(fix->address));
            item->setToolTip(
                3, QString("%1 (%2% sure)").arg(toQString(fix->why)).arg(fix->confidence));
        }
        // Each link to the address becomes a row below it: its label in column 0 and its page in
        // column 2, with the page also as tooltip because the column may cut it short. The code
        // stands in the parent row alone.
        for (const BrokenTarget::Source& source : target.linkedFrom) {
            auto* link = new QTreeWidgetItem(item);
            link->setText(0, toQString(source.linkLabel));
            link->setText(2, toQString(source.pageUrl));
            link->setToolTip(2, toQString(source.pageUrl));
        }
    }
}

// What is not broken but wants a look: pages cut, redirects, certificates,
// sitemap findings.
void ReportWindow::addNotes(const CheckReport& report) {
    // Pages read only up to a limit: fine, but what was left out of them
    // was never checked.
    for (const auto& [page, note] : report.cutPages) {
        auto* item = new QTreeWidgetItem(m_brokenList);
        item->setText(0, toQString(page));
        item->setText(1, toQString(note));
        // The icon sets a page that was merely cut apart from the broken addresses in the same
        // list.
        item->setIcon(0, QIcon(":/icons/cut.svg"));
    }
    // Links that work through a redirect, with where to point them.
    for (const CheckReport::Redirected& link : report.redirected) {
        auto* item = new QTreeWidgetItem(m_brokenList);
        item->setText(0, toQString(link.url));
        // A redirect with code 301 reads "301 redirect", and "301 redirect, https to http" when it
        // leaves HTTPS.
        item->setText(
            1,
            QString("%1 redirect%2").arg(link.code).arg(link.leavesHttps ? ", https to http" : ""));
        item->setText(2, "point it at " + toQString(link.finalUrl));
        item->setToolTip(2, toQString(link.finalUrl));
    }
    // Certificates near or past their end.
    for (const CheckReport::Certificate& certificate : report.certificates) {
        // The warned flag alone decides whether a certificate is listed; daysLeft only picks the
        // wording.
        if (!certificate.warned)
            continue;
        auto* item = new QTreeWidgetItem(m_brokenList);
        item->setText(0, toQString(certificate.server));
        // Expired begins below zero, so a certificate with 0 days left is still shown as "0 days
        // left".
        item->setText(1, certificate.daysLeft < 0
                             ? QString("certificate expired")
                             : QString("certificate: %1 days left").arg(certificate.daysLeft));
        item->setText(2, "expires " + toQString(reportDateTime(certificate.expires)));
    }
    // What the sitemaps list that is wrong, and the pages nothing links to.
    if (report.sitemap) {
        // The three sitemap loops share this, so their rows have the same shape: address, kind of
        // finding, detail.
        const auto add = [this](const std::string& address, const QString& what,
                                const std::string& detail) {
            auto* item = new QTreeWidgetItem(m_brokenList);
            item->setText(0, toQString(address));
            item->setText(1, what);
            item->setText(2, toQString(detail));
            item->setToolTip(2, toQString(detail));
        };
        for (const SitemapFile& file : report.sitemap->read.files) {
            if (!file.error.empty())
                add(file.address, "sitemap not read", file.error);
        }
        // Entries are picked by the wording of their text: those that begin with "redirects" or
        // equal RobotsReason are listed and the rest are passed over. Rewording these texts where
        // they are made would drop the rows without any error.
        for (const SitemapFindings::Entry& entry : report.sitemap->problems) {
            if (entry.what.starts_with("redirects") || entry.what == RobotsReason)
                add(entry.url, "in the sitemap", entry.what);
        }
        for (const std::string& orphan : report.sitemap->orphans)
            add(orphan, "orphan", "in the sitemap; no page of the site links to it");
    }
}

// What changed since the check before, when one is known.
void ReportWindow::showChanges(const CheckReport& report) {
    // Both tests are needed: changes may be absent, and when present its date may still be
    // invalid, which also counts as no earlier check. The order matters, as the second reads
    // through the first.
    const bool known = report.changes && report.changes->since.isValid();
    m_lblChanges->setVisible(known);
    m_edtChanges->setVisible(known);
    if (!known) {
        // Removes the lines of a report shown before, so they cannot come back with a later one.
        m_edtChanges->clear();
        return;
    }
    const CheckChanges& changes = *report.changes;
    m_lblChanges->setText(QString("Changes since the last check (%1): %2 new broken, %3 still "
                                  "broken, %4 fixed%5")
                              .arg(toQString(reportDateTime(changes.since)))
                              .arg(changes.newBroken.size())
                              .arg(changes.stillBroken.size())
                              .arg(changes.fixed.size())
                              .arg(toQString(notCheckedText(changes))));
    QStringList changeLines;
    // Appends one line for each link of a group, headed by the group's name; an empty group adds
    // nothing.
    auto add = [&changeLines](const char* kind, const std::vector<LinkChange>& links) {
        for (const LinkChange& link : links) {
            changeLines << QString("%1: %2 (on %3, %4 failed checks since %5)")
                               .arg(kind, toQString(link.url), toQString(link.parent))
                               .arg(link.failedChecks)
                               .arg(toQString(reportDateTime(link.firstSeen)));
        }
    };
    add("New broken", changes.newBroken);
    add("Still broken", changes.stillBroken);
    add("Fixed", changes.fixed);
    // When none of the three groups has a link the field is empty but still visible, and the label
    // above it tells the zero counts.
    m_edtChanges->setPlainText(changeLines.join('\n'));
}

void ReportWindow::copyBrokenList() {
    // What the list shows, a line a row and its columns apart by tabs; a
    // row below another is indented under it.
    QString text;
    // Held in a std::function because the lambda calls itself and needs a name for that. It
    // captures by reference, so it must not outlive this method.
    const std::function<void(const QTreeWidgetItem*, int)> copyRow =
        [&](const QTreeWidgetItem* item, int depth) {
            QStringList columns;
            for (int column = 0; column < m_brokenList->columnCount(); ++column)
                columns << item->text(column);
            // Empty cells keep their tab, so the columns stay in line. A broken address with one
            // link gives "address, tab, 404, tab, 1 link, tab", and the link's row begins with two
            // spaces.
            text += QString(depth * 2, ' ') + columns.join('\t') + '\n';
            for (int child = 0; child < item->childCount(); ++child)
                copyRow(item->child(child), depth + 1);
        };
    for (int row = 0; row < m_brokenList->topLevelItemCount(); ++row)
        copyRow(m_brokenList->topLevelItem(row), 0);
    // Replaces what the clipboard held, even when the list is empty.
    QGuiApplication::clipboard()->setText(text);
}

void ReportWindow::exportBrokenList() {
    // Takes the rows from the report and not from the tree: the CSV has the broken targets, while
    // the untold ones and the notes are in the copied list only.
    exportCsv("broken-urls.csv", brokenTargetsCsv(brokenTargets(m_report)));
}

// Runs in a fixed order: choose a file, confirm a replacement, save, close, open. Leaving at any
// step before the save writes nothing and keeps the window open.
void ReportWindow::askAndSave() {
    const std::optional<std::string> target = askSaveFileName(
        QDir(QString::fromStdString(saveFolder())).filePath("YPK Report.htm").toStdString(), "htm",
        "HTML File (*.htm)");
    if (!target)
        return;
    const QFileInfo page(QString::fromStdString(*target));
    const QFileInfo chart(QString::fromStdString(chartFileFor(*target)));
    // The report is two files, the page and its chart, and one question covers both. The page is
    // named when it exists; when only a chart is left at that place, the question names the chart.
    const QFileInfo& existing = page.exists() ? page : chart;
    if (existing.exists() &&
        !askYesNo(existing.fileName().toStdString() + " already exists in " +
                  existing.absolutePath().toStdString() + ". Do you want to replace it?"))
        return;
    // Remembered once the user has settled on the place but before the save, so the folder is kept
    // even when saving fails.
    rememberSaveFolder(*target);
    if (const Result<> saved = saveReport(m_report, *target, false); !saved) {
        // The window stays open with the failure shown.
        showError(saved.error());
        return;
    }
    // Reached only after a successful save, so the file exists by the time it is opened.
    accept();
    openExternal(*target);
}

} // namespace ypk
