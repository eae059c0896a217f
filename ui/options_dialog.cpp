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

#include <QRegularExpression>

#include "engine/text.h"
#include "report/report_mailer.h"
#include "desktop/open_external.h"
#include "ui/message_boxes.h"

namespace ypk {

namespace {

QCheckBox* makeCheckBox(const char* name, const char* caption, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(name);
    return box;
}

QLineEdit* makeLineEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

QSpinBox* makeSpinBox(const char* name, int low, int high, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(low, high);
    return box;
}

// The place beside a field where what is wrong with it shows: red, hidden
// while the field is right.
QLabel* makeErrorLabel(QWidget* field) {
    auto* label = new QLabel(field->parentWidget());
    label->setObjectName(field->objectName() + "Error");
    label->setStyleSheet("color: #c00000;");
    label->hide();
    return label;
}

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

} // namespace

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

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("OptionsDlg");
    setWindowTitle("Options");
    setModal(true);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("PageControl1");

    // Normal
    auto* normal = new QWidget;
    auto* check = new QGroupBox("Check", normal);
    m_cbAutoStart = makeCheckBox(
        "cbAutoStart", " Run Zelmo Website Monitor when the desktop session starts", check);
    m_cbAutoCheckWhenStart = makeCheckBox("cbAutoCheckWhenStart",
                                          " Start check last website when program starts", check);
    m_cbAutoCheck = makeCheckBox("cbAutoCheck", " Auto check every", check);
    m_edtCheckInterval = makeSpinBox("edtCheckInterval", 1, MaxInterval, check);
    m_edtLevel = makeSpinBox("edtLevel", 1, MaxLevel, check);
    m_cbCheckALL = makeCheckBox("cbCheckALL", "  &Check all", check);
    m_rsMaxThread = new ThreadSlider(check);
    m_lblMaxThread = makeLabel("lblMaxThread", "10", check);
    m_cbAutoExpand = makeCheckBox("cbAutoExpand", "  Auto &expand all links", check);
    m_cbAutoExpand->setVisible(false);
    auto* checkLayout = new QGridLayout(check);
    checkLayout->addWidget(m_cbAutoStart, 0, 0, 1, 4);
    checkLayout->addWidget(m_cbAutoCheckWhenStart, 1, 0, 1, 4);
    checkLayout->addWidget(m_cbAutoCheck, 2, 0);
    checkLayout->addWidget(m_edtCheckInterval, 2, 1);
    checkLayout->addWidget(makeLabel(nullptr, "Minutes", check), 2, 2);
    checkLayout->addWidget(makeLabel(nullptr, "Check level:", check), 3, 0);
    checkLayout->addWidget(m_edtLevel, 3, 1);
    checkLayout->addWidget(m_cbCheckALL, 3, 2);
    checkLayout->addWidget(makeLabel(nullptr, "Max Thread:", check), 4, 0);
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
    checkLayout->addWidget(makeLabel(nullptr, "Requests at once per server:", check), 6, 0);
    checkLayout->addWidget(m_spnHostConnections, 6, 1, Qt::AlignLeft);
    checkLayout->addWidget(makeLabel(nullptr, "Least gap between requests:", check), 7, 0);
    checkLayout->addWidget(m_spnHostInterval, 7, 1, Qt::AlignLeft);
    m_cbResources = makeCheckBox(
        "cbResources", " Check what pages load (stylesheets, scripts, frames, media)", check);
    m_cbFragments =
        makeCheckBox("cbFragments", " Check that #fragments name a place in their page", check);
    checkLayout->addWidget(m_cbResources, 8, 0, 1, 4);
    checkLayout->addWidget(m_cbFragments, 9, 0, 1, 4);
    auto* history = new QGroupBox("History", normal);
    m_edtClearInterval = makeSpinBox("edtClearInterval", 0, MaxClearInterval, history);
    m_Button1 = new QPushButton("Clear &History URLs", history);
    m_Button1->setObjectName("Button1");
    auto* historyLayout = new QHBoxLayout(history);
    historyLayout->addWidget(makeLabel(nullptr, "Clear history after days:", history));
    historyLayout->addWidget(m_edtClearInterval);
    historyLayout->addWidget(m_Button1);
    auto* normalLayout = new QVBoxLayout(normal);
    normalLayout->addWidget(check);
    normalLayout->addWidget(history);
    m_tabs->addTab(normal, "&Normal");

