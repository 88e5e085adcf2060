// The controller's shell: window, header, menu bar, status line, panes and the worker threads.
#include "invoice_renamer_gui.h"

#include "colors.h"
#include "styles.h"
#include "thread_priority.h"
#include "weighted_splitter.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace invoice_renamer_gui {

namespace {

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
QScrollArea *scrolling(QWidget *pane) {
    auto *area = new QScrollArea(pane->parentWidget());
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

} // namespace

InvoiceRenamerGUI::InvoiceRenamerGUI(QMainWindow *root_window,
                                     std::unique_ptr<DialogProvider> dialogs)
    : root(root_window),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogProvider>()) {
    root->setWindowTitle(QStringLiteral("zazirov"));
    root->resize(1100, 700);
    set_window_icon(root);

    rule_options = rename_engine::get_all_rule_fields();

    // The status line sits under the main container and keeps its height at every size.
    auto *central = new QWidget(root);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *main_frame = new QFrame(central);
    main_frame->setObjectName(QStringLiteral("main_frame"));
    main_frame->setStyleSheet(
        QStringLiteral("#main_frame { %1 }").arg(background_style(Colors::BG_MAIN)));
    auto *main_layout = new QVBoxLayout(main_frame);
    main_layout->setContentsMargins(10, 10, 10, 10);
    main_layout->setSpacing(0);
    outer->addWidget(main_frame, 1);
    _setup_status_bar(central);
    // Below the smallest size at which every control is whole (a small screen can force it)
    // the whole window scrolls rather than squeezing buttons until their words are cut.
    auto *window_scroll = new QScrollArea(root);
    window_scroll->setObjectName(QStringLiteral("window_scroll"));
    window_scroll->setWidgetResizable(true);
    window_scroll->setFrameShape(QFrame::NoFrame);
    window_scroll->setWidget(central);
    root->setCentralWidget(window_scroll);

    _setup_ui(main_frame);
    _create_menu_bar();
    _setup_undo();
    _setup_habits();
    _setup_accountant_view();
    _restore_settings();
    _watch_settings();
    _setup_outside_changes();
    // The minimum size is what the layout needs with every control whole, never below the
    // size the window has always had at least.
    central->ensurePolished(); // the style sheets' paddings count
    const QSize needed =
        central->minimumSizeHint() + QSize(0, root->menuBar()->sizeHint().height());
    root->setMinimumSize(needed.expandedTo(QSize(MIN_WIDTH, MIN_HEIGHT)));
}

InvoiceRenamerGUI::~InvoiceRenamerGUI() {
    stop_ = true;
    cancel_work();
    _save_settings(); // after the workers were told to stop, so that they stop soonest
    wait_for_workers();
}

void InvoiceRenamerGUI::set_window_icon(QWidget *window) const {
    const QString path =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("icon.ico"));
    if (!QFileInfo::exists(path))
        return;
    const QIcon icon(path);
    if (!icon.isNull() && !icon.availableSizes().isEmpty())
        window->setWindowIcon(icon);
}

void InvoiceRenamerGUI::_setup_status_bar(QWidget *parent) {
    auto *bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("status_bar"));
    bar->setFixedHeight(25);
    bar->setStyleSheet(QStringLiteral("#status_bar { %1 }").arg(background_style(Colors::PRIMARY)));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    status_label =
        colored_label(QStringLiteral("就绪"), ui_font(9), Colors::TEXT_LIGHT, Colors::PRIMARY, bar);
    status_label->setContentsMargins(10, 0, 10, 0);
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(status_label, 1);
    parent->layout()->addWidget(bar);
}

void InvoiceRenamerGUI::_setup_ui(QWidget *parent) {
    _create_header(parent);
    auto *content = new QWidget(parent);
    content->setObjectName(QStringLiteral("content"));
    content->setStyleSheet(
        QStringLiteral("#content { %1 }").arg(background_style(Colors::BG_MAIN)));
    auto *content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 10, 0, 0);
    parent->layout()->addWidget(content);
    static_cast<QVBoxLayout *>(parent->layout())->setStretchFactor(content, 1);

    paned = new WeightedSplitter(Qt::Horizontal, {7, 2}, content);
    paned->setHandleWidth(4);
    paned->setChildrenCollapsible(false);
    content_layout->addWidget(paned);
    QWidget *left = _create_left_panel(paned);
    QWidget *right = _create_right_panel(paned);
    paned->addWidget(left);
    paned->addWidget(scrolling(right));
    paned->setStretchFactor(0, 7);
    paned->setStretchFactor(1, 2);
}

void InvoiceRenamerGUI::_create_header(QWidget *parent) {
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

void InvoiceRenamerGUI::_create_menu_bar() {
    QMenuBar *bar = root->menuBar();
    QMenu *help_menu = bar->addMenu(QStringLiteral("使用说明"));
    help_menu->addAction(QStringLiteral("使用方法"), this, [this] { _show_instruction_dialog(); });
    QMenu *about_menu = bar->addMenu(QStringLiteral("关于"));
    about_menu->addAction(QStringLiteral("关于我们"), this, [this] { _show_about_dialog(); });
}

void InvoiceRenamerGUI::_set_status(const QString &text) {
    status_label->setText(text);
    // The caller may block the event loop next (a folder scan); show the text first.
    if (status_label->isVisible())
        status_label->repaint();
}

void InvoiceRenamerGUI::post(std::function<void()> fn) {
    {
        std::lock_guard lock(posted_mutex_);
        posted_.push_back(std::move(fn));
    }
    QMetaObject::invokeMethod(this, "run_posted", Qt::QueuedConnection);
}

void InvoiceRenamerGUI::run_posted() {
    // One call at a time: a call that opens a message box lets later calls run meanwhile,
    // still in the order posted.
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(posted_mutex_);
            if (posted_.empty())
                return;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        fn();
    }
}

void InvoiceRenamerGUI::start_worker(std::function<void()> work) {
    // Reap the workers that have ended, so the list does not grow over a long session.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (*it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done] {
        lower_this_thread_priority();
        work();
        *done = true;
    });
    workers_.push_back({std::move(thread), std::move(done)});
}

void InvoiceRenamerGUI::wait_for_workers() {
    for (Worker &worker : workers_)
        worker.thread.join();
    workers_.clear();
}

bool InvoiceRenamerGUI::eventFilter(QObject *watched, QEvent *event) {
    if (watched == root && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        _schedule_settings_save();
    if (watched == root && event->type() == QEvent::WindowActivate && outside_check_timer_)
        outside_check_timer_->start(); // the user may have come back from a file manager
    if (event->type() == QEvent::MouseButtonDblClick && file_tree &&
        watched == file_tree->viewport()) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // Let the view select the row under the pointer first.
            const bool handled = QObject::eventFilter(watched, event);
            QMetaObject::invokeMethod(
                this, [this] { _on_double_click(); }, Qt::QueuedConnection);
            return handled;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace invoice_renamer_gui
