#include "ui/about_box.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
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
    auto* name = new QLabel("Zelmo Website Monitor 1.0", group);
    name->setObjectName("ProductName");
    auto* bevel = new QFrame(group);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    auto* memo = new QPlainTextEdit(group);
    memo->setObjectName("VersionMemo");
    memo->setReadOnly(true);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setPlainText(versionText());
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        format.setAlignment(Qt::AlignHCenter);
        cursor.setBlockFormat(format);
    }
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
    setFixedSize(303, 224);
}

} // namespace ypk
