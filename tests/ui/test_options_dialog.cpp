#include "ui/options_dialog.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "cli/check_command.h"
#include "desktop/open_external.h"
#include "settings/settings_store.h"
#include "ui/message_boxes.h"

using namespace ypk;

namespace {

// findChild searches the whole widget tree, so controls nested in tabs are found from the dialog
// itself. A missing name and a wrong type both give null; the expectation records the failure with
// the name, but does not stop the test, and null is still returned.
template <typename T> T* findWidget(QWidget& root, const char* name) {
    T* widget = root.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// The queued box answers and the hook outlive a single test. The answers are cleared on both sides
// so that none leaks in or out, and the hook is dropped afterwards because a test may install a
// lambda that refers to its own local variables.
class OptionsDialogTest : public testing::Test {
protected:
    void SetUp() override { MessageBoxAnswers::clear(); }
    void TearDown() override {
        MessageBoxAnswers::clear();
        openExternalHook = nullptr;
    }
    // Flattens the recorded boxes to "caption: text" in the order shown, so one vector comparison
    // checks their number, order and wording together.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const ShownBox& box : MessageBoxAnswers::shown())
            texts.push_back(box.caption + ": " + box.text);
        return texts;
    }
};

TEST_F(OptionsDialogTest, EnablingRules) {
    OptionsDialog dlg;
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
}

// Under the system's proxy the tab says what the system gives, its login
// left out, rather than showing a ticked box over empty fields.
TEST_F(OptionsDialogTest, TheSystemsProxyIsSaid) {
    const QByteArray kept = qgetenv("http_proxy");
    const QByteArray keptHttps = qgetenv("https_proxy");
    OptionsDialog dlg;
    auto* note = findWidget<QLabel>(dlg, "lblSystemProxy");
    auto* autoProxy = findWidget<QCheckBox>(dlg, "cbAutoCheckProxy");
    const struct {
        const char *http, *https, *said;
    } cases[] = {
        {"", "", "The system sets no proxy: every link is asked directly."},
        {"http://user:secret@127.0.0.1:3128/", "",
         "The system's proxy is used: http://127.0.0.1:3128/ for http addresses, none (asked "
         "directly) for https addresses."},
    };
    for (const auto& c : cases) {
        qputenv("http_proxy", c.http);
        qputenv("https_proxy", c.https);
        autoProxy->setChecked(false);
        EXPECT_TRUE(note->isHidden());
        autoProxy->setChecked(true);
        EXPECT_FALSE(note->isHidden());
        EXPECT_TRUE(note->text().startsWith(c.said)) << note->text().toStdString();
        EXPECT_FALSE(note->text().contains("secret"));
    }
    qputenv("http_proxy", kept);
    qputenv("https_proxy", keptHttps);
    EXPECT_EQ(findWidget<QLineEdit>(dlg, "edtPassword")->echoMode(), QLineEdit::Password);
}

TEST_F(OptionsDialogTest, CheckSettingsGoBothWays) {
    OptionsDialog dlg;
    auto* connections = findWidget<QSpinBox>(dlg, "spnHostConnections");
    auto* interval = findWidget<QSpinBox>(dlg, "spnHostInterval");
    connections->setValue(3);
    interval->setValue(500);
    Settings data = dlg.settings();
    EXPECT_EQ(data.hostConnections, 3);
    EXPECT_EQ(data.hostInterval, 500);
    data.hostConnections = 7;
    data.hostInterval = 0;
    dlg.setSettings(data);
    EXPECT_EQ(connections->value(), 7);
    EXPECT_EQ(interval->value(), 0);
    auto* resources = findWidget<QCheckBox>(dlg, "cbResources");
    auto* fragments = findWidget<QCheckBox>(dlg, "cbFragments");
    resources->setChecked(false);
    fragments->setChecked(true);
    data = dlg.settings();
    EXPECT_FALSE(data.resources);
    EXPECT_TRUE(data.fragments);
    data.resources = true;
    data.fragments = false;
    dlg.setSettings(data);
    EXPECT_TRUE(resources->isChecked());
    EXPECT_FALSE(fragments->isChecked());
    // The spin boxes keep to the ranges the settings file accepts.
    connections->setValue(1000);
    EXPECT_EQ(connections->value(), 100);
    // Default puts them all back.
    interval->setValue(300);
    fragments->setChecked(true);
    resources->setChecked(false);
    MessageBoxAnswers::setNextAnswer(true);
    QTest::mouseClick(findWidget<QPushButton>(dlg, "btnDefault"), Qt::LeftButton);
    EXPECT_EQ(connections->value(), 10);
    EXPECT_EQ(interval->value(), 0);
    EXPECT_TRUE(resources->isChecked());
    EXPECT_FALSE(fragments->isChecked());

    // Who asks, the second look and the cache of outside links.
    auto* agent = findWidget<QLineEdit>(dlg, "edtUserAgent");
    auto* confirm = findWidget<QSpinBox>(dlg, "spnConfirmDelay");
    auto* cache = findWidget<QSpinBox>(dlg, "spnCacheAge");
    EXPECT_TRUE(agent->text().isEmpty());
    EXPECT_EQ(agent->placeholderText().toStdString(), defaultUserAgent());
    EXPECT_EQ(confirm->value(), 5);
    EXPECT_EQ(cache->value(), 60);
    agent->setText(" staging-probe/2 ");
    confirm->setValue(0);
    cache->setValue(99999);
    data = dlg.settings();
    EXPECT_EQ(data.userAgent, "staging-probe/2");
    EXPECT_EQ(data.confirmDelay, 0);
    EXPECT_EQ(data.cacheAge, optionNamed("cacheAge").high);
    EXPECT_EQ(checkOptionsFrom(data).userAgent, "staging-probe/2");
    EXPECT_EQ(checkOptionsFrom(Settings{}).userAgent, defaultUserAgent());
    // Links out of a checked folder: off until the user trusts the folder.
    auto* outside = findWidget<QCheckBox>(dlg, "cbOutsideLinks");
    EXPECT_FALSE(outside->isChecked());
    outside->setChecked(true);
    EXPECT_TRUE(dlg.settings().outsideLinks);
}

// Every number of the option table has one range: the settings file reads
// it and no further, the dialog's control keeps to it, and ypk-check takes
// it and no further. Letters cannot be typed into a spin box.
TEST_F(OptionsDialogTest, EveryNumberHasOneRange) {
    OptionsDialog dlg;
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    const Settings defaults = defaultSettings();
    // Counts the rows really tested; the check after the loop uses it.
    int numbers = 0;
    for (const Option& row : optionTable()) {
        // The field is a variant of member pointers, and get_if gives null for rows of another
        // type, which are skipped. Since field points to a member pointer, defaults.**field first
        // fetches that pointer and then reads the member through it.
        const auto* field = std::get_if<std::int32_t Settings::*>(&row.field);
        if (!field)
            continue;
        ++numbers;
        SCOPED_TRACE(row.key);
        // A range of at least two values is needed below, where low + 1 must still be a legal
        // value.
        ASSERT_LT(row.low, row.high);
        // Decides what a stored value beyond the range turns into. With a high end of 100, a
        // stored 101 reads as 100 in a Clamped row and as the default in any other.
        const Option::Form form = row.form;
        // The settings file: the ends are read, one beyond is not.
        for (const auto& [stored, expected] :
             {std::pair{row.high, row.high}, std::pair{row.low, row.low},
              std::pair{row.high + 1, form == Option::Form::Clamped ? row.high : defaults.**field},
              std::pair{row.low - 1, form == Option::Form::Clamped ? row.low : defaults.**field}}) {
            // The same path is truncated and rewritten for each value, so the file only ever holds
            // the one key under test.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QString("[%1]\n%2=%3\n").arg(row.section, row.key).arg(stored).toUtf8());
            // Closing flushes the text to disk before IniFile opens the same path.
            file.close();
            IniFile ini(path.toStdString(), true);
            EXPECT_EQ(readSettings(ini).**field, expected) << "stored " << stored;
        }
        // Widget and flag are both optional in a row; a null one means that the option has no such
        // counterpart and the check is skipped.
        if (row.widget) {
            auto* control = dlg.findChild<QWidget*>(row.widget);
            ASSERT_NE(control, nullptr) << row.widget;
            if (auto* box = qobject_cast<QSpinBox*>(control)) {
                EXPECT_EQ(box->minimum(), row.low);
                EXPECT_EQ(box->maximum(), row.high);
                // The enabling rules may have greyed this box, and a disabled widget ignores key
                // events. Without this line the letters would be refused for the wrong reason.
                box->setEnabled(true);
                box->setValue(row.low + 1);
                QTest::keyClicks(box, "abc");
                EXPECT_EQ(box->value(), row.low + 1) << "letters are refused";
                box->setValue(row.high + 1);
                EXPECT_EQ(box->value(), row.high);
            } else {
                // Numeric controls that are no spin box must be sliders. Only their ends are
                // compared, as there is no text to type into.
                auto* slider = qobject_cast<QAbstractSlider*>(control);
                ASSERT_NE(slider, nullptr);
                EXPECT_EQ(slider->minimum(), row.low);
                EXPECT_EQ(slider->maximum(), row.high);
            }
        }
        if (row.flag) {
            const std::string flag = std::string("--") + row.flag;
            // The high end goes in as two arguments and the low end as "--flag=value", so both
            // spellings are covered. The "h" is the target to check.
            auto given = parseCheckArgs({flag, std::to_string(row.high), "h"}, defaults);
            ASSERT_TRUE(given) << given.error();
            EXPECT_EQ(given->settings.**field, row.high);
            given = parseCheckArgs({flag + "=" + std::to_string(row.low), "h"}, defaults);
            ASSERT_TRUE(given) << given.error();
            EXPECT_EQ(given->settings.**field, row.low);
            // Unlike the file, the command line neither clamps nor falls back: it refuses, naming
            // flag, range and value. Where low is 0, the lower try passes "-1" as an argument of
            // its own, which must be read as the flag's value and not as another flag.
            for (const int beyond : {row.low - 1, row.high + 1}) {
                const auto refused = parseCheckArgs({flag, std::to_string(beyond), "h"}, defaults);
                ASSERT_FALSE(refused);
                EXPECT_EQ(refused.error(), "option " + flag + " takes a whole number from " +
                                               std::to_string(row.low) + " to " +
                                               std::to_string(row.high) + ", not '" +
                                               std::to_string(beyond) + "'");
            }
        }
    }
    // Guards against a loop that tests nothing, for instance if the integer type in the variant
    // changed and get_if skipped all rows. It is a lower bound, so new options do not break it.
    EXPECT_GE(numbers, 12);
}

// A field in error is named beside it, OK leaves the dialog open with every
// edit kept, and nothing is handed back until it is right.
TEST_F(OptionsDialogTest, InvalidFieldsAreNamedAndTheDialogStaysOpen) {
    // The edit runs on a dialog that is otherwise valid; field is the object name of the control
    // that must be blamed for it.
    struct Case {
        const char* what;
        std::function<void(OptionsDialog&)> edit;
        const char* field;
        const char* error;
    };
    // Builds an edit that sets one line edit. The closure captures by value because it is called
    // after text() has returned; the pointers stay valid since they refer to string literals.
    auto text = [](const char* name, const char* value) {
        return [=](OptionsDialog& dlg) { findWidget<QLineEdit>(dlg, name)->setText(value); };
    };
    // A case spoils a single field, so the error shown can only come from it. The proxy host is a
    // blank rather than empty, so blanks count as no entry, and "a b@x" fails for its blank
    // although it has an @.
    const Case cases[] = {
        {"proxy without host", text("IPAddressEdit", " "), "IPAddressEdit",
         "A proxy host name or IP address is needed."},
        {"no recipient", text("edtEmailTo", ""), "edtEmailTo", "An e-mail address is needed."},
        {"recipient without @", text("edtEmailTo", "owner"), "edtEmailTo",
         "This is no e-mail address."},
        {"sender with a blank", text("edtEmailFrom", "a b@x"), "edtEmailFrom",
         "This is no e-mail address."},
        {"no mail server", text("edtSMTP", ""), "edtSMTP", "A mail server is needed."},
        {"mail server with a blank", text("edtSMTP", "mail host"), "edtSMTP",
         "Give the server as host or host:port."},
        {"login without user", text("edtUsername", ""), "edtUsername",
         "A user name is needed for the login."},
    };
    // A valid start with proxy, mail and login all switched on, because a field is checked only
    // while its switch is on. The automatic proxy must be off, or the manual address would not be
    // in use.
    Settings start = defaultSettings();
    start.autoCheckProxy = false;
    start.useProxy = true;
    start.emailNotify = true;
    start.needAuth = true;
    start.emailTo = "owner@example.com";
    start.emailFrom = "monitor@example.com";
    start.smtp = "mail.example.org";
    start.username = "owner";
    start.history = {"http://kept/"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OptionsDialog dlg;
        int applied = 0;
        // Stands in for saving: it counts the calls and reports success, so a count of 0 means
        // that validation stopped OK before anything was handed over.
        dlg.apply = [&applied](const Settings&) {
            ++applied;
            return done();
        };
        dlg.setSettings(start);
        // isVisible is true only when the parents are shown too, so the checks on labels and tabs
        // below need a shown dialog.
        dlg.show();
        findWidget<QSpinBox>(dlg, "edtCheckInterval")->setValue(45); // an edit to keep
        c.edit(dlg);
        findWidget<QPushButton>(dlg, "btnOK")->click();
        EXPECT_TRUE(dlg.isVisible()) << "the dialog stays open";
        EXPECT_EQ(applied, 0);
        // The error label is found by convention: the field's object name followed by "Error",
        // such as edtSMTPError. A new checked field needs a label named this way.
        auto* error = findWidget<QLabel>(dlg, (std::string(c.field) + "Error").c_str());
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text().toStdString(), c.error);
        // The field in error shows, on its tab, with the focus.
        EXPECT_TRUE(findWidget<QWidget>(dlg, c.field)->isVisible());
        // focusWidget tells which child holds the focus within the dialog, even when the window is
        // not the active one, so this does not depend on the desktop.
        EXPECT_EQ(dlg.focusWidget(), findWidget<QWidget>(dlg, c.field));
        EXPECT_EQ(findWidget<QSpinBox>(dlg, "edtCheckInterval")->value(), 45);
        EXPECT_TRUE(BoxTexts().empty()) << "named beside the field, not in a box";
        // Mail off: the mail fields are not asked for.
        if (std::string(c.field).rfind("edtEmail", 0) == 0 || std::string(c.field) == "edtSMTP" ||
            std::string(c.field) == "edtUsername")
            findWidget<QCheckBox>(dlg, "cbEmailNotify")->setChecked(false);
        else
            findWidget<QCheckBox>(dlg, "cbUseProxy")->setChecked(false);
        // The bad text is still in its field; only the switch above it changed. OK now goes
        // through, which shows that fields of a switched-off feature are not validated.
        findWidget<QPushButton>(dlg, "btnOK")->click();
        EXPECT_EQ(applied, 1);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_FALSE(dlg.isVisible());
    }
}

