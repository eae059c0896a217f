#pragma once

// The pie chart of a check report: broken, good and skipped URLs, each
// slice with its percentage, and a legend. Drawn with QPainter on an image
// (Qt Gui only, no display needed), for the report window and the saved
// report alike. GUI thread only, within a QGuiApplication (text needs its
// fonts).

#include <QImage>

namespace ypk {

struct CheckReport;

// The chart's size in pixels.
inline constexpr int ChartWidth = 407;
inline constexpr int ChartHeight = 185;

// The chart at its size on white.
QImage renderReportChart(const CheckReport& report);

} // namespace ypk
