// The details of an invoice read as a picture, driven by Qt Test on the offscreen platform: the
// page shown with its fields' boxes where the words stand, the doubtful ones in the warning
// colour, fitted and zoomed as picture viewers do; the picture loaded on a worker within the
// reader's bounds; no picture for a PDF with text.
#include "colors.h"
#include "details_dialog.h"
#include "details_picture.h"
#include "dispatch.h"
#include "file_list_item.h"
#include "file_tree_model.h"
#include "kept_corrections.h"
#if INVOICE_HAVE_OCR
#include "image/ocr.h"
#endif
#include "window_fixture.h"
#include "window_parts.h"

#include <QDialog>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <set>

using invoice_renamer_gui::DetailsPicture;
using invoice_renamer_gui::FileTreeModel;
using invoice_renamer_gui::PictureBox;

namespace {

const QString IMAGES = QStringLiteral(INVOICE_TEST_DATA "/images");
const QString PDF_SAMPLE = SAMPLES + "/pdf/old-normal-chengdu-jd.pdf";

bool recogniser_here() {
#if INVOICE_HAVE_OCR
    return invoice_parser::image::ocr_available();
#else
    return false;
#endif
}

// How the print fills a part of a picture: the share of its rows and of its columns that hold
// ink. A box on a value's characters has ink on nearly all of both; one on paper on neither,
// one on a ruling line on a few rows or a few columns only.
struct Fill {
    double rows = 0, columns = 0;
};
Fill ink(const QImage &image, const QRect &part) {
    const QRect r = part.intersected(image.rect());
    Fill fill;
    if (r.isEmpty())
        return fill;
    std::vector<bool> row(r.height()), column(r.width());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(image.pixel(x, y)) < 160)
                row[y - r.top()] = column[x - r.left()] = true;
    fill.rows = static_cast<double>(std::count(row.begin(), row.end(), true)) / r.height();
    fill.columns = static_cast<double>(std::count(column.begin(), column.end(), true)) / r.width();
    return fill;
}

// How far a colour is from another, channel by channel.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

const std::map<std::string, QString> DETAIL_LABELS = {
    {"seller_name", "销售方名称"}, {"buyer_name", "购买方名称"}, {"invoice_number", "发票号码"},
    {"invoice_date", "开票日期"},  {"amount", "金额"},           {"tax_amount", "税额"},
    {"total_amount", "价税合计"},  {"remark", "备注"},           {"issuer", "开票人"}};

const std::map<std::string, QString> BOX_LABELS = {
    {"seller_name", "销售方"},    {"buyer_name", "购买方"}, {"invoice_number", "发票号码"},
    {"invoice_date", "开票日期"}, {"amount", "金额"},       {"tax_amount", "税额"},
    {"total_amount", "价税合计"}, {"remark", "备注"},       {"issuer", "开票人"}};

} // namespace

class DetailsTest : public WindowFixture {
    Q_OBJECT

private:
    void show_active() {
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        activate();
    }

    bool activate() {
        root->activateWindow();
        return QTest::qWaitForWindowActive(root.get());
    }

