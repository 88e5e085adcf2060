/*
 * Turns a list entry into labelled lines and shows them in a dialog, with the invoice's picture
 * beside them and boxes for corrections where the caller supplies these. The label ties the parts
 * together: it picks the member a correction goes to, finds the doubts noted for a value, and is
 * the key under which a line's widgets are kept. Corrections are not stored here: the callbacks in
 * DetailsEditing take them and return the lines as they then stand, which the dialog shows anew.
 */
#include "details_dialog.h"

#include "colors.h"
#include "details_picture.h"
#include "file_list_item.h"
#include "styles.h"

#include <QDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <map>
#include <memory>

namespace invoice_renamer_gui {

// The first nine lines and the last three are there even when their values are empty, so the
// dialog can show a value as missing; those in between depend on the document.
std::vector<std::pair<QString, QString>> entry_details(const FileListItem &entry) {
    const invoice_parser::InvoiceData &r = entry.record;
    const auto text = [](const std::string &value) { return QString::fromStdString(value); };
    std::vector<std::pair<QString, QString>> lines = {
        {QStringLiteral("销售方名称"), text(r.seller_name)},
        // As printed: 丁俊卿, not the naming rule's 丁俊卿公司.
        {QStringLiteral("购买方名称"), text(invoice_parser::printed_buyer(r))},
        {QStringLiteral("发票号码"), text(r.invoice_number)},
        {QStringLiteral("开票日期"), text(r.invoice_date)},
        {QStringLiteral("金额"), text(r.amount)},
        {QStringLiteral("税额"), text(r.tax_amount)},
        {QStringLiteral("价税合计"), text(r.total_amount)},
        {QStringLiteral("备注"), text(r.remark)},
        {QStringLiteral("开票人"), text(r.issuer)},
    };
    // What only some documents give: their kind, a receipt's code, the check code, and where
    // the values come from when the invoice carries its own data file.
    const std::pair<const char *, const std::string *> extra[] = {
        {"发票类型", &r.invoice_kind}, {"票据代码", &r.receipt_code}, {"校验码", &r.check_code}};
    // The table holds pointers into the entry's record, so nothing is copied for values that turn
    // out empty.
    for (const auto &[label, value] : extra)
        if (!value->empty())
            lines.emplace_back(QString::fromUtf8(label), text(*value));
    // This one value of data_file means that the fields themselves were taken from the data file.
    // Any other non-empty value is put into the message as the file's name, and `checks` decides
    // its ending: empty means agreement, otherwise the reader is sent to the status line.
    if (r.data_file == "数据文件")
        lines.emplace_back(QStringLiteral("数据文件"),
                           QStringLiteral("各项取自发票的数据文件（XML），不是票面文字"));
    else if (!r.data_file.empty())
        lines.emplace_back(QStringLiteral("数据文件"),
                           QStringLiteral("票面文字已与发票内的数据文件（%1）逐项核对%2")
                               .arg(text(r.data_file), r.checks.empty()
                                                           ? QStringLiteral("，一致")
                                                           : QStringLiteral("，不一致之处见状态")));
    const std::pair<QString, QString> tail[] = {
        {QStringLiteral("文件路径"), text(entry.path)},
        {QStringLiteral("新文件名"), text(entry.new_name)},
        {QStringLiteral("状态"), text(status_display(entry).text)},
    };
    lines.insert(lines.end(), std::begin(tail), std::end(tail));
    return lines;
}

// Maps a shown label to the name of the record member it corrects: "金额" gives "amount", while
// "文件路径" gives an empty string, which makes the dialog show that line as read-only. The labels
// must stay the same, character for character, as those in entry_details, or the line loses its
// box.
std::string corrected_member(const QString &label) {
    static const std::pair<const char *, const char *> MEMBERS[] = {
        {"销售方名称", "seller_name"}, {"购买方名称", "buyer_name"}, {"发票号码", "invoice_number"},
        {"开票日期", "invoice_date"},  {"金额", "amount"},           {"税额", "tax_amount"},
        {"价税合计", "total_amount"},  {"备注", "remark"},           {"开票人", "issuer"}};
    for (const auto &[shown, member] : MEMBERS)
        if (label == QString::fromUtf8(shown))
            return member;
    return {};
}

// Returns as soon as the dialog is on screen, without waiting for an answer. The dialog deletes
// itself when closed, so the returned pointer is good only until then, and whatever the callbacks
// refer to must live as long as the dialog does.
QDialog *show_details_dialog(QWidget *parent, const QString &title,
                             const std::vector<std::pair<QString, QString>> &lines,
                             std::function<void()> open_file, std::optional<PictureDetails> picture,
                             std::optional<DetailsEditing> editing) {
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("details_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(480);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 15, 20, 15);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // The widgets of each line, to show the lines anew after a correction.
    struct Line {
        // Either `shown` or `box` is set, never both: a box for a line that can be corrected, a
        // label for the others.
        QLabel *name = nullptr;
        QLabel *shown = nullptr;
        QLineEdit *box = nullptr;
        QString read; // the value when the dialog showed it
    };
    // Shared because the button handlers use it after this function has returned. The widgets it
    // points to are children of the dialog, as are the buttons. Labels are expected to differ: of
    // two equal ones, only the later could be refreshed.
    auto lines_by_label = std::make_shared<std::map<QString, Line>>();
    for (const auto &[label, value] : lines) {
        auto *name = new QLabel(label + QStringLiteral(":"), dialog);
        name->setFont(ui_font(9, true));
        name->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(Colors::PRIMARY)));
        if (editing && !corrected_member(label).empty()) {
            auto *box = new QLineEdit(value, dialog);
            box->setObjectName(QStringLiteral("edit:") + label);
            box->setFont(ui_font(9));
            // A placeholder rather than text, so that a missing value stays empty and these words
            // are not taken for a correction.
            box->setPlaceholderText(QStringLiteral("（未识别）"));
            if (picture)
                if (auto doubt = picture->doubts.find(label); doubt != picture->doubts.end()) {
                    box->setStyleSheet(
                        QStringLiteral("color: %1;").arg(QLatin1String(Colors::WARNING)));
                    box->setToolTip(doubt->second);
                }
            form->addRow(name, box);
            (*lines_by_label)[label] = {name, nullptr, box, value};
            continue;
        }
        // A missing value is shown as missing rather than as an empty line.
        auto *field = new QLabel(value.isEmpty() ? QStringLiteral("（未识别）") : value, dialog);
        field->setFont(ui_font(9));
        field->setWordWrap(true);
        field->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        field->setObjectName(QStringLiteral("detail:") + label);
        if (picture) {
            // A value the recogniser may have misread is marked as on its picture.
            if (auto doubt = picture->doubts.find(label); doubt != picture->doubts.end()) {
                field->setStyleSheet(
                    QStringLiteral("color: %1;").arg(QLatin1String(Colors::WARNING)));
                field->setToolTip(doubt->second);
            }
        }
        form->addRow(name, field);
        (*lines_by_label)[label] = {name, field, nullptr, value};
    }
    if (picture) {
        // The lines beside the picture, which takes the room left.
        auto *columns = new QHBoxLayout;
        auto *left = new QWidget(dialog);
        left->setLayout(form);
        left->setMinimumWidth(340);
        left->setMaximumWidth(420);
        columns->addWidget(left, 0, Qt::AlignTop);
        columns->addSpacing(12);
        // The picture is moved from here, so this has to stay after the loop above, which reads
        // its doubts.
        columns->addWidget(new DetailsPicture(std::move(*picture), dialog), 1);
        layout->addLayout(columns, 1);
    } else {
        // Without a picture the form takes the full width of the dialog.
        layout->addLayout(form);
    }
    layout->addSpacing(10);

