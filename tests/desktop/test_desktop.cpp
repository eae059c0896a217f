#include <filesystem>
#include <fstream>
#include <iterator>

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/read_file.h"

#include "desktop/autostart.h"
#include "desktop/jpeg_writer.h"
#include "desktop/online_mode.h"
#include "desktop/user_folders.h"
#include "tests/support/jpeginfo.h"

using namespace ypk;
using namespace ypk::test;

namespace {

class DesktopTest : public testing::Test {
protected:
    void SetUp() override { qputenv("XDG_CONFIG_HOME", dir.filePath("xdg").toUtf8()); }
    QTemporaryDir dir;
};

TEST_F(DesktopTest, StartupEntryFollowsAutoStart) {
    EXPECT_TRUE(removeFromStartup()); // never registered: no error
    ASSERT_TRUE(addToStartup());
    const std::string entry = readAll(startupEntryPath());
    EXPECT_NE(entry.find("[Desktop Entry]"), std::string::npos);
    EXPECT_NE(entry.find("Exec=\"" + std::filesystem::read_symlink("/proc/self/exe").string()),
              std::string::npos);
    EXPECT_TRUE(removeFromStartup());
    EXPECT_FALSE(std::filesystem::exists(startupEntryPath()));
    EXPECT_TRUE(setOnlineMode());
    EXPECT_NE(
        readAll(dir.filePath("xdg/ypk/internet.ini").toStdString()).find("GlobalUserOffline=0"),
        std::string::npos);
    EXPECT_EQ(tempFolder().back(), '/');
}

TEST(JpegWriter, WritesABaselineColourJpegAndDeletesTheSource) {
    QTemporaryDir dir;
    const std::string bmp = dir.filePath("report.bmp").toStdString();
    const std::string jpg = dir.filePath("report.jpg").toStdString();
    QImage picture(407, 185, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(bmp)));
    const Result<> converted = convertToJpeg(bmp, jpg);
    ASSERT_TRUE(converted) << converted.error();
    const JpegInfo info = ReadJpeg(jpg);
    EXPECT_EQ(info.width, 407);
    EXPECT_EQ(info.height, 185);
    EXPECT_EQ(info.components, 3);
    EXPECT_FALSE(info.progressive);
    EXPECT_FALSE(std::filesystem::exists(bmp));
    const QImage back(QString::fromStdString(jpg));
    EXPECT_GT(qRed(back.pixel(200, 90)), 200);

    const std::string other = dir.filePath("other.jpg").toStdString();
    const Result<> missing = convertToJpeg(dir.filePath("missing.bmp").toStdString(), other);
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing.bmp"), std::string::npos) << missing.error();
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_FALSE(std::filesystem::exists(other + ".new"));
}

} // namespace
