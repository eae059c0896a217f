#pragma once

// The pie chart of a check report: broken, good and skipped URLs, each
// slice with its percentage, and a legend. Drawn with QPainter on an image
// (Qt Gui only, no display needed), for the report window and the saved
// report alike. GUI thread only, within a QGuiApplication (text needs its
// fonts).

#include <vector>

#include <QImage>
#include <QRectF>

namespace ypk {

struct CheckReport;

// The chart's size in pixels.
inline constexpr int ChartWidth = 407;
inline constexpr int ChartHeight = 185;

// The chart at its size on white, drawn at scale device pixels per pixel
// (the screen's ratio; 1 for a saved picture).
QImage renderReportChart(const CheckReport& report, qreal scale = 1.0);

// Where the slices' percentages stand, in the order of the slices that have
// any: never over one another, and inside the picture.
std::vector<QRectF> reportChartLabels(const CheckReport& report);

} // namespace ypk
