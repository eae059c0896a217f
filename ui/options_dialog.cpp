/*
 * Builds the Preferences dialog and moves a Settings value into its controls and back. The
 * constructor makes four scrolling tabs and the buttons, connects the signals, and loads the
 * defaults last. setSettings() keeps the loaded value in m_base; settings() starts from that copy
 * and overwrites what the controls hold, so a setting without a control passes through. OK runs
 * validate(), hands settings() to the apply callback if one is set, and closes the dialog only
 * when that succeeds. The test sends run in the background with a copy of the edited settings, and
 * their outcome returns to the dialog's result labels.
 */
#include "ui/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QScreen>
#include <QScrollArea>
#include <QUrl>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QRegularExpression>

#include "monitor/background.h"
#include "settings/option_table.h"
#include "engine/http_client.h"
#include "engine/text.h"
#include "report/report_mailer.h"
#include "report/webhook.h"
#include "desktop/open_external.h"
#include "ui/icons.h"
#include "ui/message_boxes.h"

namespace ypk {

namespace {

QCheckBox* makeCheckBox(const char* name, const char* caption, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(name);
    return box;
}

// The object name is more than a label for tests: makeErrorLabel() builds the error label's name
// from it and checkField() finds the label by that name. It has to be set before the error label
// is made, and be unique in the dialog.
QLineEdit* makeLineEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

// The spin box of a number in the option table: its control's name and range.
QSpinBox* makeSpinBox(const char* key, QWidget* parent) {
    // Both limits come from the option table, so the control follows when a range changes there. A
    // value outside the range given to setValue() later is moved by QSpinBox to the nearer end.
    const Option& option = optionNamed(key);
    auto* box = new QSpinBox(parent);
    box->setObjectName(option.widget);
    box->setRange(option.low, option.high);
    return box;
}

// The place beside a field where what is wrong with it shows: red, hidden
// while the field is right.
QLabel* makeErrorLabel(QWidget* field) {
    // The label becomes a sibling of the field, so the field needs its parent and its object name
    // before this call. A field named edtSMTP gets a label named edtSMTPError; checkField() looks
    // for exactly that name, and setSettings() hides labels by the "Error" ending.
    auto* label = new QLabel(field->parentWidget());
    label->setObjectName(field->objectName() + "Error");
    label->setStyleSheet(errorTextStyle());
    label->hide();
    return label;
}

// A tab's page inside a scroll area, so the dialog fits a small screen.
QScrollArea* scrolled(QWidget* page) {
    auto* area = new QScrollArea;
    area->setWidget(page);
    // Lets the page grow with the dialog; without it the page would keep its own preferred size
    // and leave the rest of the tab blank. The area takes ownership of the page, and the tab
    // widget later takes ownership of the area.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    return area;
}

// The values of the encryption list, in its order.
const char* const SecurityValues[] = {"", "none", "starttls", "tls"};

// The lines of a list field, without empty ones and line ends.
std::vector<std::string> lines(const QPlainTextEdit* edit) {
    // Blank lines are dropped, but the others keep their leading and trailing blanks, since a
    // blank can be part of a regular expression. The text "/docs/", an empty line, three blanks
    // and "\.pdf$" gives two entries, "/docs/" and "\.pdf$".
    std::vector<std::string> out;
    for (const QString& line : edit->toPlainText().split('\n')) {
        QString kept = line;
        if (kept.endsWith('\r'))
            kept.chop(1);
        if (!kept.trimmed().isEmpty())
            out.push_back(kept.toStdString());
    }
    return out;
}

// The counterpart of lines(): entries are joined by single line feeds with none at the end, so
// loading and reading back gives the same list. An empty list leaves the box empty and its
// placeholder in sight.
void setLines(QPlainTextEdit* edit, const std::vector<std::string>& values) {
    QStringList all;
    for (const std::string& value : values)
        all.append(QString::fromStdString(value));
    edit->setPlainText(all.join('\n'));
}

// A null name leaves the label without an object name, which suits fixed captions. A label that is
// to be found by name needs one.
QLabel* makeLabel(const char* name, const char* caption, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    if (name)
        label->setObjectName(name);
    return label;
}

std::string text(const QLineEdit* edit) {
    return edit->text().toStdString();
}
QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

// What the system's proxy settings (the environment, as libcurl reads it)
// give each kind of address.
QString systemProxyText() {
    // The two kinds of address can have different proxies, so both are asked for. They are read at
    // each call, not kept.
    const std::string http = environmentProxy(false);
    const std::string https = environmentProxy(true);
    if (http.empty() && https.empty())
        return "The system sets no proxy: every link is asked directly.";
    // A login in the address is the proxy's secret: not shown.
    const auto shown = [](const std::string& proxy) {
        if (proxy.empty())
            return QString("none (asked directly)");
        QString text = QString::fromStdString(proxy);
        const qsizetype from = text.indexOf("://") < 0 ? 0 : text.indexOf("://") + 3;
        // Searches backwards for the last '@' before the first slash after the host, or before the
        // end when there is no such slash, so an '@' in a path does not count. In the example
        // above it stands at position 14.
        const qsizetype at =
            text.lastIndexOf('@', text.indexOf('/', from) < 0 ? -1 : text.indexOf('/', from));
        if (at >= from)
            text.remove(from, at + 1 - from);
        return text;
    };
    // Both addresses go into one arg() call, which fills the places in a single pass. With two
    // chained calls a percent sign and a digit inside the first address could be taken for a place
    // of its own.
    return QString("The system's proxy is used: %1 for http addresses, %2 for https addresses. "
                   "no_proxy names the hosts asked directly.")
        .arg(shown(http), shown(https));
}

} // namespace

// ---------------------------------------------------------------- ThreadSlider

ThreadSlider::ThreadSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    const Option& option = optionNamed("maxThread");
    setObjectName(option.widget);
    setRange(option.low, option.high);
    setPageStep(10);
    // A click on the track goes to the next multiple of 10, not 10 further.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        // Qt sends actionTriggered after it has moved the slider position but before value()
        // changes. So value() is still the starting point here, and the position set below is what
        // Qt then takes over as the new value.
        if (action == SliderPageStepAdd || action == SliderPageStepSub) {
            const int from = value();
            // Going up from 34, 34 / 10 + 1 is 4, which gives 40; from 40 it gives 50. Going down
            // uses from - 1 so that a value already on a ten moves as well: 40 gives 39 / 10 = 3,
            // so 30, and 34 gives 30 too. The ends of the range limit both results.
            const int to = action == SliderPageStepAdd ? std::min(maximum(), (from / 10 + 1) * 10)
                                                       : std::max(minimum(), (from - 1) / 10 * 10);
            setSliderPosition(to);
        }
    });
}

// The arrow keys' step, rounded like a click on the track. Only the sign of direction counts, and
// zero goes down. setValue() emits valueChanged, which keeps the number beside the slider right.
void ThreadSlider::stepTens(int direction) {
    const int from = value();
    setValue(direction > 0 ? std::min(maximum(), (from / 10 + 1) * 10)
                           : std::max(minimum(), (from - 1) / 10 * 10));
}

// Arrow keys move by tens instead of QSlider's single steps. Page Up and Page Down fall to the
// default case: QSlider turns them into page actions, which reach the actionTriggered handler and
// land on tens too.
void ThreadSlider::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Home:
        setValue(minimum());
        break;
    case Qt::Key_End:
        setValue(maximum());
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        stepTens(1);
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        stepTens(-1);
        break;
    default:
        QSlider::keyPressEvent(event);
        return;
    }
    // Marks the key as used, so that it does not travel on to the parent widget. The default case
    // returns earlier because QSlider decides that for the keys it gets.
    event->accept();
}

