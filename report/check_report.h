#pragma once

// The report of the last check: summary, pie chart and broken URLs grouped by
// the page that links to them, saved as an HTML page with the chart as a
// JPEG picture beside it. GUI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>

class QChartView;
class QLineEdit;
class QPieSeries;
class QPlainTextEdit;

namespace ypk {

class TLxUrl;
class TLxWebSite;

// The broken URLs found on one page; the nodes belong to the website's tree.
struct TBrokenGroup {
    std::int32_t PageId = 0;
    std::string PageUrl;
    std::vector<TLxUrl*> BrokenUrls;
};

// Replaces & < > and " by their character references.
std::string HtmlEscape(const std::string& text);

class TfrmReport : public QDialog {
    Q_OBJECT
public:
    explicit TfrmReport(QWidget* parent = nullptr);

    // Shows the last check of website.
    void FillFromWebSite(const TLxWebSite& website);
    // Writes "report.jpg" and the HTML page fileName (CR LF lines) into the
    // folder of fileName; the mail form refers to the picture as
    // "cid:report.jpg". Throws std::runtime_error when a file cannot be
    // written ("report.bmp" stays when its conversion failed).
    void SaveReport(const std::string& fileName, bool forMail);
    // The replacement of one template tag.
    std::string ppHTMLTag(const std::string& name) const;
    // Asks for a file, saves the plain report there, closes and opens it.
    void btnSaveClick();

    const std::vector<TBrokenGroup>& BrokenGroups() const { return m_groups; }
    bool ForMail = false;

private:
    std::string BrokenTable() const;
    QImage RenderChart();

    const TLxWebSite* m_website = nullptr;
    std::vector<TBrokenGroup> m_groups;
    QLineEdit* edtHome;
    QLineEdit* edtStarttime;
    QLineEdit* edtEndtime;
    QLineEdit* edtGood;
    QLineEdit* edtSkip;
    QLineEdit* edtBad;
    QLineEdit* edtTotal;
    QChartView* Chart1;
    QPieSeries* Series1;
    QPlainTextEdit* edtList;
};

// The chart's size in pixels.
inline constexpr int ChartWidth = 407;
inline constexpr int ChartHeight = 185;

} // namespace ypk
