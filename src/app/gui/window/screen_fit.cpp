/*
 * Works out window sizes and positions from plain rectangles, without touching a window or screen
 * itself. Both functions shrink sizes through one helper that never goes below 1 pixel. The first
 * start only needs a size; a remembered frame is tested against each screen in list order, and the
 * first one showing enough of its title bar decides.
 */
#include "screen_fit.h"

#include <algorithm>

namespace invoice_renamer_gui {

namespace {

// Enough of the title bar to grab the window by it.
constexpr int GRAB_WIDTH = 100;
constexpr int GRAB_HEIGHT = 20;

QSize bounded(QSize size, QSize room) {
    return {std::max(1, std::min(size.width(), room.width())),
            std::max(1, std::min(size.height(), room.height()))};
}

} // namespace

// With 1000 x 560 of room, 1100 x 700 becomes 1000 x 560 and a minimum of 900 x 600 becomes 900 x
// 560, so the minimum never exceeds the size.
FirstSize first_size(QSize wanted, QSize minimum, const QRect &available, const QMargins &frame) {
    if (!available.isValid())
        return {wanted, minimum};
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = bounded(wanted, room);
    return {size, bounded(minimum, size)};
}

QRect fit_on_screens(const QRect &frame, const QList<QRect> &available, const QRect &fallback,
                     QSize minimum) {
    // Only the leftmost 400 pixels of the title bar count: a frame with just its right end on a
    // screen is not kept there.
    const QRect grab(frame.left(), frame.top(), std::min(frame.width(), GRAB_WIDTH * 4),
                     GRAB_HEIGHT);
    for (const QRect &screen : available) {
        const QRect seen = screen.intersected(grab);
        if (seen.width() < std::min(GRAB_WIDTH, frame.width()) || seen.height() < GRAB_HEIGHT)
            continue;
        // On this screen: no larger than it, and pulled in where it hangs over its edges.
        const QSize size =
            bounded(frame.size(), screen.size()).expandedTo(bounded(minimum, screen.size()));
        QRect placed(frame.topLeft(), size);
        if (placed.right() > screen.right())
            placed.moveRight(screen.right());
        if (placed.bottom() > screen.bottom())
            placed.moveBottom(screen.bottom());
        if (placed.left() < screen.left())
            placed.moveLeft(screen.left());
        if (placed.top() < screen.top())
            placed.moveTop(screen.top());
        return placed;
    }
    if (!fallback.isValid())
        return frame;
    const QSize size =
        bounded(frame.size(), fallback.size()).expandedTo(bounded(minimum, fallback.size()));
    QRect placed(QPoint(), size);
    placed.moveCenter(fallback.center());
    return placed;
}

} // namespace invoice_renamer_gui
