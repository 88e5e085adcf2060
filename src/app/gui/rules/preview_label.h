#pragma once

#include <QFrame>
#include <QString>

namespace invoice_renamer_gui {

// A sunken one-text label that wraps anywhere: file names rarely have spaces, and a plain
// word-wrapping label would widen the rule panel to fit a long name.
class PreviewLabel : public QFrame {
public:
    explicit PreviewLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return text_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int PAD_X = 8;
    static constexpr int PAD_Y = 5;
    QString text_;
};

} // namespace invoice_renamer_gui
