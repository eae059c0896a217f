/*
 * Checks the desktop-side helpers against real resources: files in temporary folders, a JPEG
 * decoded again after writing, and a private D-Bus daemon. The startup test works under a config
 * folder that its fixture redirects before the body runs. The notice test starts the daemon, opens
 * two connections to it, and has one play the notification service while the other sends. It calls
 * the sender once before the service exists and once after, so both outcomes are seen on the same
 * bus.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/read_file.h"

#include "desktop/autostart.h"
#include "desktop/desktop_notice.h"
#include "desktop/jpeg_writer.h"
#include "desktop/online_mode.h"
#include "desktop/user_folders.h"
#include "tests/support/jpeginfo.h"

using namespace ypk;
using namespace ypk::test;

namespace {

class DesktopTest : public testing::Test {
protected:
    // Points the config folder into the temporary directory, so the startup entry and internet.ini
    // land there and not in the user's own settings. The variable belongs to the whole process and
    // stays set after the fixture is gone.
    void SetUp() override { qputenv("XDG_CONFIG_HOME", dir.filePath("xdg").toUtf8()); }
    QTemporaryDir dir;
};

TEST_F(DesktopTest, StartupEntryFollowsAutoStart) {
    EXPECT_TRUE(removeFromStartup()); // never registered: no error
    ASSERT_TRUE(addToStartup());
    const std::string entry = readAll(startupEntryPath());
    EXPECT_NE(entry.find("[Desktop Entry]"), std::string::npos);
    // The opening quote is part of the searched text, so an unquoted path fails. The closing quote
    // is not, so whatever follows the path is left open.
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
    // Neither side is a multiple of 8 (407 = 50 * 8 + 7, 185 = 23 * 8 + 1), so the picture ends in
    // partial blocks on the right and at the bottom.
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
    // JPEG is lossy, so the red channel is held to a threshold instead of exactly 255.
    EXPECT_GT(qRed(back.pixel(200, 90)), 200);

    const std::string other = dir.filePath("other.jpg").toStdString();
    const Result<> missing = convertToJpeg(dir.filePath("missing.bmp").toStdString(), other);
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing.bmp"), std::string::npos) << missing.error();
    // A failed conversion must leave neither the target nor a ".new" file beside it.
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_FALSE(std::filesystem::exists(other + ".new"));
}

} // namespace

namespace {

// A notification service of the test's own: records each Notify.
class NoticeService : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false tells Qt the message was not handled here; other members are not
        // recorded.
        if (message.member() != "Notify")
            return false;
        calls.push_back(message.arguments());
        // The u suffix matters: Notify replies with an unsigned id, and a plain 1 would travel as
        // a signed integer.
        connection.send(message.createReply(QVariant(1u)));
        return true;
    }
    std::vector<QList<QVariant>> calls;
};

// A session bus of the test's own, on a socket in dir.
struct PrivateBus {
    explicit PrivateBus(const QString& dir) {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                     "--address=unix:path=" + dir + "/bus"});
        // The daemon prints its address on standard output once it listens. If nothing comes
        // within five seconds the address stays empty, which the test checks before connecting.
        if (daemon.waitForReadyRead(5000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished();
    }
    QProcess daemon;
    QString address;
};

} // namespace

// The notice goes to the desktop's notification service when one runs, and
// says it could not when none does, so the window falls back to the tray.
TEST(DesktopNotice, GoesToTheNotificationServiceWhereOneRuns) {
    QTemporaryDir dir;
    // Declared after dir, so the daemon is stopped before the folder holding its socket is
    // removed.
    PrivateBus bus(dir.path());
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "notice-service");
    QDBusConnection window = QDBusConnection::connectToBus(bus.address, "notice-window");
    ASSERT_TRUE(service.isConnected() && window.isConnected());

    EXPECT_FALSE(sendDesktopNotice(window, "Links broke", "1 newly broken link"))
        << "no service runs yet";
    NoticeService notices;
    // The object is registered before the name is claimed, so a caller that finds the name also
    // finds the object.
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/Notifications", &notices));
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
    EXPECT_TRUE(sendDesktopNotice(window, "Links broke on http://h/",
                                  "2 newly broken links on http://h/\nhttp://h/a\nhttp://h/b"));
    // Handling the call needs this thread's event loop, so the wait pumps events, for at most 500
    // rounds of 10 ms, about 5 s.
    for (int i = 0; i < 500 && notices.calls.empty(); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    ASSERT_EQ(notices.calls.size(), 1u);
    const QList<QVariant>& call = notices.calls.front();
    ASSERT_EQ(call.size(), 8);
    EXPECT_EQ(call[0].toString(), "Zelmo Website Monitor");
    EXPECT_EQ(call[3].toString(), "Links broke on http://h/");
    EXPECT_EQ(call[4].toString(), "2 newly broken links on http://h/\nhttp://h/a\nhttp://h/b");
    service.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("notice-service");
    QDBusConnection::disconnectFromBus("notice-window");
}
