#include "report/report_chart.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFont>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>

#include "report/check_report.h"

namespace ypk {

namespace {

struct Slice {
    const char* label;
    QColor colour;
    int value;
};

// The last two only when there are any: what the check could not tell.
std::vector<Slice> slicesOf(const CheckReport& report) {
    std::vector<Slice> slices = {{"Broken URLs", QColor(255, 0, 0), report.counts.broken},
                                 {"Good URLs", QColor(0, 128, 0), report.counts.good},
                                 {"Skipped URLs", QColor(255, 255, 0), report.counts.skipped}};
    if (report.counts.timedOut > 0)
        slices.push_back({"Timed out URLs", QColor(255, 140, 0), report.counts.timedOut});
    if (report.counts.unverified > 0)
        slices.push_back({"Unverified URLs", QColor(128, 128, 160), report.counts.unverified});
    return slices;
}

// In the middle of the height, so that the percentages around it stay
// inside the picture above and below.
constexpr double Diameter = 120;
const QRectF Pie(60, (ChartHeight - Diameter) / 2, Diameter, Diameter);

struct Placed {
    QString text;
    QRectF box;
    QPointF edge; // where the slice's middle meets the circle
    int startAngle = 0;
    int endAngle = 0;
    const Slice* slice = nullptr;
};

// Slices clockwise from twelve o'clock, each ending where the running sum
// puts it so that together they close the circle, with their percentages
// just outside; a label that would cover another moves further out.
std::vector<Placed> layout(const std::vector<Slice>& slices) {
    long long total = 0;
    for (const Slice& slice : slices)
        total += std::max(0, slice.value);
    std::vector<Placed> placed;
    if (total == 0)
        return placed;
    const QPointF centre = Pie.center();
    const QRectF picture(0, 0, ChartWidth, ChartHeight);
    long long sum = 0;
    int startAngle = 90 * 16;
    for (const Slice& slice : slices) {
        if (slice.value <= 0)
            continue;
        sum += slice.value;
        const int endAngle = 90 * 16 - static_cast<int>(std::llround(sum * 360.0 * 16 / total));
        const double middle = (startAngle + endAngle) / 2.0 / 16.0 * M_PI / 180.0;
        const long long percent = std::llround(slice.value * 100.0 / static_cast<double>(total));
        Placed label;
        label.text = percent == 0 ? QString("<1%") : QString::number(percent) + "%";
        label.edge = QPointF(centre.x() + Diameter / 2 * std::cos(middle),
                             centre.y() - Diameter / 2 * std::sin(middle));
        label.startAngle = startAngle;
        label.endAngle = endAngle;
        label.slice = &slice;
        // Just outside the slice's middle; else further out, or beside;
        // never on the pie or another label, inside the picture and left of
        // the legend.
        const auto free = [&placed, &centre](const QRectF& box) {
            const QPointF nearest(std::clamp(centre.x(), box.left(), box.right()),
                                  std::clamp(centre.y(), box.top(), box.bottom()));
            return QLineF(centre, nearest).length() > Diameter / 2 + 1 &&
                   std::none_of(placed.begin(), placed.end(),
                                [&box](const Placed& p) { return p.box.intersects(box); });
        };
        const auto inside = [&picture](QRectF box) {
            box.moveTop(std::clamp(box.top(), picture.top(), picture.bottom() - box.height()));
            box.moveLeft(std::clamp(box.left(), picture.left(), 240.0 - box.width()));
            return box;
        };
        bool found = false;
        for (double radius = Diameter / 2 + 16; !found && radius <= Diameter / 2 + 48;
             radius += 8) {
            const QPointF at(centre.x() + radius * std::cos(middle),
                             centre.y() - radius * std::sin(middle));
            for (const double dx : {0, -42, 42, -84, 84}) {
                for (const double dy : {0, -17, 17}) {
                    const QRectF box = inside(QRectF(at.x() - 20 + dx, at.y() - 8 + dy, 40, 16));
                    if (!found && free(box)) {
                        label.box = box;
                        found = true;
                    }
                }
            }
        }
        // Crowded: the first free place down the left edge or beside the pie.
        for (double x = 0; !found && x <= 200; x += 200) {
            for (double y = 0; !found && y + 16 <= picture.bottom(); y += 17) {
                if (free(QRectF(x, y, 40, 16))) {
                    label.box = QRectF(x, y, 40, 16);
                    found = true;
                }
            }
        }
        placed.push_back(label);
        startAngle = endAngle;
    }
    return placed;
}

} // namespace

std::vector<QRectF> reportChartLabels(const CheckReport& report) {
    const std::vector<Slice> slices = slicesOf(report);
    std::vector<QRectF> boxes;
    for (const Placed& label : layout(slices))
        boxes.push_back(label.box);
    return boxes;
}

QImage renderReportChart(const CheckReport& report, qreal scale) {
    const std::vector<Slice> slices = slicesOf(report);
    QImage image(static_cast<int>(std::ceil(ChartWidth * scale)),
                 static_cast<int>(std::ceil(ChartHeight * scale)), QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(QPen(Qt::black, 1));
    const std::vector<Placed> labels = layout(slices);
    if (labels.empty()) {
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(Pie);
    }
    for (const Placed& label : labels) {
        painter.setBrush(label.slice->colour);
        painter.setPen(QPen(Qt::black, 1));
        // A slice of the whole circle has no edges to draw.
        if (std::abs(label.endAngle - label.startAngle) >= 360 * 16)
            painter.drawEllipse(Pie);
        else
            painter.drawPie(Pie, label.startAngle, label.endAngle - label.startAngle);
    }
    for (const Placed& label : labels) {
        // A label moved away from its slice points at it.
        const QPointF nearest(std::clamp(label.edge.x(), label.box.left(), label.box.right()),
                              std::clamp(label.edge.y(), label.box.top(), label.box.bottom()));
        if (QLineF(label.edge, nearest).length() > 14) {
            painter.setPen(QPen(QColor(96, 96, 96), 0.5));
            painter.drawLine(label.edge, nearest);
        }
        painter.setPen(Qt::black);
        painter.drawText(label.box, Qt::AlignCenter, label.text);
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
