#pragma once

// The about box: the program's name, version and copyright. GUI thread only.

#include <QDialog>

namespace ypk {

class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);
};

// The six lines of the version text: empty, "Version 1.0", empty, the
// copyright, "All Rights Reserved", empty.
QString versionText();

} // namespace ypk
