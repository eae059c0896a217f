/*
 * Checks the log of website checks, written to "ypk.log" in the working folder, and the time stamp
 * put in front of its lines. The log tests reach it through checkLog(), which takes no path, so
 * their fixture moves the process into a temporary folder. freeCheckLog() ends one run of the log,
 * and the next checkLog() starts the file afresh. The stamp tests write no file and need no
 * fixture.
 */
#include "monitor/check_log.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "tests/support/read_file.h"

using namespace ypk;
using ypk::test::readAll;

namespace {

// Runs each test in a fresh working folder, where "ypk.log" lands.
class LoggerTest : public testing::Test {
protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path().toStdString());
    }
    void TearDown() override {
        // The log is shared by the whole process; left alive, it would carry over into the next
        // test, which expects a file of its own.
        freeCheckLog();
        // Done here because the destructor of dir, which runs after TearDown, removes the folder
        // the process would still be standing in.
        std::filesystem::current_path(previous);
    }
    QTemporaryDir dir;
    std::filesystem::path previous;
};

TEST_F(LoggerTest, LinesOfACompletedAndAStoppedCheck) {
    const std::string stamp = "15.12.26 08:30:00";
    checkLog().writeLine(startCheckLine(stamp, "http://h/ index.html"));
    checkLog().writeLine(endCheckLine(stamp, "Total 12 URLs Checked in 2 minutes,3 failed."));
    checkLog().writeLine(startCheckLine(stamp, "h.example"));
    checkLog().writeLine(cancelCheckLine(stamp));
    EXPECT_EQ(readAll("ypk.log"),
              "15.12.26 08:30:00: Start checking http://h/ index.html\r\n"
              "15.12.26 08:30:00:Total 12 URLs Checked in 2 minutes,3 failed.\r\n"
              "15.12.26 08:30:00: Start checking h.example\r\n"
              "15.12.26 08:30:00: Cancel check\r\n");
}

TEST_F(LoggerTest, EachLineIsOnDiskAtOnceAndASecondRunTruncates) {
    checkLog().writeLine("first run");
    // Read while the log is still in use: the line has to reach the disk without freeCheckLog().
    EXPECT_EQ(readAll("ypk.log"), "first run\r\n");
    freeCheckLog();
    checkLog().writeLine("second run");
    EXPECT_EQ(readAll("ypk.log"), "second run\r\n");
    freeCheckLog();
    // A run that logs nothing leaves an empty file.
    checkLog();
    freeCheckLog();
    EXPECT_EQ(readAll("ypk.log"), "");
}

TEST_F(LoggerTest, UnwritableFileDropsTheLines) {
    // A folder in the file's place cannot be opened for writing, even by root.
    std::filesystem::create_directory("ypk.log");
    LogFile logger("ypk.log");
    EXPECT_FALSE(logger.isOpen());
    logger.writeLine("dropped");
    EXPECT_TRUE(std::filesystem::is_directory("ypk.log"));
}

TEST(TimeStamp, DateAndTimeOfNow) {
    const std::string stamp = timeStamp();
    EXPECT_NE(stamp.find(' '), std::string::npos);
    EXPECT_NE(stamp.find(QTime::currentTime().toString("HH").toStdString()), std::string::npos);
}

// The stamp is the date, a blank and the time: no time-zone name after it,
// in any locale.
TEST(TimeStamp, NoTimeZoneName) {
    const QDateTime moment(QDate(2026, 12, 15), QTime(15, 4, 5), QTimeZone("Europe/Paris"));
    for (const char* name : {"C", "de_DE", "en_US", "fr_FR"}) {
        SCOPED_TRACE(name);
        QLocale::setDefault(QLocale(name));
        const std::string stamp = timeStamp(moment.toLocalTime());
        EXPECT_EQ(stamp.find("CET"), std::string::npos) << stamp;
        EXPECT_EQ(stamp.find("UTC"), std::string::npos) << stamp;
        EXPECT_EQ(stamp.find("GMT"), std::string::npos) << stamp;
        // A stamp ends in a digit or, with a 12-hour clock, in AM or PM. The cast is needed
        // because isdigit is undefined for negative char values.
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp.back())) || stamp.ends_with("M"))
            << stamp;
    }
    // The default locale belongs to the process, so later tests would otherwise inherit fr_FR.
    QLocale::setDefault(QLocale::system());
}

} // namespace
