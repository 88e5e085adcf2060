// The main window's shell: window, header, menu bar, panes, and the status line with progress.
#include "window_shell.h"

#include "colors.h"
#include "screen_fit.h"
#include "session.h"
#include "settings_store.h"
#include "styles.h"
#include "weighted_splitter.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace invoice_renamer_gui {

namespace {

const QString GEOMETRY_KEY = QStringLiteral("window/geometry");
const QString PANES_KEY = QStringLiteral("window/panes");

constexpr int MIN_WIDTH = 900;
constexpr int MIN_HEIGHT = 600;

QString background_style(const char *color) {
    return QStringLiteral("background: %1;").arg(QLatin1String(color));
}

QLabel *colored_label(const QString &text, const QFont &font, const char *color,
                      const char *background, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: %2;")
                             .arg(QLatin1String(color), QLatin1String(background)));
    return label;
}

// The pane inside a scroll area: where the window is too low for it, the pane scrolls rather
// than cut off its lower part (the run button). It keeps its own minimum width.
QScrollArea *scrolling(QWidget *pane, QWidget *parent) {
    auto *area = new QScrollArea(parent);
    area->setObjectName(QStringLiteral("right_scroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(
        QStringLiteral("QScrollArea { %1 }").arg(background_style(Colors::BG_MAIN)));
    area->setWidget(pane);
    area->setMinimumWidth(pane->minimumSizeHint().width() +
                          area->verticalScrollBar()->sizeHint().width());
    return area;
}

// Enter and Return click the focused button, as Space does: outside dialogs Qt's buttons
// leave both keys to their parents.
class EnterClicks : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *button = qobject_cast<QPushButton *>(watched);
        if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !button || !button->isEnabled())
            return false;
        button->click();
        return true;
    }
};

} // namespace

WindowShell::WindowShell(QMainWindow *root, Session &session) : root_(root), session_(session) {
    root_->setWindowTitle(QStringLiteral("zazirov"));
    // 1100 x 700 where the screen holds it with its frame; on a smaller one (a 1366 x 768
    // laptop at 125 %) as large as its available area allows, in the middle of it, so that
    // the status line is on the screen.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const FirstSize first =
        first_size({1100, 700}, {MIN_WIDTH, MIN_HEIGHT}, available, TYPICAL_FRAME);
    root_->resize(first.size);
    if (available.isValid()) {
        room_ = available.size().shrunkBy(TYPICAL_FRAME);
        if (first.size != QSize(1100, 700)) {
            const QSize frame = first.size.grownBy(TYPICAL_FRAME);
            root_->move(available.topLeft() + QPoint((available.width() - frame.width()) / 2,
                                                     (available.height() - frame.height()) / 2));
        }
    }
    set_window_icon(root_);

    // The status line sits under the main container and keeps its height at every size.
    central_ = new QWidget(root_);
    auto *outer = new QVBoxLayout(central_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *main_frame = new QFrame(central_);
    main_frame->setObjectName(QStringLiteral("main_frame"));
    main_frame->setStyleSheet(
        QStringLiteral("#main_frame { %1 }").arg(background_style(Colors::BG_MAIN)));
    auto *main_layout = new QVBoxLayout(main_frame);
    main_layout->setContentsMargins(10, 10, 10, 10);
    main_layout->setSpacing(0);
    outer->addWidget(main_frame, 1);
    main_frame_ = main_frame;
    _setup_status_bar(central_);
    // Below the smallest size at which every control is whole (a small screen can force it)
    // the whole window scrolls rather than squeezing buttons until their words are cut.
    auto *window_scroll = new QScrollArea(root_);
    window_scroll->setObjectName(QStringLiteral("window_scroll"));
    window_scroll->setWidgetResizable(true);
    window_scroll->setFrameShape(QFrame::NoFrame);
    window_scroll->setWidget(central_);
    root_->setCentralWidget(window_scroll);
    _create_header(main_frame_);
    _setup_progress();

    connect(&session_, &Session::status_changed, this, &WindowShell::_set_status);
    connect(&session_, &Session::work_changed, this, &WindowShell::_update_progress);
}

void WindowShell::_finish_window() {
    // The minimum size is what the layout needs with every control whole, never below the
    // size the window has always had at least.
    central_->ensurePolished(); // the style sheets' paddings count
    const QSize needed =
        central_->minimumSizeHint() + QSize(0, root_->menuBar()->sizeHint().height());
    // A screen too small for that wins: the window scrolls instead.
    QSize minimum = needed.expandedTo(QSize(MIN_WIDTH, MIN_HEIGHT));
    if (room_.isValid())
        minimum = minimum.boundedTo(room_);
    root_->setMinimumSize(minimum);
    auto *enter = new EnterClicks(this);
    for (QPushButton *button : root_->findChildren<QPushButton *>())
        button->installEventFilter(enter);
}

void WindowShell::_setup_status_bar(QWidget *parent) {
    auto *bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("status_bar"));
    bar->setFixedHeight(25);
    bar->setStyleSheet(QStringLiteral("#status_bar { %1 }").arg(background_style(Colors::PRIMARY)));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    status_label_ =
        colored_label(QStringLiteral("就绪"), ui_font(9), Colors::TEXT_LIGHT, Colors::PRIMARY, bar);
    status_label_->setContentsMargins(10, 0, 10, 0);
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(status_label_, 1);
    parent->layout()->addWidget(bar);
    status_bar_ = bar;
}

