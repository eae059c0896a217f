#pragma once

// The report window: the summary of the last check, its pie chart and the
// broken URLs by address with every page that links each, with buttons that
// copy or export that list and save the report as an HTML page. GUI thread
// only.

#include <QDialog>

#include "report/check_report.h"

class QGridLayout;
class QLabel;
class QVBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QTreeWidget;

namespace ypk {

class SiteCheck;

class ReportWindow : public QDialog {
    Q_OBJECT
public:
    explicit ReportWindow(QWidget* parent = nullptr);

    // Shows the last check of site.
    void showCheck(const SiteCheck& site);
    // Shows report.
    void showReport(const CheckReport& report);
    // What the window shows.
    const CheckReport& report() const { return m_report; }

    // Asks for a file, saves the plain report there, closes and opens it;
    // a failed save is shown and the window stays.
    void askAndSave();
    // The broken URLs as the list shows them, tab-separated, to the clipboard.
    void copyBrokenList();
    // Asks for a file and writes the broken URLs there as CSV.
    void exportBrokenList();

private:
    QGridLayout* makeSummary(QWidget* page);
    void makeBrokenList(QWidget* page, QVBoxLayout* column);
    void addBrokenTargets(const CheckReport& report);
    void addNotes(const CheckReport& report);
    void showChanges(const CheckReport& report);
    CheckReport m_report;
    QLineEdit* m_edtHome;
    QLineEdit* m_edtStarttime;
    QLineEdit* m_edtEndtime;
    QLineEdit* m_edtGood;
    QLineEdit* m_edtSkip;
    QLineEdit* m_edtTimedOut;
    QLineEdit* m_edtUnverified;
    QLineEdit* m_edtBad;
    QLineEdit* m_edtTotal;
    QLabel* m_chart;
    QTreeWidget* m_brokenList;
    QLabel* m_lblChanges;
    QLabel* m_lblInsecure; // shown when the check verified no certificate
    QPlainTextEdit* m_edtChanges;
};

} // namespace ypk
