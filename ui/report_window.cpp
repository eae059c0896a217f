#include "ui/report_window.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "desktop/open_external.h"
#include "report/report_chart.h"
#include "ui/message_boxes.h"
#include "ui/qt_text.h"

namespace ypk {

namespace {

QLineEdit* flatEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setFrame(false);
    // Reads like a label: the window's own background.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    edit->setPalette(palette);
    return edit;
}

} // namespace

ReportWindow::ReportWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("frmReport");
    setWindowTitle("Report");
    auto* tabs = new QTabWidget(this);
    auto* page = new QWidget;
    tabs->addTab(page, "Check Result");

    m_edtHome = new QLineEdit(page);
    m_edtHome->setObjectName("edtHome");
    m_edtHome->setReadOnly(true);
    m_edtStarttime = flatEdit("edtStarttime", page);
    m_edtEndtime = flatEdit("edtEndtime", page);
    m_edtGood = flatEdit("edtGood", page);
    m_edtSkip = flatEdit("edtSkip", page);
    m_edtBad = flatEdit("edtBad", page);

    m_chart = new QLabel(page);
    m_chart->setObjectName("Chart1");
    m_chart->setFixedSize(ChartWidth, ChartHeight);
    m_edtTotal = flatEdit("edtTotal", m_chart);
    m_edtTotal->setPalette(QPalette(Qt::white));
    auto* totalLabel = new QLabel("Total URLs:", m_chart);
    totalLabel->move(4, 4);
    m_edtTotal->setGeometry(72, 2, 140, 20);

    m_edtList = new QPlainTextEdit(page);
    m_edtList->setObjectName("edtList");
    m_edtList->setReadOnly(true);
    m_edtList->setLineWrapMode(QPlainTextEdit::NoWrap);

    // Only shown when an earlier check of the address is known.
    m_lblChanges = new QLabel(page);
    m_lblChanges->setObjectName("lblChanges");
    m_edtChanges = new QPlainTextEdit(page);
    m_edtChanges->setObjectName("edtChanges");
    m_edtChanges->setReadOnly(true);
    m_edtChanges->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_lblChanges->hide();
    m_edtChanges->hide();

    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel("Home:", page), 0, 0);
    grid->addWidget(m_edtHome, 0, 1, 1, 3);
    grid->addWidget(new QLabel("Start time:", page), 1, 0);
    grid->addWidget(m_edtStarttime, 1, 1);
    grid->addWidget(new QLabel("Good URLs:", page), 1, 2);
    grid->addWidget(m_edtGood, 1, 3);
    grid->addWidget(new QLabel("End time:", page), 2, 0);
    grid->addWidget(m_edtEndtime, 2, 1);
    grid->addWidget(new QLabel("Not support:", page), 2, 2);
    grid->addWidget(m_edtSkip, 2, 3);
    grid->addWidget(new QLabel("Broken URLs:", page), 3, 2);
    grid->addWidget(m_edtBad, 3, 3);
    grid->addWidget(m_chart, 4, 0, 1, 4, Qt::AlignCenter);
    grid->addWidget(new QLabel("Broken URL List:", page), 5, 0, 1, 4);
    grid->addWidget(m_edtList, 6, 0, 1, 4);
    grid->addWidget(m_lblChanges, 7, 0, 1, 4);
    grid->addWidget(m_edtChanges, 8, 0, 1, 4);

    auto* btnSave = new QPushButton("&Save", this);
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
    layout->addWidget(tabs);
    layout->addLayout(buttons);
    connect(btnSave, &QPushButton::clicked, this, &ReportWindow::askAndSave);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    resize(439, 508);
}

void ReportWindow::showCheck(const SiteCheck& site) {
    showReport(makeCheckReport(site));
}

void ReportWindow::showReport(const CheckReport& report) {
    m_report = report;
    m_chart->setPixmap(QPixmap::fromImage(renderReportChart(m_report)));

    m_edtGood->setText(QString::number(report.goodCount));
    m_edtBad->setText(toQString(rowsAndUrls(report.brokenCount, report.brokenUrlCount)));
    m_edtSkip->setText(QString::number(report.skippedCount));
    m_edtTotal->setText(toQString(rowsAndUrls(report.totalCount, report.urlCount)));
    m_edtStarttime->setText(toQString(reportDateTime(report.startTime)));
    m_edtEndtime->setText(report.stopped ? QString(StoppedText)
                                         : toQString(reportDateTime(report.endTime)));
    m_edtHome->setText(toQString(report.homeUrl));
    QStringList lines;
    for (const std::string& url : report.brokenUrls)
        lines << toQString(url);
    m_edtList->setPlainText(lines.join('\n'));

    const bool known = report.changes && report.changes->since.isValid();
    m_lblChanges->setVisible(known);
    m_edtChanges->setVisible(known);
    if (!known) {
        m_edtChanges->clear();
        return;
    }
    const CheckChanges& changes = *report.changes;
    m_lblChanges->setText(QString("Changes since the last check (%1): %2 new broken, %3 still "
                                  "broken, %4 fixed")
                              .arg(toQString(reportDateTime(changes.since)))
                              .arg(changes.newBroken.size())
                              .arg(changes.stillBroken.size())
                              .arg(changes.fixed.size()));
    QStringList changeLines;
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
    m_edtChanges->setPlainText(changeLines.join('\n'));
}

void ReportWindow::askAndSave() {
    // The dialog starts where the last report went, else in Documents.
    static QString lastFolder;
    if (lastFolder.isEmpty() || !QDir(lastFolder).exists()) {
        lastFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (lastFolder.isEmpty() || !QDir(lastFolder).exists())
            lastFolder = QDir::homePath();
    }
    const std::optional<std::string> target = askSaveFileName(
        QDir(lastFolder).filePath("YPK Report.htm").toStdString(), "htm", "HTML File (*.htm)");
    if (!target)
        return;
    const QFileInfo page(QString::fromStdString(*target));
    const QFileInfo chart(QString::fromStdString(chartFileFor(*target)));
    const QFileInfo& existing = page.exists() ? page : chart;
    if (existing.exists() &&
        !askYesNo(existing.fileName().toStdString() + " already exists in " +
                  existing.absolutePath().toStdString() + ". Do you want to replace it?"))
        return;
    lastFolder = page.absolutePath();
    if (const Result<> saved = saveReport(m_report, *target, false); !saved) {
        // The window stays open with the failure shown.
        showError(saved.error());
        return;
    }
    accept();
    openExternal(*target);
}

} // namespace ypk
