#pragma once

#include "filing_register.h"

#include <QDialog>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace invoice_renamer_gui {

class DialogProvider;

// 归档记录: the filings of the register, newest first, searched by seller, number, the days
// filed and the total; the sums per month of filing (each invoice once a month); the chosen
// file or its folder opened; the chosen rows (all when none is chosen) exported as the list is.
class HistoryDialog : public QDialog {
    Q_OBJECT

public:
    HistoryDialog(QWidget *parent, std::shared_ptr<invoice_register::FilingRegister> reg,
                  DialogProvider &dialogs);

    void set_register(std::shared_ptr<invoice_register::FilingRegister> reg);
    // Reads the register again with the search fields as they are.
    void _search();
    void _open_file();
    void _open_folder();
    void _export();

    // For tests.
    QLineEdit *seller_field() const { return seller_; }
    QLineEdit *number_field() const { return number_; }
    QLineEdit *from_field() const { return from_; }
    QLineEdit *to_field() const { return to_; }
    QLineEdit *min_field() const { return min_total_; }
    QLineEdit *max_field() const { return max_total_; }
    QTreeWidget *rows() const { return rows_; }
    QTreeWidget *months() const { return months_; }
    QLabel *summary() const { return summary_; }

private:
    std::vector<invoice_register::FiledInvoice> chosen() const;

    std::shared_ptr<invoice_register::FilingRegister> reg_;
    DialogProvider &dialogs_;
    std::vector<invoice_register::FiledInvoice> found_;
    QLineEdit *seller_, *number_, *from_, *to_, *min_total_, *max_total_;
    QTreeWidget *rows_, *months_;
    QLabel *summary_;
};

} // namespace invoice_renamer_gui
