#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

namespace invoice_renamer_gui {

// Window sizes and places that fit the screens there are: a small laptop screen at 125 %
// scaling, a second monitor that is gone.

// The first window's size and minimum: those wanted, made smaller where the frame and the
// window together would not fit the screen's available area (the taskbar left out).
struct FirstSize {
    QSize size;
    QSize minimum;
};
FirstSize first_size(QSize wanted, QSize minimum, const QRect &available, const QMargins &frame);

// A window's frame brought onto the screens: kept where its title bar can be grabbed on one of
// them (and made no larger than that screen's area), else put in the middle of `fallback`
// (the primary screen's area) and made to fit it. `minimum` is kept where the screen has room.
QRect fit_on_screens(const QRect &frame, const QList<QRect> &available, const QRect &fallback,
                     QSize minimum = QSize());

// The frame Windows draws around a window at 100 % (title bar and borders), in the window's own
// pixels: the first window is sized before it has one to measure.
inline constexpr QMargins TYPICAL_FRAME{8, 31, 8, 8};

} // namespace invoice_renamer_gui
