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

class UrlNode;
class SiteCheck;

// The broken URLs found on one page; the nodes belong to the website's tree.
struct BrokenGroup {
    std::int32_t pageId = 0;
    std::string pageUrl;
    std::vector<UrlNode*> brokenUrls;
};

// Replaces & < > and " by their character references.
std::string htmlEscape(const std::string& text);

class ReportWindow : public QDialog {
    Q_OBJECT
public:
    explicit ReportWindow(QWidget* parent = nullptr);

    // Shows the last check of website.
    void showCheck(const SiteCheck& website);
    // Writes "report.jpg" and the HTML page fileName (CR LF lines) into the
    // folder of fileName; the mail form refers to the picture as
    // "cid:report.jpg". Throws std::runtime_error when a file cannot be
    // written ("report.bmp" stays when its conversion failed).
    void saveReport(const std::string& fileName, bool forMail);
    // The replacement of one template tag.
    std::string templateTag(const std::string& name) const;
    // Asks for a file, saves the plain report there, closes and opens it.
    void askAndSave();

    const std::vector<BrokenGroup>& brokenGroups() const { return m_groups; }
    bool forMail = false;

private:
    std::string brokenTable() const;
    QImage renderChart();

    const SiteCheck* m_website = nullptr;
    std::vector<BrokenGroup> m_groups;
    QLineEdit* m_edtHome;
    QLineEdit* m_edtStarttime;
    QLineEdit* m_edtEndtime;
    QLineEdit* m_edtGood;
    QLineEdit* m_edtSkip;
    QLineEdit* m_edtBad;
    QLineEdit* m_edtTotal;
    QChartView* m_chart;
    QPieSeries* m_series;
    QPlainTextEdit* m_edtList;
};

// The chart's size in pixels.
inline constexpr int ChartWidth = 407;
inline constexpr int ChartHeight = 185;

} // namespace ypk
