#include "report/report_chart.h"

#include <QChart>
#include <QCoreApplication>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QLegendMarker>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>

#include "report/check_report.h"

namespace ypk {

QChart* makeReportChart(const CheckReport& report) {
    auto* series = new QPieSeries;
    auto* chart = new QChart;
    chart->addSeries(series);
    chart->setBackgroundBrush(Qt::white);
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->legend()->setAlignment(Qt::AlignRight);

    const struct {
        const char* label;
        QColor colour;
        int value;
    } slices[] = {{"Broken URLs", QColor(255, 0, 0), report.brokenCount},
                  {"Good URLs", QColor(0, 128, 0), report.goodCount},
                  {"Unsupport URLs", QColor(255, 255, 0), report.skippedCount}};
    for (const auto& s : slices) {
        QPieSlice* slice = series->append(s.label, s.value);
        slice->setColor(s.colour);
        slice->setBorderColor(Qt::black);
    }
    // The mark beside each slice is its percentage; the legend names it.
    const QList<QLegendMarker*> markers = chart->legend()->markers(series);
    for (int i = 0; i < series->count(); ++i) {
        QPieSlice* slice = series->slices().at(i);
        slice->setLabel(QString::number(qRound(slice->percentage() * 100)) + "%");
        slice->setLabelVisible(slice->value() > 0);
        slice->setLabelArmLengthFactor(0.08);
        if (i < markers.size())
            markers[i]->setLabel(slices[i].label);
    }
    return chart;
}

QImage renderReportChart(const CheckReport& report) {
    const QRectF area(0, 0, ChartWidth, ChartHeight);
    QGraphicsScene scene(area);
    QChart* chart = makeReportChart(report);
    scene.addItem(chart); // the scene owns the chart now
    chart->setGeometry(area);
    chart->layout()->activate();
    // The chart lays itself out through layout requests; nothing else queued
    // may run here, since the save can happen inside the end of a check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    QImage image(ChartWidth, ChartHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, area, area);
    return image;
}

} // namespace ypk
