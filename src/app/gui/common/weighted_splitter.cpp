/*
 * Shares out each resize of a splitter by fixed weights. The sizes before the resize, or the
 * starting sizes at the first layout, are the base; the difference from the new total is divided
 * among them, and minimum sizes are then restored. The weights must match the panes in number, or
 * QSplitter's own result stays, and must not add up to zero, as their sum is a divisor.
 */
#include "weighted_splitter.h"

#include <QResizeEvent>
#include <algorithm>
#include <numeric>

namespace invoice_renamer_gui {

WeightedSplitter::WeightedSplitter(Qt::Orientation orientation, std::vector<int> weights,
                                   QWidget *parent)
    : QSplitter(orientation, parent), weights_(std::move(weights)) {}

void WeightedSplitter::resizeEvent(QResizeEvent *event) {
    // Read before the base class runs, since its handler already spreads the change in its own
    // way.
    const QList<int> before = sizes();
    QSplitter::resizeEvent(event);
    const int n = count();
    if (n == 0 || n != static_cast<int>(weights_.size()))
        return;
    const bool horizontal = orientation() == Qt::Horizontal;
    auto extent = [horizontal](QSize size) { return horizontal ? size.width() : size.height(); };
    const int total = extent(event->size()) - handleWidth() * (n - 1);

    QList<int> base;
    for (int i = 0; i < n; ++i) {
        const int hint = start_sizes_.size() == n ? start_sizes_[i] : extent(widget(i)->sizeHint());
        base << ((laid_out_ && before.size() == n) ? before[i] : hint);
    }
    laid_out_ = true;
    const int delta = total - std::accumulate(base.begin(), base.end(), 0);
    const int weight_sum = std::accumulate(weights_.begin(), weights_.end(), 0);
    QList<int> result;
    int given = 0;
    for (int i = 0; i < n; ++i) {
        // Division drops fractions, so the last pane takes the rest: 10 pixels at weights 1, 1, 1
        // become 3, 3 and 4.
        const int share = (i == n - 1) ? delta - given
                                       : delta * weights_[static_cast<std::size_t>(i)] / weight_sum;
        given += share;
        result << base[i] + share;
    }
    // A pane pushed below its minimum takes the shortfall from the panes beside it.
    for (int i = 0; i < n; ++i) {
        const int minimum = extent(widget(i)->minimumSizeHint());
        if (result[i] >= minimum)
            continue;
        // With 50 pixels and a minimum of 80, 30 are missing; the others are asked from the first
        // pane on, and none gives more than it has above its own minimum.
        int missing = minimum - result[i];
        result[i] = minimum;
        for (int j = 0; j < n && missing > 0; ++j) {
            if (j == i)
                continue;
            const int spare = std::max(0, result[j] - extent(widget(j)->minimumSizeHint()));
            const int taken = std::min(spare, missing);
            result[j] -= taken;
            missing -= taken;
        }
    }
    setSizes(result);
}

} // namespace invoice_renamer_gui
