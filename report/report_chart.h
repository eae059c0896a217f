#pragma once

// The pie chart of a check report: broken, good and unsupported URLs. The
// report window shows it; the saved report carries it as a picture. GUI
// thread only, within a QApplication (the chart is a graphics widget).

#include <QImage>

class QChart;

namespace ypk {

struct CheckReport;

// The chart's size in pixels.
inline constexpr int ChartWidth = 407;
inline constexpr int ChartHeight = 185;

// A new chart of report's counts; the caller owns it.
QChart* makeReportChart(const CheckReport& report);

// The chart drawn off-screen at its size on white. Lays out only the chart:
// no other queued event runs.
QImage renderReportChart(const CheckReport& report);

} // namespace ypk
