#include "ui/options_dialog.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/jpeginfo.h"

#include "ui/message_boxes.h"

using namespace ypk;
using namespace ypk::test;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <typename T> T* Find(QWidget& root, const char* name) {
    T* widget = root.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

class OptionsDlgTest : public testing::Test {
protected:
    void SetUp() override {
        TMessageBoxSeam::Clear();
        qputenv("XDG_CONFIG_HOME", dir.filePath("xdg").toUtf8());
        Config = DefaultConfig();
    }
    void TearDown() override {
        TMessageBoxSeam::Clear();
        ShellOpenHook = nullptr;
        Config = DefaultConfig();
    }
    std::string Path() const { return dir.filePath("config.ini").toStdString(); }
    void WriteFile(const std::string& text) { std::ofstream(Path(), std::ios::binary) << text; }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const TShownBox& box : TMessageBoxSeam::Shown())
            texts.push_back(box.Caption + ": " + box.Text);
        return texts;
    }

    QTemporaryDir dir;
};

TEST_F(OptionsDlgTest, EnablingRules) {
    TOptionsDlg dlg(nullptr, Path());
    auto* autoCheck = Find<QCheckBox>(dlg, "cbAutoCheck");
    auto* checkAll = Find<QCheckBox>(dlg, "cbCheckALL");
    auto* autoProxy = Find<QCheckBox>(dlg, "cbAutoCheckProxy");
    auto* useProxy = Find<QCheckBox>(dlg, "cbUseProxy");
    auto* notify = Find<QCheckBox>(dlg, "cbEmailNotify");
    auto* needAuth = Find<QCheckBox>(dlg, "cbNeedAuth");
    auto enabled = [&dlg](const char* name) { return dlg.findChild<QWidget*>(name)->isEnabled(); };

    const struct {
        bool autoCheck, checkAll, autoProxy, useProxy, notify, needAuth;
        bool interval, level, useProxyBox, address, mail, auth, account;
    } cases[] = {
        // inputs ................................ | interval level useBox addr mail auth account
        {true, true, true, true, false, false, true, false, false, false, false, false, false},
        {false, false, false, true, true, false, false, true, true, true, true, true, false},
        {true, true, false, false, true, true, true, false, true, false, true, true, true},
        {true, true, true, false, false, true, true, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.autoCheck << c.checkAll << c.autoProxy << c.useProxy
                                        << c.notify << c.needAuth);
        autoCheck->setChecked(c.autoCheck);
        checkAll->setChecked(c.checkAll);
        autoProxy->setChecked(c.autoProxy);
        useProxy->setChecked(c.useProxy);
        notify->setChecked(c.notify);
        needAuth->setChecked(c.needAuth);
        EXPECT_EQ(enabled("edtCheckInterval"), c.interval);
        EXPECT_EQ(enabled("edtLevel"), c.level);
        EXPECT_EQ(enabled("cbUseProxy"), c.useProxyBox);
        EXPECT_EQ(enabled("IPAddressEdit"), c.address);
        EXPECT_EQ(enabled("PortEdit"), c.address);
        for (const char* name : {"edtEmailTo", "edtEmailFrom", "edtSMTP", "lblEmailTo", "lblSMTP"})
            EXPECT_EQ(enabled(name), c.mail) << name;
        EXPECT_EQ(enabled("cbNeedAuth"), c.auth);
        for (const char* name : {"edtUsername", "edtPassword", "lblUsername", "lblPassword"})
            EXPECT_EQ(enabled(name), c.account) << name;
        // A proxy box ticked under the automatic proxy keeps its tick.
        EXPECT_EQ(useProxy->isChecked(), c.useProxy);
    }
    EXPECT_FALSE(Find<QCheckBox>(dlg, "cbAutoExpand")->isVisibleTo(&dlg));
    EXPECT_EQ(Find<QLineEdit>(dlg, "edtPassword")->echoMode(), QLineEdit::Password);
}

