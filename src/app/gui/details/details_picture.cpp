/*
 * Turns an entry's recognised fields into labelled boxes, decodes its first page turned and
 * straightened to match them, and shows both in a pane that zooms and drags. entry_picture makes
 * the details the pane is built with; load_details_picture touches no widget and gives an image or
 * a refusal, which show_picture then takes. The canvas keeps no zoom of its own: it reads the
 * image, zoom and boxes from its owner at each paint. Every zoom change ends in set_zoom, which
 * also sizes the canvas and places the scroll bars, while fitting_ decides whether a resize fits
 * the page again.
 */
#include "details_picture.h"

#include "colors.h"
#include "file_list_item.h"
#include "image/invoice_images.h"
#include "image/ocr_page.h"
#include "styles.h"

#include <QColor>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolTip>
#include <QTransform>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>

namespace invoice_renamer_gui {

namespace {

struct FieldNames {
    std::string_view field;
    const char *detail; // the label of its line in the details
    const char *box;    // the label of its box on the picture
};

// A recognised field missing from this table gets neither a box nor a doubt note, as entry_picture
// skips it.
constexpr FieldNames FIELD_NAMES[] = {
    {"seller_name", "销售方名称", "销售方"},
    {"buyer_name", "购买方名称", "购买方"},
    {"invoice_number", "发票号码", "发票号码"},
    {"invoice_date", "开票日期", "开票日期"},
    {"amount", "金额", "金额"},
    {"tax_amount", "税额", "税额"},
    {"total_amount", "价税合计", "价税合计"},
    {"remark", "备注", "备注"},
    {"issuer", "开票人", "开票人"},
};

// The pointer leads into the constant table, so it stays valid; null means the field isn't listed.
const FieldNames *names_of(std::string_view field) {
    for (const FieldNames &n : FIELD_NAMES)
        if (n.field == field)
            return &n;
    return nullptr;
}

// Zooming in and out multiply and divide by the same step, so one of each returns to the start
// unless a limit was met: 1.0 to 1.25 and back to 1.0.
constexpr double ZOOM_STEP = 1.25;
constexpr double MAX_ZOOM = 4.0;

QColor box_color(bool doubtful) {
    return QColor(QLatin1String(doubtful ? Colors::WARNING : Colors::SECONDARY));
}

} // namespace

// nullopt means no picture at all: no recognised page size and not an image file. An image file
// without a page size still gets its picture and its doubt notes, but no boxes.
std::optional<PictureDetails> entry_picture(const FileListItem &entry) {
    const invoice_parser::InvoiceData &r = entry.record;
    if (r.recognised_page.width <= 0 && !invoice_parser::is_image_format(entry.path))
        return std::nullopt;
    PictureDetails d;
    d.path = entry.path;
    d.page = r.recognised_page;
    for (const invoice_parser::RecognisedField &f : r.recognised) {
        const FieldNames *names = names_of(f.field);
        if (names == nullptr)
            continue;
        const QString detail = QString::fromUtf8(names->detail);
        const QString why = QString::fromStdString(invoice_parser::image::doubt_reason(f));
        // A doubtful field says why; another its confidence, or that it is the code's value.
        QString tooltip = detail + QStringLiteral("：");
        if (f.doubtful) {
            // Keyed by the details label, not the field name, so that the note can be matched to
            // its line.
            d.doubts[detail] = QStringLiteral("识别可能有误（%1）").arg(why);
            tooltip += d.doubts[detail];
        } else {
            tooltip += why;
        }
        // The page width is the divisor of the box scale, so without one a box can't be placed;
        // empty or inverted rectangles are left out too. A doubt noted above stays even when its
        // box is dropped.
        if (d.page.width > 0 && f.x1 > f.x0 && f.bottom > f.top)
            d.boxes.push_back({QRectF(QPointF(f.x0, f.top), QPointF(f.x1, f.bottom)),
                               QString::fromUtf8(names->box), f.doubtful, tooltip});
    }
    return d;
}

// Exceptions end up as the refusal text and a null image, so none leaves the worker that calls
// this.
LoadedPicture load_details_picture(const std::string &path,
                                   const invoice_parser::RecognisedPage &page) {
    LoadedPicture out;
    try {
        QImage upright;
        {
            const invoice_parser::image::ColourImage colour =
                invoice_parser::image::first_page_in_colour(path);
            if (colour.width <= 0 || colour.height <= 0)
                throw std::runtime_error("图像没有尺寸");
            // This QImage only borrows the pixels of `colour`. The row length is given because
            // QImage otherwise expects rows padded to 4 bytes: 5 pixels take 15 bytes here, where
            // it would assume 16. `upright` must own its pixels before `colour` ends with this
            // block, hence copy() where no turn makes a new image.
            const QImage taken(colour.pixels.data(), colour.width, colour.height,
                               static_cast<qsizetype>(colour.width) * 3, QImage::Format_RGB888);
            // Turned as the reader turned it; the copy leaves the decoded bytes free.
            upright = page.quarter_turns % 4 == 0
                          ? taken.copy()
                          : taken.transformed(QTransform().rotate(90.0 * page.quarter_turns));
        }
        if (page.tilt_degrees != 0) {
            // Straightened as the reader straightened it: turned about its centre, its size
            // kept, the corners brought in white.
            QImage level(upright.size(), QImage::Format_RGB32);
            // A new QImage starts with undefined pixels, and the turned page doesn't cover its
            // corners.
            level.fill(Qt::white);
            QPainter painter(&level);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const QPointF centre(upright.width() / 2.0, upright.height() / 2.0);
            // The painter applies these to a point in reverse order: the centre moves to the
            // origin, the turn is made, and the centre moves back. Turning without the shifts
            // would swing the page about its top left corner.
            painter.translate(centre);
            painter.rotate(page.tilt_degrees);
            painter.translate(-centre);
            painter.drawImage(0, 0, upright);
            // The painter has to let go of `level` before the image is moved out from under it.
            painter.end();
            upright = std::move(level);
        }
        out.image = std::move(upright);
    } catch (const std::exception &e) {
        out.refusal = QString::fromStdString(e.what());
    } catch (...) {
        out.refusal = QStringLiteral("未知错误");
    }
    return out;
}

// The picture at the present zoom with its boxes; dragging moves it in its scroll area.
class PictureCanvas : public QWidget {
public:
    explicit PictureCanvas(DetailsPicture *owner) : owner_(owner) {
        setCursor(Qt::OpenHandCursor);
        // Tells Qt not to clear the background first, so paintEvent has to cover the whole exposed
        // area itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    // Draws the picture first, then finds a place for every label, then draws boxes and labels.
    // Only the exposed part of the picture is drawn, but labels are placed for all boxes, so their
    // places don't depend on which part is repainted.
    void paintEvent(QPaintEvent *event) override {
        QPainter p(this);
        const QImage &image = owner_->image_;
        const double zoom = owner_->zoom_;
        if (image.isNull())
            return;
        const QRect exposed = event->rect();
        if (zoom < 1) {
            // Shrunk once per zoom by averaging, which keeps small print legible where
            // sampling at each paint would not.
            if (scaled_.isNull() || scaled_.size() != size())
                scaled_ = image.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            p.drawImage(exposed.topLeft(), scaled_, exposed);
        } else {
            scaled_ = {};
            // From zoom 3 on smoothing is off, so enlarged pixels show as plain squares.
            p.setRenderHint(QPainter::SmoothPixmapTransform, zoom < 3);
            // The exposed area taken back to picture pixels: at zoom 2, an area at x 100 and 200
            // wide reads from x 50, 100 wide. Scaling just this part avoids building the whole
            // enlarged image.
            const QRectF source(exposed.x() / zoom, exposed.y() / zoom, exposed.width() / zoom,
                                exposed.height() / zoom);
            p.drawImage(QRectF(exposed), image, source);
        }
        p.setRenderHint(QPainter::Antialiasing);
        const QFont font = ui_font(9, true);
        p.setFont(font);
        const QFontMetrics metrics(font);
        const std::vector<PictureBox> &boxes = owner_->details_.boxes;
        // All boxes are worked out before the first label is placed, as a label must also keep
        // clear of boxes later in the list.
        std::vector<QRectF> shown;
        for (const PictureBox &box : boxes)
            shown.push_back(owner_->shown_rect(box).adjusted(-2, -2, 2, 2));
        std::vector<QRectF> labels;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const QRectF &r = shown[i];
            const QSizeF size(metrics.horizontalAdvance(boxes[i].label) + 8, metrics.height() + 2);
            // Left of the value, where the form prints its own label, else above, below or
            // inside it: the first place that hides no other box or name.
            const QPointF places[] = {
                {r.left() - size.width() - 2, r.center().y() - size.height() / 2},
                {r.left() - 1, r.top() - size.height()},
                {r.left() - 1, r.bottom()},
                {r.left(), r.top()},
            };
            // Used when none of the places passes: the label then goes above its box, even if it
            // covers something.
            QRectF chosen(places[1], size);
            for (const QPointF &at : places) {
                const QRectF place(at, size);
                // Rectangles that merely share an edge don't intersect, so a label may sit
                // directly on top of a box.
                const auto hides = [&place](const QRectF &other) {
                    return place.intersects(other);
                };
                // `labels` holds just the names placed so far, so earlier boxes have first choice.
                // A place reaching past the canvas is refused, as it would be cut off.
                if (QRectF(rect()).contains(place) &&
                    std::none_of(labels.begin(), labels.end(), hides) &&
                    std::none_of(shown.begin(), shown.end(), hides)) {
                    chosen = place;
                    break;
                }
            }
            labels.push_back(chosen);
        }
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const QColor color = box_color(boxes[i].doubtful);
            QColor fill = color;
            fill.setAlpha(40);
            p.setPen(QPen(color, 2));
            p.setBrush(fill);
            p.drawRect(shown[i]);
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRect(labels[i]);
            p.setPen(QColor(QLatin1String(Colors::TEXT_LIGHT)));
            p.drawText(labels[i], Qt::AlignCenter, boxes[i].label);
        }
        // Kept for the tooltip test in event(), which has to find the names where they were drawn.
        label_rects_ = std::move(labels);
    }