// A field told in error clears its message once it is mended, before OK.
TEST_F(OptionsDialogTest, AnErrorGoesOnceTheFieldIsMended) {
    Settings start = defaultSettings();
    start.emailNotify = true;
    start.emailFrom = "monitor@example.com";
    start.smtp = "mail.example.org";
    OptionsDialog dlg;
    dlg.setSettings(start);
    dlg.show();
    auto* to = findWidget<QLineEdit>(dlg, "edtEmailTo");
    auto* error = findWidget<QLabel>(dlg, "edtEmailToError");
    to->setText("owner");
    findWidget<QPushButton>(dlg, "btnOK")->click();
    ASSERT_TRUE(error->isVisible());
    to->setText("owner@");
    EXPECT_TRUE(error->isVisible()) << "still no address";
    to->setText("owner@example.com");
    EXPECT_FALSE(error->isVisible());
}

// The Site tab: patterns, headers and the login go both ways through the
// dialog; a value its option would refuse is named beside its field, by
// line for a list, and the dialog stays open until it is mended.
TEST_F(OptionsDialogTest, SiteFieldsGoBothWaysAndAreChecked) {
    QTemporaryDir dir;
    const std::string cookies = dir.filePath("cookies.txt").toStdString();
    // The file must really exist, since OK refuses a cookie file that cannot be read.
    std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
    Settings start = defaultSettings();
    // The comma in "a, b" is deliberate: patterns are separated by line ends, so this one must
    // come back as a single entry.
    start.include = {"^https://h/docs/", "a, b"};
    start.exclude = {"\\.pdf$"};
    start.headers = {"X-Staging: yes"};
    start.cookieFile = cookies;
    // Only the first colon separates user and password: the user is "staff" and the password
    // "pass:with:colons". The comparison of whole settings below also needs them joined again
    // unchanged.
    start.siteLogin = "staff:pass:with:colons";
    OptionsDialog round;
    round.setSettings(start);
    EXPECT_EQ(findWidget<QPlainTextEdit>(round, "edtInclude")->toPlainText(),
              "^https://h/docs/\na, b");
    EXPECT_EQ(findWidget<QLineEdit>(round, "edtSiteUser")->text(), "staff");
    EXPECT_EQ(findWidget<QLineEdit>(round, "edtSitePassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(round.settings(), start);
    EXPECT_TRUE(findWidget<QCheckBox>(round, "cbRobots")->isChecked());
    // The box stands for a text setting, not a bool: clearing it must give "ignore".
    findWidget<QCheckBox>(round, "cbRobots")->setChecked(false);
    EXPECT_EQ(round.settings().robots, "ignore");

    struct Case {
        const char* field;
        const char* value;
        const char* error;
    };
    const Case cases[] = {
        {"edtInclude", "fine\na(b",
         "Line 2: give a regular expression; 'a(b' is no regular expression: missing closing "
         "parenthesis at offset 3"},
        {"edtHeaders", "Bad", "Line 1: give a header as NAME: VALUE on one line, not 'Bad'"},
        {"edtCookieFile", "/nowhere/c.txt", "Give a file that can be read, not '/nowhere/c.txt'"},
        {"edtSiteUser", "", "A user name is needed for the login."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        OptionsDialog dlg;
        int applied = 0;
        dlg.apply = [&applied](const Settings&) {
            ++applied;
            return done();
        };
        dlg.setSettings(start);
        dlg.show();
        // Fetched as QWidget because the table mixes multi-line lists with line edits. The cast in
        // the else branch relies on the table naming no third kind of control.
        QWidget* field = findWidget<QWidget>(dlg, c.field);
        if (auto* list = qobject_cast<QPlainTextEdit*>(field))
            list->setPlainText(c.value);
        else
            static_cast<QLineEdit*>(field)->setText(c.value);
        findWidget<QPushButton>(dlg, "btnOK")->click();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(applied, 0);
        auto* error = findWidget<QLabel>(dlg, (std::string(c.field) + "Error").c_str());
        EXPECT_EQ(error->text().toStdString(), c.error);
        EXPECT_TRUE(field->isVisible()) << "its tab shows";
        // Mended, it is taken.
        dlg.setSettings(start);
        // Reloading the valid settings into the same open dialog replaces the bad value. The count
        // of 1 covers both clicks, so the refused one added nothing.
        findWidget<QPushButton>(dlg, "btnOK")->click();
        EXPECT_EQ(applied, 1);
    }
}

// Example values are placeholders, never text that typing appends to or a
// mail would send.
TEST_F(OptionsDialogTest, ExamplesArePlaceholders) {
    OptionsDialog dlg;
    // The defaults are loaded explicitly, so an example value slipping into them would show up as
    // text in a field.
    dlg.setSettings(defaultSettings());
    for (const char* name : {"edtEmailTo", "edtEmailFrom", "edtSMTP", "edtUsername"}) {
        SCOPED_TRACE(name);
        const auto* field = findWidget<QLineEdit>(dlg, name);
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_FALSE(field->placeholderText().isEmpty());
    }
}

// OK hands back a copy with every edit, and what has no control as it was
// given; a copy that cannot be written keeps the dialog open with its edits.
TEST_F(OptionsDialogTest, OkHandsBackTheEditedCopy) {
    Settings start = defaultSettings();
    start.history = {"http://a/", "http://b/"};
    start.lastUrl = "http://b/";
    start.localPath = "/srv/site";
    OptionsDialog dlg;
    dlg.setSettings(start);
    // Keeps a copy from each call to apply, the failed one included, so the two attempts can be
    // told apart.
    std::vector<Settings> handed;
    // Captured by reference: flipping it later makes the same callback succeed on the second OK.
    bool writable = false;
    dlg.apply = [&](const Settings& edited) -> Result<> {
        handed.push_back(edited);
        if (!writable)
            return failure("Unable to write to /x/config.ini");
        return done();
    };
    dlg.show();
    findWidget<QCheckBox>(dlg, "cbAutoCheck")->setChecked(true);
    findWidget<QSpinBox>(dlg, "edtCheckInterval")->setValue(30);
    // Queued before the click because the failed write raises a message box, which takes its
    // answer from here.
    MessageBoxAnswers::setNextAnswer(true);
    findWidget<QPushButton>(dlg, "btnOK")->click();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Error: Unable to write to /x/config.ini"});
    EXPECT_EQ(findWidget<QSpinBox>(dlg, "edtCheckInterval")->value(), 30);
    writable = true;
    findWidget<QPushButton>(dlg, "btnOK")->click();
    // The first entry is the failed attempt, the second the successful one. No edit is repeated in
    // between, so finding autoCheck and 30 in handed[1] proves that they survived the failure.
    ASSERT_EQ(handed.size(), 2u);
    Settings want = start;
    want.autoCheck = true;
    want.interval = 30;
    EXPECT_TRUE(handed[1] == want);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// A port typed after the mail server's name moves to the Port box.
TEST_F(OptionsDialogTest, AMailPortTypedAfterTheServerMovesToItsBox) {
    OptionsDialog dlg;
    dlg.setSettings(defaultSettings());
    auto* server = findWidget<QLineEdit>(dlg, "edtSMTP");
    auto* port = findWidget<QSpinBox>(dlg, "spnSMTPPort");
    server->setText("127.0.0.1:22025");
    emit server->editingFinished();
    EXPECT_EQ(server->text(), "127.0.0.1");
    EXPECT_EQ(port->value(), 22025);
    server->setText("mail.example.com");
    emit server->editingFinished();
    EXPECT_EQ(port->value(), 22025) << "a name alone leaves the port";
}

// Pressed from the keyboard, a test button keeps the focus through its
// sending, which disables it for a moment; the answer is told beside it.
TEST_F(OptionsDialogTest, ATestButtonKeepsTheFocus) {
    OptionsDialog dlg;
    Settings settings = defaultSettings();
    settings.webhookUrl = "http://127.0.0.1:9/hook";
    dlg.setSettings(settings);
    bool sent = false;
    dlg.testWebhook = [&sent](const Settings&) {
        sent = true;
        return Result<>(failure("no answer"));
    };
    dlg.show();
    auto* button = findWidget<QPushButton>(dlg, "btnTestWebhook");
    auto* tabs = dlg.findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->widget(i)->isAncestorOf(button))
            tabs->setCurrentIndex(i);
    }
    QApplication::setActiveWindow(&dlg);
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    button->click();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!button->isEnabled() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->hasFocus())
        << "the focus went to "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
}

TEST_F(OptionsDialogTest, DefaultButtonValues) {
    Settings custom = defaultSettings();
    custom.autoStart = custom.checkAtStart = custom.autoCheck = true;
    custom.interval = 99;
    custom.clearInterval = 3;
    custom.maxThread = 55;
    custom.autoCheckProxy = custom.useProxy = false;
    custom.proxyAddress = "px";
    custom.proxyPort = 1;
    custom.checkAll = false;
    custom.checkLevel = 9;
    custom.emailNotify = custom.needAuth = true;
    custom.smtp = "smtp.x";
    custom.history = {"http://kept/"};
    custom.lastUrl = "http://kept/";
    OptionsDialog dlg;
    dlg.setSettings(custom);
    // It asks first, naming every tab; no leaves all as it was.
    MessageBoxAnswers::setNextAnswer(false);
    findWidget<QPushButton>(dlg, "btnDefault")->click();
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0].find("every tab"), std::string::npos) << BoxTexts()[0];
    EXPECT_TRUE(dlg.settings() == custom);
    MessageBoxAnswers::setNextAnswer(true);
    findWidget<QPushButton>(dlg, "btnDefault")->click();
    Settings want = defaultSettings();
    want.history = custom.history;
    want.lastUrl = custom.lastUrl;
    EXPECT_TRUE(dlg.settings() == want);
    EXPECT_FALSE(dlg.settings().autoCheck) << "timed checks start off";
    EXPECT_EQ(findWidget<QLabel>(dlg, "lblMaxThread")->text(), "10");
    EXPECT_FALSE(findWidget<QWidget>(dlg, "edtCheckInterval")->isEnabled());
    EXPECT_FALSE(findWidget<QWidget>(dlg, "edtSMTP")->isEnabled());
}