// ---------------------------------------------------------------- OptionsDialog

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("OptionsDlg");
    setWindowTitle("Preferences");
    setModal(true);

    // The order from here on matters: the pages and buttons create the controls that fitToPages()
    // measures and connectControls() connects, and neither of them tests for a null pointer.
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("PageControl1");
    m_tabs->addTab(scrolled(makeNormalPage()), "&Normal");
    m_tabs->addTab(scrolled(makeProxyPage()), "&Proxy");
    m_tabs->addTab(scrolled(makeNotifyPage()), "Noti&fy");
    m_tabs->addTab(scrolled(makeSitePage()), "&Site");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(makeButtons());
    fitToPages();
    connectControls();
    // The ypk:: is needed: inside the class the plain name sendTestMail means the method, which
    // hides the free function. The call sits in a replaceable member, and the test button does
    // nothing when that member is empty.
    testMail = [](const Settings& edited) { return ypk::sendTestMail(mailServerFrom(edited)); };
    testWebhook = [](const Settings& edited) {
        // An unknown format name falls back to JSON, the same choice setSettings() makes for the
        // list.
        const WebhookFormat format =
            webhookFormatNamed(edited.webhookFormat).value_or(WebhookFormat::Json);
        return postWebhook(edited.webhookUrl, webhookTestBody(format));
    };
    // Comes last because it writes to controls on every tab, and because the signals connected
    // above then bring dependent fields into step.
    setSettings(defaultSettings());
}

// The Normal tab: how a check runs, and the history.
QWidget* OptionsDialog::makeNormalPage() {
    // Made without a parent: scrolled() gives the page to its scroll area, which owns it from then
    // on. The groups and controls get their parents here.
    auto* normal = new QWidget;
    auto* check = new QGroupBox("Check", normal);
    m_autoStart = makeCheckBox("cbAutoStart",
                               " Run Zelmo Website Monitor when the desktop session starts", check);
    m_checkAtStart = makeCheckBox("cbAutoCheckWhenStart",
                                  " Start check last website when program starts", check);
    m_autoCheck = makeCheckBox("cbAutoCheck", " Auto check every", check);
    m_interval = makeSpinBox("interval", check);
    m_level = makeSpinBox("level", check);
    m_checkAll = makeCheckBox("cbCheckALL", "  Check &all", check);
    m_threads = new ThreadSlider(check);
    // The "10" stands only until setSettings() replaces it through showMaxThread() with the
    // slider's value.
    m_threadsLabel = makeLabel("lblMaxThread", "10", check);
    m_autoExpand = makeCheckBox("cbAutoExpand", "  Auto &expand all links", check);
    // Hidden and in no layout, but still a working control: setSettings() fills it and settings()
    // reads it, so the loaded value survives an edit of the other settings.
    m_autoExpand->setVisible(false);
    auto* checkLayout = new QGridLayout(check);
    checkLayout->addWidget(m_autoStart, 0, 0, 1, 4);
    checkLayout->addWidget(m_checkAtStart, 1, 0, 1, 4);
    checkLayout->addWidget(m_autoCheck, 2, 0);
    checkLayout->addWidget(m_interval, 2, 1);
    checkLayout->addWidget(makeLabel(nullptr, "Minutes", check), 2, 2);
    checkLayout->addWidget(makeLabel(nullptr, "Check level:", check), 3, 0);
    checkLayout->addWidget(m_level, 3, 1);
    checkLayout->addWidget(m_checkAll, 3, 2);
    checkLayout->addWidget(makeLabel(nullptr, "Max Thread:", check), 4, 0);
    checkLayout->addWidget(m_threadsLabel, 4, 1);
    checkLayout->addWidget(m_threads, 5, 0, 1, 4);
    // Politeness towards one server: requests at once, and a least gap.
    m_hostConnections = makeSpinBox("hostConnections", check);
    m_hostInterval = makeSpinBox("hostInterval", check);
    m_hostInterval->setSuffix(" ms");
    checkLayout->addWidget(makeLabel(nullptr, "Requests at once per server:", check), 6, 0);
    checkLayout->addWidget(m_hostConnections, 6, 1, Qt::AlignLeft);
    checkLayout->addWidget(makeLabel(nullptr, "Least gap between requests:", check), 7, 0);
    checkLayout->addWidget(m_hostInterval, 7, 1, Qt::AlignLeft);
    m_resources = makeCheckBox(
        "cbResources", " Check what pages load (stylesheets, scripts, frames, media)", check);
    m_fragments =
        makeCheckBox("cbFragments", " Check that #fragments name a place in their page", check);
    checkLayout->addWidget(m_resources, 8, 0, 1, 4);
    checkLayout->addWidget(m_fragments, 9, 0, 1, 4);
    // Who is asking, a second look at what failed, and sparing outside hosts.
    m_userAgent = makeLineEdit("edtUserAgent", check);
    // Shows only while the field is empty. settings() then returns an empty string, not this text.
    m_userAgent->setPlaceholderText(QString::fromStdString(defaultUserAgent()));
    m_confirmDelay = makeSpinBox("confirmDelay", check);
    m_confirmDelay->setSuffix(" s");
    // QSpinBox shows this text in place of the number when the box stands at the lowest value of
    // its range. The value read back is still that number. The same holds for "off" below.
    m_confirmDelay->setSpecialValueText("never");
    m_cacheAge = makeSpinBox("cacheAge", check);
    m_cacheAge->setSuffix(" min");
    m_cacheAge->setSpecialValueText("off");
    checkLayout->addWidget(makeLabel(nullptr, "User agent:", check), 10, 0);
    checkLayout->addWidget(m_userAgent, 10, 1, 1, 3);
    checkLayout->addWidget(makeLabel(nullptr, "Ask failed links again after:", check), 11, 0);
    checkLayout->addWidget(m_confirmDelay, 11, 1, Qt::AlignLeft);
    checkLayout->addWidget(makeLabel(nullptr, "Trust outside links that answered for:", check), 12,
                           0);
    checkLayout->addWidget(m_cacheAge, 12, 1, Qt::AlignLeft);
    m_outsideLinks =
        makeCheckBox("cbOutsideLinks",
                     " In a checked folder, follow symbolic links that lead outside it", check);
    checkLayout->addWidget(m_outsideLinks, 13, 0, 1, 4);
    auto* history = new QGroupBox("History", normal);
    m_clearInterval = makeSpinBox("clearinterval", history);
    m_clearHistory = new QPushButton("Clear &History URLs", history);
    m_clearHistory->setObjectName("Button1");
    auto* historyLayout = new QHBoxLayout(history);
    historyLayout->addWidget(makeLabel(nullptr, "Clear history after days:", history));
    historyLayout->addWidget(m_clearInterval);
    historyLayout->addWidget(m_clearHistory);
    auto* normalLayout = new QVBoxLayout(normal);
    normalLayout->addWidget(check);
    normalLayout->addWidget(history);
    return normal;
}