    bool event(QEvent *event) override {
        if (event->type() == QEvent::ToolTip) {
            const auto *help = static_cast<QHelpEvent *>(event);
            const std::vector<PictureBox> &boxes = owner_->details_.boxes;
            // The first box in the list wins where several overlap. The size check covers a
            // tooltip asked for before any paint has filled label_rects_.
            for (std::size_t i = 0; i < boxes.size(); ++i)
                if (owner_->shown_rect(boxes[i]).adjusted(-2, -2, 2, 2).contains(help->pos()) ||
                    (i < label_rects_.size() && label_rects_[i].contains(help->pos()))) {
                    QToolTip::showText(help->globalPos(), boxes[i].tooltip, this);
                    return true;
                }
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        return QWidget::event(event);
    }

    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        dragging_ = true;
        // Global coordinates, because the canvas itself moves under the mouse while it scrolls;
        // positions relative to it would shift with every step.
        drag_from_ = event->globalPosition();
        scroll_from_ = {owner_->scroll_->horizontalScrollBar()->value(),
                        owner_->scroll_->verticalScrollBar()->value()};
        setCursor(Qt::ClosedHandCursor);
    }

    void mouseMoveEvent(QMouseEvent *event) override {
        if (!dragging_)
            return QWidget::mouseMoveEvent(event);
        // Measured from where the drag began, not from the last event, so rounding doesn't add up.
        // Moving 30 pixels right sets the bar 30 below its starting value, and the picture follows
        // the hand.
        const QPointF moved = event->globalPosition() - drag_from_;
        owner_->scroll_->horizontalScrollBar()->setValue(scroll_from_.x() -
                                                         static_cast<int>(moved.x()));
        owner_->scroll_->verticalScrollBar()->setValue(scroll_from_.y() -
                                                       static_cast<int>(moved.y()));
    }

    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton)
            return QWidget::mouseReleaseEvent(event);
        dragging_ = false;
        setCursor(Qt::OpenHandCursor);
    }

    // As in picture viewers: a double-click shows the picture's own pixels there, or the
    // whole picture again.
    void mouseDoubleClickEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton)
            return QWidget::mouseDoubleClickEvent(event);
        // A fitted small picture may be above zoom 1 and still goes to its own pixels here. A
        // second double-click finds fitting_ false and zoom 1, and so fits the page.
        if (owner_->fitting_ || owner_->zoom_ < 1) {
            const QPointF anchor = mapTo(owner_->scroll_->viewport(), event->position());
            owner_->zoom_by(1 / owner_->zoom_, anchor);
        } else {
            owner_->fit();
        }
    }

