#include "gui_main.h"

#include "invoice_renamer_gui.h"
#include "styles.h"

#include <QApplication>
#include <QMainWindow>

namespace invoice_renamer_gui {

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    apply_styles(app);
    QMainWindow root;
    int result = 0;
    {
        InvoiceRenamerGUI gui(&root);
        root.show();
        result = QApplication::exec();
        // Leaving this block stops the workers: the file in hand is finished first.
    }
    return result;
}

} // namespace invoice_renamer_gui
