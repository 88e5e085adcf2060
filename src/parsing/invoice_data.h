#pragma once

// The path and extension rules (operating-system library) come with the record.
#include "path_rules.h"

#include <string>
#include <vector>

namespace invoice_parser {

// How a field read from a picture's printed text stands, so that the user can look before a run.
struct RecognisedField {
    std::string field;  // the record's member name: "seller_name", "total_amount", ...
    int confidence = 0; // 0 to 100, the lowest over its characters; -1 where none was located
    int x0 = 0, top = 0, x1 = 0, bottom = 0; // its box in the upright picture, in pixels
    bool doubtful = false; // shown as 识别可能有误: unsure characters or a failed check
    std::string check;     // the check it failed, empty when it passed or had none
    // The value is the QR code's, not the recogniser's: `confidence` and the box are then those
    // of the printed text where the value was found, and `check` names a text that differs.
    bool from_code = false;

    bool operator==(const RecognisedField &) const = default;
};

// The picture the recognised boxes stand in: the file's first page or picture as the reader
// decodes it, turned clockwise by `quarter_turns` quarter turns, then by `tilt_degrees` about its
// centre (the straightening of a photo, positive clockwise, keeping its size), giving `width` x
// `height` pixels. Empty (width 0) for a file read from its text, or a picture nothing was read
// from.
struct RecognisedPage {
    int width = 0, height = 0;
    int quarter_turns = 0;
    double tilt_degrees = 0;

    bool operator==(const RecognisedPage &) const = default;
};

// One line of an invoice's goods list, as its data file gives it (amounts with two decimals, the
// rate as printed: "6%", "免税").
struct InvoiceLine {
    std::string name, amount, tax_rate, tax;

    bool operator==(const InvoiceLine &) const = default;
};

// One value of an invoice's special business block (通行费, 旅客运输, ...): its path of element
// names below the block ("Toll/PlateNumber") and its text (passage times as yyyy-mm-dd HH:MM:SS).
struct InvoiceDetail {
    std::string name, value;

    bool operator==(const InvoiceDetail &) const = default;
};

// One parsed invoice. An empty text means "not found"; no field is ever absent.
struct InvoiceData {
    std::string seller_name;
    std::string buyer_name;
    std::string invoice_number;
    std::string invoice_date;
    std::string amount;
    std::string tax_amount;
    std::string total_amount;
    std::string remark;
    std::string issuer;
    std::string original_filename;
    // The buyer as printed where `buyer_name` holds another form (the naming rule's, with the
    // legal form folded into 公司); empty where `buyer_name` is as printed. printed_buyer()
    // gives the one to show.
    std::string buyer_name_printed;
    // The type the invoice's title names, short, for names: 数电专票, 数电普票, 增值税专用发票,
    // 增值税普通发票, 铁路电子客票, 通行费; empty when the title was not read (invoice_kind
    // below is the document's own wording, shown in the details).
    std::string invoice_type;
    // 发票代码, printed on the older types only: with the number it names the invoice.
    std::string invoice_code;
    // 发票类型: "数电发票（普通发票）", "数电发票（增值税专用发票）" (with "（红字）" for a
    // red-letter one), "财政电子票据", the railway record's own "电子发票（铁路电子客票）"; empty
    // where not read.
    std::string invoice_kind;
    // A non-tax receipt's 票据代码 (its 票据号码 is the invoice_number), and the 校验码 it prints.
    std::string receipt_code;
    std::string check_code;
    // Where the values came from when not (only) from the printed page: "数据文件" for an XML
    // invoice, whose values are all its own; the record carried inside a PDF or OFD
    // ("XBRL 数据文件", "original_invoice.xml") that the printed text was checked against.
    std::string data_file;
    std::vector<InvoiceLine> lines;
    std::vector<InvoiceDetail> details;
    // Checks of the values against each other and the QR code that failed, each a reason in
    // the interface's words; empty when every check that could be made passed.
    std::vector<std::string> checks;
    // Filled only for pictures and image-only pages, whose fields come from text recognition.
    std::vector<RecognisedField> recognised;
    RecognisedPage recognised_page;

    bool operator==(const InvoiceData &) const = default;
};

// The buyer as the invoice prints it, for the details and the export.
inline const std::string &printed_buyer(const InvoiceData &d) {
    return d.buyer_name_printed.empty() ? d.buyer_name : d.buyer_name_printed;
}

} // namespace invoice_parser