private:
    DetailsPicture *owner_;
    QImage scaled_;
    std::vector<QRectF> label_rects_; // where the last paint put each box's name
    bool dragging_ = false;
    QPointF drag_from_;
    QPoint scroll_from_;
};

// Builds the pane in its waiting state: status text shown, picture and legend hidden, buttons
// disabled. show_picture ends that state when an image arrives.
DetailsPicture::DetailsPicture(PictureDetails details, QWidget *parent)
    : QWidget(parent), details_(std::move(details)) {
    setObjectName(QStringLiteral("details_picture"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    tools_ = new QWidget(this);
    auto *tools = new QHBoxLayout(tools_);
    tools->setContentsMargins(0, 0, 0, 0);
    const auto tool = [this, tools](const QString &text, const QString &name, const QString &tip,
                                    void (DetailsPicture::*action)()) {
        auto *button = new QPushButton(text, tools_);
        button->setObjectName(name);
        button->setToolTip(tip);
        button->setFont(ui_font(9));
        // Push buttons in a dialog are auto-default otherwise, and Enter could then press a zoom
        // button.
        button->setAutoDefault(false);
        tools->addWidget(button);
        connect(button, &QPushButton::clicked, this, action);
    };
    tool(QStringLiteral("－"), QStringLiteral("picture_zoom_out"), QStringLiteral("缩小 (Ctrl+-)"),
         &DetailsPicture::zoom_out);
    tool(QStringLiteral("＋"), QStringLiteral("picture_zoom_in"), QStringLiteral("放大 (Ctrl+=)"),
         &DetailsPicture::zoom_in);
    tool(QStringLiteral("适合窗口"), QStringLiteral("picture_fit"),
         QStringLiteral("显示整页 (Ctrl+0)"), &DetailsPicture::fit);
    tool(QStringLiteral("原始大小"), QStringLiteral("picture_actual_size"),
         QStringLiteral("按图像像素显示"), &DetailsPicture::actual_size);
    zoom_label_ = new QLabel(tools_);
    zoom_label_->setFont(ui_font(9));
    zoom_label_->setMinimumWidth(48);
    tools->addWidget(zoom_label_);
    tools->addStretch(1);
    layout->addWidget(tools_);
    tools_->setEnabled(false);
    legend_ = new QLabel(QStringLiteral("<span style=\"color:%1\">■</span> 识别出的字段　"
                                        "<span style=\"color:%2\">■</span> 识别可能有误"
                                        "　（指向方框可看来源或置信度）")
                             .arg(QLatin1String(Colors::SECONDARY), QLatin1String(Colors::WARNING)),
                         this);
    legend_->setFont(ui_font(9));
    legend_->hide();

    status_ = new QLabel(QStringLiteral("正在载入图像…"), this);
    status_->setObjectName(QStringLiteral("picture_status"));
    status_->setFont(ui_font(9));
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    status_->setMinimumHeight(120);
    layout->addWidget(status_, 1);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("picture_scroll"));
    scroll_->setAlignment(Qt::AlignCenter);
    // The canvas keeps the size set_zoom gives it; a resizable widget would be stretched to the
    // viewport instead.
    scroll_->setWidgetResizable(false);
    scroll_->setBackgroundRole(QPalette::Dark);
    canvas_ = new PictureCanvas(this);
    scroll_->setWidget(canvas_);
    // The viewport is watched rather than this widget because its size decides the fit, and
    // because anchors are given in its coordinates.
    scroll_->viewport()->installEventFilter(this);
    scroll_->hide();
    layout->addWidget(scroll_, 1);
    layout->addWidget(legend_);

    // One shortcut an action, holding all its keys: two shortcuts on one key would block each
    // other.
    const auto shortcut = [this](QList<QKeySequence> keys, void (DetailsPicture::*action)()) {
        auto *s = new QShortcut(this);
        s->setContext(Qt::WindowShortcut);
        // The platform's bindings may be empty or already hold the keys added here. Sorting comes
        // before unique, which removes only neighbouring duplicates.
        keys.removeAll(QKeySequence());
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        s->setKeys(keys);
        connect(s, &QShortcut::activated, this, action);
    };
    // Ctrl+= is where the + sits without Shift on most keyboards.
    shortcut(QKeySequence::keyBindings(QKeySequence::ZoomIn) +
                 QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Equal),
                                     QKeySequence(Qt::CTRL | Qt::Key_Plus)},
             &DetailsPicture::zoom_in);
    shortcut(QKeySequence::keyBindings(QKeySequence::ZoomOut) +
                 QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Minus)},
             &DetailsPicture::zoom_out);
    shortcut({QKeySequence(Qt::CTRL | Qt::Key_0)}, &DetailsPicture::fit);
    update_zoom_label();
}