// The Proxy tab: the system's proxy, or one given here.
QWidget* OptionsDialog::makeProxyPage() {
    auto* proxy = new QWidget;
    m_systemProxy = makeCheckBox("cbAutoCheckProxy", "  &Auto check proxy(Recommend)", proxy);
    m_useProxy = makeCheckBox("cbUseProxy", "  &Use proxy", proxy);
    auto* http = new QGroupBox("HTTP proxy", proxy);
    m_proxyHost = makeLineEdit("IPAddressEdit", http);
    m_proxyPort = makeSpinBox("port", http);
    auto* httpLayout = new QGridLayout(http);
    auto* addressLabel = makeLabel(nullptr, "IP Addr&ess:", http);
    // A label cannot take the focus itself. With a buddy, the Alt key of the underlined letter
    // moves the focus to the field.
    addressLabel->setBuddy(m_proxyHost);
    auto* portLabel = makeLabel(nullptr, "Por&t:", http);
    portLabel->setBuddy(m_proxyPort);
    httpLayout->addWidget(addressLabel, 0, 0);
    httpLayout->addWidget(m_proxyHost, 0, 1);
    httpLayout->addWidget(makeErrorLabel(m_proxyHost), 0, 2);
    httpLayout->addWidget(portLabel, 1, 0);
    httpLayout->addWidget(m_proxyPort, 1, 1);
    // What the system's settings give, so that the tab does not look empty
    // while they are used.
    m_systemProxyNote = makeLabel("lblSystemProxy", "", proxy);
    // enableProxyChoice() writes the text while the system's proxy is chosen. It names up to two
    // addresses in one sentence, so it has to wrap instead of widening the page.
    m_systemProxyNote->setWordWrap(true);
    m_systemProxyNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* proxyLayout = new QVBoxLayout(proxy);
    proxyLayout->addWidget(m_systemProxy);
    proxyLayout->addWidget(m_systemProxyNote);
    proxyLayout->addWidget(m_useProxy);
    proxyLayout->addWidget(http);
    proxyLayout->addStretch();
    // Kept so that enableProxyFields() can grey the whole group, captions included, and not only
    // the two fields.
    m_proxyGroup = http;
    m_proxyHost->setAccessibleName("Proxy address");
    m_proxyPort->setAccessibleName("Proxy port");
    return proxy;
}

// The Notify tab: the mail of the report, and a webhook.
QWidget* OptionsDialog::makeNotifyPage() {
    auto* notify = new QWidget;
    m_mailReport =
        makeCheckBox("cbEmailNotify", "&Email me the report when broken URLs were found", notify);
    QGroupBox* email = makeMailBox(notify);
    QGroupBox* webhook = makeWebhookBox(notify);
    auto* notifyLayout = new QVBoxLayout(notify);
    notifyLayout->addWidget(m_mailReport);
    notifyLayout->addWidget(email);
    notifyLayout->addWidget(webhook);
    notifyLayout->addStretch();
    return notify;
}

QGroupBox* OptionsDialog::makeMailBox(QWidget* notify) {
    auto* email = new QGroupBox("Email", notify);
    m_mailTo = makeLineEdit("edtEmailTo", email);
    m_mailFrom = makeLineEdit("edtEmailFrom", email);
    m_mailServer = makeLineEdit("edtSMTP", email);
    m_mailTo->setPlaceholderText("someone@example.com");
    m_mailFrom->setPlaceholderText("monitor@example.com");
    m_mailServer->setPlaceholderText("mail.example.com");
    m_mailToLabel = makeLabel("lblEmailTo", "Send report to:", email);
    m_mailFromLabel = makeLabel("lblEmailFrom", "Report from address:", email);
    m_mailServerLabel = makeLabel("lblSMTP", "Outgoing mail server(SMTP): ", email);
    // The file's 0 is "no port given"; the dialog shows the port in use instead.
    m_mailPort = new QSpinBox(email);
    m_mailPort->setObjectName("spnSMTPPort");
    // The upper limit comes from the option table, but the lower one is fixed at 1, so
    // makeSpinBox() cannot serve here.
    m_mailPort->setRange(1, optionNamed("SMTPPort").high);
    m_mailSecurity = new QComboBox(email);
    m_mailSecurity->setObjectName("cbSMTPSecurity");
    // These entries stand in the order of SecurityValues, which settings() and setSettings() index
    // by the position in this list: position 2 is STARTTLS in both. A new entry has to go into
    // both places, and the loop in setSettings() counts to 4.
    m_mailSecurity->addItems({"Automatic (STARTTLS when offered)", "None", "STARTTLS", "TLS"});
    auto* portLine = new QHBoxLayout;
    auto* mailPortLabel = makeLabel(nullptr, "Po&rt:", email);
    mailPortLabel->setBuddy(m_mailPort);
    auto* securityLabel = makeLabel(nullptr, "Encr&yption:", email);
    securityLabel->setBuddy(m_mailSecurity);
    portLine->addWidget(mailPortLabel);
    portLine->addWidget(m_mailPort);
    portLine->addSpacing(12);
    portLine->addWidget(securityLabel);
    portLine->addWidget(m_mailSecurity, 1);
    m_login = makeCheckBox("cbNeedAuth", "SMTP server needs a login", email);
    auto* account = new QGroupBox("Account", email);
    m_user = makeLineEdit("edtUsername", account);
    m_password = makeLineEdit("edtPassword", account);
    m_password->setEchoMode(QLineEdit::Password);
    m_user->setPlaceholderText("someone");
    m_userLabel = makeLabel("lblUsername", "Username:", account);
    m_passwordLabel = makeLabel("lblPassword", "Password:", account);
    auto* accountLayout = new QGridLayout(account);
    accountLayout->addWidget(m_userLabel, 0, 0);
    accountLayout->addWidget(m_user, 0, 1);
    accountLayout->addWidget(makeErrorLabel(m_user), 0, 2);
    accountLayout->addWidget(m_passwordLabel, 1, 0);
    accountLayout->addWidget(m_password, 1, 1);
    auto* emailLayout = new QGridLayout(email);
    emailLayout->addWidget(m_mailToLabel, 0, 0);
    // Wide enough for an address when a message stands beside it.
    for (QLineEdit* edit : {m_mailTo, m_mailFrom, m_mailServer})
        edit->setMinimumWidth(240);
    emailLayout->addWidget(m_mailTo, 0, 1);
    emailLayout->addWidget(makeErrorLabel(m_mailTo), 0, 2);
    emailLayout->addWidget(m_mailFromLabel, 1, 0);
    emailLayout->addWidget(m_mailFrom, 1, 1);
    emailLayout->addWidget(makeErrorLabel(m_mailFrom), 1, 2);
    emailLayout->addWidget(m_mailServerLabel, 2, 0);
    emailLayout->addWidget(m_mailServer, 2, 1);
    emailLayout->addWidget(makeErrorLabel(m_mailServer), 2, 2);
    emailLayout->addLayout(portLine, 3, 1);
    emailLayout->addWidget(m_login, 4, 0, 1, 3);
    emailLayout->addWidget(account, 5, 0, 1, 3);
    m_onlyOnChange = makeCheckBox(
        "cbOnlyOnChange", "Only when a link &broke or was mended since the last check", email);
    m_failuresLabel =
        makeLabel("lblFailures", "Count a link as broken after failed checks:", email);
    m_failures = makeSpinBox("failuresBeforeAlert", email);
    emailLayout->addWidget(m_onlyOnChange, 6, 0, 1, 3);
    emailLayout->addWidget(m_failuresLabel, 7, 0);
    emailLayout->addWidget(m_failures, 7, 1, Qt::AlignLeft);
    m_testMail = new QPushButton("Send &test mail", email);
    m_testMail->setObjectName("btnTestMail");
    m_testMailResult = makeLabel("lblTestMail", "", email);
    // The outcome can be an error text from the mail code, of a length not known here. It wraps,
    // and it can be selected with the mouse so that it can be copied.
    m_testMailResult->setWordWrap(true);
    m_testMailResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    emailLayout->addWidget(m_testMail, 8, 0, Qt::AlignLeft);
    emailLayout->addWidget(m_testMailResult, 8, 1, 1, 2);
    // Screen readers name each field by what it holds, not by its group.
    const std::pair<QWidget*, const char*> names[] = {
        {m_mailTo, "Send report to"},           {m_mailFrom, "Report from address"},
        {m_mailServer, "Outgoing mail server"}, {m_mailPort, "Mail server port"},
        {m_mailSecurity, "Mail encryption"},    {m_user, "Mail server user name"},
        {m_password, "Mail server password"},   {m_failures, "Failed checks before a link counts"}};
    for (const auto& [widget, name] : names)
        widget->setAccessibleName(name);
    // The first pair is written out with its type because the element type of the list is deduced
    // from it; the other braces alone would give the compiler nothing to deduce. Each buddy makes
    // its caption lead to the field.
    for (const auto& [label, field] : {std::pair<QLabel*, QWidget*>{m_mailToLabel, m_mailTo},
                                       {m_mailFromLabel, m_mailFrom},
                                       {m_mailServerLabel, m_mailServer},
                                       {m_userLabel, m_user},
                                       {m_passwordLabel, m_password},
                                       {m_failuresLabel, m_failures}})
        label->setBuddy(field);
    return email;
}