void WindowShell::add_to_status_line(QWidget *widget) {
    widget->setParent(status_bar_);
    status_bar_->layout()->addWidget(widget);
}

void WindowShell::_setup_ui(QWidget *left_pane, QWidget *right_pane) {
    QWidget *parent = main_frame_;
    auto *content = new QWidget(parent);
    content->setObjectName(QStringLiteral("content"));
    content->setStyleSheet(
        QStringLiteral("#content { %1 }").arg(background_style(Colors::BG_MAIN)));
    auto *content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 10, 0, 0);
    parent->layout()->addWidget(content);
    static_cast<QVBoxLayout *>(parent->layout())->setStretchFactor(content, 1);

    paned_ = new WeightedSplitter(Qt::Horizontal, {7, 2}, content);
    paned_->setHandleWidth(4);
    paned_->setChildrenCollapsible(false);
    content_layout->addWidget(paned_);
    paned_->addWidget(left_pane);
    paned_->addWidget(scrolling(right_pane, paned_));
    paned_->setStretchFactor(0, 7);
    paned_->setStretchFactor(1, 2);
    connect(paned_, &QSplitter::splitterMoved, this, [this] { emit settings_changed(); });
}

void WindowShell::restore_settings(const QSettings &settings) {
    if (settings.contains(GEOMETRY_KEY) &&
        root_->restoreGeometry(settings.value(GEOMETRY_KEY).toByteArray())) {
        // A place remembered on a monitor that is gone, or a size from a larger screen: back
        // where the title bar can be grabbed, no larger than the screen.
        QList<QRect> areas;
        for (const QScreen *screen : QGuiApplication::screens())
            areas << screen->availableGeometry();
        const QScreen *primary = QGuiApplication::primaryScreen();
        const QRect frame = root_->geometry().marginsAdded(TYPICAL_FRAME);
        const QRect fitted =
            fit_on_screens(frame, areas, primary ? primary->availableGeometry() : QRect(),
                           root_->minimumSize().grownBy(TYPICAL_FRAME));
        if (fitted != frame)
            root_->setGeometry(fitted.marginsRemoved(TYPICAL_FRAME));
    }
    if (auto *splitter = dynamic_cast<WeightedSplitter *>(paned_))
        splitter->set_start_sizes(ints_of(settings.value(PANES_KEY)));
}

void WindowShell::save_settings(QSettings &settings) const {
    settings.setValue(GEOMETRY_KEY, root_->saveGeometry());
    settings.setValue(PANES_KEY, variants_of(paned_->sizes()));
}

void WindowShell::_create_header(QWidget *parent) {
    auto *header = new QFrame(parent);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(50);
    header->setStyleSheet(QStringLiteral("#header { %1 }").arg(background_style(Colors::PRIMARY)));
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->addWidget(colored_label(QStringLiteral("zazirov"), ui_font(18, true),
                                    Colors::TEXT_LIGHT, Colors::PRIMARY, header));
    layout->addStretch(1);
    layout->addWidget(colored_label(QStringLiteral("支持 PDF/OFD 发票及照片、扫描件批量重命名"),
                                    ui_font(9), Colors::BORDER, Colors::PRIMARY, header));
    parent->layout()->addWidget(header);
}

