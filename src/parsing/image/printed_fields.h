#pragma once

#include "image/ocr_page.h"
#include "invoice_data.h"

#include <functional>
#include <string>
#include <vector>

// The fields the extractor read from a recognised page, checked against what the form prints
// where and against each other, and read again where they fail: the amounts must make
// amount + tax = total (and agree with the QR code), a party's name must stand in its 名称 cell
// and end as a name does. Pure functions of the recognised lines and of the re-reading they are
// given: tested without the recogniser.
namespace invoice_parser::image {

// Reads a part of the page again, enlarged `scale` times, as one line: what it read there, in
// the page's pixels. Empty when nothing was read (or the reading was cancelled).
using Reread = std::function<std::vector<OcrLine>(const PixelBox &part, int scale)>;

// A decimal amount the recogniser read in a row, as printed, and the readings it allows: as
// read; without its first digit where no ¥ was read before it (the model, which has no ¥, may
// read it as a digit run into the figure: 3275.81); with the decimal point put back before the
// last two digits where it was lost (475 for 4.75).
struct AmountToken {
    std::u32string text; // digits, separators and sign as read, blanks between digits dropped
    bool yen = false;    // a ¥ (or the look-alike the model reads for it) just before it
    PixelBox box;
    int confidence = 0; // the lowest of its characters
};
std::vector<AmountToken> amount_tokens(const std::vector<const OcrSymbol *> &row, int height);
struct AmountReading {
    long long cents = 0;
    int cost = 0; // 0 as read; more for each repair
};
std::vector<AmountReading> amount_readings(const AmountToken &token);

// The amounts of `text` (what the extractor read) made to agree: with the code's values in
// `code` (which stand), and with each other as amount + tax = total, chosen among the figures
// the 合计 and 价税合计 rows print as read, repaired, or read again enlarged (twice, then three
// times the size) where no choice agrees. Unchanged when nothing agrees. `places` gets the box
// of each amount in its row.
void settle_amounts(const std::vector<OcrLine> &lines, const Reread &reread,
                    const InvoiceData &code, InvoiceData &text, SettledPlaces &places);

// A party's 名称 cell as the recogniser read it: the characters after the label and its colon
// up to the end of the cell, and the party the form gives it.
struct PartyCell {
    bool seller = false;
    std::vector<const OcrSymbol *> symbols; // of the name
    PixelBox label; // of 名称 and its colon; where the label was lost, the name's left edge
    PixelBox cell;  // where the name stands, to read it again
    int height = 0; // of its line
};
// The seller's and buyer's cells of a page `page_width` pixels wide, at most one each: found by
// their label (one character of it misread before its colon), or where the label is lost, as
// the line above the block's 纳税人识别号 that reads as a name; each given its party by the
// block's word (购, 销) or by where it stands.
std::vector<PartyCell> party_cells(const std::vector<OcrLine> &lines, int page_width);

// A name as the recogniser read it, with its usual misreads of the form undone: blanks and
// stray marks at its ends, look-alike brackets (〈 《 「 for （), misread company words
// (有限公可, 有眼公司). Empty when nothing like a name is left.
std::string cleaned_name(const std::u32string &read);

// The seller and buyer of `text` checked against their 名称 cells: a name that is not what its
// cell prints (a word of another line run on, a stray character before it, another field's
// text) or that does not end as a name does is replaced by the cell's reading, or by the cell
// read again enlarged where that fails too. The buyer in the extractor's form (its 有限公司
// folded). `places` gets the box of each name settled.
void settle_parties(const std::vector<OcrLine> &lines, int page_width, const Reread &reread,
                    InvoiceData &text, SettledPlaces &places);

// The issuer of `text` checked against the name after the 开票人 label (read even where one of
// its characters is misread or lost: 票人, 开系人), read again enlarged where it is unsure: a
// person's name of two to four characters. An issuer that is the 收款人's or 复核's name, or a
// stray mark, is dropped where no 开票人 is found.
void settle_issuer(const std::vector<OcrLine> &lines, const Reread &reread, InvoiceData &text,
                   SettledPlaces &places);

} // namespace invoice_parser::image
