#pragma once

#include <QSplitter>
#include <vector>

namespace invoice_renamer_gui {

// A splitter that shares every change of its width between the panes in the ratio of their
// weights, starting from the panes' requested widths. (QSplitter's own stretch factors aim at
// total widths in that ratio instead, so a resize could go to one pane alone.)
class WeightedSplitter : public QSplitter {
public:
    WeightedSplitter(Qt::Orientation orientation, std::vector<int> weights, QWidget *parent);

    // Pane sizes to start from at the first layout instead of the panes' requested sizes (the
    // sizes of a previous session); a different total is shared out by the weights as usual.
    void set_start_sizes(QList<int> sizes) { start_sizes_ = std::move(sizes); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    std::vector<int> weights_;
    bool laid_out_ = false;
    QList<int> start_sizes_;
};

} // namespace invoice_renamer_gui
