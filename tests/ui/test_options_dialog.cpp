#include "ui/options_dialog.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop/autostart.h"
#include "desktop/open_external.h"
#include "ui/message_boxes.h"

using namespace ypk;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <typename T> T* findWidget(QWidget& root, const char* name) {
    T* widget = root.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

class OptionsDialogTest : public testing::Test {
protected:
    void SetUp() override {
        MessageBoxAnswers::clear();
        qputenv("XDG_CONFIG_HOME", dir.filePath("xdg").toUtf8());
        appSettings = defaultSettings();
    }
    void TearDown() override {
        MessageBoxAnswers::clear();
        openExternalHook = nullptr;
        appSettings = defaultSettings();
    }
    std::string path() const { return dir.filePath("config.ini").toStdString(); }
    void WriteFile(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const ShownBox& box : MessageBoxAnswers::shown())
            texts.push_back(box.caption + ": " + box.text);
        return texts;
    }

    QTemporaryDir dir;
};

TEST_F(OptionsDialogTest, EnablingRules) {
    OptionsDialog dlg(nullptr, path());
    auto* autoCheck = findWidget<QCheckBox>(dlg, "cbAutoCheck");
    auto* checkAll = findWidget<QCheckBox>(dlg, "cbCheckALL");
    auto* autoProxy = findWidget<QCheckBox>(dlg, "cbAutoCheckProxy");
    auto* useProxy = findWidget<QCheckBox>(dlg, "cbUseProxy");
    auto* notify = findWidget<QCheckBox>(dlg, "cbEmailNotify");
    auto* needAuth = findWidget<QCheckBox>(dlg, "cbNeedAuth");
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
        for (const char* name : {"edtEmailTo", "edtEmailFrom", "edtSMTP", "lblEmailTo", "lblSMTP",
                                 "cbOnlyOnChange", "spnFailures", "lblFailures"})
            EXPECT_EQ(enabled(name), c.mail) << name;
        EXPECT_EQ(enabled("cbNeedAuth"), c.auth);
        for (const char* name : {"edtUsername", "edtPassword", "lblUsername", "lblPassword"})
            EXPECT_EQ(enabled(name), c.account) << name;
        // A proxy box ticked under the automatic proxy keeps its tick.
        EXPECT_EQ(useProxy->isChecked(), c.useProxy);
    }
    EXPECT_FALSE(findWidget<QCheckBox>(dlg, "cbAutoExpand")->isVisibleTo(&dlg));
    EXPECT_EQ(findWidget<QLineEdit>(dlg, "edtPassword")->echoMode(), QLineEdit::Password);
}

TEST_F(OptionsDialogTest, CheckSettingsGoBothWays) {
    OptionsDialog dlg(nullptr, path());
    auto* connections = findWidget<QSpinBox>(dlg, "spnHostConnections");
    auto* interval = findWidget<QSpinBox>(dlg, "spnHostInterval");
    connections->setValue(3);
    interval->setValue(500);
    OptionsData data = dlg.data();
    EXPECT_EQ(data.hostConnections, 3);
    EXPECT_EQ(data.hostInterval, 500);
    data.hostConnections = 7;
    data.hostInterval = 0;
    dlg.setData(data);
    EXPECT_EQ(connections->value(), 7);
    EXPECT_EQ(interval->value(), 0);
    auto* resources = findWidget<QCheckBox>(dlg, "cbResources");
    auto* fragments = findWidget<QCheckBox>(dlg, "cbFragments");
    resources->setChecked(false);
    fragments->setChecked(true);
    data = dlg.data();
    EXPECT_FALSE(data.resources);
    EXPECT_TRUE(data.fragments);
    data.resources = true;
    data.fragments = false;
    dlg.setData(data);
    EXPECT_TRUE(resources->isChecked());
    EXPECT_FALSE(fragments->isChecked());
    // The spin boxes keep to the ranges the settings file accepts.
    connections->setValue(1000);
    EXPECT_EQ(connections->value(), 100);
    // Default puts them all back.
    interval->setValue(300);
    fragments->setChecked(true);
    resources->setChecked(false);
    QTest::mouseClick(findWidget<QPushButton>(dlg, "btnDefault"), Qt::LeftButton);
    EXPECT_EQ(connections->value(), 10);
    EXPECT_EQ(interval->value(), 0);
    EXPECT_TRUE(resources->isChecked());
    EXPECT_FALSE(fragments->isChecked());
}

