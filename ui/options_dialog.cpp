#include "ui/options_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QApplication>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "desktop/autostart.h"
#include "desktop/open_external.h"
#include "ui/message_boxes.h"

namespace ypk {

namespace {

QCheckBox* CheckBox(const char* name, const char* caption, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(name);
    return box;
}

QLineEdit* LineEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

QLabel* Label(const char* name, const char* caption, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    if (name)
        label->setObjectName(name);
    return label;
}

std::string text(const QLineEdit* edit) {
    return edit->text().toStdString();
}
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// ---------------------------------------------------------------- UpDownEdit

UpDownEdit::UpDownEdit(const QString& name, int low, int high, QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_low(low), m_high(high) {
    m_edit->setObjectName(name);
    auto* up = new QToolButton(this);
    up->setObjectName(name + "Up");
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setObjectName(name + "Down");
    down->setArrowType(Qt::DownArrow);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    layout->addWidget(up);
    layout->addWidget(down);
    connect(up, &QToolButton::clicked, this, [this] { step(1); });
    connect(down, &QToolButton::clicked, this, [this] { step(-1); });
}

void UpDownEdit::step(int delta) {
    bool ok = false;
    int value = m_edit->text().toInt(&ok);
    if (!ok)
        value = m_low;
    else
        value = std::clamp(value + delta, m_low, m_high);
    m_edit->setText(QString::number(value));
}

// ---------------------------------------------------------------- ThreadSlider

ThreadSlider::ThreadSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setObjectName("rsMaxThread");
    setRange(MinThreads, MaxThreads);
    setPageStep(10);
    // A click on the track goes to the next multiple of 10, not 10 further.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action == SliderPageStepAdd || action == SliderPageStepSub) {
            const int from = value();
            const int to = action == SliderPageStepAdd ? std::min(maximum(), (from / 10 + 1) * 10)
                                                       : std::max(minimum(), (from - 1) / 10 * 10);
            setSliderPosition(to);
        }
    });
}

void ThreadSlider::stepTens(int direction) {
    const int from = value();
    setValue(direction > 0 ? std::min(maximum(), (from / 10 + 1) * 10)
                           : std::max(minimum(), (from - 1) / 10 * 10));
}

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
    event->accept();
}

// ---------------------------------------------------------------- OptionsDialog

