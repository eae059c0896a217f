#pragma once

// The options dialog: three tabs of settings over the working copy, loaded
// from the settings file at creation and at every showing, saved on OK and
// when the dialog is destroyed. GUI thread only.

#include <string>

#include <QDateTime>
#include <QDialog>
#include <QSlider>

#include "settings/settings_file.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QPushButton;
class QTabWidget;

namespace ypk {

// A line edit with up and down buttons: the text is free, the buttons step
// the number in it within [low, high] and write it plainly.
class UpDownEdit : public QWidget {
    Q_OBJECT
public:
    UpDownEdit(const QString& name, int low, int high, QWidget* parent);
    QLineEdit* edit() const { return m_edit; }
    void step(int delta);

private:
    QLineEdit* m_edit;
    int m_low;
    int m_high;
};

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
    // Loads the settings of iniPath (the program's config.ini by default).
    explicit OptionsDialog(QWidget* parent = nullptr, std::string iniPath = configFilePath());
    // Saves the settings when the dialog is hidden and its input passes.
    ~OptionsDialog() override;

    // The working copy from the controls and the three values without one.
    OptionsData data() const;
    void setData(const OptionsData& data);

    void loadSettings();
    // False when the file could not be written (the error box was shown).
    bool saveSettings();
    void updateSettings();
    [[nodiscard]] bool writeSetting(const std::string& section, const std::string& key,
                                    const std::string& value);

    enum class InputCheck { Pass, Fail, Abort };
    // Validates the proxy fields, with an error box for each failure; Abort
    // when the port is no whole number (after its conversion error).
    InputCheck checkInput();

    const std::string& iniPath() const { return m_iniPath; }

    QDateTime lastDay;
    std::string lastUrl;
    std::string allUrls;

    void acceptAndSave();
    void restoreDefaults();
    void clearHistory();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void enableIntervalEdit();
    void enableLevelEdit();
    void enableProxyChoice();
    void enableProxyFields();
    void enableMailFields();
    void enableLoginFields();
    void showMaxThread(int value);
    void setEditEnabled(QLineEdit* edit, bool enabled, bool notifyTab);

    std::string m_iniPath;
    QTabWidget* m_tabs;
    QCheckBox* m_cbAutoStart;
    QCheckBox* m_cbAutoCheckWhenStart;
    QCheckBox* m_cbAutoCheck;
    UpDownEdit* m_edtCheckInterval;
    UpDownEdit* m_edtLevel;
    QCheckBox* m_cbCheckALL;
    UpDownEdit* m_edtClearInterval;
    QPushButton* m_Button1;
    ThreadSlider* m_rsMaxThread;
    QLabel* m_lblMaxThread;
    QSpinBox* m_spnHostConnections;
    QSpinBox* m_spnHostInterval;
    QCheckBox* m_cbResources;
    QCheckBox* m_cbFragments;
    QCheckBox* m_cbAutoExpand;
    QCheckBox* m_cbAutoCheckProxy;
    QCheckBox* m_cbUseProxy;
    QLineEdit* m_IPAddressEdit;
    QLineEdit* m_PortEdit;
    QCheckBox* m_cbEmailNotify;
    QLineEdit* m_edtEmailTo;
    QLineEdit* m_edtEmailFrom;
    QLineEdit* m_edtSMTP;
    QLabel* m_lblEmailTo;
    QLabel* m_lblEmailFrom;
    QLabel* m_lblSMTP;
    QCheckBox* m_cbNeedAuth;
    QLineEdit* m_edtUsername;
    QLineEdit* m_edtPassword;
    QLabel* m_lblUsername;
    QLabel* m_lblPassword;
    QCheckBox* m_cbOnlyOnChange;
    QSpinBox* m_spnFailures;
    QLabel* m_lblFailures;
};

} // namespace ypk