TEST_F(OptionsDialogTest, CheckInputMessages) {
    OptionsDialog dlg(nullptr, path());
    findWidget<QCheckBox>(dlg, "cbAutoCheckProxy")->setChecked(false);
    findWidget<QCheckBox>(dlg, "cbUseProxy")->setChecked(true);
    auto* address = findWidget<QLineEdit>(dlg, "IPAddressEdit");
    auto* port = findWidget<QLineEdit>(dlg, "PortEdit");
    const struct {
        const char* address;
        const char* port;
        OptionsDialog::InputCheck want;
        std::vector<std::string> boxes;
    } cases[] = {
        {"px", "0", OptionsDialog::InputCheck::Pass, {}},
        {"px", "65535", OptionsDialog::InputCheck::Pass, {}},
        {"px",
         "65536",
         OptionsDialog::InputCheck::Fail,
         {"Error: The port must be between 0 and 65535 msecs"}},
        {"",
         "80",
         OptionsDialog::InputCheck::Fail,
         {"Error: You must specify a host name or IP address for a remote connection"}},
        {"px",
         "8o",
         OptionsDialog::InputCheck::Abort,
         {"Error: '8o' is not a valid integer value"}},
        {"",
         "",
         OptionsDialog::InputCheck::Abort,
         {"Error: You must specify a host name or IP address for a remote connection",
          "Error: You must specify a port or service for a remote connection",
          "Error: '' is not a valid integer value"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + ":" + c.port);
        MessageBoxAnswers::clear();
        for (int i = 0; i < 3; ++i)
            MessageBoxAnswers::setNextAnswer(true);
        address->setText(c.address);
        port->setText(c.port);
        EXPECT_EQ(dlg.checkInput(), c.want);
        EXPECT_EQ(BoxTexts(), c.boxes);
    }
    // With the automatic proxy the fields are not looked at.
    findWidget<QCheckBox>(dlg, "cbAutoCheckProxy")->setChecked(true);
    MessageBoxAnswers::clear();
    EXPECT_EQ(dlg.checkInput(), OptionsDialog::InputCheck::Pass);
}

TEST_F(OptionsDialogTest, OkWithBadInputSavesNothingAndCloses) {
    WriteFile("[check]\nlasturl=kept\n");
    OptionsDialog dlg(nullptr, path());
    dlg.open(); // showing loads the file again: edit after it
    findWidget<QCheckBox>(dlg, "cbAutoCheckProxy")->setChecked(false);
    findWidget<QCheckBox>(dlg, "cbUseProxy")->setChecked(true);
    findWidget<QLineEdit>(dlg, "IPAddressEdit")->setText("");
    MessageBoxAnswers::setNextAnswer(true);
    findWidget<QPushButton>(dlg, "btnOK")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(readAll(path()), "[check]\nlasturl=kept\n");
    // Fixed, the next OK saves.
    dlg.open();
    findWidget<QCheckBox>(dlg, "cbAutoCheckProxy")->setChecked(false);
    findWidget<QLineEdit>(dlg, "IPAddressEdit")->setText("proxy.example");
    dlg.acceptAndSave();
    EXPECT_NE(readAll(path()).find("address=proxy.example"), std::string::npos);
}

TEST_F(OptionsDialogTest, FailedSaveShowsTheErrorAndKeepsTheFile) {
    WriteFile("[check]\nlasturl=kept\n");
    OptionsDialog dlg(nullptr, path());
    // A folder where the new file would go makes the write fail, even for root.
    std::filesystem::create_directory(path() + ".new");
    MessageBoxAnswers::setNextAnswer(true);
    dlg.acceptAndSave();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Error: Unable to write to " + path()}));
    EXPECT_EQ(readAll(path()), "[check]\nlasturl=kept\n");
    std::filesystem::remove(path() + ".new");
}

TEST_F(OptionsDialogTest, DefaultButtonValues) {
    WriteFile("[check]\nautoStart=true\ncheckAtStart=true\nautoCheck=false\ninterval=99\n"
              "clearinterval=3\nmaxThread=55\n[Proxy]\nautoCheck=false\nuseproxy=false\n"
              "address=px\nport=1\n[level]\ncheckAll=false\nlevel=9\n"
              "[Notify]\nEmailNotify=true\nSMTP=smtp.x\nNeedAuth=true\n");
    OptionsDialog dlg(nullptr, path());
    findWidget<QPushButton>(dlg, "btnDefault")->click();
    const OptionsData data = dlg.data();
    EXPECT_FALSE(data.autoStart);
    EXPECT_FALSE(data.checkAtStart);
    EXPECT_TRUE(data.autoCheck);
    EXPECT_EQ(data.checkInterval, "10");
    EXPECT_EQ(data.clearInterval, "21");
    EXPECT_TRUE(data.autoCheckProxy);
    EXPECT_TRUE(data.useProxy);
    EXPECT_EQ(data.maxThread, 10);
    EXPECT_EQ(findWidget<QLabel>(dlg, "lblMaxThread")->text(), "10");
    EXPECT_TRUE(data.checkAll);
    EXPECT_EQ(data.level, "3");
    EXPECT_FALSE(data.emailNotify);
    // Left as they were:
    EXPECT_EQ(data.proxyAddress, "px");
    EXPECT_EQ(data.proxyPort, "1");
    EXPECT_EQ(data.smtp, "smtp.x");
    EXPECT_TRUE(data.needAuth);
    EXPECT_TRUE(findWidget<QWidget>(dlg, "edtCheckInterval")->isEnabled());
    EXPECT_FALSE(findWidget<QWidget>(dlg, "edtSMTP")->isEnabled());
    // Nothing is saved by the button.
    EXPECT_NE(readAll(path()).find("interval=99"), std::string::npos);
}

TEST_F(OptionsDialogTest, ClearHistoryWritesAtOnceEvenWhenCancelled) {
    WriteFile("[check]\nallURLs=http://a/,http://b/\n");
    {
        OptionsDialog dlg(nullptr, path());
        EXPECT_EQ(appSettings.allUrls, "http://a/,http://b/");
        MessageBoxAnswers::setNextAnswer(false);
        findWidget<QPushButton>(dlg, "Button1")->click();
        EXPECT_NE(readAll(path()).find("allURLs=http://a/"), std::string::npos);
        MessageBoxAnswers::setNextAnswer(true);
        findWidget<QPushButton>(dlg, "Button1")->click();
        EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                                  "确认信息: Are you want to clear all histroy records?",
                                  "确认信息: Are you want to clear all histroy records?"}));
        EXPECT_NE(readAll(path()).find("allURLs=\n"), std::string::npos) << readAll(path());
        EXPECT_EQ(appSettings.allUrls, "");
        EXPECT_EQ(dlg.allUrls, "");
        dlg.open();
        findWidget<QPushButton>(dlg, "btnCancel")->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    EXPECT_EQ(readAll(path()).find("http://a/"), std::string::npos);
}