QGroupBox* OptionsDialog::makeWebhookBox(QWidget* notify) {
    // Chat or any JSON endpoint: on the same rule as the mail, mail on or off.
    auto* webhook = new QGroupBox("Webhook", notify);
    m_webhookUrl = makeLineEdit("edtWebhookUrl", webhook);
    // The address may hold a secret token: shown only while it is edited.
    m_webhookUrl->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    m_webhookUrl->setPlaceholderText("https://hooks.example.com/... (empty: none)");
    m_webhookUrl->setAccessibleName("Webhook address");
    m_webhookFormat = new QComboBox(webhook);
    m_webhookFormat->setObjectName("cbWebhookFormat");
    // settings() casts the chosen position to WebhookFormat and setSettings() casts back, so these
    // entries must stand in the order of that enum's values.
    m_webhookFormat->addItems({"JSON", "Slack", "Teams"});
    m_webhookFormat->setAccessibleName("Webhook format");
    m_testWebhook = new QPushButton("Send test to the &webhook", webhook);
    m_testWebhook->setObjectName("btnTestWebhook");
    m_testWebhookResult = makeLabel("lblTestWebhook", "", webhook);
    m_testWebhookResult->setWordWrap(true);
    auto* webhookLayout = new QGridLayout(webhook);
    auto* webhookLabel = makeLabel(nullptr, "Post the report to:", webhook);
    webhookLabel->setBuddy(m_webhookUrl);
    auto* formatLabel = makeLabel(nullptr, "Format:", webhook);
    formatLabel->setBuddy(m_webhookFormat);
    webhookLayout->addWidget(webhookLabel, 0, 0);
    webhookLayout->addWidget(m_webhookUrl, 0, 1);
    webhookLayout->addWidget(makeErrorLabel(m_webhookUrl), 0, 2);
    webhookLayout->addWidget(formatLabel, 1, 0);
    webhookLayout->addWidget(m_webhookFormat, 1, 1, Qt::AlignLeft);
    webhookLayout->addWidget(m_testWebhook, 2, 0, Qt::AlignLeft);
    webhookLayout->addWidget(m_testWebhookResult, 2, 1, 1, 2);
    return webhook;
}

// The Site tab: which addresses a check asks for, and how it gets into a
// site behind a login.
QWidget* OptionsDialog::makeSitePage() {
    auto* site = new QWidget;
    auto* siteLayout = new QGridLayout(site);
    const auto listEdit = [site](const char* name, const char* placeholder) {
        auto* edit = new QPlainTextEdit(site);
        edit->setObjectName(name);
        edit->setPlaceholderText(placeholder);
        // Otherwise Tab would type a tab character into the box, and a keyboard user could not
        // move on to the next field with it.
        edit->setTabChangesFocus(true);
        // One line on the screen is one entry of the list; wrapping would make a long expression
        // look like several.
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        // Room for about four lines, with 12 pixels for the frame and margins: a line spacing of
        // 17 gives 17 * 4 + 12 = 80. It follows the font, so larger text is not cut off.
        edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4 + 12);
        return edit;
    };
    m_include = listEdit("edtInclude", "Regular expressions, one per line: /docs/");
    m_exclude = listEdit("edtExclude", "Regular expressions, one per line: \\.pdf$");
    m_headers = listEdit("edtHeaders", "Name: value, one per line");
    m_cookieFile = makeLineEdit("edtCookieFile", site);
    m_cookieFile->setPlaceholderText("cookies.txt in Netscape format, as curl writes it");
    m_caFile = makeLineEdit("edtCaFile", site);
    m_caFile->setPlaceholderText("A PEM file of authorities to trust besides the system's");
    m_insecure = makeCheckBox("cbInsecure",
                              " Do not verify certificates (a test site; reports say so)", site);
    m_robots = makeCheckBox(
        "cbRobots", " Skip the pages the site's robots.txt disallows, at its Crawl-delay", site);
    m_siteOnly = makeCheckBox(
        "cbSiteOnly", " Ask nothing outside the site's host: outside links are skipped", site);
    m_folderSiteOnly = makeCheckBox(
        "cbFolderSiteOnly", " The same for a checked folder: only its own pages are asked", site);
    m_sitemap = makeCheckBox(
        "cbSitemap", " Check the pages of the site's sitemaps too, and list those no page links to",
        site);
    m_softNotFoundCheck =
        makeCheckBox("cbSoftNotFound",
                     " Pages that are the site's not-found page, answered 200, are broken", site);
    m_softNotFound = makeLineEdit("edtSoftNotFound", site);
    m_softNotFound->setPlaceholderText("A regular expression: Page not found|no longer exists");
    m_siteUser = makeLineEdit("edtSiteUser", site);
    m_sitePassword = makeLineEdit("edtSitePassword", site);
    m_sitePassword->setEchoMode(QLineEdit::Password);
    // One table feeds the caption, the buddy, the accessible name and the error label, so that
    // they cannot drift apart. A field in it needs its object name already.
    const struct {
        const char* caption;
        QWidget* field;
    } siteFields[] = {{"Check only addresses &matching:", m_include},
                      {"S&kip addresses matching:", m_exclude},
                      {"Request &headers to the site:", m_headers},
                      {"Cook&ie file:", m_cookieFile},
                      {"Trusted &authorities:", m_caFile},
                      {"Pages that sa&y not found:", m_softNotFound},
                      {"Site login &user:", m_siteUser},
                      {"Site login pass&word:", m_sitePassword}};
    int siteRow = 0;
    for (const auto& f : siteFields) {
        auto* label = makeLabel(nullptr, f.caption, site);
        label->setBuddy(f.field);
        // Takes the caption without its marks: "Check only addresses &matching:" is read out as
        // "Check only addresses matching".
        f.field->setAccessibleName(QString(f.caption).remove('&').remove(':'));
        siteLayout->addWidget(label, siteRow, 0, Qt::AlignTop);
        siteLayout->addWidget(f.field, siteRow, 1);
        // The message goes below its field, unlike on the other tabs, where it stands in the
        // column beside it. So every field uses two rows, and the row number moves on by 2.
        siteLayout->addWidget(makeErrorLabel(f.field), siteRow + 1, 1);
        siteRow += 2;
    }
    // The eight fields above used rows 0 to 15, so this box goes into row 16 and the last of the
    // six boxes into row 21.
    siteLayout->addWidget(m_insecure, siteRow++, 1);
    siteLayout->addWidget(m_robots, siteRow++, 1);
    siteLayout->addWidget(m_siteOnly, siteRow++, 1);
    siteLayout->addWidget(m_folderSiteOnly, siteRow++, 1);
    siteLayout->addWidget(m_sitemap, siteRow++, 1);
    siteLayout->addWidget(m_softNotFoundCheck, siteRow++, 1);
    auto* siteNote = makeLabel(nullptr,
                               "An address that matches an include is checked even where an "
                               "exclude matches. The site is its home page's host: its pages are "
                               "walked on any port. The headers and the login go to the site's "
                               "own server only: the home page's scheme, host and port, never "
                               "over a redirect elsewhere. Cookies go where their file says.",
                               site);
    siteNote->setWordWrap(true);
    siteLayout->addWidget(siteNote, siteRow, 0, 1, 2);
    // The note stands in row 22; the empty row 23 takes the spare height, which keeps the fields
    // together at the top of a tall dialog.
    siteLayout->setRowStretch(siteRow + 1, 1);
    siteLayout->setColumnStretch(1, 1);
    return site;
}

