/*
 * Shows a text in a sunken frame, wrapped to the width it is given, and tells the layout how tall
 * that makes it. Measuring and painting share the same flags, padding and frame width; changing
 * one alone would cut the text off or leave a gap.
 */
#include "preview_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>
#include <algorithm>

namespace invoice_renamer_gui {

namespace {
constexpr int WRAP_FLAGS = Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;
}

PreviewLabel::PreviewLabel(QWidget *parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAutoFillBackground(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PreviewLabel::setText(const QString &text) {
    if (text == text_)
        return;
    // Measured before the text is replaced, so the layout is redone only when the line count
    // changes.
    const int old_height = heightForWidth(width());
    text_ = text;
    if (heightForWidth(width()) != old_height)
        updateGeometry();
    update();
}

int PreviewLabel::heightForWidth(int width) const {
    // Kept at 1 or more for widths smaller than the padding and frame.
    const int inner = std::max(1, width - 2 * (PAD_X + frameWidth()));
    const QRect box = fontMetrics().boundingRect(QRect(0, 0, inner, 100000), WRAP_FLAGS, text_);
    // An empty text still takes one line's height.
    return std::max(box.height(), fontMetrics().height()) + 2 * (PAD_Y + frameWidth());
}

QSize PreviewLabel::sizeHint() const {
    return {200, heightForWidth(200)};
}

QSize PreviewLabel::minimumSizeHint() const {
    return {2 * (PAD_X + frameWidth()) + fontMetrics().averageCharWidth() * 4,
            fontMetrics().height() + 2 * (PAD_Y + frameWidth())};
}

void PreviewLabel::paintEvent(QPaintEvent *event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect inner = contentsRect().adjusted(PAD_X, PAD_Y, -PAD_X, -PAD_Y);
    painter.drawText(inner, WRAP_FLAGS, text_);
}

} // namespace invoice_renamer_gui