TEST_F(OptionsDialogTest, SliderSteps) {
    OptionsDialog dlg(nullptr, path());
    auto* slider = findWidget<QSlider>(dlg, "rsMaxThread");
    auto* label = findWidget<QLabel>(dlg, "lblMaxThread");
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
    dlg.acceptAndSave();
    EXPECT_NE(readAll(path()).find("maxThread=37\n"), std::string::npos);
    EXPECT_EQ(appSettings.maxThread, 37);
}

TEST_F(OptionsDialogTest, EveryShowingLoadsAndDestructionSaves) {
    WriteFile("[check]\nlasturl=http://first/\n");
    {
        OptionsDialog dlg(nullptr, path());
        EXPECT_EQ(dlg.lastUrl, "http://first/");
        findWidget<QCheckBox>(dlg, "cbAutoStart")
            ->setChecked(true); // not saved: the next showing reloads
        WriteFile("[check]\nlasturl=http://second/\n");
        dlg.show();
        EXPECT_EQ(dlg.lastUrl, "http://second/");
        EXPECT_FALSE(findWidget<QCheckBox>(dlg, "cbAutoStart")->isChecked());
        dlg.hide();
        dlg.lastUrl = "http://third/"; // as the main window does
    }
    EXPECT_NE(readAll(path()).find("lasturl=http://third/"), std::string::npos);
    // The start-up entry follows autoStart at every save.
    EXPECT_FALSE(std::filesystem::exists(startupEntryPath()));
}

TEST_F(OptionsDialogTest, F1OpensTheOptionsHelpPage) {
    std::vector<std::string> opened;
    openExternalHook = [&opened](const std::string& target) { opened.push_back(target); };
    OptionsDialog dlg(nullptr, path());
    dlg.show();
    QTest::keyClick(findWidget<QLineEdit>(dlg, "edtSMTP"), Qt::Key_F1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], helpFolder() + "/tool.html");
    EXPECT_TRUE(std::filesystem::exists(opened[0])) << "help pages are shipped beside the program";
    dlg.hide();
}

} // namespace
