#include "report/check_report.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <QChartView>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QFile>
#include <QGraphicsLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "engine/site_check.h"
#include "ui/message_boxes.h"

// The template is a resource of a static library: it must be registered.
static void InitReportResources() {
    Q_INIT_RESOURCE(report);
}

namespace ypk {

namespace {

namespace fs = std::filesystem;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QLineEdit* FlatEdit(const char* name, QWidget* parent) {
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

std::string DateTimeText(const QDateTime& time) {
    if (!time.isValid())
        return {};
    const QLocale locale;
    return (locale.toString(time.date(), QLocale::ShortFormat) + " " +
            locale.toString(time.time(), QLocale::LongFormat))
        .toStdString();
}

} // namespace

std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

ReportWindow::ReportWindow(QWidget* parent) : QDialog(parent) {
    InitReportResources();
    setObjectName("frmReport");
    setWindowTitle("Report");
    auto* tabs = new QTabWidget(this);
    auto* page = new QWidget;
    tabs->addTab(page, "Check Result");

    m_edtHome = new QLineEdit(page);
    m_edtHome->setObjectName("edtHome");
    m_edtHome->setReadOnly(true);
    m_edtStarttime = FlatEdit("edtStarttime", page);
    m_edtEndtime = FlatEdit("edtEndtime", page);
    m_edtGood = FlatEdit("edtGood", page);
    m_edtSkip = FlatEdit("edtSkip", page);
    m_edtBad = FlatEdit("edtBad", page);

    m_series = new QPieSeries;
    auto* chart = new QChart;
    chart->addSeries(m_series);
    chart->setBackgroundBrush(Qt::white);
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->legend()->setAlignment(Qt::AlignRight);
    m_chart = new QChartView(chart, page);
    m_chart->setObjectName("Chart1");
    m_chart->setRenderHint(QPainter::Antialiasing);
    m_chart->setFixedSize(ChartWidth, ChartHeight);
    m_edtTotal = FlatEdit("edtTotal", m_chart);
    m_edtTotal->setPalette(QPalette(Qt::white));
    auto* totalLabel = new QLabel("Total URLs:", m_chart);
    totalLabel->move(4, 4);
    m_edtTotal->setGeometry(72, 2, 60, 20);

    m_edtList = new QPlainTextEdit(page);
    m_edtList->setObjectName("edtList");
    m_edtList->setReadOnly(true);
    m_edtList->setLineWrapMode(QPlainTextEdit::NoWrap);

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

void ReportWindow::showCheck(const SiteCheck& website) {
    m_website = &website;
    forMail = false;

    m_series->clear();
    const struct {
        const char* label;
        QColor colour;
        int value;
    } slices[] = {{"Broken URLs", QColor(255, 0, 0), website.brokenCount()},
                  {"Good URLs", QColor(0, 128, 0), website.goodCount()},
                  {"Unsupport URLs", QColor(255, 255, 0), website.skippedCount()}};
    for (const auto& s : slices) {
        QPieSlice* slice = m_series->append(s.label, s.value);
        slice->setColor(s.colour);
        slice->setBorderColor(Qt::black);
    }
    // The mark beside each slice is its percentage; the legend names it.
    const QList<QLegendMarker*> markers = m_chart->chart()->legend()->markers(m_series);
    for (int i = 0; i < m_series->count(); ++i) {
        QPieSlice* slice = m_series->slices().at(i);
        slice->setLabel(QString::number(qRound(slice->percentage() * 100)) + "%");
        slice->setLabelVisible(slice->value() > 0);
        slice->setLabelArmLengthFactor(0.08);
        if (i < markers.size())
            markers[i]->setLabel(slices[i].label);
    }

    m_edtGood->setText(QString::number(website.goodCount()));
    m_edtBad->setText(QString::number(website.brokenCount()));
    m_edtSkip->setText(QString::number(website.skippedCount()));
    m_edtTotal->setText(QString::number(website.totalCount()));
    m_edtStarttime->setText(Q(DateTimeText(website.startTime())));
    m_edtEndtime->setText(Q(DateTimeText(website.endTime())));
    m_edtHome->setText(website.homePage() ? Q(website.homePage()->urlText()) : QString());

    m_edtList->clear();
    m_groups.clear();
    std::vector<UrlNode*> broken;
    website.collectBrokenUrls(broken);
    QStringList lines;
    for (UrlNode* node : broken) {
        lines << Q(node->urlText());
        auto group = std::find_if(m_groups.begin(), m_groups.end(), [node](const BrokenGroup& g) {
            return g.pageId == node->parentId;
        });
        if (group == m_groups.end()) {
            BrokenGroup fresh;
            fresh.pageId = node->parentId;
            fresh.pageUrl = node->parent ? node->parent->urlText() : std::string();
            m_groups.push_back(std::move(fresh));
            group = std::prev(m_groups.end());
        }
        group->brokenUrls.push_back(node);
    }
    m_edtList->setPlainText(lines.join('\n'));
}

QImage ReportWindow::renderChart() {
    QImage image(ChartWidth, ChartHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The chart lays itself out for its size before it is drawn; its layout
    // and the series' geometry follow through posted events.
    QChart* chart = m_chart->chart();
    chart->setGeometry(QRectF(0, 0, ChartWidth, ChartHeight));
    chart->layout()->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    chart->scene()->render(&painter, QRectF(0, 0, ChartWidth, ChartHeight),
                           QRectF(0, 0, ChartWidth, ChartHeight));
    return image;
}

void ReportWindow::saveReport(const std::string& fileName, bool mailForm) {
    forMail = mailForm;
    const fs::path folder = fs::absolute(fs::path(fileName)).parent_path();
    const std::string bmp = (folder / "report.bmp").string();
    const std::string jpg = (folder / "report.jpg").string();
    std::error_code ignored;
    fs::remove(bmp, ignored);
    try {
        if (!renderChart().save(Q(bmp), "BMP"))
            throw std::runtime_error("Cannot write " + bmp);
        convertToJpeg(bmp, jpg);

        QFile resource(":/report/report_template.htm");
        if (!resource.open(QIODevice::ReadOnly))
            throw std::runtime_error("The report template is missing");
        const std::string source = resource.readAll().toStdString();

        // Every "<#name...>" is replaced by its tag's text; the name ends at
        // the first character that cannot be part of it.
        std::string page;
        std::size_t pos = 0;
        for (std::size_t tag = source.find("<#"); tag != std::string::npos;
             tag = source.find("<#", pos)) {
            const std::size_t close = source.find('>', tag);
            if (close == std::string::npos)
                break;
            page.append(source, pos, tag - pos);
            std::string name;
            for (std::size_t i = tag + 2;
                 i < close &&
                 (std::isalnum(static_cast<unsigned char>(source[i])) || source[i] == '_');
                 ++i)
                name += source[i];
            page += templateTag(name);
            pos = close + 1;
        }
        page.append(source, pos, std::string::npos);

        std::string text;
        std::size_t start = 0;
        while (start < page.size()) {
            std::size_t end = page.find('\n', start);
            if (end == std::string::npos)
                end = page.size();
            std::string line = page.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            text += line + "\r\n";
            start = end + 1;
        }
        const std::string temporary = fileName + ".new";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            out.close();
            if (!out)
                throw std::runtime_error("Cannot write " + fileName);
        }
        fs::rename(temporary, fileName);
    } catch (const fs::filesystem_error&) {
        forMail = false;
        throw std::runtime_error("Cannot write " + fileName);
    } catch (...) {
        forMail = false;
        throw;
    }
    forMail = false;
}

std::string ReportWindow::templateTag(const std::string& name) const {
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "starttime")
        return m_edtStarttime->text().toStdString();
    if (lower == "endtime")
        return m_edtEndtime->text().toStdString();
    if (lower == "totaltime")
        return m_website ? m_website->elapsedText() : std::string();
    if (lower == "goodurl")
        return m_edtGood->text().toStdString();
    if (lower == "badurl")
        return m_edtBad->text().toStdString();
    if (lower == "totalurl")
        return m_edtTotal->text().toStdString();
    if (lower == "homeurl")
        return htmlEscape(m_edtHome->text().toStdString());
    if (lower == "skipurl")
        return m_edtSkip->text().toStdString();
    if (lower == "image")
        return forMail ? "cid:report.jpg" : "report.jpg";
    if (lower == "badlist")
        return brokenTable();
    return {};
}

std::string ReportWindow::brokenTable() const {
    std::string table =
        "<table border=\"0\" width=\"100%\" style=\"border-style: solid\" cellspacing=\"0\" "
        "cellpadding=\"0\"> <TR>\t<TD width=\"60%\" bgcolor=\"#C0C0C0\" align=\"center\" "
        "colspan=\"2\">URL</td>\t<TD width=\"30%\" bgcolor=\"#C0C0C0\" "
        "align=\"center\">Name</td>\t<TD width=\"10%\" bgcolor=\"#C0C0C0\" "
        "align=\"center\">Code</td></tr>";
    for (const BrokenGroup& group : m_groups) {
        const std::string page = htmlEscape(trimText(group.pageUrl));
        if (!page.empty()) {
            table += "<TR><TD width=\"60%\" colspan=\"2\"><a href=\"" + page + "\">" + page +
                     "</a></td></TR>";
        }
        for (const UrlNode* node : group.brokenUrls) {
            const std::string url = htmlEscape(trimText(node->urlText()));
            UrlRow data;
            node->fillRow(&data);
            table += "<TR><TD width=\"2%\"> |-</TD><TD width=\"58%\"><a href=\"" + url + "\">" +
                     url + "</a></td><TD width=\"30%\">" + htmlEscape(node->linkLabel) +
                     "</td><TD width=\"10%\">" + htmlEscape(data.httpCode) + "</td></TR>";
        }
    }
    return table + "</table>";
}

void ReportWindow::askAndSave() {
    const std::optional<std::string> target =
        askSaveFileName("YPK Report.htm", "htm", "HTML File (*.htm)");
    if (!target)
        return;
    try {
        saveReport(*target, false);
    } catch (const std::exception& error) {
        // The window stays open with the failure shown.
        showError(error.what());
        return;
    }
    accept();
    openExternal(*target);
}

} // namespace ypk