// Default, OK and Cancel.
QHBoxLayout* OptionsDialog::makeButtons() {
    m_default = new QPushButton("&Default", this);
    m_default->setObjectName("btnDefault");
    m_ok = new QPushButton("&OK", this);
    m_ok->setObjectName("btnOK");
    // Enter presses this button, unless the focused control uses the key itself, as a box of
    // several lines does.
    m_ok->setDefault(true);
    m_cancel = new QPushButton("&Cancel", this);
    m_cancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_default);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    return buttons;
}

void OptionsDialog::fitToPages() {
    // Resizable, and no larger than the screen: the tabs scroll when it is small.
    setMinimumSize(320, 240);
    // As large as the largest page wants, with room for a field's error
    // beside it; no larger than the screen.
    QSize pages;
    // Asks the pages themselves, because a scroll area is content with far less room than the page
    // inside it. The list boxes of the Site tab do not match here: QPlainTextEdit is no
    // QScrollArea.
    for (auto* area : m_tabs->findChildren<QScrollArea*>())
        pages = pages.expandedTo(area->widget()->sizeHint());
    // Thirty average characters of width are the room for an error message. The 40 pixels, the tab
    // bar's height and the 70 pixels allow for what surrounds a page: margins, scroll bar and the
    // row of buttons.
    QSize wanted = sizeHint().expandedTo(pages + QSize(fontMetrics().averageCharWidth() * 30, 0) +
                                         QSize(40, m_tabs->tabBar()->sizeHint().height() + 70));
    // Keeps a tenth of the usable screen free: 1000 by 800 limits the dialog to 900 by 720.
    // Without a screen the wish stands as it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        wanted = wanted.boundedTo(screen->availableGeometry().size() * 9 / 10);
    // The minimum is applied last, so it wins over the screen's limit.
    resize(wanted.expandedTo(minimumSize()));
}

void OptionsDialog::connectControls() {
    connect(m_ok, &QPushButton::clicked, this, &OptionsDialog::acceptIfValid);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_default, &QPushButton::clicked, this, &OptionsDialog::restoreDefaults);
    // "mail.example.com:2525" typed in the server's box: the port goes to
    // its own box, which would show 25 meanwhile.
    connect(m_mailServer, &QLineEdit::editingFinished, this, [this] {
        const std::string server = trimText(text(m_mailServer));
        std::string host;
        long port = 0;
        splitSmtpServer(server, host, port);
        // A host that differs from the typed text means that a port was split off. For the example
        // above the host is "mail.example.com", and 2525 moves to the port box. A port outside
        // that box's range stays where it was typed, because setValue() would quietly change it to
        // another number.
        if (host != server && port >= m_mailPort->minimum() && port <= m_mailPort->maximum()) {
            m_mailServer->setText(qText(host));
            m_mailPort->setValue(static_cast<int>(port));
        }
    });
    recheckWhenEdited();
    connect(m_clearHistory, &QPushButton::clicked, this, &OptionsDialog::clearHistory);
    // The valueChanged and toggled signals also come when code changes a control, not only after a
    // click, but not when the new state equals the old one. setSettings() therefore calls the same
    // methods itself.
    connect(m_threads, &QSlider::valueChanged, this, &OptionsDialog::showMaxThread);
    connect(m_autoCheck, &QCheckBox::toggled, this, &OptionsDialog::enableIntervalEdit);
    connect(m_checkAll, &QCheckBox::toggled, this, &OptionsDialog::enableLevelEdit);
    connect(m_systemProxy, &QCheckBox::toggled, this, &OptionsDialog::enableProxyChoice);
    connect(m_useProxy, &QCheckBox::toggled, this, &OptionsDialog::enableProxyFields);
    connect(m_mailReport, &QCheckBox::toggled, this, &OptionsDialog::enableMailFields);
    connect(m_login, &QCheckBox::toggled, this, &OptionsDialog::enableLoginFields);
    connect(m_testMail, &QPushButton::clicked, this, &OptionsDialog::sendTestMail);
    connect(m_testWebhook, &QPushButton::clicked, this, &OptionsDialog::sendTestWebhook);
}

void OptionsDialog::showEvent(QShowEvent* event) {
    // The dialog sees every key before the focused control (F1 anywhere).
    qApp->installEventFilter(this);
    QDialog::showEvent(event);
}

void OptionsDialog::hideEvent(QHideEvent* event) {
    // The filter is on the application, so it would go on seeing the keys of every other window if
    // it stayed after the dialog is hidden. It goes on again with the next showEvent().
    qApp->removeEventFilter(this);
    QDialog::hideEvent(event);
}

