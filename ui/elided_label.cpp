/*
 * Paints a label's text shortened in the middle to fit, worked out anew at each paint, so a change
 * of width needs no handling of its own.
 */
#include "ui/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace ypk {

void ElidedLabel::setFullText(const QString& text) {
    setText(text);
    setToolTip(text);
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    // Zero width lets a layout shrink the label below its text.
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

} // namespace ypk
