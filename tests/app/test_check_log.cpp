/*
 * Checks the check log through the file it leaves: the exact text of its lines, when they reach
 * the disk, and what happens when the file cannot be opened. The fixture gives each logger test
 * its own working folder, since the log's name is relative. Logger() hands out a shared log that
 * FreeLogger() ends, so the next Logger() call starts the file anew.
 */
#include "app/check_log.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "cli/check_command.h"

using namespace ypk;

namespace {

// Binary mode keeps "\r\n" as stored, so the tests can compare line ends on every platform.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs each test in a fresh working folder, where "ypk.log" lands.
class LoggerTest : public testing::Test {
protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path().toStdString());
    }
    // The shared logger goes first, so the next test opens its own file; the working folder is
    // left before dir's destructor deletes it.
    void TearDown() override {
        FreeLogger();
        std::filesystem::current_path(previous);
    }
    QTemporaryDir dir;
    std::filesystem::path previous;
};

TEST_F(LoggerTest, LinesOfACompletedAndAStoppedCheck) {
    const std::string stamp = "15.12.26 08:30:00";
    Logger().WriteLine(StartCheckLine(stamp, "http://h/ index.html"));
    // The duration text brings its own trailing blank, hence "2 minutes ,3" in the expected line.
    Logger().WriteLine(EndCheckLine(stamp, SummaryLine(12, "2 minutes ", 3)));
    Logger().WriteLine(StartCheckLine(stamp, "h.example"));
    Logger().WriteLine(CancelCheckLine(stamp));
    EXPECT_EQ(ReadAll("ypk.log"),
              "15.12.26 08:30:00: Start checking http://h/ index.html\r\n"
              "15.12.26 08:30:00:Total 12 URLs Checked in 2 minutes ,3 failed.\r\n"
              "15.12.26 08:30:00: Start checking h.example\r\n"
              "15.12.26 08:30:00: Cancel check\r\n");
}

TEST_F(LoggerTest, EachLineIsOnDiskAtOnceAndASecondRunTruncates) {
    Logger().WriteLine("first run");
    // Read while the logger is still open, so the line cannot have waited for closing.
    EXPECT_EQ(ReadAll("ypk.log"), "first run\r\n");
    FreeLogger();
    Logger().WriteLine("second run");
    EXPECT_EQ(ReadAll("ypk.log"), "second run\r\n");
    FreeLogger();
    // A run that logs nothing leaves an empty file.
    Logger();
    FreeLogger();
    EXPECT_EQ(ReadAll("ypk.log"), "");
}

TEST_F(LoggerTest, UnwritableFileDropsTheLines) {
    // A folder in the file's place cannot be opened for writing, even by root.
    std::filesystem::create_directory("ypk.log");
    // A logger of the test's own, apart from the shared one.
    TLogger logger("ypk.log");
    EXPECT_FALSE(logger.IsOpen());
    logger.WriteLine("dropped");
    EXPECT_TRUE(std::filesystem::is_directory("ypk.log"));
}

TEST(TimeStamp, DateAndTimeOfNow) {
    const std::string stamp = TimeStamp();
    EXPECT_NE(stamp.find(' '), std::string::npos);
    EXPECT_NE(stamp.find(QTime::currentTime().toString("HH").toStdString()), std::string::npos);
}

} // namespace
