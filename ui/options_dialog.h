#pragma once

// The options dialog: three tabs over a copy of the settings, handed back on
// OK once every field is right. It never reads or writes the settings file.
// GUI thread only.

#include <functional>
#include <optional>
#include <string>

#include <QDialog>
#include <QSlider>

#include "engine/result.h"
#include "settings/settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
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

    // Marks each field in error beside it; true when none is. The first
    // field in error shows, with its tab.
    bool validate();
    // What is wrong with one text field; empty when nothing is (or it is off).
    QString fieldError(const QLineEdit* field) const;

    void acceptIfValid();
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

    Settings m_base; // the settings given, for what has no control
    QTabWidget* m_tabs;
    QCheckBox* m_cbAutoStart;
    QCheckBox* m_cbAutoCheckWhenStart;
    QCheckBox* m_cbAutoCheck;
    QSpinBox* m_edtCheckInterval;
    QSpinBox* m_edtLevel;
    QCheckBox* m_cbCheckALL;
    QSpinBox* m_edtClearInterval;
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
    QSpinBox* m_PortEdit;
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