OptionsDialog::OptionsDialog(QWidget* parent, std::string iniPath)
    : QDialog(parent), m_iniPath(std::move(iniPath)) {
    setObjectName("OptionsDlg");
    setWindowTitle("Options");
    setModal(true);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("PageControl1");

    // Normal
    auto* normal = new QWidget;
    auto* check = new QGroupBox("Check", normal);
    m_cbAutoStart =
        CheckBox("cbAutoStart", " Run Zelmo Website Monitor when windows starts", check);
    m_cbAutoCheckWhenStart =
        CheckBox("cbAutoCheckWhenStart", " Start check last website when program starts", check);
    m_cbAutoCheck = CheckBox("cbAutoCheck", " Auto check every", check);
    m_edtCheckInterval = new UpDownEdit("edtCheckInterval", 1, 1000, check);
    m_edtLevel = new UpDownEdit("edtLevel", 1, 100, check);
    m_cbCheckALL = CheckBox("cbCheckALL", "  &Check all", check);
    m_rsMaxThread = new ThreadSlider(check);
    m_lblMaxThread = Label("lblMaxThread", "10", check);
    m_cbAutoExpand = CheckBox("cbAutoExpand", "  Auto &expand all links", check);
    m_cbAutoExpand->setVisible(false);
    auto* checkLayout = new QGridLayout(check);
    checkLayout->addWidget(m_cbAutoStart, 0, 0, 1, 4);
    checkLayout->addWidget(m_cbAutoCheckWhenStart, 1, 0, 1, 4);
    checkLayout->addWidget(m_cbAutoCheck, 2, 0);
    checkLayout->addWidget(m_edtCheckInterval, 2, 1);
    checkLayout->addWidget(Label(nullptr, "Minutes", check), 2, 2);
    checkLayout->addWidget(Label(nullptr, "Check level:", check), 3, 0);
    checkLayout->addWidget(m_edtLevel, 3, 1);
    checkLayout->addWidget(m_cbCheckALL, 3, 2);
    checkLayout->addWidget(Label(nullptr, "Max Thread:", check), 4, 0);
    checkLayout->addWidget(m_lblMaxThread, 4, 1);
    checkLayout->addWidget(m_rsMaxThread, 5, 0, 1, 4);
    // Politeness towards one server: requests at once, and a least gap.
    m_spnHostConnections = new QSpinBox(check);
    m_spnHostConnections->setObjectName("spnHostConnections");
    m_spnHostConnections->setRange(MinThreads, MaxThreads);
    m_spnHostInterval = new QSpinBox(check);
    m_spnHostInterval->setObjectName("spnHostInterval");
    m_spnHostInterval->setRange(0, MaxHostInterval);
    m_spnHostInterval->setSuffix(" ms");
    checkLayout->addWidget(Label(nullptr, "Requests at once per server:", check), 6, 0);
    checkLayout->addWidget(m_spnHostConnections, 6, 1, Qt::AlignLeft);
    checkLayout->addWidget(Label(nullptr, "Least gap between requests:", check), 7, 0);
    checkLayout->addWidget(m_spnHostInterval, 7, 1, Qt::AlignLeft);
    m_cbResources = CheckBox("cbResources",
                             " Check what pages load (stylesheets, scripts, frames, media)", check);
    m_cbFragments =
        CheckBox("cbFragments", " Check that #fragments name a place in their page", check);
    checkLayout->addWidget(m_cbResources, 8, 0, 1, 4);
    checkLayout->addWidget(m_cbFragments, 9, 0, 1, 4);
    auto* history = new QGroupBox("History", normal);
    m_edtClearInterval = new UpDownEdit("edtClearInterval", 0, 100, history);
    m_Button1 = new QPushButton("Clear &History URLs", history);
    m_Button1->setObjectName("Button1");
    auto* historyLayout = new QHBoxLayout(history);
    historyLayout->addWidget(Label(nullptr, "Clear history after days:", history));
    historyLayout->addWidget(m_edtClearInterval);
    historyLayout->addWidget(m_Button1);
    auto* normalLayout = new QVBoxLayout(normal);
    normalLayout->addWidget(check);
    normalLayout->addWidget(history);
    m_tabs->addTab(normal, "&Normal");

    // Proxy
    auto* proxy = new QWidget;
    m_cbAutoCheckProxy = CheckBox("cbAutoCheckProxy", "  &Auto check proxy(Recommend)", proxy);
    m_cbUseProxy = CheckBox("cbUseProxy", "  &Use proxy", proxy);
    auto* http = new QGroupBox(" HTTP Proxy ", proxy);
    m_IPAddressEdit = LineEdit("IPAddressEdit", http);
    m_PortEdit = LineEdit("PortEdit", http);
    auto* httpLayout = new QGridLayout(http);
    auto* addressLabel = Label(nullptr, "IP Addr&ess:", http);
    addressLabel->setBuddy(m_IPAddressEdit);
    auto* portLabel = Label(nullptr, "Por&t:", http);
    portLabel->setBuddy(m_PortEdit);
    httpLayout->addWidget(addressLabel, 0, 0);
    httpLayout->addWidget(m_IPAddressEdit, 0, 1);
    httpLayout->addWidget(portLabel, 1, 0);
    httpLayout->addWidget(m_PortEdit, 1, 1);
    auto* proxyLayout = new QVBoxLayout(proxy);
    proxyLayout->addWidget(m_cbAutoCheckProxy);
    proxyLayout->addWidget(m_cbUseProxy);
    proxyLayout->addWidget(http);
    proxyLayout->addStretch();
    m_tabs->addTab(proxy, "&Proxy");

    // Notify
    auto* notify = new QWidget;
    m_cbEmailNotify =
        CheckBox("cbEmailNotify", "&Email me the report when broken URLs were found", notify);
    auto* email = new QGroupBox(" Email ", notify);
    m_edtEmailTo = LineEdit("edtEmailTo", email);
    m_edtEmailFrom = LineEdit("edtEmailFrom", email);
    m_edtSMTP = LineEdit("edtSMTP", email);
    m_lblEmailTo = Label("lblEmailTo", "Send report to:", email);
    m_lblEmailFrom = Label("lblEmailFrom", "Report from address:", email);
    m_lblSMTP = Label("lblSMTP", "Outgoing mail server(SMTP): ", email);
    m_cbNeedAuth = CheckBox("cbNeedAuth", "SMTP server need authentication", email);
    auto* account = new QGroupBox(" Account ", email);
    m_edtUsername = LineEdit("edtUsername", account);
    m_edtPassword = LineEdit("edtPassword", account);
    m_edtPassword->setEchoMode(QLineEdit::Password);
    m_lblUsername = Label("lblUsername", "Username:", account);
    m_lblPassword = Label("lblPassword", "Password:", account);
    auto* accountLayout = new QGridLayout(account);
    accountLayout->addWidget(m_lblUsername, 0, 0);
    accountLayout->addWidget(m_edtUsername, 0, 1);
    accountLayout->addWidget(m_lblPassword, 1, 0);
    accountLayout->addWidget(m_edtPassword, 1, 1);
    auto* emailLayout = new QGridLayout(email);
    emailLayout->addWidget(m_lblEmailTo, 0, 0);
    emailLayout->addWidget(m_edtEmailTo, 0, 1);
    emailLayout->addWidget(m_lblEmailFrom, 1, 0);
    emailLayout->addWidget(m_edtEmailFrom, 1, 1);
    emailLayout->addWidget(m_lblSMTP, 2, 0);
    emailLayout->addWidget(m_edtSMTP, 2, 1);
    emailLayout->addWidget(m_cbNeedAuth, 3, 0, 1, 2);
    emailLayout->addWidget(account, 4, 0, 1, 2);
    m_cbOnlyOnChange = CheckBox(
        "cbOnlyOnChange", "Only when a link &broke or was mended since the last check", email);
    m_lblFailures = Label("lblFailures", "Count a link as broken after failed checks:", email);
    m_spnFailures = new QSpinBox(email);
    m_spnFailures->setObjectName("spnFailures");
    m_spnFailures->setRange(1, MaxFailuresBeforeAlert);
    emailLayout->addWidget(m_cbOnlyOnChange, 5, 0, 1, 2);
    emailLayout->addWidget(m_lblFailures, 6, 0);
    emailLayout->addWidget(m_spnFailures, 6, 1, Qt::AlignLeft);
    auto* notifyLayout = new QVBoxLayout(notify);
    notifyLayout->addWidget(m_cbEmailNotify);
    notifyLayout->addWidget(email);
    m_tabs->addTab(notify, "N&otify");

    auto* btnDefault = new QPushButton("&Default", this);
    btnDefault->setObjectName("btnDefault");
    auto* btnOK = new QPushButton("&OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    auto* btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnDefault);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnOK, &QPushButton::clicked, this, &OptionsDialog::acceptAndSave);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnDefault, &QPushButton::clicked, this, &OptionsDialog::restoreDefaults);
    connect(m_Button1, &QPushButton::clicked, this, &OptionsDialog::clearHistory);
    connect(m_rsMaxThread, &QSlider::valueChanged, this, &OptionsDialog::showMaxThread);
    connect(m_cbAutoCheck, &QCheckBox::toggled, this, &OptionsDialog::enableIntervalEdit);
    connect(m_cbCheckALL, &QCheckBox::toggled, this, &OptionsDialog::enableLevelEdit);
    connect(m_cbAutoCheckProxy, &QCheckBox::toggled, this, &OptionsDialog::enableProxyChoice);
    connect(m_cbUseProxy, &QCheckBox::toggled, this, &OptionsDialog::enableProxyFields);
    connect(m_cbEmailNotify, &QCheckBox::toggled, this, &OptionsDialog::enableMailFields);
    connect(m_cbNeedAuth, &QCheckBox::toggled, this, &OptionsDialog::enableLoginFields);

    // The notify edits start disabled until the load applies the rules.
    for (QLineEdit* edit : {m_edtEmailTo, m_edtEmailFrom, m_edtSMTP, m_edtUsername, m_edtPassword})
        setEditEnabled(edit, false, true);
    loadSettings();
}

OptionsDialog::~OptionsDialog() {
    // At program end this saves what the main window put into the working copy.
    if (!isVisible() && checkInput() == InputCheck::Pass)
        saveSettings();
}

void OptionsDialog::showEvent(QShowEvent* event) {
    loadSettings();
    // The dialog sees every key before the focused control (F1 anywhere).
    qApp->installEventFilter(this);
    QDialog::showEvent(event);
}

void OptionsDialog::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    QDialog::hideEvent(event);
}