    auto *buttons = new QHBoxLayout;
    if (editing) {
        auto *save = new QPushButton(QStringLiteral("保存修改"), dialog);
        save->setObjectName(QStringLiteral("details_save"));
        save->setFont(ui_font(10));
        auto *reset = new QPushButton(QStringLiteral("恢复识别结果"), dialog);
        reset->setObjectName(QStringLiteral("details_reset"));
        reset->setFont(ui_font(10));
        buttons->addWidget(save);
        buttons->addWidget(reset);
        // The lines as they stand now, the corrected ones marked.
        const auto show_lines = [lines_by_label, edited = editing->edited,
                                 reset](const DetailsEditing::Lines &now) {
            // Asked anew at each refresh, since a save or a reset changes which labels count as
            // corrected.
            const QStringList marked = edited ? edited() : QStringList();
            for (const auto &[label, value] : now) {
                // Labels the dialog has no line for are skipped, and lines that `now` leaves out
                // keep their text.
                const auto it = lines_by_label->find(label);
                if (it == lines_by_label->end())
                    continue;
                Line &line = it->second;
                // The new value becomes the one the next save compares with, so a correction
                // already saved is not sent again.
                line.read = value;
                if (line.box)
                    line.box->setText(value);
                if (line.shown)
                    line.shown->setText(value.isEmpty() ? QStringLiteral("（未识别）") : value);
                line.name->setText(
                    label + (marked.contains(label) ? QStringLiteral("（手动修改）") : QString()) +
                    QStringLiteral(":"));
            }
            // With nothing corrected there is nothing to go back from.
            reset->setEnabled(!marked.isEmpty());
        };
        // Run once at the start, so that corrections made before the dialog opened are marked and
        // the reset button begins in the right state.
        show_lines(lines);
        // Sends only what differs from the value last read. With "100.00" read, a box holding "
        // 100.00 " is equal after trimming and left out, while "120.00" is sent under its label.
        // The changes come in the map's label order, not in the order on screen.
        QObject::connect(save, &QPushButton::clicked, dialog,
                         [lines_by_label, show_lines, do_save = editing->save] {
                             DetailsEditing::Lines changed;
                             for (const auto &[label, line] : *lines_by_label)
                                 if (line.box && line.box->text().trimmed() != line.read)
                                     changed.emplace_back(label, line.box->text().trimmed());
                             if (!changed.empty() && do_save)
                                 show_lines(do_save(changed));
                         });
        // The lines returned overwrite the boxes, including text typed but not yet saved.
        QObject::connect(reset, &QPushButton::clicked, dialog,
                         [show_lines, do_reset = editing->reset] {
                             if (do_reset)
                                 show_lines(do_reset());
                         });
    }
    auto *open = new QPushButton(QStringLiteral("打开文件"), dialog);
    open->setObjectName(QStringLiteral("details_open_file"));
    open->setFont(ui_font(10));
    auto *close = new QPushButton(QStringLiteral("关 闭"), dialog);
    close->setFont(ui_font(10));
    buttons->addStretch(1);
    buttons->addWidget(open);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // The callback is moved into the handler, which lives as long as the connection; when none was
    // given, the button does nothing.
    QObject::connect(open, &QPushButton::clicked, dialog, [open_file = std::move(open_file)] {
        if (open_file)
            open_file();
    });
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    close->setDefault(true);
    if (dialog->findChild<DetailsPicture *>()) {
        // Room for the page beside the lines, within the screen.
        QSize size(1180, 760);
        // Each side is limited on its own: with 1280 by 720 available, nine tenths are 1152 by
        // 648, and both replace 1180 and 760. Without a parent the primary screen counts, and with
        // no screen at all the full size stays.
        if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
            size = size.boundedTo(screen->availableGeometry().size() * 0.9);
        dialog->resize(size);
    } else {
        dialog->adjustSize(); // as tall as its lines, whatever the toolkit's default size
    }
    // Shown by show, not exec, so the rest of the window stays usable unless the caller makes the
    // dialog modal.
    dialog->show();
    return dialog;
}

} // namespace invoice_renamer_gui
