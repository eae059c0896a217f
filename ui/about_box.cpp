/*
 * Builds a fixed-size dialog that shows the program icon, name and version text above a Close
 * button, with the text made by a separate function that the constructor trims for display.
 */
#include "ui/about_box.h"

#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/icons.h"

namespace ypk {

QString versionText() {
    return QStringList{"",
                       "Version " YPK_VERSION,
                       "",
                       "Copyright (C) 2026 the Zelmo Website Monitor developers",
                       "All Rights Reserved",
                       ""}
        .join('\n');
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutBox");
    setWindowTitle("About");
    auto* group = new QGroupBox("Version Information", this);
    auto* icon = new QLabel(group);
    icon->setObjectName("ProgramIcon");
    icon->setPixmap(applicationIcon().pixmap(48, 48));
    auto* name = new QLabel("Zelmo Website Monitor", group);
    QFont bigger = name->font();
    // Scales from the label's own font, so a 10 point default gives 13 points.
    bigger.setPointSizeF(bigger.pointSizeF() * 1.3);
    bigger.setBold(true);
    name->setFont(bigger);
    name->setObjectName("ProductName");
    auto* bevel = new QFrame(group);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    // A label sized to its lines: the whole copyright shows at any font size.
    auto* memo = new QLabel(versionText().trimmed(), group);
    memo->setObjectName("VersionMemo");
    memo->setAlignment(Qt::AlignHCenter);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Has no parent yet; inner->addLayout(top) below takes ownership.
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(name, 1);
    auto* inner = new QVBoxLayout(group);
    inner->addLayout(top);
    inner->addWidget(bevel);
    inner->addWidget(memo);

    auto* close = new QPushButton("&Close", this);
    close->setObjectName("CloseButton");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    // Keeps the dialog at its size hint, so the user can't resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace ypk