bool OptionsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (widget == this || isAncestorOf(widget))) {
            showHelp("tool.html");
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

OptionsData OptionsDialog::data() const {
    OptionsData data;
    data.autoStart = m_cbAutoStart->isChecked();
    data.checkAtStart = m_cbAutoCheckWhenStart->isChecked();
    data.autoCheck = m_cbAutoCheck->isChecked();
    data.checkInterval = text(m_edtCheckInterval->edit());
    data.level = text(m_edtLevel->edit());
    data.checkAll = m_cbCheckALL->isChecked();
    data.clearInterval = text(m_edtClearInterval->edit());
    data.maxThread = m_rsMaxThread->value();
    data.hostConnections = m_spnHostConnections->value();
    data.hostInterval = m_spnHostInterval->value();
    data.resources = m_cbResources->isChecked();
    data.fragments = m_cbFragments->isChecked();
    data.autoExpand = m_cbAutoExpand->isChecked();
    data.autoCheckProxy = m_cbAutoCheckProxy->isChecked();
    data.useProxy = m_cbUseProxy->isChecked();
    data.proxyAddress = text(m_IPAddressEdit);
    data.proxyPort = text(m_PortEdit);
    data.emailNotify = m_cbEmailNotify->isChecked();
    data.emailTo = text(m_edtEmailTo);
    data.emailFrom = text(m_edtEmailFrom);
    data.smtp = text(m_edtSMTP);
    data.needAuth = m_cbNeedAuth->isChecked();
    data.username = text(m_edtUsername);
    data.password = text(m_edtPassword);
    data.onlyOnChange = m_cbOnlyOnChange->isChecked();
    data.failuresBeforeAlert = m_spnFailures->value();
    data.lastDay = lastDay;
    data.lastUrl = lastUrl;
    data.allUrls = allUrls;
    return data;
}

void OptionsDialog::setData(const OptionsData& data) {
    m_cbAutoStart->setChecked(data.autoStart);
    m_cbAutoCheckWhenStart->setChecked(data.checkAtStart);
    m_cbAutoCheck->setChecked(data.autoCheck);
    m_edtCheckInterval->edit()->setText(Q(data.checkInterval));
    m_edtLevel->edit()->setText(Q(data.level));
    m_cbCheckALL->setChecked(data.checkAll);
    m_edtClearInterval->edit()->setText(Q(data.clearInterval));
    m_rsMaxThread->setValue(data.maxThread);
    showMaxThread(m_rsMaxThread->value());
    m_spnHostConnections->setValue(data.hostConnections);
    m_spnHostInterval->setValue(data.hostInterval);
    m_cbResources->setChecked(data.resources);
    m_cbFragments->setChecked(data.fragments);
    m_cbAutoExpand->setChecked(data.autoExpand);
    m_cbAutoCheckProxy->setChecked(data.autoCheckProxy);
    m_cbUseProxy->setChecked(data.useProxy);
    m_IPAddressEdit->setText(Q(data.proxyAddress));
    m_PortEdit->setText(Q(data.proxyPort));
    m_cbEmailNotify->setChecked(data.emailNotify);
    m_edtEmailTo->setText(Q(data.emailTo));
    m_edtEmailFrom->setText(Q(data.emailFrom));
    m_edtSMTP->setText(Q(data.smtp));
    m_cbNeedAuth->setChecked(data.needAuth);
    m_edtUsername->setText(Q(data.username));
    m_edtPassword->setText(Q(data.password));
    m_cbOnlyOnChange->setChecked(data.onlyOnChange);
    m_spnFailures->setValue(data.failuresBeforeAlert);
    lastDay = data.lastDay;
    lastUrl = data.lastUrl;
    allUrls = data.allUrls;
}

void OptionsDialog::loadSettings() {
    OptionsData data;
    IniFile file(m_iniPath);
    ypk::loadSettings(data, file, appSettings);
    setData(data);
    enableIntervalEdit();
    enableLoginFields();
    enableMailFields();
    enableLevelEdit();
    enableProxyChoice();
    enableProxyFields();
}

bool OptionsDialog::saveSettings() {
    IniFile file(m_iniPath);
    SaveHooks hooks;
    hooks.addToStartup = &addToStartup;
    hooks.removeFromStartup = &removeFromStartup;
    if (const std::optional<std::string> error =
            ypk::saveSettings(data(), file, appSettings, hooks)) {
        showError(*error);
        return false;
    }
    return true;
}

void OptionsDialog::updateSettings() {
    ypk::updateSettings(data(), appSettings);
}

bool OptionsDialog::writeSetting(const std::string& section, const std::string& key,
                                 const std::string& value) {
    IniFile file(m_iniPath);
    return ypk::writeSetting(file, section, key, value);
}

OptionsDialog::InputCheck OptionsDialog::checkInput() {
    InputCheck result = InputCheck::Pass;
    if (m_IPAddressEdit->isEnabled() && m_IPAddressEdit->text().isEmpty()) {
        showError("You must specify a host name or IP address for a remote connection");
        result = InputCheck::Fail;
    }
    if (m_PortEdit->isEnabled() && m_PortEdit->text().isEmpty()) {
        showError("You must specify a port or service for a remote connection");
        result = InputCheck::Fail;
    }
    if (m_PortEdit->isEnabled()) {
        bool ok = false;
        const int port = m_PortEdit->text().toInt(&ok);
        if (!ok) {
            // The conversion error ends the whole OK or destruction handling.
            showError("'" + text(m_PortEdit) + "' is not a valid integer value");
            return InputCheck::Abort;
        }
        if (port < 0 || port > 65535) {
            showError("The port must be between 0 and 65535 msecs");
            result = InputCheck::Fail;
        }
    }
    return result;
}

void OptionsDialog::acceptAndSave() {
    if (checkInput() == InputCheck::Pass)
        saveSettings();
    // The dialog closes with the confirmed result whether or not the input passed.
    accept();
}

void OptionsDialog::restoreDefaults() {
    m_cbAutoStart->setChecked(false);
    m_cbAutoCheckWhenStart->setChecked(false);
    m_cbAutoCheck->setChecked(true);
    enableIntervalEdit();
    m_edtCheckInterval->edit()->setText("10");
    m_edtClearInterval->edit()->setText("21");
    m_cbAutoCheckProxy->setChecked(true);
    m_cbUseProxy->setChecked(true);
    m_rsMaxThread->setValue(10);
    m_lblMaxThread->setText("10");
    m_cbCheckALL->setChecked(true);
    m_edtLevel->edit()->setText("3");
    enableLevelEdit();
    const OptionsData defaults;
    m_spnHostConnections->setValue(defaults.hostConnections);
    m_spnHostInterval->setValue(defaults.hostInterval);
    m_cbResources->setChecked(defaults.resources);
    m_cbFragments->setChecked(defaults.fragments);
    m_cbEmailNotify->setChecked(false);
    enableMailFields();
}

void OptionsDialog::clearHistory() {
    if (!askYesNo("Are you want to clear all histroy records?"))
        return;
    allUrls.clear();
    if (!writeSetting("check", "allURLs", ""))
        showError("Unable to write to " + m_iniPath);
    updateSettings();
}

void OptionsDialog::showMaxThread(int value) {
    m_lblMaxThread->setText(QString::number(value));
}

void OptionsDialog::setEditEnabled(QLineEdit* edit, bool enabled, bool notifyTab) {
    edit->setEnabled(enabled);
    QPalette palette = edit->palette();
    const QColor off = notifyTab ? palette.color(QPalette::Button) : QColor(Qt::lightGray);
    palette.setColor(QPalette::Disabled, QPalette::Base, off);
    palette.setColor(QPalette::Active, QPalette::Base, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::Base, Qt::white);
    edit->setPalette(palette);
}

void OptionsDialog::enableIntervalEdit() {
    setEditEnabled(m_edtCheckInterval->edit(), m_cbAutoCheck->isChecked(), false);
}

void OptionsDialog::enableLevelEdit() {
    setEditEnabled(m_edtLevel->edit(), !m_cbCheckALL->isChecked(), false);
}

void OptionsDialog::enableProxyChoice() {
    if (m_cbAutoCheckProxy->isChecked()) {
        m_cbUseProxy->setEnabled(false);
        setEditEnabled(m_IPAddressEdit, false, false);
        setEditEnabled(m_PortEdit, false, false);
    } else {
        m_cbUseProxy->setEnabled(true);
        enableProxyFields();
    }
}

void OptionsDialog::enableProxyFields() {
    const bool enabled = m_cbUseProxy->isChecked() && !m_cbAutoCheckProxy->isChecked();
    setEditEnabled(m_IPAddressEdit, enabled, false);
    setEditEnabled(m_PortEdit, enabled, false);
}

void OptionsDialog::enableMailFields() {
    const bool on = m_cbEmailNotify->isChecked();
    for (QLineEdit* edit : {m_edtEmailTo, m_edtEmailFrom, m_edtSMTP})
        setEditEnabled(edit, on, true);
    for (QLabel* label : {m_lblEmailTo, m_lblEmailFrom, m_lblSMTP})
        label->setEnabled(on);
    m_cbNeedAuth->setEnabled(on);
    m_cbOnlyOnChange->setEnabled(on);
    m_spnFailures->setEnabled(on);
    m_lblFailures->setEnabled(on);
    const bool account = on && m_cbNeedAuth->isChecked();
    setEditEnabled(m_edtUsername, account, true);
    setEditEnabled(m_edtPassword, account, true);
    m_lblUsername->setEnabled(account);
    m_lblPassword->setEnabled(account);
}

void OptionsDialog::enableLoginFields() {
    const bool on = m_cbNeedAuth->isChecked();
    setEditEnabled(m_edtUsername, on, true);
    setEditEnabled(m_edtPassword, on, true);
    m_lblUsername->setEnabled(on);
    m_lblPassword->setEnabled(on);
}

} // namespace ypk