bool OptionsDialog::eventFilter(QObject* watched, QEvent* event) {
    // Runs for each event of the whole application while the dialog is shown, so the cheap test
    // comes first. The cast to QKeyEvent is valid only once the type is known to be KeyPress.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // watched may be an object that is no widget, which makes the cast null, or a widget of
        // another window; both go on as usual. Returning true ends the delivery of the key, so the
        // focused control does not act on F1 as well.
        if (widget && (widget == this || isAncestorOf(widget))) {
            showHelp("tool.html");
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

Settings OptionsDialog::settings() const {
    // Begins with the loaded settings, because the history, the last address, the local folder and
    // others have no control here and would otherwise be lost on OK. Nothing is checked in this
    // method: acceptIfValid() runs validate() first.
    Settings data = m_base;
    data.autoStart = m_autoStart->isChecked();
    data.checkAtStart = m_checkAtStart->isChecked();
    data.autoCheck = m_autoCheck->isChecked();
    data.interval = m_interval->value();
    data.checkLevel = m_level->value();
    data.checkAll = m_checkAll->isChecked();
    data.clearInterval = m_clearInterval->value();
    data.maxThread = m_threads->value();
    data.hostConnections = m_hostConnections->value();
    data.hostInterval = m_hostInterval->value();
    data.resources = m_resources->isChecked();
    data.fragments = m_fragments->isChecked();
    data.userAgent = m_userAgent->text().trimmed().toStdString();
    data.confirmDelay = m_confirmDelay->value();
    data.cacheAge = m_cacheAge->value();
    data.outsideLinks = m_outsideLinks->isChecked();
    data.autoExpand = m_autoExpand->isChecked();
    data.autoCheckProxy = m_systemProxy->isChecked();
    data.useProxy = m_useProxy->isChecked();
    data.proxyAddress = text(m_proxyHost);
    data.proxyPort = m_proxyPort->value();
    data.emailNotify = m_mailReport->isChecked();
    data.emailTo = trimText(text(m_mailTo));
    data.emailFrom = trimText(text(m_mailFrom));
    // A port written after the name, as older versions kept it, wins.
    const std::string server = trimText(text(m_mailServer));
    std::string host;
    long port = 0;
    splitSmtpServer(server, host, port);
    data.smtp = host;
    // A host that differs from the typed text shows that a port was written after it; only then
    // does the split port count. Otherwise the port box decides.
    data.smtpPort = host != server ? static_cast<std::int32_t>(port) : m_mailPort->value();
    // The plain default stays unwritten, as older files have it.
    std::string baseHost;
    long basePort = 0;
    splitSmtpServer(m_base.smtp, baseHost, basePort);
    // Puts back 0 when the loaded settings named no port in either place and the box stands at 25.
    // Opening the dialog and pressing OK then changes nothing. If the loaded settings did name
    // port 25, it is kept as a number.
    if (m_base.smtpPort == 0 && baseHost == trimText(m_base.smtp) && data.smtpPort == 25)
        data.smtpPort = 0;
    // currentIndex() is -1 when nothing is chosen, which would read before the start of the array;
    // that case counts as the first entry.
    data.smtpSecurity = SecurityValues[std::max(0, m_mailSecurity->currentIndex())];
    data.needAuth = m_login->isChecked();
    data.username = text(m_user);
    // Taken as typed, without trimming, since a password may begin or end with a blank.
    data.password = text(m_password);
    data.onlyOnChange = m_onlyOnChange->isChecked();
    data.failuresBeforeAlert = m_failures->value();
    data.webhookUrl = trimText(text(m_webhookUrl));
    data.webhookFormat =
        webhookFormatName(static_cast<WebhookFormat>(m_webhookFormat->currentIndex()));
    data.include = lines(m_include);
    data.exclude = lines(m_exclude);
    data.headers = lines(m_headers);
    // Only the headers are trimmed. For the include and exclude expressions a blank at either end
    // is part of the pattern.
    for (std::string& header : data.headers)
        header = trimText(header);
    data.cookieFile = trimText(text(m_cookieFile));
    data.caFile = trimText(text(m_caFile));
    data.insecure = m_insecure->isChecked();
    data.robots = m_robots->isChecked() ? "obey" : "ignore";
    data.siteOnly = m_siteOnly->isChecked();
    data.folderSiteOnly = m_folderSiteOnly->isChecked();
    data.sitemap = m_sitemap->isChecked();
    data.softNotFoundCheck = m_softNotFoundCheck->isChecked();
    data.softNotFound = trimText(text(m_softNotFound));
    // Two empty boxes give an empty string, not a lone ":", so that no login stays no login.
    // Otherwise both are joined: "user" and "pw" give "user:pw".
    data.siteLogin = text(m_siteUser).empty() && text(m_sitePassword).empty()
                         ? std::string()
                         : text(m_siteUser) + ":" + text(m_sitePassword);
    return data;
}

void OptionsDialog::setSettings(const Settings& data) {
    // Keeps the whole value, including what no control shows. settings() builds on it, and also
    // looks here to learn whether a mail port had been given.
    m_base = data;
    m_autoStart->setChecked(data.autoStart);
    m_checkAtStart->setChecked(data.checkAtStart);
    m_autoCheck->setChecked(data.autoCheck);
    m_interval->setValue(data.interval);
    m_level->setValue(data.checkLevel);
    m_checkAll->setChecked(data.checkAll);
    m_clearInterval->setValue(data.clearInterval);
    m_threads->setValue(data.maxThread);
    // Called directly because the slider emits no valueChanged when it already stands at the
    // loaded value, and the label would keep its old text.
    showMaxThread(m_threads->value());
    m_hostConnections->setValue(data.hostConnections);
    m_hostInterval->setValue(data.hostInterval);
    m_resources->setChecked(data.resources);
    m_fragments->setChecked(data.fragments);
    m_userAgent->setText(QString::fromStdString(data.userAgent));
    m_confirmDelay->setValue(data.confirmDelay);
    m_cacheAge->setValue(data.cacheAge);
    m_outsideLinks->setChecked(data.outsideLinks);
    m_autoExpand->setChecked(data.autoExpand);
    m_systemProxy->setChecked(data.autoCheckProxy);
    m_useProxy->setChecked(data.useProxy);
    m_proxyHost->setText(qText(data.proxyAddress));
    m_proxyPort->setValue(data.proxyPort);
    m_mailReport->setChecked(data.emailNotify);
    m_mailTo->setText(qText(data.emailTo));
    m_mailFrom->setText(qText(data.emailFrom));
    std::string host;
    long port = 0;
    splitSmtpServer(data.smtp, host, port);
    m_mailServer->setText(qText(host));
    // A port in its own setting wins over one written in the server's text. With
    // "mail.example.com:2525", a smtpPort of 0 shows 2525, and a smtpPort of 587 shows 587.
    m_mailPort->setValue(data.smtpPort > 0 ? data.smtpPort : static_cast<int>(port));
    // The first entry, Automatic, is the fallback for a word that is not in the list. The
    // comparison ignores case and surrounding blanks, so " TLS " chooses the last entry.
    m_mailSecurity->setCurrentIndex(0);
    for (int i = 0; i < 4; ++i) {
        if (lowerAscii(trimText(data.smtpSecurity)) == SecurityValues[i])
            m_mailSecurity->setCurrentIndex(i);
    }
    // The outcome of an earlier test belongs to the settings that were shown before, so it goes.
    m_testMailResult->clear();
    m_login->setChecked(data.needAuth);
    m_user->setText(qText(data.username));
    m_password->setText(qText(data.password));
    m_onlyOnChange->setChecked(data.onlyOnChange);
    m_failures->setValue(data.failuresBeforeAlert);
    m_webhookUrl->setText(qText(data.webhookUrl));
    m_webhookFormat->setCurrentIndex(
        static_cast<int>(webhookFormatNamed(data.webhookFormat).value_or(WebhookFormat::Json)));
    m_testWebhookResult->clear();
    setLines(m_include, data.include);
    setLines(m_exclude, data.exclude);
    setLines(m_headers, data.headers);
    m_cookieFile->setText(qText(data.cookieFile));
    m_caFile->setText(qText(data.caFile));
    m_insecure->setChecked(data.insecure);
    // Any value but exactly "ignore" ticks the box, an empty or unknown one included. settings()
    // then writes "obey" for it.
    m_robots->setChecked(data.robots != "ignore");
    m_siteOnly->setChecked(data.siteOnly);
    m_folderSiteOnly->setChecked(data.folderSiteOnly);
    m_sitemap->setChecked(data.sitemap);
    m_softNotFoundCheck->setChecked(data.softNotFoundCheck);
    m_softNotFound->setText(qText(data.softNotFound));
    // The first colon divides the login, so a password may hold more of them: "user:a:b" gives
    // "user" and "a:b". Without a colon, substr() takes the whole text as the user and the
    // password stays empty.
    const std::size_t colon = data.siteLogin.find(':');
    m_siteUser->setText(qText(data.siteLogin.substr(0, colon)));
    m_sitePassword->setText(colon == std::string::npos ? QString()
                                                       : qText(data.siteLogin.substr(colon + 1)));
    // The toggled signals above do not come for boxes that already had the loaded state, for
    // instance an unticked box in a new dialog. These calls make sure that the dependent fields
    // fit in that case too. enableMailFields() covers the login fields as well.
    enableIntervalEdit();
    enableLevelEdit();
    enableProxyChoice();
    enableProxyFields();
    enableMailFields();
    // A message from an earlier check would now stand beside a value it was not about. The loaded
    // values are judged at the next validate().
    for (QLabel* label : findChildren<QLabel*>(QRegularExpression("Error$")))
        label->hide();
}

QString OptionsDialog::fieldError(const QLineEdit* field) const {
    // A disabled field is not in use, so whatever it holds is right. Without this, OK would demand
    // mail addresses while the mail report is off.
    if (!field->isEnabled())
        return {};
    const QString value = field->text().trimmed();
    if (field == m_proxyHost)
        return value.isEmpty() ? "A proxy host name or IP address is needed." : QString();
    if (field == m_user)
        return value.isEmpty() ? "A user name is needed for the login." : QString();
    // Empty is right here, since the webhook is optional; sendTestWebhook() asks for an address
    // itself. Otherwise the scheme and a host are both needed: "hooks.example.com/x" fails for
    // want of a scheme.
    if (field == m_webhookUrl) {
        const QUrl url(value, QUrl::StrictMode);
        const bool web = url.scheme() == "http" || url.scheme() == "https";
        return value.isEmpty() || (url.isValid() && web && !url.host().isEmpty())
                   ? QString()
                   : "Give an http:// or https:// address.";
    }
    if (field == m_mailServer) {
        if (value.isEmpty())
            return "A mail server is needed.";
        std::string host;
        long port = 0;
        splitSmtpServer(value.toStdString(), host, port);
        // Blanks at the ends are already trimmed, so this finds those inside the name, as in "mail
        // example.com".
        const bool blanks = value.contains(QRegularExpression("\\s"));
        return host.empty() || blanks ? "Give the server as host or host:port." : QString();
    }
    // The two addresses: local@domain, without blanks or angle brackets.
    static const QRegularExpression address("^[^\\s@<>,;]+@[^\\s@<>,;]+$");
    if (value.isEmpty())
        return "An e-mail address is needed.";
    return address.match(value).hasMatch() ? QString() : "This is no e-mail address.";
}

// Judges the Site tab's fields by the option table's own rules, so that the dialog and the table
// agree on what is right. Each field is tied to its option by key, and the first wrong entry ends
// the search.
QString OptionsDialog::siteFieldError(const QWidget* field) const {
    const struct {
        const QWidget* field;
        const char* key;
    } keyed[] = {{m_include, "include"}, {m_exclude, "exclude"},
                 {m_headers, "headers"}, {m_cookieFile, "cookieFile"},
                 {m_caFile, "caFile"},   {m_softNotFound, "softNotFound"}};
    for (const auto& k : keyed) {
        if (k.field != field)
            continue;
        // Null for a field of a single line, which is then treated as a list with one trimmed
        // entry.
        const auto* list = qobject_cast<const QPlainTextEdit*>(field);
        const std::vector<std::string> values =
            list ? lines(list)
                 : std::vector<std::string>{trimText(text(qobject_cast<const QLineEdit*>(field)))};
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Headers are trimmed because settings() trims them as well; what is checked is what
            // will be stored. The expressions are checked with their blanks.
            const std::string value = k.field == m_headers ? trimText(values[i]) : values[i];
            // An empty field is right: all six of these settings may be left out.
            if (value.empty())
                continue;
            // The message is shown without its first six characters, so the code relies on the
            // errors of checkOptionValue() beginning with "takes ". An error "takes a number"
            // would be shown as "Give a number".
            if (Result<> valid = checkOptionValue(optionNamed(k.key), value); !valid) {
                // "takes a ..." reads as what the field takes.
                const QString why = qText(valid.error().substr(std::string("takes ").size()));
                return list ? QString("Line %1: give %2").arg(i + 1).arg(why) : "Give " + why;
            }
        }
    }
    // The user box has no key in the table above, so the loop passes it by. It is wrong only when
    // a password stands without a user; both empty means no login.
    if (field == m_siteUser && text(m_siteUser).empty() && !text(m_sitePassword).empty())
        return "A user name is needed for the login.";
    return {};
}

// Ordered as the fields stand in the dialog, tab by tab and from top to bottom, because validate()
// goes to the first one in error. Each field listed here needs a label from makeErrorLabel().
std::vector<QWidget*> OptionsDialog::checkedFields() const {
    return {m_proxyHost,  m_mailTo,       m_mailFrom, m_mailServer, m_user,
            m_webhookUrl, m_include,      m_exclude,  m_headers,    m_cookieFile,
            m_caFile,     m_softNotFound, m_siteUser};
}

// Checks one field, shows or hides its message, and returns the message, empty when the field is
// right. The label is used without a null test, so the field must have one.
QString OptionsDialog::checkField(QWidget* field) {
    auto* label = findChild<QLabel*>(field->objectName() + "Error");
    auto* line = qobject_cast<QLineEdit*>(field);
    // The e-mail, proxy, server and webhook fields go to fieldError(). The four line edits named
    // here belong to the Site tab, and the list boxes are no line edits at all, so these go to
    // siteFieldError().
    const QString error = line && field != m_cookieFile && field != m_caFile &&
                                  field != m_siteUser && field != m_softNotFound
                              ? fieldError(line)
                              : siteFieldError(field);
    label->setText(error);
    label->setVisible(!error.isEmpty());
    return error;
}

void OptionsDialog::recheckWhenEdited() {
    // A field told in error says so until it is mended, not until OK.
    for (QWidget* field : checkedFields()) {
        // Captures the field's pointer by value, since the function runs long after this loop has
        // ended. Only a field whose message is in sight is checked again, so nobody is told of an
        // error while still typing a first entry.
        const auto recheck = [this, field] {
            if (auto* label = findChild<QLabel*>(field->objectName() + "Error");
                label && label->isVisible())
                (void)checkField(field);
        };
        // The two classes have separate textChanged signals, one with the text as argument and one
        // without. The function takes no argument, so it fits both.
        if (auto* line = qobject_cast<QLineEdit*>(field))
            connect(line, &QLineEdit::textChanged, this, recheck);
        else if (auto* text = qobject_cast<QPlainTextEdit*>(field))
            connect(text, &QPlainTextEdit::textChanged, this, recheck);
    }
}

bool OptionsDialog::validate() {
    QWidget* first = nullptr;
    // Does not stop at the first error: every field is checked, so that all messages show at once
    // and those of mended fields go away.
    for (QWidget* field : checkedFields()) {
        const QString error = checkField(field);
        if (!error.isEmpty() && !first)
            first = field;
    }
    if (!first)
        return true;
    // The first field in error shows, with its tab.
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (m_tabs->widget(i)->isAncestorOf(first))
            m_tabs->setCurrentIndex(i);
    }
    // After the tab has been changed, so that the field which gets the focus is in sight.
    first->setFocus();
    return false;
}

