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
class QPushButton;
class QTabWidget;

namespace ypk {

// A line edit with up and down buttons: the text is free, the buttons step
// the number in it within [low, high] and write it plainly.
class TUpDownEdit : public QWidget {
    Q_OBJECT
public:
    TUpDownEdit(const QString& name, int low, int high, QWidget* parent);
    QLineEdit* Edit() const { return m_edit; }
    void Step(int delta);

private:
    QLineEdit* m_edit;
    int m_low;
    int m_high;
};

// The thread slider: 1 to 100; Home and End go to the ends, arrow keys and
// clicks on the track go to the next multiple of 10.
class TThreadSlider : public QSlider {
    Q_OBJECT
public:
    explicit TThreadSlider(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void StepTens(int direction);
};

class TOptionsDlg : public QDialog {
    Q_OBJECT
public:
    // Loads the settings of iniPath (the program's config.ini by default).
    explicit TOptionsDlg(QWidget* parent = nullptr, std::string iniPath = ConfigFilePath());
    // Saves the settings when the dialog is hidden and its input passes.
    ~TOptionsDlg() override;

    // The working copy from the controls and the three values without one.
    TOptionsData Data() const;
    void SetData(const TOptionsData& data);

    void LoadSettings();
    // False when the file could not be written (the error box was shown).
    bool SaveSettings();
    void UpdateConfig();
    [[nodiscard]] bool WriteSetting(const std::string& section, const std::string& key,
                                    const std::string& value);

    enum class TInputCheck { Pass, Fail, Abort };
    // Validates the proxy fields, with an error box for each failure; Abort
    // when the port is no whole number (after its conversion error).
    TInputCheck CheckInput();

    const std::string& IniPath() const { return m_iniPath; }

    QDateTime FLastDay;
    std::string FLastUrl;
    std::string FAllURLs;

    void btnOKClick();
    void btnDefaultClick();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cbAutoCheckClick();
    void cbCheckALLClick();
    void cbAutoCheckProxyClick();
    void cbUseProxyClick();
    void cbEmailNotifyClick();
    void cbNeedAuthClick();
    void rsMaxThreadChange(int value);
    void SetEditEnabled(QLineEdit* edit, bool enabled, bool notifyTab);

    std::string m_iniPath;
    QTabWidget* m_tabs;
    QCheckBox* cbAutoStart;
    QCheckBox* cbAutoCheckWhenStart;
    QCheckBox* cbAutoCheck;
    TUpDownEdit* edtCheckInterval;
    TUpDownEdit* edtLevel;
    QCheckBox* cbCheckALL;
    TUpDownEdit* edtClearInterval;
    QPushButton* Button1;
    TThreadSlider* rsMaxThread;
    QLabel* lblMaxThread;
    QCheckBox* cbAutoExpand;
    QCheckBox* cbAutoCheckProxy;
    QCheckBox* cbUseProxy;
    QLineEdit* IPAddressEdit;
    QLineEdit* PortEdit;
    QCheckBox* cbEmailNotify;
    QLineEdit* edtEmailTo;
    QLineEdit* edtEmailFrom;
    QLineEdit* edtSMTP;
    QLabel* lblEmailTo;
    QLabel* lblEmailFrom;
    QLabel* lblSMTP;
    QCheckBox* cbNeedAuth;
    QLineEdit* edtUsername;
    QLineEdit* edtPassword;
    QLabel* lblUsername;
    QLabel* lblPassword;
};

} // namespace ypk
