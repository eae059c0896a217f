#include "ui/options_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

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

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// ---------------------------------------------------------------- TUpDownEdit

TUpDownEdit::TUpDownEdit(const QString& name, int low, int high, QWidget* parent)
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
    connect(up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDownEdit::Step(int delta) {
    bool ok = false;
    int value = m_edit->text().toInt(&ok);
    if (!ok)
        value = m_low;
    else
        value = std::clamp(value + delta, m_low, m_high);
    m_edit->setText(QString::number(value));
}

// ---------------------------------------------------------------- TThreadSlider

TThreadSlider::TThreadSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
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

void TThreadSlider::StepTens(int direction) {
    const int from = value();
    setValue(direction > 0 ? std::min(maximum(), (from / 10 + 1) * 10)
                           : std::max(minimum(), (from - 1) / 10 * 10));
}

void TThreadSlider::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Home:
        setValue(minimum());
        break;
    case Qt::Key_End:
        setValue(maximum());
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        StepTens(1);
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        StepTens(-1);
        break;
    default:
        QSlider::keyPressEvent(event);
        return;
    }
    event->accept();
}

// ---------------------------------------------------------------- TOptionsDlg

TOptionsDlg::TOptionsDlg(QWidget* parent, std::string iniPath)
    : QDialog(parent), m_iniPath(std::move(iniPath)) {
    setObjectName("OptionsDlg");
    setWindowTitle("Options");
    setModal(true);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("PageControl1");

    // Normal
    auto* normal = new QWidget;
    auto* check = new QGroupBox("Check", normal);
    cbAutoStart = CheckBox("cbAutoStart", " Run Zelmo Website Monitor when windows starts", check);
    cbAutoCheckWhenStart =
        CheckBox("cbAutoCheckWhenStart", " Start check last website when program starts", check);
    cbAutoCheck = CheckBox("cbAutoCheck", " Auto check every", check);
    edtCheckInterval = new TUpDownEdit("edtCheckInterval", 1, 1000, check);
    edtLevel = new TUpDownEdit("edtLevel", 1, 100, check);
    cbCheckALL = CheckBox("cbCheckALL", "  &Check all", check);
    rsMaxThread = new TThreadSlider(check);
    lblMaxThread = Label("lblMaxThread", "10", check);
    cbAutoExpand = CheckBox("cbAutoExpand", "  Auto &expand all links", check);
    cbAutoExpand->setVisible(false);
    auto* checkLayout = new QGridLayout(check);
    checkLayout->addWidget(cbAutoStart, 0, 0, 1, 4);
    checkLayout->addWidget(cbAutoCheckWhenStart, 1, 0, 1, 4);
    checkLayout->addWidget(cbAutoCheck, 2, 0);
    checkLayout->addWidget(edtCheckInterval, 2, 1);
    checkLayout->addWidget(Label(nullptr, "Minutes", check), 2, 2);
    checkLayout->addWidget(Label(nullptr, "Check level:", check), 3, 0);
    checkLayout->addWidget(edtLevel, 3, 1);
    checkLayout->addWidget(cbCheckALL, 3, 2);
    checkLayout->addWidget(Label(nullptr, "Max Thread:", check), 4, 0);
    checkLayout->addWidget(lblMaxThread, 4, 1);
    checkLayout->addWidget(rsMaxThread, 5, 0, 1, 4);
    auto* history = new QGroupBox("History", normal);
    edtClearInterval = new TUpDownEdit("edtClearInterval", 0, 100, history);
    Button1 = new QPushButton("Clear &History URLs", history);
    Button1->setObjectName("Button1");
    auto* historyLayout = new QHBoxLayout(history);
    historyLayout->addWidget(Label(nullptr, "Clear history after days:", history));
    historyLayout->addWidget(edtClearInterval);
    historyLayout->addWidget(Button1);
    auto* normalLayout = new QVBoxLayout(normal);
    normalLayout->addWidget(check);
    normalLayout->addWidget(history);
    m_tabs->addTab(normal, "&Normal");

    // Proxy
    auto* proxy = new QWidget;
    cbAutoCheckProxy = CheckBox("cbAutoCheckProxy", "  &Auto check proxy(Recommend)", proxy);
    cbUseProxy = CheckBox("cbUseProxy", "  &Use proxy", proxy);
    auto* http = new QGroupBox(" HTTP Proxy ", proxy);
    IPAddressEdit = LineEdit("IPAddressEdit", http);
    PortEdit = LineEdit("PortEdit", http);
    auto* httpLayout = new QGridLayout(http);
    auto* addressLabel = Label(nullptr, "IP Addr&ess:", http);
    addressLabel->setBuddy(IPAddressEdit);
    auto* portLabel = Label(nullptr, "Por&t:", http);
    portLabel->setBuddy(PortEdit);
    httpLayout->addWidget(addressLabel, 0, 0);
    httpLayout->addWidget(IPAddressEdit, 0, 1);
    httpLayout->addWidget(portLabel, 1, 0);
    httpLayout->addWidget(PortEdit, 1, 1);
    auto* proxyLayout = new QVBoxLayout(proxy);
    proxyLayout->addWidget(cbAutoCheckProxy);
    proxyLayout->addWidget(cbUseProxy);
    proxyLayout->addWidget(http);
    proxyLayout->addStretch();
    m_tabs->addTab(proxy, "&Proxy");

    // Notify
    auto* notify = new QWidget;
    cbEmailNotify =
        CheckBox("cbEmailNotify", "&Email me the report when broken URLs were found", notify);
    auto* email = new QGroupBox(" Email ", notify);
    edtEmailTo = LineEdit("edtEmailTo", email);
    edtEmailFrom = LineEdit("edtEmailFrom", email);
    edtSMTP = LineEdit("edtSMTP", email);
    lblEmailTo = Label("lblEmailTo", "Send report to:", email);
    lblEmailFrom = Label("lblEmailFrom", "Report from address:", email);
    lblSMTP = Label("lblSMTP", "Outgoing mail server(SMTP): ", email);
    cbNeedAuth = CheckBox("cbNeedAuth", "SMTP server need authentication", email);
    auto* account = new QGroupBox(" Account ", email);
    edtUsername = LineEdit("edtUsername", account);
    edtPassword = LineEdit("edtPassword", account);
    edtPassword->setEchoMode(QLineEdit::Password);
    lblUsername = Label("lblUsername", "Username:", account);
    lblPassword = Label("lblPassword", "Password:", account);
    auto* accountLayout = new QGridLayout(account);
    accountLayout->addWidget(lblUsername, 0, 0);
    accountLayout->addWidget(edtUsername, 0, 1);
    accountLayout->addWidget(lblPassword, 1, 0);
    accountLayout->addWidget(edtPassword, 1, 1);
    auto* emailLayout = new QGridLayout(email);
    emailLayout->addWidget(lblEmailTo, 0, 0);
    emailLayout->addWidget(edtEmailTo, 0, 1);
    emailLayout->addWidget(lblEmailFrom, 1, 0);
    emailLayout->addWidget(edtEmailFrom, 1, 1);
    emailLayout->addWidget(lblSMTP, 2, 0);
    emailLayout->addWidget(edtSMTP, 2, 1);
    emailLayout->addWidget(cbNeedAuth, 3, 0, 1, 2);
    emailLayout->addWidget(account, 4, 0, 1, 2);
    auto* notifyLayout = new QVBoxLayout(notify);
    notifyLayout->addWidget(cbEmailNotify);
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

    connect(btnOK, &QPushButton::clicked, this, &TOptionsDlg::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnDefault, &QPushButton::clicked, this, &TOptionsDlg::btnDefaultClick);
    connect(Button1, &QPushButton::clicked, this, &TOptionsDlg::Button1Click);
    connect(rsMaxThread, &QSlider::valueChanged, this, &TOptionsDlg::rsMaxThreadChange);
    connect(cbAutoCheck, &QCheckBox::toggled, this, &TOptionsDlg::cbAutoCheckClick);
    connect(cbCheckALL, &QCheckBox::toggled, this, &TOptionsDlg::cbCheckALLClick);
    connect(cbAutoCheckProxy, &QCheckBox::toggled, this, &TOptionsDlg::cbAutoCheckProxyClick);
    connect(cbUseProxy, &QCheckBox::toggled, this, &TOptionsDlg::cbUseProxyClick);
    connect(cbEmailNotify, &QCheckBox::toggled, this, &TOptionsDlg::cbEmailNotifyClick);
    connect(cbNeedAuth, &QCheckBox::toggled, this, &TOptionsDlg::cbNeedAuthClick);

    // The notify edits start disabled until the load applies the rules.
    for (QLineEdit* edit : {edtEmailTo, edtEmailFrom, edtSMTP, edtUsername, edtPassword})
        SetEditEnabled(edit, false, true);
    LoadSettings();
}