    // Proxy
    auto* proxy = new QWidget;
    m_cbAutoCheckProxy = makeCheckBox("cbAutoCheckProxy", "  &Auto check proxy(Recommend)", proxy);
    m_cbUseProxy = makeCheckBox("cbUseProxy", "  &Use proxy", proxy);
    auto* http = new QGroupBox(" HTTP Proxy ", proxy);
    m_IPAddressEdit = makeLineEdit("IPAddressEdit", http);
    m_PortEdit = makeSpinBox("PortEdit", 1, 65535, http);
    auto* httpLayout = new QGridLayout(http);
    auto* addressLabel = makeLabel(nullptr, "IP Addr&ess:", http);
    addressLabel->setBuddy(m_IPAddressEdit);
    auto* portLabel = makeLabel(nullptr, "Por&t:", http);
    portLabel->setBuddy(m_PortEdit);
    httpLayout->addWidget(addressLabel, 0, 0);
    httpLayout->addWidget(m_IPAddressEdit, 0, 1);
    httpLayout->addWidget(makeErrorLabel(m_IPAddressEdit), 0, 2);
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
        makeCheckBox("cbEmailNotify", "&Email me the report when broken URLs were found", notify);
    auto* email = new QGroupBox(" Email ", notify);
    m_edtEmailTo = makeLineEdit("edtEmailTo", email);
    m_edtEmailFrom = makeLineEdit("edtEmailFrom", email);
    m_edtSMTP = makeLineEdit("edtSMTP", email);
    m_lblEmailTo = makeLabel("lblEmailTo", "Send report to:", email);
    m_lblEmailFrom = makeLabel("lblEmailFrom", "Report from address:", email);
    m_lblSMTP = makeLabel("lblSMTP", "Outgoing mail server(SMTP): ", email);
    m_cbNeedAuth = makeCheckBox("cbNeedAuth", "SMTP server need authentication", email);
    auto* account = new QGroupBox(" Account ", email);
    m_edtUsername = makeLineEdit("edtUsername", account);
    m_edtPassword = makeLineEdit("edtPassword", account);
    m_edtPassword->setEchoMode(QLineEdit::Password);
    m_lblUsername = makeLabel("lblUsername", "Username:", account);
    m_lblPassword = makeLabel("lblPassword", "Password:", account);
    auto* accountLayout = new QGridLayout(account);
    accountLayout->addWidget(m_lblUsername, 0, 0);
    accountLayout->addWidget(m_edtUsername, 0, 1);
    accountLayout->addWidget(makeErrorLabel(m_edtUsername), 0, 2);
    accountLayout->addWidget(m_lblPassword, 1, 0);
    accountLayout->addWidget(m_edtPassword, 1, 1);
    auto* emailLayout = new QGridLayout(email);
    emailLayout->addWidget(m_lblEmailTo, 0, 0);
    // Wide enough for an address when a message stands beside it.
    for (QLineEdit* edit : {m_edtEmailTo, m_edtEmailFrom, m_edtSMTP})
        edit->setMinimumWidth(240);
    emailLayout->addWidget(m_edtEmailTo, 0, 1);
    emailLayout->addWidget(makeErrorLabel(m_edtEmailTo), 0, 2);
    emailLayout->addWidget(m_lblEmailFrom, 1, 0);
    emailLayout->addWidget(m_edtEmailFrom, 1, 1);
    emailLayout->addWidget(makeErrorLabel(m_edtEmailFrom), 1, 2);
    emailLayout->addWidget(m_lblSMTP, 2, 0);
    emailLayout->addWidget(m_edtSMTP, 2, 1);
    emailLayout->addWidget(makeErrorLabel(m_edtSMTP), 2, 2);
    emailLayout->addWidget(m_cbNeedAuth, 3, 0, 1, 3);
    emailLayout->addWidget(account, 4, 0, 1, 3);
    m_cbOnlyOnChange = makeCheckBox(
        "cbOnlyOnChange", "Only when a link &broke or was mended since the last check", email);
    m_lblFailures = makeLabel("lblFailures", "Count a link as broken after failed checks:", email);
    m_spnFailures = new QSpinBox(email);
    m_spnFailures->setObjectName("spnFailures");
    m_spnFailures->setRange(1, MaxFailuresBeforeAlert);
    emailLayout->addWidget(m_cbOnlyOnChange, 5, 0, 1, 3);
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

