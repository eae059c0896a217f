// Test main for suites with windows; run with QT_QPA_PLATFORM=offscreen.

#include <QApplication>

#include <gtest/gtest.h>

#include "ui/message_boxes.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // No test waits for a person: unanswered boxes are recorded and declined.
    ypk::MessageBoxAnswers::setUnattended(true);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