TOptionsDlg::~TOptionsDlg() {
    // At program end this saves what the main window put into the working copy.
    if (!isVisible() && CheckInput() == TInputCheck::Pass)
        SaveSettings();
}

void TOptionsDlg::showEvent(QShowEvent* event) {
    LoadSettings();
    // The dialog sees every key before the focused control (F1 anywhere).
    qApp->installEventFilter(this);
    QDialog::showEvent(event);
}

void TOptionsDlg::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    QDialog::hideEvent(event);
}

bool TOptionsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (widget == this || isAncestorOf(widget))) {
            ShowHelp("tool.html");
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

TOptionsData TOptionsDlg::Data() const {
    TOptionsData data;
    data.AutoStart = cbAutoStart->isChecked();
    data.CheckAtStart = cbAutoCheckWhenStart->isChecked();
    data.AutoCheck = cbAutoCheck->isChecked();
    data.CheckInterval = Text(edtCheckInterval->Edit());
    data.Level = Text(edtLevel->Edit());
    data.CheckAll = cbCheckALL->isChecked();
    data.ClearInterval = Text(edtClearInterval->Edit());
    data.MaxThread = rsMaxThread->value();
    data.AutoExpand = cbAutoExpand->isChecked();
    data.AutoCheckProxy = cbAutoCheckProxy->isChecked();
    data.UseProxy = cbUseProxy->isChecked();
    data.ProxyAddress = Text(IPAddressEdit);
    data.ProxyPort = Text(PortEdit);
    data.EmailNotify = cbEmailNotify->isChecked();
    data.EmailTo = Text(edtEmailTo);
    data.EmailFrom = Text(edtEmailFrom);
    data.Smtp = Text(edtSMTP);
    data.NeedAuth = cbNeedAuth->isChecked();
    data.Username = Text(edtUsername);
    data.Password = Text(edtPassword);
    data.LastDay = FLastDay;
    data.LastUrl = FLastUrl;
    data.AllURLs = FAllURLs;
    return data;
}

void TOptionsDlg::SetData(const TOptionsData& data) {
    cbAutoStart->setChecked(data.AutoStart);
    cbAutoCheckWhenStart->setChecked(data.CheckAtStart);
    cbAutoCheck->setChecked(data.AutoCheck);
    edtCheckInterval->Edit()->setText(Q(data.CheckInterval));
    edtLevel->Edit()->setText(Q(data.Level));
    cbCheckALL->setChecked(data.CheckAll);
    edtClearInterval->Edit()->setText(Q(data.ClearInterval));
    rsMaxThread->setValue(data.MaxThread);
    rsMaxThreadChange(rsMaxThread->value());
    cbAutoExpand->setChecked(data.AutoExpand);
    cbAutoCheckProxy->setChecked(data.AutoCheckProxy);
    cbUseProxy->setChecked(data.UseProxy);
    IPAddressEdit->setText(Q(data.ProxyAddress));
    PortEdit->setText(Q(data.ProxyPort));
    cbEmailNotify->setChecked(data.EmailNotify);
    edtEmailTo->setText(Q(data.EmailTo));
    edtEmailFrom->setText(Q(data.EmailFrom));
    edtSMTP->setText(Q(data.Smtp));
    cbNeedAuth->setChecked(data.NeedAuth);
    edtUsername->setText(Q(data.Username));
    edtPassword->setText(Q(data.Password));
    FLastDay = data.LastDay;
    FLastUrl = data.LastUrl;
    FAllURLs = data.AllURLs;
}

void TOptionsDlg::LoadSettings() {
    TOptionsData data;
    TIniFile file(m_iniPath);
    ypk::LoadSettings(data, file, Config);
    SetData(data);
    cbAutoCheckClick();
    cbNeedAuthClick();
    cbEmailNotifyClick();
    cbCheckALLClick();
    cbAutoCheckProxyClick();
    cbUseProxyClick();
}

bool TOptionsDlg::SaveSettings() {
    TIniFile file(m_iniPath);
    TSaveHooks hooks;
    hooks.AddToStartup = &AddToStartup;
    hooks.RemoveFromStartup = &RemoveFromStartup;
    try {
        if (const std::optional<std::string> error =
                ypk::SaveSettings(Data(), file, Config, hooks)) {
            ShowError(*error);
            return false;
        }
    } catch (const std::exception& error) {
        ShowError(error.what());
        return false;
    }
    return true;
}

void TOptionsDlg::UpdateConfig() {
    ypk::UpdateConfig(Data(), Config);
}

bool TOptionsDlg::WriteSetting(const std::string& section, const std::string& key,
                               const std::string& value) {
    TIniFile file(m_iniPath);
    return ypk::WriteSetting(file, section, key, value);
}

TOptionsDlg::TInputCheck TOptionsDlg::CheckInput() {
    TInputCheck result = TInputCheck::Pass;
    if (IPAddressEdit->isEnabled() && IPAddressEdit->text().isEmpty()) {
        ShowError("You must specify a host name or IP address for a remote connection");
        result = TInputCheck::Fail;
    }
    if (PortEdit->isEnabled() && PortEdit->text().isEmpty()) {
        ShowError("You must specify a port or service for a remote connection");
        result = TInputCheck::Fail;
    }
    if (PortEdit->isEnabled()) {
        bool ok = false;
        const int port = PortEdit->text().toInt(&ok);
        if (!ok) {
            // The conversion error ends the whole OK or destruction handling.
            ShowError("'" + Text(PortEdit) + "' is not a valid integer value");
            return TInputCheck::Abort;
        }
        if (port < 0 || port > 65535) {
            ShowError("The port must be between 0 and 65535 msecs");
            result = TInputCheck::Fail;
        }
    }
    return result;
}

void TOptionsDlg::btnOKClick() {
    if (CheckInput() == TInputCheck::Pass)
        SaveSettings();
    // The dialog closes with the confirmed result whether or not the input passed.
    accept();
}

void TOptionsDlg::btnDefaultClick() {
    cbAutoStart->setChecked(false);
    cbAutoCheckWhenStart->setChecked(false);
    cbAutoCheck->setChecked(true);
    cbAutoCheckClick();
    edtCheckInterval->Edit()->setText("10");
    edtClearInterval->Edit()->setText("21");
    cbAutoCheckProxy->setChecked(true);
    cbUseProxy->setChecked(true);
    rsMaxThread->setValue(10);
    lblMaxThread->setText("10");
    cbCheckALL->setChecked(true);
    edtLevel->Edit()->setText("3");
    cbCheckALLClick();
    cbEmailNotify->setChecked(false);
    cbEmailNotifyClick();
}

void TOptionsDlg::Button1Click() {
    if (!AskYesNo("Are you want to clear all histroy records?"))
        return;
    FAllURLs.clear();
    if (!WriteSetting("check", "allURLs", ""))
        ShowError("Unable to write to " + m_iniPath);
    UpdateConfig();
}

void TOptionsDlg::rsMaxThreadChange(int value) {
    lblMaxThread->setText(QString::number(value));
}

void TOptionsDlg::SetEditEnabled(QLineEdit* edit, bool enabled, bool notifyTab) {
    edit->setEnabled(enabled);
    QPalette palette = edit->palette();
    const QColor off = notifyTab ? palette.color(QPalette::Button) : QColor(Qt::lightGray);
    palette.setColor(QPalette::Disabled, QPalette::Base, off);
    palette.setColor(QPalette::Active, QPalette::Base, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::Base, Qt::white);
    edit->setPalette(palette);
}

void TOptionsDlg::cbAutoCheckClick() {
    SetEditEnabled(edtCheckInterval->Edit(), cbAutoCheck->isChecked(), false);
}

void TOptionsDlg::cbCheckALLClick() {
    SetEditEnabled(edtLevel->Edit(), !cbCheckALL->isChecked(), false);
}

void TOptionsDlg::cbAutoCheckProxyClick() {
    if (cbAutoCheckProxy->isChecked()) {
        cbUseProxy->setEnabled(false);
        SetEditEnabled(IPAddressEdit, false, false);
        SetEditEnabled(PortEdit, false, false);
    } else {
        cbUseProxy->setEnabled(true);
        cbUseProxyClick();
    }
}

void TOptionsDlg::cbUseProxyClick() {
    const bool enabled = cbUseProxy->isChecked() && !cbAutoCheckProxy->isChecked();
    SetEditEnabled(IPAddressEdit, enabled, false);
    SetEditEnabled(PortEdit, enabled, false);
}

void TOptionsDlg::cbEmailNotifyClick() {
    const bool on = cbEmailNotify->isChecked();
    for (QLineEdit* edit : {edtEmailTo, edtEmailFrom, edtSMTP})
        SetEditEnabled(edit, on, true);
    for (QLabel* label : {lblEmailTo, lblEmailFrom, lblSMTP})
        label->setEnabled(on);
    cbNeedAuth->setEnabled(on);
    const bool account = on && cbNeedAuth->isChecked();
    SetEditEnabled(edtUsername, account, true);
    SetEditEnabled(edtPassword, account, true);
    lblUsername->setEnabled(account);
    lblPassword->setEnabled(account);
}

void TOptionsDlg::cbNeedAuthClick() {
    const bool on = cbNeedAuth->isChecked();
    SetEditEnabled(edtUsername, on, true);
    SetEditEnabled(edtPassword, on, true);
    lblUsername->setEnabled(on);
    lblPassword->setEnabled(on);
}

} // namespace ypk