QString DetailsPicture::status_text() const {
    return status_->text();
}

// Takes the result of load_details_picture. A null image just replaces the waiting text with the
// reason, leaving the buttons disabled and the scroll area hidden.
void DetailsPicture::show_picture(LoadedPicture picture) {
    if (picture.image.isNull()) {
        status_->setText(
            QStringLiteral("无法显示图像：%1")
                .arg(picture.refusal.isEmpty() ? QStringLiteral("未知错误") : picture.refusal));
        return;
    }
    image_ = std::move(picture.image);
    // Picture pixels per unit of the recognised page: a page 1000 wide shown from an image 2000
    // wide gives 2. The same factor serves both axes, which relies on the image having the page's
    // proportions.
    box_scale_ =
        details_.page.width > 0 ? static_cast<double>(image_.width()) / details_.page.width : 1.0;
    status_->hide();
    status_->setText({});
    scroll_->show();
    legend_->setVisible(!details_.boxes.empty());
    tools_->setEnabled(true);
    // Comes after the scroll area is shown. If the layout settles its size later, fitting_ is
    // already set and the resize fits the page again.
    fit();
}

// From page units to canvas pixels: with a box scale of 2 and zoom 0.5, f is 1 and the box keeps
// its numbers. Painting and tooltips both use this, so they agree.
QRectF DetailsPicture::shown_rect(const PictureBox &box) const {
    const double f = box_scale_ * zoom_;
    return {box.rect.x() * f, box.rect.y() * f, box.rect.width() * f, box.rect.height() * f};
}

