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

std::string HtmlEscape(const std::string& text) {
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

TfrmReport::TfrmReport(QWidget* parent) : QDialog(parent) {
    InitReportResources();
    setObjectName("frmReport");
    setWindowTitle("Report");
    auto* tabs = new QTabWidget(this);
    auto* page = new QWidget;
    tabs->addTab(page, "Check Result");

    edtHome = new QLineEdit(page);
    edtHome->setObjectName("edtHome");
    edtHome->setReadOnly(true);
    edtStarttime = FlatEdit("edtStarttime", page);
    edtEndtime = FlatEdit("edtEndtime", page);
    edtGood = FlatEdit("edtGood", page);
    edtSkip = FlatEdit("edtSkip", page);
    edtBad = FlatEdit("edtBad", page);

    Series1 = new QPieSeries;
    auto* chart = new QChart;
    chart->addSeries(Series1);
    chart->setBackgroundBrush(Qt::white);
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->legend()->setAlignment(Qt::AlignRight);
    Chart1 = new QChartView(chart, page);
    Chart1->setObjectName("Chart1");
    Chart1->setRenderHint(QPainter::Antialiasing);
    Chart1->setFixedSize(ChartWidth, ChartHeight);
    edtTotal = FlatEdit("edtTotal", Chart1);
    edtTotal->setPalette(QPalette(Qt::white));
    auto* totalLabel = new QLabel("Total URLs:", Chart1);
    totalLabel->move(4, 4);
    edtTotal->setGeometry(72, 2, 60, 20);

    edtList = new QPlainTextEdit(page);
    edtList->setObjectName("edtList");
    edtList->setReadOnly(true);
    edtList->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel("Home:", page), 0, 0);
    grid->addWidget(edtHome, 0, 1, 1, 3);
    grid->addWidget(new QLabel("Start time:", page), 1, 0);
    grid->addWidget(edtStarttime, 1, 1);
    grid->addWidget(new QLabel("Good URLs:", page), 1, 2);
    grid->addWidget(edtGood, 1, 3);
    grid->addWidget(new QLabel("End time:", page), 2, 0);
    grid->addWidget(edtEndtime, 2, 1);
    grid->addWidget(new QLabel("Not support:", page), 2, 2);
    grid->addWidget(edtSkip, 2, 3);
    grid->addWidget(new QLabel("Broken URLs:", page), 3, 2);
    grid->addWidget(edtBad, 3, 3);
    grid->addWidget(Chart1, 4, 0, 1, 4, Qt::AlignCenter);
    grid->addWidget(new QLabel("Broken URL List:", page), 5, 0, 1, 4);
    grid->addWidget(edtList, 6, 0, 1, 4);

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
    connect(btnSave, &QPushButton::clicked, this, &TfrmReport::btnSaveClick);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    resize(439, 508);
}

void TfrmReport::FillFromWebSite(const TLxWebSite& website) {
    m_website = &website;
    ForMail = false;

    Series1->clear();
    const struct {
        const char* label;
        QColor colour;
        int value;
    } slices[] = {{"Broken URLs", QColor(255, 0, 0), website.BrokenCount()},
                  {"Good URLs", QColor(0, 128, 0), website.GoodCount()},
                  {"Unsupport URLs", QColor(255, 255, 0), website.SkippedCount()}};
    for (const auto& s : slices) {
        QPieSlice* slice = Series1->append(s.label, s.value);
        slice->setColor(s.colour);
        slice->setBorderColor(Qt::black);
    }
    // The mark beside each slice is its percentage; the legend names it.
    const QList<QLegendMarker*> markers = Chart1->chart()->legend()->markers(Series1);
    for (int i = 0; i < Series1->count(); ++i) {
        QPieSlice* slice = Series1->slices().at(i);
        slice->setLabel(QString::number(qRound(slice->percentage() * 100)) + "%");
        slice->setLabelVisible(slice->value() > 0);
        slice->setLabelArmLengthFactor(0.08);
        if (i < markers.size())
            markers[i]->setLabel(slices[i].label);
    }

    edtGood->setText(QString::number(website.GoodCount()));
    edtBad->setText(QString::number(website.BrokenCount()));
    edtSkip->setText(QString::number(website.SkippedCount()));
    edtTotal->setText(QString::number(website.TotalCount()));
    edtStarttime->setText(Q(DateTimeText(website.StartTime())));
    edtEndtime->setText(Q(DateTimeText(website.EndTime())));
    edtHome->setText(website.HomePage() ? Q(website.HomePage()->UrlText()) : QString());

    edtList->clear();
    m_groups.clear();
    std::vector<TLxUrl*> broken;
    website.GetBrokenUrls(broken);
    QStringList lines;
    for (TLxUrl* node : broken) {
        lines << Q(node->UrlText());
        auto group = std::find_if(m_groups.begin(), m_groups.end(), [node](const TBrokenGroup& g) {
            return g.PageId == node->ParentId;
        });
        if (group == m_groups.end()) {
            TBrokenGroup fresh;
            fresh.PageId = node->ParentId;
            fresh.PageUrl = node->Parent ? node->Parent->UrlText() : std::string();
            m_groups.push_back(std::move(fresh));
            group = std::prev(m_groups.end());
        }
        group->BrokenUrls.push_back(node);
    }
    edtList->setPlainText(lines.join('\n'));
}

