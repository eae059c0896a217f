#pragma once

// A one-line label that, where it is too narrow for its text, shows the
// text's start and end with "…" between, the whole text in its tooltip. Its
// text() stays the whole text.

#include <QLabel>

namespace ypk {

class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Sets the text, and the tooltip that holds it whole.
    void setFullText(const QString& text);
    // What the label shows at its present width.
    QString shownText() const;
    // Narrower than its text: it gives way to its neighbours.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ypk