    // Enter on the row opens its details; the picture's worker is let finish.
    QDialog *open_details(int row) {
        if (!activate())
            return nullptr;
        gui->list().file_tree()->setFocus();
        const QModelIndex index = gui->session().file_model->index(row, 0);
        gui->list().file_tree()->selectionModel()->select(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        gui->list().file_tree()->setCurrentIndex(index);
        QTest::keyClick(gui->list().file_tree(), Qt::Key_Return);
        QCoreApplication::processEvents();
        settle();
        return root->findChild<QDialog *>(QStringLiteral("details_dialog"));
    }

    void close_details() {
        for (QDialog *d : root->findChildren<QDialog *>(QStringLiteral("details_dialog")))
            delete d;
    }

    static QScrollArea *scroll_of(DetailsPicture *pane) {
        return pane->findChild<QScrollArea *>(QStringLiteral("picture_scroll"));
    }

private slots:
    void init() { QVERIFY(start()); }
    void cleanup() { finish(); }

    // Turned a quarter, half or three quarters, tilted, a text-less PDF, a picture OFD, phone
    // photos stored turned or mirrored with their Exif tag: each page shown upright as read,
    // with one labelled box a located field, on its words.
    void pictures_show_their_fields_boxes_on_the_words() {
        if (!recogniser_here())
            QSKIP("no text recogniser or Chinese model here");
        show_active();
        const struct {
            const char *file;
            std::size_t at_least;
        } cases[] = {{"scan-only.pdf", 5},   {"rot90.jpg", 5},  {"picture-only.ofd", 3},
                     {"rot270-tilt.jpg", 3}, {"exif-6.jpg", 3}, {"exif-5-mirrored.jpg", 3}};
        int row = 0;
        for (const auto &c : cases) {
            const QString name = QString::fromUtf8(c.file);
            const QString file = copy_file(IMAGES + "/" + name, path("in"), name);
            add_files({file});
            const invoice_parser::InvoiceData record =
                invoice_parser::parse_invoice(file.toStdString());
            QDialog *dialog = open_details(row++);
            QVERIFY2(dialog, c.file);
            QVERIFY(dialog->windowTitle().contains(name));
            auto *pane = dialog->findChild<DetailsPicture *>();
            QVERIFY2(pane, c.file);
            QVERIFY2(pane->status_text().isEmpty(), qPrintable(pane->status_text()));
            const QImage &image = pane->image();
            QVERIFY2(!image.isNull(), c.file);
            QCOMPARE(image.size(),
                     QSize(record.recognised_page.width, record.recognised_page.height));
            // Every page here is wider than tall, upright; the Exif fixtures are stored tall.
            QVERIFY2(image.width() > image.height(), c.file);

            std::multiset<QString> expected;
            std::set<QString> doubtful, from_code;
            for (const invoice_parser::RecognisedField &f : record.recognised)
                if (f.x1 > f.x0 && f.bottom > f.top) {
                    expected.insert(BOX_LABELS.at(f.field));
                    if (f.doubtful)
                        doubtful.insert(BOX_LABELS.at(f.field));
                    if (f.from_code)
                        from_code.insert(BOX_LABELS.at(f.field));
                }
            QVERIFY2(!from_code.empty(), c.file);
            std::multiset<QString> labels;
            double filled = 0;
            for (const PictureBox &box : pane->boxes()) {
                labels.insert(box.label);
                QCOMPARE(box.doubtful, doubtful.contains(box.label));
                // A value from the code says so, not a confidence that is not its own.
                QCOMPARE(box.tooltip.contains(QStringLiteral("取自二维码")),
                         from_code.contains(box.label));
                if (from_code.contains(box.label))
                    QVERIFY2(!box.tooltip.contains(QStringLiteral("置信度")),
                             qPrintable(box.tooltip));
                // The box holds the value's print: a misplaced box lands on paper or on the
                // form's lines.
                const QRect part = box.rect.toAlignedRect();
                const Fill fill = ink(image, part);
                filled += fill.rows * fill.columns;
                QVERIFY2(fill.rows > 0.3 && fill.columns > 0.4,
                         qPrintable(QStringLiteral("%1 %2: rows %3, columns %4")
                                        .arg(name, box.label)
                                        .arg(fill.rows)
                                        .arg(fill.columns)));
                QVERIFY(QRectF(QPointF(0, 0),
                               QSizeF(pane->findChild<QScrollArea *>()->widget()->size()))
                            .contains(pane->shown_rect(box)));
            }
            // Most boxes are filled by their print; some the recogniser made taller than it.
            QVERIFY2(filled / static_cast<double>(pane->boxes().size()) > 0.45, c.file);
            QCOMPARE(labels, expected);
            QVERIFY2(labels.size() >= c.at_least, c.file);
            close_details();
        }
    }

    // A PDF with text has no picture: the details are its lines alone, as before.
    void a_pdf_with_text_shows_no_picture() {
        show_active();
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        QDialog *dialog = open_details(0);
        QVERIFY(dialog);
        QVERIFY(!dialog->findChild<DetailsPicture *>());
        // The fields the user may correct are boxes to type in; the path a line of text.
        QVERIFY(dialog->findChild<QLineEdit *>(QStringLiteral("edit:销售方名称")));
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("detail:文件路径")));
        QVERIFY(dialog->width() < 800);
    }

    // An XML invoice's details say that its values are its data file's; a railway ticket's,
    // that its text was checked against the record it carries. The PDF and the XML of one
    // invoice are copies of each other, and each row's tooltip names the other format.
    void data_files_in_the_details_and_other_formats_in_the_tooltip() {
        show_active();
        const QString railway = SAMPLES + "/pdf/railway-wuxidong-suzhoubei.pdf";
        const QString pdf = copy_file(railway, path("in"), "车票.pdf");
        QFile xml(path("in/车票.xml"));
        QVERIFY(xml.open(QIODevice::WriteOnly));
        xml.write(
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><EInvoice><Header>"
                           "<EIid>25329166851000825796</EIid><InherentLabel><GeneralOrSpecialVAT>"
                           "<LabelCode>02</LabelCode></GeneralOrSpecialVAT><InIssuType><LabelCode>Y"
                           "</LabelCode></InIssuType></InherentLabel></Header><EInvoiceData>"
                           "<BuyerInformation><BuyerName>苏州信泰宜合信息技术有限公司</BuyerName>"
                           "</BuyerInformation><BasicInformation><TotalTax-includedAmount>14.00"
                           "</TotalTax-includedAmount></BasicInformation></EInvoiceData>"
                           "<TaxSupervisionInfo><IssueTime>2025-12-26 14:51:06</IssueTime>"
                           "</TaxSupervisionInfo></EInvoice>")
                .toUtf8());
        xml.close();
        add_files({pdf, path("in/车票.xml")});
        QCOMPARE(gui->session().file_model->rowCount(), 2);
        choose_rule(0, QStringLiteral("发票号码"));
        settle();
        const QAbstractItemModel *view = gui->list().file_tree()->model();
        QStringList tips;
        for (int r = 0; r < 2; ++r)
            tips << view->index(r, invoice_renamer_gui::FileTreeModel::STATUS)
                        .data(Qt::ToolTipRole)
                        .toString();
        tips.sort();
        // Each row names the other's file, whichever status comes first in its tooltip.
        if (!tips[0].contains(QStringLiteral("车票.pdf")))
            tips.swapItemsAt(0, 1);
        QVERIFY2(tips[0].contains(QStringLiteral("同一发票的其他格式：车票.pdf")),
                 qPrintable(tips[0]));
        // One invoice in two files: one invoice in the sum, the other a copy.
        QCOMPARE(gui->list().selection_sum_label()->text(),
                 QStringLiteral(
                     "共 2 个文件，价税合计 14.00 元，其中 1 个为同一发票的副本，未重复计入"));
        QVERIFY2(tips[1].contains(QStringLiteral("同一发票的其他格式：车票.xml")),
                 qPrintable(tips[1]));
        for (int r = 0; r < 2; ++r) {
            QDialog *dialog = open_details(r);
            QVERIFY(dialog);
            const QLabel *data = dialog->findChild<QLabel *>(QStringLiteral("detail:数据文件"));
            QVERIFY(data);
            const bool is_xml = view->index(r, invoice_renamer_gui::FileTreeModel::NAME)
                                    .data()
                                    .toString()
                                    .endsWith(".xml");
            QCOMPARE(data->text(),
                     is_xml ? QStringLiteral("各项取自发票的数据文件（XML），不是票面文字")
                            : QStringLiteral(
                                  "票面文字已与发票内的数据文件（XBRL 数据文件）逐项核对，一致"));
            const QLabel *kind = dialog->findChild<QLabel *>(QStringLiteral("detail:发票类型"));
            QVERIFY(kind);
            QCOMPARE(kind->text(), is_xml ? QStringLiteral("数电发票（普通发票）")
                                          : QStringLiteral("电子发票（铁路电子客票）"));
            close_details();
        }
    }

    // A picture declaring 30,000 x 30,000 pixels in a small file is not decoded for the details
    // either: the pane says why, nothing else.
    void a_picture_too_large_says_why() {
        show_active();
        // A fixture whose header says 30000 x 30000.
        QFile source(IMAGES + "/rot90.jpg");
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray jpeg = source.readAll();
        const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
        QVERIFY(sof > 0);
        jpeg[sof + 5] = jpeg[sof + 7] = '\x75';
        jpeg[sof + 6] = jpeg[sof + 8] = '\x30';
        QDir().mkpath(path("in"));
        const QString file = path("in/huge.jpg");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(jpeg);
        out.close();
        add_files({file});
        QDialog *dialog = open_details(0);
        QVERIFY(dialog);
        auto *pane = dialog->findChild<DetailsPicture *>();
        QVERIFY(pane);
        QVERIFY(pane->image().isNull());
        QVERIFY(pane->boxes().empty());
        QVERIFY2(pane->status_text().contains(QStringLiteral("30000 x 30000")),
                 qPrintable(pane->status_text()));
        QVERIFY(!pane->findChild<QPushButton *>(QStringLiteral("picture_zoom_in"))->isEnabled());
    }

    // Fitted at first and when the dialog is resized; the buttons, Ctrl and the wheel (about
    // the pointer), Ctrl+0, a double-click and dragging, as in picture viewers.
    void the_picture_fits_zooms_and_moves() {
        show_active();
        add_files({copy_file(IMAGES + "/rot90.jpg", path("in"), "rot90.jpg")});
        QDialog *dialog = open_details(0);
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto *pane = dialog->findChild<DetailsPicture *>();
        QVERIFY(pane && !pane->image().isNull());
        QScrollArea *scroll = scroll_of(pane);
        QWidget *canvas = scroll->widget();
        QWidget *viewport = scroll->viewport();
        const auto fits = [&] {
            return canvas->width() <= viewport->width() && canvas->height() <= viewport->height() &&
                   (canvas->width() >= viewport->width() - 6 ||
                    canvas->height() >= viewport->height() - 6);
        };
        QVERIFY(pane->fitting());
        QVERIFY(fits());
        const double fitted = pane->zoom();

        QTest::mouseClick(pane->findChild<QPushButton *>(QStringLiteral("picture_zoom_in")),
                          Qt::LeftButton);
        QVERIFY(!pane->fitting());
        QCOMPARE(pane->zoom(), fitted * 1.25);

        QTest::mouseClick(pane->findChild<QPushButton *>(QStringLiteral("picture_actual_size")),
                          Qt::LeftButton);
        QCOMPARE(pane->zoom(), 1.0);
        QCOMPARE(canvas->size(), pane->image().size());
        QVERIFY(scroll->horizontalScrollBar()->maximum() > 0);
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);

        // Ctrl and the wheel keep the picture's point under the pointer where it was.
        const QPointF at(viewport->width() * 0.3, viewport->height() * 0.6);
        const auto under = [&] { return (at - QPointF(canvas->pos())) / pane->zoom(); };
        const QPointF before = under();
        QWheelEvent wheel(at, viewport->mapToGlobal(at), {}, {0, 120}, Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &wheel);
        QCOMPARE(pane->zoom(), 1.25);
        QVERIFY(std::abs(under().x() - before.x()) < 2 && std::abs(under().y() - before.y()) < 2);
        QTest::mouseClick(pane->findChild<QPushButton *>(QStringLiteral("picture_actual_size")),
                          Qt::LeftButton);

        // Dragging moves the picture the other way.
        const int x = scroll->horizontalScrollBar()->value();
        const QPoint from = canvas->mapFromParent(QPoint(200, 200));
        QTest::mousePress(canvas, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(from - QPoint(60, 0)),
                         canvas->mapToGlobal(QPointF(from - QPoint(60, 0))), Qt::NoButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(canvas, &move);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, from - QPoint(60, 0));
        QCOMPARE(scroll->horizontalScrollBar()->value(),
                 std::min(x + 60, scroll->horizontalScrollBar()->maximum()));

        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTest::keyClick(dialog, Qt::Key_0, Qt::ControlModifier);
        QVERIFY(pane->fitting());
        QVERIFY(fits());
        QTest::keyClick(dialog, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(pane->zoom(), fitted * 1.25);
        QTest::keyClick(dialog, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(pane->zoom(), fitted);

        QTest::mouseClick(pane->findChild<QPushButton *>(QStringLiteral("picture_fit")),
                          Qt::LeftButton);
        dialog->resize(dialog->width() - 200, dialog->height() - 150);
        QCoreApplication::processEvents();
        QVERIFY(pane->fitting());
        QVERIFY(pane->zoom() < fitted);
        QVERIFY(fits());

        // A double-click shows the picture's own pixels, another the whole page again.
        QTest::mouseDClick(canvas, Qt::LeftButton, {}, canvas->rect().center());
        QCOMPARE(pane->zoom(), 1.0);
        QTest::mouseDClick(canvas, Qt::LeftButton, {}, canvas->rect().center());
        QVERIFY(pane->fitting());
    }

    // A doubtful field's box and its line are drawn in the warning colour, the others in the
    // window's blue, each with its name on it.
    void doubtful_fields_are_drawn_in_the_warning_colour() {
        if (!recogniser_here())
            QSKIP("no text recogniser or Chinese model here");
        show_active();
        invoice_renamer_gui::FileListItem entry;
        entry.path = (IMAGES + "/scan-only.pdf").toStdString();
        entry.name = "scan-only.pdf";
        entry.record = invoice_parser::parse_invoice(entry.path);
        std::string marked;
        for (invoice_parser::RecognisedField &f : entry.record.recognised)
            if (f.x1 > f.x0 && marked.empty()) {
                f.doubtful = true;
                f.confidence = 41;
                marked = f.field;
            } else {
                f.doubtful = false;
            }
        QVERIFY(!marked.empty());
        auto picture = invoice_renamer_gui::entry_picture(entry);
        QVERIFY(picture);
        QDialog *dialog = invoice_renamer_gui::show_details_dialog(
            root.get(), QStringLiteral("发票详情"), invoice_renamer_gui::entry_details(entry), {},
            std::move(picture));
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto *pane = dialog->findChild<DetailsPicture *>();
        QVERIFY(pane);
        QCOMPARE(pane->status_text(), QStringLiteral("正在载入图像…"));
        pane->show_picture(
            invoice_renamer_gui::load_details_picture(entry.path, entry.record.recognised_page));
        QCoreApplication::processEvents();
        const QImage drawn = scroll_of(pane)->widget()->grab().toImage();
        int boxes = 0;
        for (const PictureBox &box : pane->boxes()) {
            const QColor want(QLatin1String(box.doubtful ? invoice_renamer_gui::Colors::WARNING
                                                         : invoice_renamer_gui::Colors::SECONDARY));
            QCOMPARE(box.doubtful, box.label == BOX_LABELS.at(marked));
            const QRectF r = pane->shown_rect(box).adjusted(-2, -2, 2, 2);
            const int x = static_cast<int>(r.center().x());
            int best = 1000;
            for (int y = static_cast<int>(r.bottom()) - 1; y <= static_cast<int>(r.bottom()) + 1;
                 ++y)
                best = std::min(best, distance(drawn.pixelColor(x, y), want));
            QVERIFY2(best < 60, qPrintable(box.label));
            ++boxes;
        }
        QVERIFY(boxes >= 5);
        // Its line in the details says so too.
        auto *value =
            dialog->findChild<QLabel *>(QStringLiteral("detail:") + DETAIL_LABELS.at(marked));
        QVERIFY(value);
        QVERIFY2(value->toolTip().startsWith(QStringLiteral("识别可能有误（置信度 41）")),
                 qPrintable(value->toolTip()));
        QVERIFY(value->styleSheet().contains(QLatin1String(invoice_renamer_gui::Colors::WARNING)));
    }

    // A dialog closed before its picture came: the picture is dropped, nothing else happens.
    // A misread field corrected in the details: the name follows at once, the row and its
    // tooltip say 手动修改, the correction is kept for the file's content (private, in the
    // data folder) so that the file read again, under another name, shows it again; 恢复识别结果
    // gives the value read back.
    void a_field_corrected_in_the_details_is_the_users_and_kept() {
        const std::string store = path("data/corrections.json").toStdString();
        invoice_renamer_gui::KeptCorrections::shared().set_path(store);
        show_active();
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        choose_rule(0, QStringLiteral("销售方名称"));
        const QString read = column(FileTreeModel::NEW_NAME)[0];
        QDialog *dialog = open_details(0);
        QVERIFY(dialog);
        auto *seller = dialog->findChild<QLineEdit *>(QStringLiteral("edit:销售方名称"));
        QVERIFY(seller);
        QCOMPARE(seller->text() + ".pdf", read);
        auto *reset = dialog->findChild<QPushButton *>(QStringLiteral("details_reset"));
        QVERIFY(!reset->isEnabled());
        // Typed over the value (Chinese comes through the input method, as insert does), saved.
        seller->selectAll();
        seller->insert(QStringLiteral("京东成都"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("details_save")),
                          Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(column(FileTreeModel::NEW_NAME)[0], QStringLiteral("京东成都.pdf"));
        QVERIFY(column(FileTreeModel::STATUS)[0].contains(QStringLiteral("手动修改")));
        const QString tip = gui->session()
                                .file_model->index(0, FileTreeModel::STATUS)
                                .data(Qt::ToolTipRole)
                                .toString();
        QVERIFY2(tip.contains(QStringLiteral("手动修改：销售方名称")), qPrintable(tip));
        QVERIFY(reset->isEnabled());
        bool marked = false;
        for (QLabel *l : dialog->findChildren<QLabel *>())
            marked = marked || l->text() == QStringLiteral("销售方名称（手动修改）:");
        QVERIFY(marked);
        QVERIFY(QFile::exists(QString::fromStdString(store)));
        QCOMPARE(QFile::permissions(QString::fromStdString(store)) & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser);

        // The same content under another name, read at the next start: corrected again.
        invoice_renamer_gui::KeptCorrections::shared().set_path(store);
        invoice_parser::InvoiceData again = invoice_parser::parse_invoice(
            copy_file(PDF_SAMPLE, path("other"), "b.pdf").toStdString());
        invoice_renamer_gui::KeptCorrections::shared().apply(path("other/b.pdf").toStdString(),
                                                             again);
        QCOMPARE(QString::fromStdString(again.seller_name), QStringLiteral("京东成都"));

        QTest::mouseClick(reset, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(column(FileTreeModel::NEW_NAME)[0], read);
        QCOMPARE(seller->text() + ".pdf", read);
        QVERIFY(!column(FileTreeModel::STATUS)[0].contains(QStringLiteral("手动修改")));
        invoice_renamer_gui::KeptCorrections::shared().set_path({});
    }

    void a_dialog_closed_before_its_picture_came() {
        show_active();
        add_files({copy_file(IMAGES + "/rot180.png", path("in"), "rot180.png")});
        gui->list().file_tree()->setFocus();
        gui->list().file_tree()->selectionModel()->select(gui->session().file_model->index(0, 0),
                                                          QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
        gui->list().file_tree()->setCurrentIndex(gui->session().file_model->index(0, 0));
        QTest::keyClick(gui->list().file_tree(), Qt::Key_Return);
        QCoreApplication::processEvents();
        auto *dialog = root->findChild<QDialog *>(QStringLiteral("details_dialog"));
        QVERIFY(dialog);
        dialog->close(); // deleted on close
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!root->findChild<QDialog *>(QStringLiteral("details_dialog")));
        settle();
        QVERIFY(!root->findChild<DetailsPicture *>());
    }
};

QTEST_MAIN(DetailsTest)
#include "details_test.moc"