// The smaller ratio wins, so that the whole page is visible: room of 800 by 600 for a 1600 by 2400
// image gives min(0.5, 0.25) = 0.25. The floor of 0.01 keeps the zoom positive in a tiny viewport,
// since zooming divides by it.
double DetailsPicture::fit_zoom() const {
    if (image_.isNull())
        return 1;
    const QSize room = scroll_->viewport()->size() - QSize(4, 4);
    return std::max(0.01, std::min(static_cast<double>(room.width()) / image_.width(),
                                   static_cast<double>(room.height()) / image_.height()));
}

// Changes the zoom so that the picture's point under `anchor`, given in viewport coordinates,
// stays there as far as the scroll bars allow. Does nothing before a picture is shown.
void DetailsPicture::set_zoom(double zoom, QPointF anchor) {
    if (image_.isNull())
        return;
    // Half the fitting zoom, or 0.5 if the picture would fit enlarged: a fit of 0.5 allows down to
    // 0.25, a fit of 2 down to 0.5. It never exceeds MAX_ZOOM, as clamp requires.
    const double lowest = std::min(fit_zoom(), 1.0) / 2;
    zoom = std::clamp(zoom, lowest, MAX_ZOOM);
    // The picture's point under the anchor, before the change.
    QScrollBar *h = scroll_->horizontalScrollBar();
    QScrollBar *v = scroll_->verticalScrollBar();
    // Needs the old zoom_, so it comes before the assignment. With the anchor at 100, the canvas
    // at -300 and zoom 0.5, the point is 800; at zoom 1 the bar then goes to 800 - 100 = 700.
    const QPointF point = (anchor - QPointF(canvas_->pos())) / zoom_;
    zoom_ = zoom;
    // Sized before the bars are set, because their range follows the canvas and a value past the
    // old range would be cut short. At least one pixel remains each way.
    canvas_->setFixedSize(std::max(1, static_cast<int>(std::lround(image_.width() * zoom))),
                          std::max(1, static_cast<int>(std::lround(image_.height() * zoom))));
    h->setValue(static_cast<int>(std::lround(point.x() * zoom - anchor.x())));
    v->setValue(static_cast<int>(std::lround(point.y() * zoom - anchor.y())));
    canvas_->update();
    update_zoom_label();
}

