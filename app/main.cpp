// ypk: the desktop program.

#include <algorithm>
#include <csignal>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include "monitor/check_log.h"
#include "monitor/run_mode.h"
#include "engine/http_client.h"
#include "monitor/single_instance.h"
#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/report_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The name screen readers, the task bar and notifications show; equal to
    // the window's caption, so that it is not added to the caption again.
    QCoreApplication::setApplicationName("Zelmo Website Monitor");
    QCoreApplication::setApplicationVersion("1.0");
    QGuiApplication::setApplicationDisplayName("Zelmo Website Monitor");
    QGuiApplication::setDesktopFileName("ypk");
    // Qt reads no GTK theme on a plain Debian desktop: a dark desktop asks
    // for the dark palette here.
    if (qEnvironmentVariable("YPK_PALETTE") == "dark")
        ypk::useDarkPalette();
    ypk::httpGlobalInit();
    // Past a file size limit a write fails, and the save says so, instead of
    // the signal ending the program.
    std::signal(SIGXFSZ, SIG_IGN);

    int status = 0;
    {
        // One program per settings file: a second launch raises the first.
        const std::string configPath = ypk::configFilePath();
        ypk::SingleInstance instance(configPath);
        if (!instance.isFirst())
            return 0;
        ypk::MainWindow window(ypk::runModeFromArguments(app.arguments().mid(1)), nullptr,
                               configPath);
        QObject::connect(&instance, &ypk::SingleInstance::raiseRequested, &window,
                         &ypk::MainWindow::bringToFront);
        ypk::Monitor* monitor = window.monitor();
        for (const std::string& note : window.settingsNotes())
            ypk::checkLog().writeLine(ypk::timeStamp() + ":config.ini: " + note);
        QObject::connect(monitor, &ypk::Monitor::checkStarted, [](const QString& address) {
            ypk::checkLog().writeLine(ypk::startCheckLine(ypk::timeStamp(), address.toStdString()));
        });
        QObject::connect(monitor, &ypk::Monitor::checkFinished, [](const QString& summary) {
            ypk::checkLog().writeLine(ypk::endCheckLine(ypk::timeStamp(), summary.toStdString()));
        });
        QObject::connect(monitor, &ypk::Monitor::webhookDone, [](bool, const QString& text) {
            ypk::checkLog().writeLine(ypk::timeStamp() + ":" + text.toStdString());
        });
        QObject::connect(monitor, &ypk::Monitor::checkStopped,
                         [] { ypk::checkLog().writeLine(ypk::cancelCheckLine(ypk::timeStamp())); });
        // For the benchmark: the longest gap between two turns of the event
        // loop during each check, written to the file YPK_LOOP_PROBE names.
        const QString probePath = qEnvironmentVariable("YPK_LOOP_PROBE");
        QElapsedTimer sinceLastTurn;
        qint64 longestGap = 0;
        QTimer probe;
        if (!probePath.isEmpty()) {
            QObject::connect(&probe, &QTimer::timeout, [&] {
                if (window.isChecking())
                    longestGap = std::max(longestGap, sinceLastTurn.elapsed());
                sinceLastTurn.restart();
            });
            QObject::connect(monitor, &ypk::Monitor::checkFinished, [&] {
                QFile file(probePath);
                if (file.open(QIODevice::Append))
                    file.write(QByteArray::number(longestGap) + "\n");
                longestGap = 0;
            });
            sinceLastTurn.start();
            probe.start(5);
        }
        ypk::ReportWindow report(&window);
        window.setReportWindow(&report);
        window.show();
        window.activateWindow();
        status = app.exec();
    }
    ypk::freeCheckLog();
    return status;
}