void OptionsDialog::acceptIfValid() {
    if (!validate())
        return;
    // Without an apply callback the dialog simply closes as accepted, and the caller can read
    // settings(). With one, the settings are applied while the dialog is still open, so a failure
    // can be shown and tried again.
    if (apply) {
        if (const Result<> applied = apply(settings()); !applied) {
            // Nothing is lost: the edits stay for another try.
            showError(applied.error());
            return;
        }
    }
    accept();
}

void OptionsDialog::restoreDefaults() {
    // It changes every tab, not only the one in sight: asked first.
    if (!askYesNo("Reset the settings of every tab of Preferences to their defaults? The "
                  "history of addresses and the local folder stay."))
        return;
    // The defaults of every setting with a control; the history, the last
    // address and the local folder stay.
    Settings defaults = defaultSettings();
    defaults.history = m_base.history;
    defaults.lastUrl = m_base.lastUrl;
    defaults.localPath = m_base.localPath;
    defaults.lastDay = m_base.lastDay;
    defaults.walkDelay = m_base.walkDelay;
    // setSettings() replaces m_base, so the old one is kept aside and put back. The controls then
    // show defaults, while settings() still takes what has no control from the settings loaded
    // before. Nothing is stored until OK, and Cancel drops the reset.
    const Settings base = m_base;
    setSettings(defaults);
    m_base = base;
}