QImage TfrmReport::RenderChart() {
    QImage image(ChartWidth, ChartHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The chart lays itself out for its size before it is drawn; its layout
    // and the series' geometry follow through posted events.
    QChart* chart = Chart1->chart();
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

void TfrmReport::SaveReport(const std::string& fileName, bool forMail) {
    ForMail = forMail;
    const fs::path folder = fs::absolute(fs::path(fileName)).parent_path();
    const std::string bmp = (folder / "report.bmp").string();
    const std::string jpg = (folder / "report.jpg").string();
    std::error_code ignored;
    fs::remove(bmp, ignored);
    try {
        if (!RenderChart().save(Q(bmp), "BMP"))
            throw std::runtime_error("Cannot write " + bmp);
        ConvertToJpeg(bmp, jpg);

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
            page += ppHTMLTag(name);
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
        ForMail = false;
        throw std::runtime_error("Cannot write " + fileName);
    } catch (...) {
        ForMail = false;
        throw;
    }
    ForMail = false;
}

std::string TfrmReport::ppHTMLTag(const std::string& name) const {
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "starttime")
        return edtStarttime->text().toStdString();
    if (lower == "endtime")
        return edtEndtime->text().toStdString();
    if (lower == "totaltime")
        return m_website ? m_website->ElapsedText() : std::string();
    if (lower == "goodurl")
        return edtGood->text().toStdString();
    if (lower == "badurl")
        return edtBad->text().toStdString();
    if (lower == "totalurl")
        return edtTotal->text().toStdString();
    if (lower == "homeurl")
        return HtmlEscape(edtHome->text().toStdString());
    if (lower == "skipurl")
        return edtSkip->text().toStdString();
    if (lower == "image")
        return ForMail ? "cid:report.jpg" : "report.jpg";
    if (lower == "badlist")
        return BrokenTable();
    return {};
}

std::string TfrmReport::BrokenTable() const {
    std::string table =
        "<table border=\"0\" width=\"100%\" style=\"border-style: solid\" cellspacing=\"0\" "
        "cellpadding=\"0\"> <TR>\t<TD width=\"60%\" bgcolor=\"#C0C0C0\" align=\"center\" "
        "colspan=\"2\">URL</td>\t<TD width=\"30%\" bgcolor=\"#C0C0C0\" "
        "align=\"center\">Name</td>\t<TD width=\"10%\" bgcolor=\"#C0C0C0\" "
        "align=\"center\">Code</td></tr>";
    for (const TBrokenGroup& group : m_groups) {
        const std::string page = HtmlEscape(TrimText(group.PageUrl));
        if (!page.empty()) {
            table += "<TR><TD width=\"60%\" colspan=\"2\"><a href=\"" + page + "\">" + page +
                     "</a></td></TR>";
        }
        for (const TLxUrl* node : group.BrokenUrls) {
            const std::string url = HtmlEscape(TrimText(node->UrlText()));
            TUrlNodeData data;
            node->FillNodeData(&data);
            table += "<TR><TD width=\"2%\"> |-</TD><TD width=\"58%\"><a href=\"" + url + "\">" +
                     url + "</a></td><TD width=\"30%\">" + HtmlEscape(node->LinkLabel) +
                     "</td><TD width=\"10%\">" + HtmlEscape(data.HttpCode) + "</td></TR>";
        }
    }
    return table + "</table>";
}

void TfrmReport::btnSaveClick() {
    const std::optional<std::string> target =
        AskSaveFileName("YPK Report.htm", "htm", "HTML File (*.htm)");
    if (!target)
        return;
    try {
        SaveReport(*target, false);
    } catch (const std::exception& error) {
        // The window stays open with the failure shown.
        ShowError(error.what());
        return;
    }
    accept();
    ShellOpen(*target);
}

} // namespace ypk
