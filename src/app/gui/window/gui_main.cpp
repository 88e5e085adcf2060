#include "gui_main.h"

#include "file_adder.h"
#include "invoice_renamer_gui.h"
#include "invoice_version.h"
#include "journal.h"
#include "kept_corrections.h"
#include "one_window.h"
#if INVOICE_HAVE_OCR
#include "image/ocr_cache.h"
#endif
#include "styles.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTranslator>

#include <cstdio>
#include <cstring>

namespace invoice_renamer_gui {

QStringList start_paths(const QStringList &arguments) {
    return arguments.mid(1);
}

void set_application_names() {
    // The user's data folder (QStandardPaths::AppDataLocation) follows from these names; the
    // command line computes the same folder from the same names for the shared undo journal.
    QCoreApplication::setOrganizationName(
        QString::fromUtf8(rename_engine::APP_ORGANIZATION.data(),
                          static_cast<qsizetype>(rename_engine::APP_ORGANIZATION.size())));
    QCoreApplication::setApplicationName(QString::fromUtf8(
        rename_engine::APP_NAME.data(), static_cast<qsizetype>(rename_engine::APP_NAME.size())));
}

int main(int argc, char **argv) {
    QCoreApplication::setApplicationVersion(QStringLiteral(INVOICE_VERSION));
    set_application_names();
    // Answered before the toolkit starts, so that it works without a display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("invoice_renamer %s\n", INVOICE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%s", "用法: invoice_renamer [文件或文件夹...]\n"
                              "打开发票重命名窗口；给出的文件和文件夹（含子文件夹）加入列表。\n"
                              "\n"
                              "选项:\n"
                              "  -h, --help    显示此帮助并退出\n"
                              "  --version     显示版本并退出\n"
                              "\n"
                              "命令行批量处理请用 invoice_renamer_cli --help。\n");
            return 0;
        }
    }
    QApplication app(argc, argv);
    // One window per user session: a later start (Explorer's "打开方式" starts one per file)
    // hands its files to the running window and ends.
    OneWindow one_window;
    if (one_window.hand_over(start_paths(QCoreApplication::arguments())))
        return 0;
    // The toolkit's own words (Yes, No, Cancel in message boxes and pickers) in Chinese too:
    // from the translations shipped beside the program, else from the Qt installation.
    QTranslator qt_words;
    for (const QString &folder :
         {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        if (qt_words.load(QStringLiteral("qtbase_zh_CN"), folder)) {
            QApplication::installTranslator(&qt_words);
            break;
        }
    }
    apply_styles(app);
#if INVOICE_HAVE_OCR
    // Pictures read once are not read again from one start to the next.
    if (const std::string data = rename_engine::app_data_directory(); !data.empty())
        invoice_parser::image::RecognitionCache::shared().set_folder(data + "/ocr-cache");
#endif
    // Corrections made by hand are kept for each file's content, beside the journal.
    if (const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        !data.isEmpty())
        KeptCorrections::shared().set_path(rename_engine::join_path(
            data.toStdString(), std::string(rename_engine::CORRECTIONS_FILE_NAME)));
    QMainWindow root;
    int result = 0;
    {
        InvoiceRenamerGUI gui(&root);
        root.show();
        one_window.set_receiver([&root, &gui](const QStringList &paths) {
            OneWindow::bring_to_front(&root);
            if (!paths.isEmpty())
                gui.adder()._add_paths(paths);
        });
        // Qt has taken its own options out of the arguments by now.
        const QStringList paths = start_paths(QCoreApplication::arguments());
        if (!paths.isEmpty())
            gui.adder()._add_paths(paths);
        result = QApplication::exec();
        one_window.set_receiver(nullptr);
        // Leaving this block stops the workers: the file in hand is finished first.
    }
    return result;
}

} // namespace invoice_renamer_gui