TEST_F(OptionsDlgTest, CheckInputMessages) {
    TOptionsDlg dlg(nullptr, Path());
    Find<QCheckBox>(dlg, "cbAutoCheckProxy")->setChecked(false);
    Find<QCheckBox>(dlg, "cbUseProxy")->setChecked(true);
    auto* address = Find<QLineEdit>(dlg, "IPAddressEdit");
    auto* port = Find<QLineEdit>(dlg, "PortEdit");
    const struct {
        const char* address;
        const char* port;
        TOptionsDlg::TInputCheck want;
        std::vector<std::string> boxes;
    } cases[] = {
        {"px", "0", TOptionsDlg::TInputCheck::Pass, {}},
        {"px", "65535", TOptionsDlg::TInputCheck::Pass, {}},
        {"px",
         "65536",
         TOptionsDlg::TInputCheck::Fail,
         {"Error: The port must be between 0 and 65535 msecs"}},
        {"",
         "80",
         TOptionsDlg::TInputCheck::Fail,
         {"Error: You must specify a host name or IP address for a remote connection"}},
        {"px", "8o", TOptionsDlg::TInputCheck::Abort, {"Error: '8o' is not a valid integer value"}},
        {"",
         "",
         TOptionsDlg::TInputCheck::Abort,
         {"Error: You must specify a host name or IP address for a remote connection",
          "Error: You must specify a port or service for a remote connection",
          "Error: '' is not a valid integer value"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + ":" + c.port);
        TMessageBoxSeam::Clear();
        for (int i = 0; i < 3; ++i)
            TMessageBoxSeam::SetNextAnswer(true);
        address->setText(c.address);
        port->setText(c.port);
        EXPECT_EQ(dlg.CheckInput(), c.want);
        EXPECT_EQ(BoxTexts(), c.boxes);
    }
    // With the automatic proxy the fields are not looked at.
    Find<QCheckBox>(dlg, "cbAutoCheckProxy")->setChecked(true);
    TMessageBoxSeam::Clear();
    EXPECT_EQ(dlg.CheckInput(), TOptionsDlg::TInputCheck::Pass);
}

TEST_F(OptionsDlgTest, OkWithBadInputSavesNothingAndCloses) {
    WriteFile("[check]\nlasturl=kept\n");
    TOptionsDlg dlg(nullptr, Path());
    dlg.open(); // showing loads the file again: edit after it
    Find<QCheckBox>(dlg, "cbAutoCheckProxy")->setChecked(false);
    Find<QCheckBox>(dlg, "cbUseProxy")->setChecked(true);
    Find<QLineEdit>(dlg, "IPAddressEdit")->setText("");
    TMessageBoxSeam::SetNextAnswer(true);
    Find<QPushButton>(dlg, "btnOK")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(ReadAll(Path()), "[check]\nlasturl=kept\n");
    // Fixed, the next OK saves.
    dlg.open();
    Find<QCheckBox>(dlg, "cbAutoCheckProxy")->setChecked(false);
    Find<QLineEdit>(dlg, "IPAddressEdit")->setText("proxy.example");
    dlg.btnOKClick();
    EXPECT_NE(ReadAll(Path()).find("address=proxy.example"), std::string::npos);
}

TEST_F(OptionsDlgTest, FailedSaveShowsTheErrorAndKeepsTheFile) {
    WriteFile("[check]\nlasturl=kept\n");
    TOptionsDlg dlg(nullptr, Path());
    // A folder where the new file would go makes the write fail, even for root.
    std::filesystem::create_directory(Path() + ".new");
    TMessageBoxSeam::SetNextAnswer(true);
    dlg.btnOKClick();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Error: Unable to write to " + Path()}));
    EXPECT_EQ(ReadAll(Path()), "[check]\nlasturl=kept\n");
    std::filesystem::remove(Path() + ".new");
}

TEST_F(OptionsDlgTest, DefaultButtonValues) {
    WriteFile("[check]\nautoStart=true\ncheckAtStart=true\nautoCheck=false\ninterval=99\n"
              "clearinterval=3\nmaxThread=55\n[Proxy]\nautoCheck=false\nuseproxy=false\n"
              "address=px\nport=1\n[level]\ncheckAll=false\nlevel=9\n"
              "[Notify]\nEmailNotify=true\nSMTP=smtp.x\nNeedAuth=true\n");
    TOptionsDlg dlg(nullptr, Path());
    Find<QPushButton>(dlg, "btnDefault")->click();
    const TOptionsData data = dlg.Data();
    EXPECT_FALSE(data.AutoStart);
    EXPECT_FALSE(data.CheckAtStart);
    EXPECT_TRUE(data.AutoCheck);
    EXPECT_EQ(data.CheckInterval, "10");
    EXPECT_EQ(data.ClearInterval, "21");
    EXPECT_TRUE(data.AutoCheckProxy);
    EXPECT_TRUE(data.UseProxy);
    EXPECT_EQ(data.MaxThread, 10);
    EXPECT_EQ(Find<QLabel>(dlg, "lblMaxThread")->text(), "10");
    EXPECT_TRUE(data.CheckAll);
    EXPECT_EQ(data.Level, "3");
    EXPECT_FALSE(data.EmailNotify);
    // Left as they were:
    EXPECT_EQ(data.ProxyAddress, "px");
    EXPECT_EQ(data.ProxyPort, "1");
    EXPECT_EQ(data.Smtp, "smtp.x");
    EXPECT_TRUE(data.NeedAuth);
    EXPECT_TRUE(Find<QWidget>(dlg, "edtCheckInterval")->isEnabled());
    EXPECT_FALSE(Find<QWidget>(dlg, "edtSMTP")->isEnabled());
    // Nothing is saved by the button.
    EXPECT_NE(ReadAll(Path()).find("interval=99"), std::string::npos);
}

TEST_F(OptionsDlgTest, ClearHistoryWritesAtOnceEvenWhenCancelled) {
    WriteFile("[check]\nallURLs=http://a/,http://b/\n");
    {
        TOptionsDlg dlg(nullptr, Path());
        EXPECT_EQ(Config.AllURLs, "http://a/,http://b/");
        TMessageBoxSeam::SetNextAnswer(false);
        Find<QPushButton>(dlg, "Button1")->click();
        EXPECT_NE(ReadAll(Path()).find("allURLs=http://a/"), std::string::npos);
        TMessageBoxSeam::SetNextAnswer(true);
        Find<QPushButton>(dlg, "Button1")->click();
        EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                                  "确认信息: Are you want to clear all histroy records?",
                                  "确认信息: Are you want to clear all histroy records?"}));
        EXPECT_NE(ReadAll(Path()).find("allURLs=\n"), std::string::npos) << ReadAll(Path());
        EXPECT_EQ(Config.AllURLs, "");
        EXPECT_EQ(dlg.FAllURLs, "");
        dlg.open();
        Find<QPushButton>(dlg, "btnCancel")->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    EXPECT_EQ(ReadAll(Path()).find("http://a/"), std::string::npos);
}