    connect(btnOK, &QPushButton::clicked, this, &OptionsDialog::acceptIfValid);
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

    setSettings(defaultSettings());
}

void OptionsDialog::showEvent(QShowEvent* event) {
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

Settings OptionsDialog::settings() const {
    Settings data = m_base;
    data.autoStart = m_cbAutoStart->isChecked();
    data.checkAtStart = m_cbAutoCheckWhenStart->isChecked();
    data.autoCheck = m_cbAutoCheck->isChecked();
    data.interval = m_edtCheckInterval->value();
    data.checkLevel = m_edtLevel->value();
    data.checkAll = m_cbCheckALL->isChecked();
    data.clearInterval = m_edtClearInterval->value();
    data.maxThread = m_rsMaxThread->value();
    data.hostConnections = m_spnHostConnections->value();
    data.hostInterval = m_spnHostInterval->value();
    data.resources = m_cbResources->isChecked();
    data.fragments = m_cbFragments->isChecked();
    data.autoExpand = m_cbAutoExpand->isChecked();
    data.autoCheckProxy = m_cbAutoCheckProxy->isChecked();
    data.useProxy = m_cbUseProxy->isChecked();
    data.proxyAddress = text(m_IPAddressEdit);
    data.proxyPort = m_PortEdit->value();
    data.emailNotify = m_cbEmailNotify->isChecked();
    data.emailTo = trimText(text(m_edtEmailTo));
    data.emailFrom = trimText(text(m_edtEmailFrom));
    data.smtp = trimText(text(m_edtSMTP));
    data.needAuth = m_cbNeedAuth->isChecked();
    data.username = text(m_edtUsername);
    data.password = text(m_edtPassword);
    data.onlyOnChange = m_cbOnlyOnChange->isChecked();
    data.failuresBeforeAlert = m_spnFailures->value();
    return data;
}

void OptionsDialog::setSettings(const Settings& data) {
    m_base = data;
    m_cbAutoStart->setChecked(data.autoStart);
    m_cbAutoCheckWhenStart->setChecked(data.checkAtStart);
    m_cbAutoCheck->setChecked(data.autoCheck);
    m_edtCheckInterval->setValue(data.interval);
    m_edtLevel->setValue(data.checkLevel);
    m_cbCheckALL->setChecked(data.checkAll);
    m_edtClearInterval->setValue(data.clearInterval);
    m_rsMaxThread->setValue(data.maxThread);
    showMaxThread(m_rsMaxThread->value());
    m_spnHostConnections->setValue(data.hostConnections);
    m_spnHostInterval->setValue(data.hostInterval);
    m_cbResources->setChecked(data.resources);
    m_cbFragments->setChecked(data.fragments);
    m_cbAutoExpand->setChecked(data.autoExpand);
    m_cbAutoCheckProxy->setChecked(data.autoCheckProxy);
    m_cbUseProxy->setChecked(data.useProxy);
    m_IPAddressEdit->setText(qText(data.proxyAddress));
    m_PortEdit->setValue(data.proxyPort);
    m_cbEmailNotify->setChecked(data.emailNotify);
    m_edtEmailTo->setText(qText(data.emailTo));
    m_edtEmailFrom->setText(qText(data.emailFrom));
    m_edtSMTP->setText(qText(data.smtp));
    m_cbNeedAuth->setChecked(data.needAuth);
    m_edtUsername->setText(qText(data.username));
    m_edtPassword->setText(qText(data.password));
    m_cbOnlyOnChange->setChecked(data.onlyOnChange);
    m_spnFailures->setValue(data.failuresBeforeAlert);
    enableIntervalEdit();
    enableLevelEdit();
    enableProxyChoice();
    enableProxyFields();
    enableMailFields();
    for (QLabel* label : findChildren<QLabel*>(QRegularExpression("Error$")))
        label->hide();
}

QString OptionsDialog::fieldError(const QLineEdit* field) const {
    if (!field->isEnabled())
        return {};
    const QString value = field->text().trimmed();
    if (field == m_IPAddressEdit)
        return value.isEmpty() ? "A proxy host name or IP address is needed." : QString();
    if (field == m_edtUsername)
        return value.isEmpty() ? "A user name is needed for the login." : QString();
    if (field == m_edtSMTP) {
        if (value.isEmpty())
            return "A mail server is needed.";
        std::string host;
        long port = 0;
        splitSmtpServer(value.toStdString(), host, port);
        const bool blanks = value.contains(QRegularExpression("\\s"));
        return host.empty() || blanks ? "Give the server as host or host:port." : QString();
    }
    // The two addresses: local@domain, without blanks or angle brackets.
    static const QRegularExpression address("^[^\\s@<>,;]+@[^\\s@<>,;]+$");
    if (value.isEmpty())
        return "An e-mail address is needed.";
    return address.match(value).hasMatch() ? QString() : "This is no e-mail address.";
}

bool OptionsDialog::validate() {
    QWidget* first = nullptr;
    for (QLineEdit* field :
         {m_IPAddressEdit, m_edtEmailTo, m_edtEmailFrom, m_edtSMTP, m_edtUsername}) {
        auto* label = findChild<QLabel*>(field->objectName() + "Error");
        const QString error = fieldError(field);
        label->setText(error);
        label->setVisible(!error.isEmpty());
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
    first->setFocus();
    return false;
}

void OptionsDialog::acceptIfValid() {
    if (!validate())
        return;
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
    // The defaults of every setting with a control; the history, the last
    // address and the local folder stay.
    Settings defaults = defaultSettings();
    defaults.history = m_base.history;
    defaults.lastUrl = m_base.lastUrl;
    defaults.localPath = m_base.localPath;
    defaults.lastDay = m_base.lastDay;
    defaults.walkDelay = m_base.walkDelay;
    const Settings base = m_base;
    setSettings(defaults);
    m_base = base;
}

void OptionsDialog::clearHistory() {
    if (!askYesNo("Do you want to clear all history records?"))
        return;
    if (onClearHistory)
        onClearHistory();
    m_base.history.clear();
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
    m_edtCheckInterval->setEnabled(m_cbAutoCheck->isChecked());
}

void OptionsDialog::enableLevelEdit() {
    m_edtLevel->setEnabled(!m_cbCheckALL->isChecked());
}

void OptionsDialog::enableProxyChoice() {
    if (m_cbAutoCheckProxy->isChecked()) {
        m_cbUseProxy->setEnabled(false);
        setEditEnabled(m_IPAddressEdit, false, false);
        m_PortEdit->setEnabled(false);
    } else {
        m_cbUseProxy->setEnabled(true);
        enableProxyFields();
    }
}

void OptionsDialog::enableProxyFields() {
    const bool enabled = m_cbUseProxy->isChecked() && !m_cbAutoCheckProxy->isChecked();
    setEditEnabled(m_IPAddressEdit, enabled, false);
    m_PortEdit->setEnabled(enabled);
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
