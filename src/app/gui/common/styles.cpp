/*
 * Gives the program its look: fonts, the application-wide style sheet, and settings for single
 * widgets. apply_styles sets what holds for the whole application, while the other functions are
 * called for the widget, font or button at hand. Colours come from the shared Colors constants, so
 * the sheets and the list's palette agree.
 */
#include "styles.h"

#include "colors.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVariant>
#include <QWidget>
#include <algorithm>

// Resources of a static library are registered by hand, from the global namespace.
static void load_resources() {
    Q_INIT_RESOURCE(app);
}

namespace invoice_renamer_gui {

QFont ui_font(int point_size, bool bold) {
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("SimSun")});
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

int chars_width(const QFont &font, int chars) {
    // Digits serve as the measure: if "0" is 7 pixels wide, 10 characters give 70.
    return QFontMetrics(font).horizontalAdvance(QLatin1Char('0')) * chars;
}

QString flat_button_style(const char *background, const char *pressed, int pad_x, int pad_y) {
    // A border of the background's colour takes two pixels of the padding, so that the focus
    // mark (the border dotted in the text colour) neither moves the text nor grows the button.
    constexpr int focus_border = 2;
    // The first arg call fills %1 to %3, and the single ones then take %4, %5 and %6 in turn, so
    // their order matters. With pad_x 12 and pad_y 5 the padding becomes 3px 10px, and the border
    // of 2 restores 5 and 12. Paddings below 2 stop at 0, as a style sheet takes no negative
    // padding.
    return QStringLiteral("QPushButton { color: %1; background: %2; border: %6px solid %2;"
                          " padding: %4px %5px; }"
                          "QPushButton:focus { border: %6px dotted %1; }"
                          "QPushButton:pressed { color: %1; background: %3; border-color: %3; }"
                          "QPushButton:disabled { color: %1; background: %2; border-color: %2; }")
        .arg(QLatin1String(Colors::TEXT_LIGHT), QLatin1String(background), QLatin1String(pressed))
        .arg(std::max(pad_y - focus_border, 0))
        .arg(std::max(pad_x - focus_border, 0))
        .arg(focus_border);
}

namespace {

// Rows 28 pixels high. (A style sheet rule for the items would do the same, but it sends every
// cell through the slower style-sheet painter.)
class RowHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 28};
    }
};

} // namespace

void style_list_view(QTreeView *view) {
    // Colours go through the palette rather than a style sheet, which would bring in the slower
    // painter that RowHeightDelegate avoids.
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, QColor(QLatin1String(Colors::TEXT_LIGHT)));
    palette.setColor(QPalette::Window, QColor(QLatin1String(Colors::TEXT_LIGHT)));
    palette.setColor(QPalette::Text, QColor(QLatin1String(Colors::TEXT_DARK)));
    palette.setColor(QPalette::Highlight, QColor(QLatin1String(Colors::BG_LIGHT)));
    palette.setColor(QPalette::HighlightedText, QColor(QLatin1String(Colors::PRIMARY)));
    view->setPalette(palette);
    view->setFrameShape(QFrame::NoFrame);
    // setItemDelegate takes no ownership; the view deletes the delegate because it is passed as
    // its parent.
    view->setItemDelegate(new RowHeightDelegate(view));
}

void gate_while_adding(QWidget *control, bool adding, bool busy) {
    if (!control)
        return;
    control->setEnabled(!adding && !busy);
    // Adding takes precedence over `busy` for the tooltip. A control without the "usual_tip"
    // property gets an empty one, which removes any tooltip set on it directly.
    control->setToolTip(adding ? QStringLiteral("正在添加文件…")
                               : control->property("usual_tip").toString());
}

void set_window_icon(QWidget *window) {
    const QString path =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("icon.ico"));
    if (!QFileInfo::exists(path))
        return;
    const QIcon icon(path);
    // A file that is there but cannot be read as an image can still give a non-null icon; without
    // sizes it has nothing to draw, so the window keeps the icon it has.
    if (!icon.isNull() && !icon.availableSizes().isEmpty())
        window->setWindowIcon(icon);
}

void apply_styles(QApplication &app) {
    // Must come before the style sheet, whose drop-down arrow is loaded from these resources.
    load_resources();
    if (QStyleFactory::keys().contains(QStringLiteral("Fusion")))
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Names with spaces are quoted because the text goes into the sheet's font-family rule as it
    // stands.
    const QString heading_families =
        QStringLiteral("\"Microsoft YaHei\", \"Noto Sans CJK SC\", SimSun");
    // A combo box keeps its inner size on focus: border 1 and padding 1 and 4 make 2 and 5, as do
    // border 2 and padding 0 and 3. All eight values go in with one arg call, so text put in for
    // one marker is not searched for others.
    app.setStyleSheet(
        QStringLiteral(
            "QHeaderView::section { background: %3; color: %4; border: 0px; padding: 4px;"
            " font-family: %8; font-size: 10pt; font-weight: bold; }"
            "QComboBox { background: %1; color: %2; border: 1px solid %6; padding: 1px 4px; }"
            // Focus marks: a wider border in the title colour, the padding giving way to it.
            "QComboBox:focus { border: 2px solid %4; padding: 0px 3px; }"
            "QLineEdit:focus { border: 2px solid %4; }"
            "QComboBox::drop-down { background: %5; width: 16px; border: none; }"
            "QComboBox::down-arrow { image: "
            "url(:/invoice_renamer/arrow-down.png);"
            " width: 10px; height: 6px; }"
            "QComboBox QAbstractItemView { background: %1; color: %2;"
            " selection-background-color: %3; selection-color: %4; }"
            "QSplitter { background: %7; }"
            "QSplitter::handle { background: %6; }"
            "QSplitter::handle:hover { background: %5; }"
            "QSplitter::handle:pressed { background: %4; }")
            .arg(QLatin1String(Colors::TEXT_LIGHT), QLatin1String(Colors::TEXT_DARK),
                 QLatin1String(Colors::BG_LIGHT), QLatin1String(Colors::PRIMARY),
                 QLatin1String(Colors::SECONDARY), QLatin1String(Colors::BORDER),
                 QLatin1String(Colors::BG_MAIN), heading_families));
}

} // namespace invoice_renamer_gui
