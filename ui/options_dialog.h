#pragma once

// The options dialog: three tabs over a copy of the settings, handed back on
// OK once every field is right. It never reads or writes the settings file.
// GUI thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QSlider>

#include "engine/result.h"
#include "settings/settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QPushButton;
class QTabWidget;

namespace ypk {

// The thread slider: 1 to 100; Home and End go to the ends, arrow keys and
// clicks on the track go to the next multiple of 10.
class ThreadSlider : public QSlider {
    Q_OBJECT
public:
    explicit ThreadSlider(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void stepTens(int direction);
};

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(QWidget* parent = nullptr);

    // The settings the dialog edits: a copy, shown in the controls.
    void setSettings(const Settings& settings);
    // That copy with the controls' values.
    Settings settings() const;

    // Asked on OK with the edited settings once every field is right; a
    // returned text is shown and the dialog stays open with its edits.
    std::function<Result<>(const Settings&)> apply;
    // Clear History: the history goes at once, whatever the dialog's end.
    std::function<void()> onClearHistory;
    // Sends the test mail with the edited settings; runs on a thread of its
    // own, so the dialog answers meanwhile. Tests set their own.
    std::function<Result<>(const Settings&)> testMail;
    // "Send test mail": the outcome shows beside the button.
    void sendTestMail();
    // Posts the test body to the edited webhook, like testMail.
    std::function<Result<>(const Settings&)> testWebhook;
    // "Send test" of the webhook: the outcome shows beside the button.
    void sendTestWebhook();

    // The fields OK checks, and one field's check, told beside it.
    std::vector<QWidget*> checkedFields() const;
    QString checkField(QWidget* field);
    void recheckWhenEdited();
    // Marks each field in error beside it; true when none is. The first
    // field in error shows, with its tab.
    bool validate();
    // What is wrong with one text field; empty when nothing is (or it is off).
    QString fieldError(const QLineEdit* field) const;
    // The same for a field of the Site tab.
    QString siteFieldError(const QWidget* field) const;

    void acceptIfValid();
    void restoreDefaults();
    void clearHistory();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeNormalPage();
    QWidget* makeProxyPage();
    QWidget* makeNotifyPage();
    QGroupBox* makeMailBox(QWidget* notify);
    QGroupBox* makeWebhookBox(QWidget* notify);
    QWidget* makeSitePage();
    QHBoxLayout* makeButtons();
    // As large as the largest page wants, no larger than the screen.
    void fitToPages();
    void connectControls();
    void enableIntervalEdit();
    void enableLevelEdit();
    void enableProxyChoice();
    void enableProxyFields();
    void enableMailFields();
    void enableLoginFields();
    void showMaxThread(int value);
    void showTestMailResult(const Result<>& sent);
    void showTestWebhookResult(const Result<>& sent);
    // Runs send(settings()) on a thread of its own, then shown with its
    // outcome on this thread while the dialog is still open.
    void sendInBackground(const std::function<Result<>(const Settings&)>& send,
                          void (OptionsDialog::*shown)(const Result<>&));

    Settings m_base; // the settings given, for what has no control
    QTabWidget* m_tabs;
    QPushButton* m_default = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QCheckBox* m_autoStart;
    QCheckBox* m_checkAtStart;
    QCheckBox* m_autoCheck;
    QSpinBox* m_interval;
    QSpinBox* m_level;
    QCheckBox* m_checkAll;
    QSpinBox* m_clearInterval;
    QPushButton* m_clearHistory;
    ThreadSlider* m_threads;
    QLabel* m_threadsLabel;
    QSpinBox* m_hostConnections;
    QSpinBox* m_hostInterval;
    QCheckBox* m_resources;
    QCheckBox* m_fragments;
    QLineEdit* m_userAgent;
    QSpinBox* m_confirmDelay;
    QSpinBox* m_cacheAge;
    QCheckBox* m_outsideLinks;
    QCheckBox* m_siteOnly;
    QCheckBox* m_folderSiteOnly;
    QCheckBox* m_autoExpand;
    QCheckBox* m_systemProxy;
    QCheckBox* m_useProxy;
    QLabel* m_systemProxyNote;
    QGroupBox* m_proxyGroup;
    QLineEdit* m_proxyHost;
    QSpinBox* m_proxyPort;
    QCheckBox* m_mailReport;
    QLineEdit* m_mailTo;
    QLineEdit* m_mailFrom;
    QLineEdit* m_mailServer;
    QSpinBox* m_mailPort;
    QComboBox* m_mailSecurity;
    QPushButton* m_testMail;
    QLabel* m_testMailResult;
    QLineEdit* m_webhookUrl;
    QComboBox* m_webhookFormat;
    QPushButton* m_testWebhook;
    // The test button that had the focus when it was pressed: disabled while
    // it sends, it gets the focus back with the answer, where the keyboard
    // was (Qt hands it on to the next control, Default, meanwhile).
    QPushButton* m_testFocused = nullptr;
    QLabel* m_testWebhookResult;
    QLabel* m_mailToLabel;
    QLabel* m_mailFromLabel;
    QLabel* m_mailServerLabel;
    QCheckBox* m_login;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLabel* m_userLabel;
    QLabel* m_passwordLabel;
    QCheckBox* m_onlyOnChange;
    QSpinBox* m_failures;
    QLabel* m_failuresLabel;
    // The Site tab: what a check asks for, and how it gets in.
    QPlainTextEdit* m_include;
    QPlainTextEdit* m_exclude;
    QPlainTextEdit* m_headers;
    QLineEdit* m_cookieFile;
    QLineEdit* m_caFile;
    QCheckBox* m_insecure;
    QCheckBox* m_robots;
    QCheckBox* m_sitemap;
    QCheckBox* m_softNotFoundCheck;
    QLineEdit* m_softNotFound;
    QLineEdit* m_siteUser;
    QLineEdit* m_sitePassword;
};

} // namespace ypk