// Takes effect at once, not on OK: the callback runs as soon as the question is answered with Yes,
// and Cancel does not bring the history back.
void OptionsDialog::clearHistory() {
    if (!askYesNo("Do you want to clear all history records?"))
        return;
    if (onClearHistory)
        onClearHistory();
    // settings() starts from m_base, so without this line a later OK would hand the old history
    // back.
    m_base.history.clear();
}

void OptionsDialog::showMaxThread(int value) {
    m_threadsLabel->setText(QString::number(value));
}

void OptionsDialog::sendTestMail() {
    if (!testMail)
        return;
    // The user name is checked along with the rest: when no login is needed its box is disabled,
    // and fieldError() finds nothing wrong with it.
    for (QLineEdit* field : {m_mailTo, m_mailFrom, m_mailServer, m_user}) {
        if (const QString error = fieldError(field); !error.isEmpty()) {
            // An error found here takes the same way as a failed sending, so it shows in red in
            // the same label. The focus is set afterwards, so that it ends in the wrong field.
            showTestMailResult(failure(error.toStdString()));
            field->setFocus();
            return;
        }
    }
    // Disabling a button takes the keyboard focus away from it. It is noted here, before the next
    // line, so that showTestMailResult() can give it back.
    m_testFocused = m_testMail->hasFocus() ? m_testMail : nullptr;
    m_testMail->setEnabled(false);
    m_testMailResult->setText("Sending...");
    sendInBackground(testMail, &OptionsDialog::showTestMailResult);
}

void OptionsDialog::sendTestWebhook() {
    if (!testWebhook)
        return;
    const QString error = fieldError(m_webhookUrl);
    // An empty address is no error for fieldError(), but there is nothing to send to, so the test
    // asks for one.
    if (!error.isEmpty() || m_webhookUrl->text().trimmed().isEmpty()) {
        showTestWebhookResult(
            failure(error.isEmpty() ? "Give the webhook's address first." : error.toStdString()));
        m_webhookUrl->setFocus();
        return;
    }
    m_testFocused = m_testWebhook->hasFocus() ? m_testWebhook : nullptr;
    m_testWebhook->setEnabled(false);
    m_testWebhookResult->setText("Sending...");
    sendInBackground(testWebhook, &OptionsDialog::showTestWebhookResult);
}

// Shared by both test buttons. settings() is called while the task is being made, so the work
// holds its own copy and reads no widget; later edits do not change what is sent. The member
// pointer shown picks the method that gets the outcome.
void OptionsDialog::sendInBackground(const std::function<Result<>(const Settings&)>& send,
                                     void (OptionsDialog::*shown)(const Result<>&)) {
    // A server that does not answer may take a while to give up: the
    // outcome comes back while the dialog is still open.
    runInBackground(
        this, [send, edited = settings()] { return send(edited); },
        [this, shown](const Result<>& sent) { (this->*shown)(sent); });
}

void OptionsDialog::showTestWebhookResult(const Result<>& sent) {
    m_testWebhook->setEnabled(true);
    // Gives the focus back only if this button had it when the test began; otherwise the user is
    // left where they are. The button must be enabled first, because a disabled widget cannot take
    // the focus.
    if (m_testFocused == m_testWebhook)
        m_testWebhook->setFocus();
    m_testFocused = nullptr;
    m_testWebhookResult->setText(
        sent ? QString::fromStdString("Test sent to " + webhookShown(text(m_webhookUrl)) + ".")
             : QString::fromStdString(sent.error()));
    // An empty style sheet takes away the red that a failed test before this one may have left.
    m_testWebhookResult->setStyleSheet(sent ? QString() : errorTextStyle());
}

void OptionsDialog::showTestMailResult(const Result<>& sent) {
    // The mail report may have been switched off while the mail was on its way, so the button
    // follows the box instead of simply being enabled. For the same reason the focus returns only
    // to an enabled button.
    m_testMail->setEnabled(m_mailReport->isChecked());
    if (m_testFocused == m_testMail && m_testMail->isEnabled())
        m_testMail->setFocus();
    m_testFocused = nullptr;
    m_testMailResult->setText(sent ? "Test mail sent to " + m_mailTo->text().trimmed() + "."
                                   : QString::fromStdString(sent.error()));
    m_testMailResult->setStyleSheet(sent ? QString() : errorTextStyle());
}

void OptionsDialog::enableIntervalEdit() {
    m_interval->setEnabled(m_autoCheck->isChecked());
}

void OptionsDialog::enableLevelEdit() {
    m_level->setEnabled(!m_checkAll->isChecked());
}

// The system's proxy excludes one given by hand, so the choice below it is greyed out. Its tick
// stays, and comes back into force when the system's proxy is switched off.
void OptionsDialog::enableProxyChoice() {
    const bool system = m_systemProxy->isChecked();
    m_useProxy->setEnabled(!system);
    m_systemProxyNote->setVisible(system);
    // Read anew each time the note appears, so it shows what the environment gives at that moment.
    if (system)
        m_systemProxyNote->setText(systemProxyText());
    enableProxyFields();
}

void OptionsDialog::enableProxyFields() {
    // Both boxes count, because a greyed "Use proxy" may still be ticked. The disabled state also
    // matters to validate(): fieldError() asks for no proxy address then.
    const bool enabled = m_useProxy->isChecked() && !m_systemProxy->isChecked();
    m_proxyGroup->setEnabled(enabled);
    m_proxyHost->setEnabled(enabled);
    m_proxyPort->setEnabled(enabled);
}

// Everything that only serves the mail follows this one box. The webhook's controls are left out,
// because they work without the mail.
void OptionsDialog::enableMailFields() {
    const bool on = m_mailReport->isChecked();
    for (QWidget* field : std::initializer_list<QWidget*>{m_mailTo, m_mailFrom, m_mailServer,
                                                          m_mailPort, m_mailSecurity, m_testMail})
        field->setEnabled(on);
    for (QLabel* label : {m_mailToLabel, m_mailFromLabel, m_mailServerLabel})
        label->setEnabled(on);
    m_login->setEnabled(on);
    m_onlyOnChange->setEnabled(on);
    m_failures->setEnabled(on);
    m_failuresLabel->setEnabled(on);
    // The account needs both boxes: a ticked login does not open its fields while the mail is off.
    const bool account = on && m_login->isChecked();
    m_user->setEnabled(account);
    m_password->setEnabled(account);
    m_userLabel->setEnabled(account);
    m_passwordLabel->setEnabled(account);
}

// The same rule as in enableMailFields(), for a change of the login box alone.
void OptionsDialog::enableLoginFields() {
    const bool on = m_login->isChecked() && m_mailReport->isChecked();
    m_user->setEnabled(on);
    m_password->setEnabled(on);
    m_userLabel->setEnabled(on);
    m_passwordLabel->setEnabled(on);
}

} // namespace ypk