TEST_F(OptionsDlgTest, SliderSteps) {
    TOptionsDlg dlg(nullptr, Path());
    auto* slider = Find<QSlider>(dlg, "rsMaxThread");
    auto* label = Find<QLabel>(dlg, "lblMaxThread");
    slider->setValue(37);
    EXPECT_EQ(label->text(), "37");
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), 40);
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(slider->value(), 30);
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(slider->value(), 100);
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(slider->value(), 1);
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(slider->value(), 10);
    slider->setValue(37);
    dlg.btnOKClick();
    EXPECT_NE(ReadAll(Path()).find("maxThread=37\n"), std::string::npos);
    EXPECT_EQ(Config.MaxThread, 37);
}

TEST_F(OptionsDlgTest, EveryShowingLoadsAndDestructionSaves) {
    WriteFile("[check]\nlasturl=http://first/\n");
    {
        TOptionsDlg dlg(nullptr, Path());
        EXPECT_EQ(dlg.FLastUrl, "http://first/");
        Find<QCheckBox>(dlg, "cbAutoStart")
            ->setChecked(true); // not saved: the next showing reloads
        WriteFile("[check]\nlasturl=http://second/\n");
        dlg.show();
        EXPECT_EQ(dlg.FLastUrl, "http://second/");
        EXPECT_FALSE(Find<QCheckBox>(dlg, "cbAutoStart")->isChecked());
        dlg.hide();
        dlg.FLastUrl = "http://third/"; // as the main window does
    }
    EXPECT_NE(ReadAll(Path()).find("lasturl=http://third/"), std::string::npos);
    // The start-up entry follows autoStart at every save.
    EXPECT_FALSE(std::filesystem::exists(StartupEntryPath()));
}

TEST_F(OptionsDlgTest, F1OpensTheOptionsHelpPage) {
    std::vector<std::string> opened;
    ShellOpenHook = [&opened](const std::string& target) { opened.push_back(target); };
    TOptionsDlg dlg(nullptr, Path());
    dlg.show();
    QTest::keyClick(Find<QLineEdit>(dlg, "edtSMTP"), Qt::Key_F1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], HelpFolder() + "/tool.html");
    EXPECT_TRUE(std::filesystem::exists(opened[0])) << "help pages are shipped beside the program";
    dlg.hide();
}

TEST_F(OptionsDlgTest, StartupEntryFollowsAutoStart) {
    EXPECT_TRUE(RemoveFromStartup()); // never registered: no error
    ASSERT_TRUE(AddToStartup());
    const std::string entry = ReadAll(StartupEntryPath());
    EXPECT_NE(entry.find("[Desktop Entry]"), std::string::npos);
    EXPECT_NE(entry.find("Exec=\"" + std::filesystem::read_symlink("/proc/self/exe").string()),
              std::string::npos);
    EXPECT_TRUE(RemoveFromStartup());
    EXPECT_FALSE(std::filesystem::exists(StartupEntryPath()));
    EXPECT_TRUE(SetOnlineMode());
    EXPECT_NE(
        ReadAll(dir.filePath("xdg/ypk/internet.ini").toStdString()).find("GlobalUserOffline=0"),
        std::string::npos);
    EXPECT_EQ(GetTempFolder().back(), '/');
}

TEST(ConvertToJpeg, WritesABaselineColourJpegAndDeletesTheSource) {
    QTemporaryDir dir;
    const std::string bmp = dir.filePath("report.bmp").toStdString();
    const std::string jpg = dir.filePath("report.jpg").toStdString();
    QImage picture(407, 185, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(bmp)));
    ConvertToJpeg(bmp, jpg);
    const JpegInfo info = ReadJpeg(jpg);
    EXPECT_EQ(info.width, 407);
    EXPECT_EQ(info.height, 185);
    EXPECT_EQ(info.components, 3);
    EXPECT_FALSE(info.progressive);
    EXPECT_FALSE(std::filesystem::exists(bmp));
    const QImage back(QString::fromStdString(jpg));
    EXPECT_GT(qRed(back.pixel(200, 90)), 200);

    const std::string other = dir.filePath("other.jpg").toStdString();
    EXPECT_THROW(ConvertToJpeg(dir.filePath("missing.bmp").toStdString(), other),
                 std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_FALSE(std::filesystem::exists(other + ".new"));
}

} // namespace