// The callback may run only after a yes. The question is recorded for the refused click too, hence
// the same text twice, and an answer is queued before each click.
TEST_F(OptionsDialogTest, ClearHistoryOnlyWhenConfirmed) {
    OptionsDialog dlg;
    int cleared = 0;
    dlg.onClearHistory = [&cleared] { ++cleared; };
    MessageBoxAnswers::setNextAnswer(false);
    findWidget<QPushButton>(dlg, "Button1")->click();
    EXPECT_EQ(cleared, 0);
    MessageBoxAnswers::setNextAnswer(true);
    findWidget<QPushButton>(dlg, "Button1")->click();
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Confirm: Do you want to clear all history records?",
                                        "Confirm: Do you want to clear all history records?"}));
}

// Keys and page steps move to the next multiple of ten instead of adding ten: 37 goes right to 40,
// then left to 30, and a page step from the minimum of 1 gives 10, not 11. Values set directly are
// not rounded, so 37 stays 37.
TEST_F(OptionsDialogTest, SliderSteps) {
    OptionsDialog dlg;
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
    EXPECT_EQ(dlg.settings().maxThread, 37);
}

TEST_F(OptionsDialogTest, F1OpensTheOptionsHelpPage) {
    std::vector<std::string> opened;
    // Replaces the real opener, so the target is recorded and no browser starts.
    openExternalHook = [&opened](const std::string& target) { opened.push_back(target); };
    OptionsDialog dlg;
    dlg.show();
    // The key goes to a field inside the dialog, not to the dialog itself, so the help must work
    // from wherever the focus is.
    QTest::keyClick(findWidget<QLineEdit>(dlg, "edtSMTP"), Qt::Key_F1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], helpFolder() + "/tool.html");
    // Looks at the real file system, so the help pages must be in place where the test runs.
    EXPECT_TRUE(std::filesystem::exists(opened[0])) << "help pages are shipped beside the program";
    dlg.hide();
}

} // namespace