void WindowShell::_create_menu_bar() {
    QMenuBar *bar = root_->menuBar();
    // Each menu with its access key (Alt+H), as Windows programs have them.
    QMenu *help_menu = bar->addMenu(QStringLiteral("帮助(&H)"));
    help_menu->addAction(QStringLiteral("使用方法(&U)"), this,
                         [this] { emit instructions_requested(); });
    help_menu->addAction(QStringLiteral("关于我们(&A)"), this, [this] { emit about_requested(); });
}

void WindowShell::_create_file_menu() {
    // 文件 comes first, before 编辑: the menu actions carry the keys, shown beside them.
    file_menu_ = new QMenu(QStringLiteral("文件(&F)"), root_->menuBar());
    file_menu_->setObjectName(QStringLiteral("file_menu"));
    QAction *add_files = file_menu_->addAction(QStringLiteral("添加文件..."), this,
                                               [this] { emit add_files_requested(); });
    add_files->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QAction *add_folder = file_menu_->addAction(QStringLiteral("添加文件夹..."), this,
                                                [this] { emit add_folder_requested(); });
    add_folder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    file_menu_->addSeparator();
    export_action_ = file_menu_->addAction(QStringLiteral("导出清单..."), this,
                                           [this] { emit export_requested(); });
    export_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    file_menu_->addSeparator();
    QAction *quit =
        file_menu_->addAction(QStringLiteral("退出"), root_, [this] { root_->close(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    for (QAction *action : file_menu_->actions())
        action->setShortcutContext(Qt::WindowShortcut);
    const QList<QAction *> menus = root_->menuBar()->actions();
    root_->menuBar()->insertMenu(menus.isEmpty() ? nullptr : menus.front(), file_menu_);
    _update_progress();
}

void WindowShell::_set_status(const QString &text) {
    status_label_->setText(text);
    // The caller may block the event loop next (a folder scan); show the text first.
    if (status_label_->isVisible())
        status_label_->repaint();
}

void WindowShell::_setup_progress() {
    auto *layout = static_cast<QHBoxLayout *>(status_bar_->layout());
    progress_bar_ = new QProgressBar(status_bar_);
    progress_bar_->setObjectName(QStringLiteral("progress_bar"));
    progress_bar_->setFixedSize(220, 15);
    progress_bar_->setFont(ui_font(8));
    progress_bar_->setFormat(QStringLiteral("%v / %m"));
    progress_bar_->setAlignment(Qt::AlignCenter);
    progress_bar_->setStyleSheet(
        QStringLiteral("QProgressBar { color: %1; background: %2; border: 1px solid %3; }"
                       "QProgressBar::chunk { background: %3; }")
            .arg(QLatin1String(Colors::TEXT_DARK), QLatin1String(Colors::TEXT_LIGHT),
                 QLatin1String(Colors::BORDER)));
    cancel_btn_ = new QPushButton(QStringLiteral("取消"), status_bar_);
    cancel_btn_->setObjectName(QStringLiteral("cancel_btn"));
    cancel_btn_->setFont(ui_font(9));
    cancel_btn_->setFlat(true);
    cancel_btn_->setCursor(Qt::PointingHandCursor);
    cancel_btn_->setStyleSheet(flat_button_style(Colors::SECONDARY, Colors::HOVER, 10, 2));
    layout->addWidget(progress_bar_);
    layout->addSpacing(5);
    layout->addWidget(cancel_btn_);
    layout->addSpacing(10);
    connect(cancel_btn_, &QPushButton::clicked, this, [this] { _on_cancel(); });
    _update_progress();
}

void WindowShell::_update_progress() {
    // The export waits while files are being added: it would write part of the list.
    if (export_action_)
        export_action_->setEnabled(!session_.adding_files());
    const bool busy = session_.showing_progress();
    progress_bar_->setVisible(busy);
    cancel_btn_->setVisible(busy);
    if (!busy)
        return;
    const std::size_t done = session_.progress_done();
    const std::size_t total = session_.progress_total();
    progress_bar_->setRange(0, static_cast<int>(std::max<std::size_t>(total, 1)));
    progress_bar_->setValue(static_cast<int>(std::min(done, total)));
}

void WindowShell::_on_cancel() {
    if (!session_.showing_progress())
        return;
    session_.cancel_work();
    _set_status(QStringLiteral("正在取消..."));
}

} // namespace invoice_renamer_gui