void DetailsPicture::zoom_by(double factor, QPointF anchor) {
    // A zoom chosen by the user ends fitting, or the next resize would undo it.
    fitting_ = false;
    set_zoom(zoom_ * factor, anchor);
}

void DetailsPicture::zoom_in() {
    zoom_by(ZOOM_STEP, QRectF(scroll_->viewport()->rect()).center());
}

void DetailsPicture::zoom_out() {
    zoom_by(1 / ZOOM_STEP, QRectF(scroll_->viewport()->rect()).center());
}

void DetailsPicture::actual_size() {
    // The present zoom cancels out, leaving exactly 1 whatever it was.
    zoom_by(1 / zoom_, QRectF(scroll_->viewport()->rect()).center());
}

void DetailsPicture::fit() {
    fitting_ = true;
    // An empty anchor will do: a page that fits whole leaves nothing to scroll.
    set_zoom(fit_zoom(), {});
}

void DetailsPicture::update_zoom_label() {
    zoom_label_->setText(image_.isNull() ? QString()
                                         : QStringLiteral("%1%").arg(std::lround(zoom_ * 100)));
}

bool DetailsPicture::eventFilter(QObject *watched, QEvent *event) {
    if (watched == scroll_->viewport()) {
        // While fitting, the page follows the viewport's size; a zoom the user chose is left
        // alone.
        if (event->type() == QEvent::Resize && fitting_) {
            set_zoom(fit_zoom(), {});
        } else if (event->type() == QEvent::Wheel) {
            auto *wheel = static_cast<QWheelEvent *>(event);
            if (wheel->modifiers() & Qt::ControlModifier) {
                const int steps = wheel->angleDelta().y();
                // A usual wheel notch is 120, and finer devices send less: 240 gives 1.25 squared,
                // about 1.56, and 60 gives about 1.12. Returning true keeps the scroll area from
                // scrolling as well; without Ctrl the event passes on and scrolls.
                if (steps != 0)
                    zoom_by(std::pow(ZOOM_STEP, steps / 120.0), wheel->position());
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace invoice_renamer_gui
