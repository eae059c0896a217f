#include "report/report_chart.h"

#include <vector>
#include <cmath>

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include "report/check_report.h"

namespace ypk {

QImage renderReportChart(const CheckReport& report) {
    struct Slice {
        const char* label;
        QColor colour;
        int value;
    };
    // The last two only when there are any: what the check could not tell.
    std::vector<Slice> slices = {{"Broken URLs", QColor(255, 0, 0), report.counts.broken},
                                 {"Good URLs", QColor(0, 128, 0), report.counts.good},
                                 {"Skipped URLs", QColor(255, 255, 0), report.counts.skipped}};
    if (report.counts.timedOut > 0)
        slices.push_back({"Timed out URLs", QColor(255, 140, 0), report.counts.timedOut});
    if (report.counts.unverified > 0)
        slices.push_back({"Unverified URLs", QColor(128, 128, 160), report.counts.unverified});
    QImage image(ChartWidth, ChartHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);

    // In the middle of the height, so that the percentages around it stay
    // inside the picture above and below.
    const double diameter = 120;
    const QRectF pie(60, (ChartHeight - diameter) / 2, diameter, diameter);
    const QPointF centre = pie.center();
    long long total = 0;
    for (const Slice& slice : slices)
        total += std::max(0, slice.value);
    painter.setPen(QPen(Qt::black, 1));
    if (total == 0) {
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(pie);
    }
    // Slices clockwise from twelve o'clock; each ends where the running sum
    // puts it, so that together they close the circle.
    long long sum = 0;
    int startAngle = 90 * 16;
    for (const Slice& slice : slices) {
        if (slice.value <= 0 || total == 0)
            continue;
        sum += slice.value;
        const int endAngle = 90 * 16 - static_cast<int>(std::llround(sum * 360.0 * 16 / total));
        painter.setBrush(slice.colour);
        painter.drawPie(pie, startAngle, endAngle - startAngle);
        // The percentage just outside the middle of the slice.
        const double middle = (startAngle + endAngle) / 2.0 / 16.0 * M_PI / 180.0;
        const double radius = diameter / 2 + 16;
        const QPointF at(centre.x() + radius * std::cos(middle),
                         centre.y() - radius * std::sin(middle));
        const QString percent =
            QString::number(std::llround(slice.value * 100.0 / static_cast<double>(total))) + "%";
        painter.drawText(QRectF(at.x() - 20, at.y() - 8, 40, 16), Qt::AlignCenter, percent);
        startAngle = endAngle;
    }
    // The legend names the colours.
    double y = ChartHeight / 2.0 - 30 - 11.0 * static_cast<double>(slices.size() - 3);
    for (const Slice& slice : slices) {
        painter.setBrush(slice.colour);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawRect(QRectF(250, y - 5, 10, 10));
        painter.setPen(QColor(64, 64, 64));
        painter.drawText(QPointF(266, y + 5), slice.label);
        y += 22;
    }
    return image;
}

} // namespace ypk
