// The help dialog and the About box.
#include "help_part.h"

#include "dialog_provider.h"
#include "help_text.h"
#include "styles.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextFrameFormat>
#include <QVBoxLayout>

namespace invoice_renamer_gui {

// `root_` owns the shortcut, which fires while the main window is the active one. `dialogs` is
// kept as a reference and has to outlive this object.
HelpPart::HelpPart(QMainWindow *root, DialogProvider &dialogs) : root_(root), dialogs_(dialogs) {
    auto *f1 = new QShortcut(QKeySequence(Qt::Key_F1), root_);
    f1->setContext(Qt::WindowShortcut);
    connect(f1, &QShortcut::activated, this, [this] { _show_instruction_dialog(); });
}

// Builds a new dialog on each call. It lives on the heap and deletes itself on closing, because
// show() returns at once and the dialog outlasts this method.
void HelpPart::_show_instruction_dialog() {
    auto *dialog = new QDialog(root_);
    dialog->setObjectName(QStringLiteral("instruction_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("使用说明"));
    // Set before show(), since a change of modality on a visible window has no effect until it is
    // hidden and shown again.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->resize(560, 520);
    set_window_icon(dialog);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 15, 0, 15);
    layout->setSpacing(0);
    auto *heading = new QLabel(QStringLiteral("zazirov - 使用说明"), dialog);
    heading->setFont(ui_font(14, true));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addSpacing(10);

    auto *text = new QTextEdit(dialog);
    text->setObjectName(QStringLiteral("instruction_text"));
    text->setFont(ui_font(10));
    text->setFrameShape(QFrame::NoFrame);
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The text has to be in place before the formats below: setPlainText replaces the document's
    // content, and the block spacing reaches only blocks that exist when it is merged.
    text->setPlainText(help_text());
    // Inner space: 15 pixels left and right of the text, 10 above and below.
    QTextFrameFormat inner = text->document()->rootFrame()->frameFormat();
    // setMargin also sets all four sides, so it comes before the single ones, which it would
    // otherwise overwrite.
    inner.setMargin(0);
    inner.setLeftMargin(15);
    inner.setRightMargin(15);
    inner.setTopMargin(10);
    inner.setBottomMargin(10);
    text->document()->rootFrame()->setFrameFormat(inner);
    // Three pixels above and below every line of the text.
    QTextCursor cursor(text->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    spacing.setTopMargin(3);
    spacing.setBottomMargin(3);
    cursor.mergeBlockFormat(spacing);
    text->setReadOnly(true);
    auto *middle = new QHBoxLayout;
    middle->setContentsMargins(20, 0, 20, 0);
    middle->addWidget(text);
    // The stretch of 1 gives the text any extra height when the dialog is enlarged.
    layout->addLayout(middle, 1);
    layout->addSpacing(15);

    auto *close = new QPushButton(QStringLiteral("关 闭"), dialog);
    close->setFont(ui_font(10));
    close->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 30px; }"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    layout->addWidget(close, 0, Qt::AlignHCenter);

    // Centred on the screen at its own size.
    dialog->ensurePolished();
    // Settles style and layout before the size is read for centring.
    layout->activate();
    if (const QScreen *screen = root_->screen() ? root_->screen() : QApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // On a 1920 by 1080 screen at the origin, a 560 by 520 dialog goes to 680, 280. Adding the
        // area's x and y keeps it on the right screen when there are several. With no screen
        // found, the placing is left to the window system.
        dialog->move(area.x() + (area.width() - dialog->width()) / 2,
                     area.y() + (area.height() - dialog->height()) / 2);
    }
    dialog->show();
}

void HelpPart::_show_about_dialog() {
    dialogs_.show_info(root_, QStringLiteral("关于我们"), about_text());
}

} // namespace invoice_renamer_gui
