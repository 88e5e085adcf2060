/*
 * Turns an Invoice or a Ticket into pages of positioned texts and ruled lines, with y growing
 * downward from the top of the page. Texts are first collected in cells at offsets from their own
 * box, and Writer::row then gives the cells page positions, draws the rules and puts the texts.
 * pages_of stacks the rows: each row function takes the y of its top and returns its bottom, which
 * is the next row's top. The Writer holds the pages made so far, and a page must be started before
 * anything is drawn. Each row's widths must add up to 560, or the edges of the rows no longer line
 * up.
 */
#include "invoice_layout.h"

#include "text_util.h"

#include <algorithm>
#include <optional>

namespace invoice_layout {
namespace {

using pdf_fixture::Font;
using pdf_fixture::Page;

// Positions are in points. A row starts at 20 and is 560 wide, so it ends at 580 on the 600 wide
// page, with equal margins.
constexpr double LEFT = 20;
constexpr double SIZE = 8;
constexpr double LEADING = 12;

// The two tests overlap: a DigitalToll invoice is digital for its frame and wording, and toll for
// its goods columns.
bool digital_kind(Kind k) {
    return k == Kind::Digital || k == Kind::DigitalToll;
}
bool toll_kind(Kind k) {
    return k == Kind::Toll || k == Kind::DigitalToll;
}

// One text of a box, from its start relative to the box's top left: a label drawn with the
// invoice's label gap, then the value.
struct Placed {
    // dy is the text's baseline, not its top, so the default leaves one LEADING above the first
    // line.
    double dx = 2, dy = LEADING;
    // Kept apart because they are spaced by different gaps: label_gap for the label, digit_gap or
    // none for the value.
    std::string label, text;
    Font font = Font::Song;
    bool turned = false;
    // Applies to the value; put draws a label at SIZE whatever this says, unless the text is
    // turned or in another font.
    double size = SIZE;
};

// A cell has no height of its own: the row gives one height to all its cells, so callers must work
// out the tallest need first.
struct Cell {
    double width = 0;
    std::vector<Placed> texts;
};

// The lines of a box, one under the other.
Cell lines_cell(double width, const std::vector<std::string> &lines, double first_dy = LEADING) {
    Cell c{width, {}};
    // With the default start, four lines get the baselines 12, 24, 36 and 48.
    for (std::size_t i = 0; i < lines.size(); ++i)
        c.texts.push_back({2, first_dy + LEADING * static_cast<double>(i), "", lines[i]});
    return c;
}

// A number, a date or an amount, as fixed-pitch fields print them.
bool figure(const std::string &text) {
    // At least one digit is needed, so "¥" or "-" alone is not a figure, nor is an empty text.
    // "2024年03月05日" and "6%" are; "12345 67890" is not, because a space is outside the set.
    bool digit = false;
    for (char32_t cp : invoice_parser::to_u32(text)) {
        if (cp >= U'0' && cp <= U'9')
            digit = true;
        else if (std::u32string_view(U"¥￥.-%年月日").find(cp) == std::u32string_view::npos)
            return false;
    }
    return digit;
}

// Half an em for ASCII and a full em for the rest, which agrees with the /W and /DW widths of the
// Song font in pdf_fixture.cpp. If the two differ, a value no longer starts where its label ends.
// "¥" lies above 0x80 and counts as full.
double advance(char32_t cp, double size) {
    return (cp < 0x80 ? 0.5 : 1.0) * size;
}

// The width a label takes as drawn, with the invoice's gap after each glyph.
double label_span(const Invoice &inv, const std::string &label) {
    // Must add up exactly as run moves its pen, the gap after the last glyph and the spaces
    // included. "名 称:" takes 8 + 4 + 8 + 4 = 24 without a gap, and 32 with a label_gap of 2.
    double w = 0;
    for (char32_t cp : invoice_parser::to_u32(label))
        w += advance(cp, SIZE) + inv.label_gap;
    return w;
}

// Keeps a reference to the invoice, which must therefore outlive the writer.
class Writer {
public:
    explicit Writer(const Invoice &inv) : inv_(inv) {}

    // Needs an earlier new_page, since back() of an empty vector is undefined. The reference is
    // good only until the next new_page, which may move the pages in memory.
    Page &page() { return pages_.back(); }
    void new_page() { pages_.emplace_back().width = 600; }
    // Moves the pages out, so this is the last call on a writer.
    std::vector<Page> take() { return std::move(pages_); }

    // A label and its value at a page position: each one run, or one glyph at a time with the
    // baselines a little off, the label's glyphs apart by the label gap.
    void put(double x, double y, const std::string &label, const std::string &text,
             Font font = Font::Song, double size = SIZE, bool turned = false) {
        // A vertical or turned text stays one run: label and value are joined, and neither the
        // gaps nor by_glyph apply to it.
        if (font != Font::Song || turned) {
            page().text(x, y, label + text, font, size);
            // Page::text has no argument for turning, so the flag is set on the run it has just
            // stored.
            page().texts.back().turned = turned;
            return;
        }
        // run returns the x after the label, and the value starts there. An empty label leaves x
        // as it was.
        x = run(x, y, label, inv_.label_gap, label.empty() ? size : SIZE);
        // Only figures are spread by digit_gap: "¥106.00" is, "壹佰零陆圆整" is not.
        run(x, y, text, figure(text) ? inv_.digit_gap : 0, size);
    }

    // A ruled row of boxes at `top`; returns its bottom.
    double row(double top, double height, const std::vector<Cell> &cells) {
        std::vector<double> widths;
        for (const Cell &c : cells)
            widths.push_back(c.width);
        // Without rules the texts keep the very same places; only the lines are left out.
        if (!inv_.no_rules)
            page().grid(LEFT, top, widths, {height});
        // x runs along the left edges of the boxes, which turns each text's offset into a page
        // position.
        double x = LEFT;
        for (const Cell &c : cells) {
            for (const Placed &p : c.texts)
                put(x + p.dx, top + p.dy, p.label, p.text, p.font, p.size, p.turned);
            x += c.width;
        }
        return top + height;
    }

    // A party's (or the remark's) word in a column of its own.
    Cell mark(const std::string &word) const {
        // The offsets below suit the 18 wide column that mark_width gives to all but Across.
        Cell c{mark_width(), {}};
        switch (inv_.mark) {
        case Mark::Stacked: {
            double dy = LEADING;
            // Each character is a text of its own. At offset 5 an 8 point glyph leaves 5 points on
            // either side of it, and 购买方 gets the baselines 12, 24 and 36.
            for (char32_t cp : invoice_parser::to_u32(word)) {
                c.texts.push_back({5, dy, "", invoice_parser::to_utf8(std::u32string(1, cp))});
                dy += LEADING;
            }
            break;
        }
        case Mark::Vertical:
            // The run hangs from its origin, each glyph centred on it.
            c.texts.push_back({9, 5, "", word, Font::SongVertical});
            break;
        case Mark::Turned:
            // The baseline runs down the page at offset 6, and the glyphs rise from it to the
            // right, into the rest of the column.
            c.texts.push_back({6, 4, "", word, Font::Song, true});
            break;
        case Mark::Across:
            // Passed as a label, so that the word is spread by label_gap; mark_width counts that
            // gap in.
            c.texts.push_back({2, LEADING, word, ""});
            break;
        }
        return c;
    }
    // Across leaves room for five full-width glyphs with their gaps, the length of 购买方信息, and 6
    // points of margin: 46 without a gap. Shorter words get the same width, so the columns stay
    // equal.
    double mark_width() const {
        return inv_.mark == Mark::Across ? 5 * (SIZE + inv_.label_gap) + 6 : 18;
    }
    // The least height that holds the word, counted in code points and not in UTF-8 bytes. For
    // five characters this is 68 when stacked, 20 across and 50 otherwise. Callers take the larger
    // of this and what the neighbouring boxes need.
    double mark_height(const std::string &word) const {
        const double n = static_cast<double>(invoice_parser::to_u32(word).size());
        return inv_.mark == Mark::Stacked  ? LEADING * n + 8
               : inv_.mark == Mark::Across ? 20
                                           : SIZE * n + 10;
    }

private:
    // Draws the text from x and returns the x after it, so that the next text can follow on.
    double run(double x, double y, const std::string &text, double gap, double size) {
        if (text.empty())
            return x;
        // One run can only carry the font's own advances, so any gap forces the glyphs to be
        // placed one by one, even without by_glyph.
        if (!inv_.by_glyph && gap == 0) {
            page().text(x, y, text, Font::Song, size);
            for (char32_t cp : invoice_parser::to_u32(text))
                x += advance(cp, size);
            return x;
        }
        for (char32_t cp : invoice_parser::to_u32(text)) {
            // A space is not drawn here but still moves the pen, so it shows on the page only as a
            // distance between glyphs.
            if (cp != U' ') {
                // Every second glyph sits 0.4 lower. The count goes up only in by_glyph mode and
                // runs on from text to text, so the first glyph of a text may be either high or
                // low.
                const double jitter = inv_.by_glyph && (glyphs_++ % 2 == 1) ? 0.4 : 0;
                page().text(x, y + jitter, invoice_parser::to_utf8(std::u32string(1, cp)),
                            Font::Song, size);
            }
            x += advance(cp, size) + gap;
        }
        return x;
    }

    const Invoice &inv_;
    std::vector<Page> pages_;
    int glyphs_ = 0;
};

struct Column {
    double width;
    std::string head;
};

std::vector<Column> columns_of(Kind k) {
    // Must be asked before the digital test, because DigitalToll passes both and needs the toll
    // columns.
    if (toll_kind(k))
        return {{120, "项目名称"},  {70, "车牌号"}, {40, "类 型"}, {60, "通行日期起"},
                {60, "通行日期止"}, {80, "金 额"},  {50, "税率"},  {80, "税 额"}};
    if (digital_kind(k))
        return {{150, "项目名称"}, {60, "规格型号"}, {30, "单 位"},       {40, "数 量"},
                {60, "单 价"},     {80, "金 额"},    {60, "税率/征收率"}, {80, "税 额"}};
    return {{150, "货物或应税劳务、服务名称"},
            {60, "规格型号"},
            {30, "单位"},
            {50, "数 量"},
            {70, "单 价"},
            {80, "金 额"},
            {40, "税率"},
            {80, "税 额"}};
}

// A goods line's text in each column.
std::vector<std::string> cells_of(const Invoice &inv, const GoodsLine &l) {
    if (toll_kind(inv.kind))
        return {l.name, inv.plate, "客车", "20240301", "20240302", l.amount, l.rate, l.tax};
    // An amount such as "-10.00" marks a discount line, printed without unit, quantity and unit
    // price. The empty check comes first because front() needs a character.
    const bool discount = !l.amount.empty() && l.amount.front() == '-';
    return {
        l.name, "",   discount ? "" : "次", discount ? "" : "1", discount ? "" : l.amount, l.amount,
        l.rate, l.tax};
}

// These positions hold the name, the amount and the tax in all three lists of columns_of; a column
// added before them would shift the foot row's values.
constexpr std::size_t NAME_COLUMN = 0, AMOUNT_COLUMN = 5, TAX_COLUMN = 7;

// The row under the lines: 合计 with the invoice's sums, or a page's 小计 with its own.
struct Foot {
    std::string label, amount, tax;
};

// The foot row's texts of a column, `dy` being the label's baseline.
void foot_texts(const Invoice &inv, const Foot &foot, std::size_t column, double dx, double dy,
                Cell &cell) {
    // Called once for each column; columns other than these three add nothing to the cell.
    if (column == NAME_COLUMN)
        cell.texts.push_back({dx, dy, foot.label, ""});
    if (column == AMOUNT_COLUMN && !foot.amount.empty())
        cell.texts.push_back({dx, dy + inv.total_drop, "", foot.amount});
    // The tax's drop comes on top of the amount's: with total_drop -5 and tax_drop 8 the amount is
    // 5 above the label and the tax 3 below it.
    if (column == TAX_COLUMN && !foot.tax.empty())
        cell.texts.push_back({dx, dy + inv.total_drop + inv.tax_drop, "", foot.tax});
}

// A page's 小计: the sums of its lines.
Foot subtotal(const std::vector<GoodsLine> &lines) {
    double amount = 0, tax = 0;
    for (const GoodsLine &l : lines) {
        // A text that does not parse as a number counts as zero, so an empty tax leaves the sum as
        // it is.
        amount += invoice_parser::parse_decimal(l.amount).value_or(0);
        tax += invoice_parser::parse_decimal(l.tax).value_or(0);
    }
    return {"小 计", "¥" + invoice_parser::format_amount(amount),
            "¥" + invoice_parser::format_amount(tax)};
}

// The goods list from `top`: the lines given, and the foot row when there is one.
double goods(Writer &w, const Invoice &inv, double top, const std::vector<GoodsLine> &lines,
             const std::optional<Foot> &foot) {
    const std::vector<Column> cols = columns_of(inv.kind);
    const std::size_t n = lines.size();
    // When the foot has a row of its own, the list's box must not grow for it.
    const bool foot_inside = foot && inv.goods != Goods::TotalRowApart;
    // How far the foot's values reach below their label, and rise how far above it. The 0.0 keeps
    // both from going negative: values at -5 and +3 give a drop of 3 and a rise of 5.
    const double drop = std::max({0.0, inv.total_drop, inv.total_drop + inv.tax_drop});
    const double rise = -std::min({0.0, inv.total_drop, inv.total_drop + inv.tax_drop});
    // Room above the first line for values printed above their 合计 label.
    const double first = LEADING + (foot_inside ? rise : 0);
    // One line with the foot inside and no drops needs 12 + 24 + 8 = 44: the heads at 12, the line
    // at 24, the foot at 36 and 8 points below.
    const double height = first + LEADING * static_cast<double>(n + (foot_inside ? 1 : 0)) + 8 +
                          (foot_inside ? drop : 0);
    std::vector<Cell> cells;
    double x = 0;
    // The single box is filled by all columns in turn; its width is known only after the loop.
    if (inv.goods == Goods::OneBox)
        cells.push_back({0, {}});
    for (std::size_t c = 0; c < cols.size(); ++c) {
        Cell own{cols[c].width, {}};
        Cell &cell = inv.goods == Goods::OneBox ? cells.front() : own;
        // In one box the column's left edge becomes part of the offset; in ruled columns each box
        // starts afresh.
        const double dx = (inv.goods == Goods::OneBox ? x : 0) + 2;
        cell.texts.push_back({dx, first, "", cols[c].head});
        for (std::size_t i = 0; i < n; ++i)
            cell.texts.push_back(
                {dx, first + LEADING * static_cast<double>(i + 1), "", cells_of(inv, lines[i])[c]});
        // The foot takes the line after the last goods line, so with no lines it comes right under
        // the heads.
        if (foot_inside)
            foot_texts(inv, *foot, c, dx, first + LEADING * static_cast<double>(n + 1), cell);
        x += cols[c].width;
        if (inv.goods != Goods::OneBox)
            cells.push_back(std::move(own));
    }
    if (inv.goods == Goods::OneBox)
        cells.front().width = x;
    double bottom = w.row(top, height, cells);
    if (foot && inv.goods == Goods::TotalRowApart) {
        std::vector<Cell> row;
        for (std::size_t c = 0; c < cols.size(); ++c) {
            Cell cell{cols[c].width, {}};
            // The label moves down by rise, so that a value printed above it still falls inside
            // this row's box.
            foot_texts(inv, *foot, c, 2, LEADING + rise, cell);
            row.push_back(std::move(cell));
        }
        bottom = w.row(bottom, LEADING + 8 + rise + drop, row);
    }
    return bottom;
}

// Everything here stands at fixed heights down to 66, above the parties' row that starts at 80.
void header(Writer &w, const Invoice &inv, int page, int pages) {
    const bool digital = digital_kind(inv.kind);
    std::string title = digital ? "电子发票（普通发票）" : "浙江增值税电子普通发票";
    if (inv.kind == Kind::Toll)
        title += "(通行费)";
    // Comes last, so a given title replaces the default together with its toll suffix.
    if (!inv.title.empty())
        title = inv.title;
    w.put(200, 30, "", title, Font::Song, 14);
    const std::string colon = digital ? "：" : ": ";
    if (!digital)
        w.put(420, 30, "发票代码" + colon, "033002000111");
    w.put(420, 42, "发票号码" + colon, inv.number);
    w.put(420, 54, "开票日期" + colon, inv.date);
    // The groups are parted by spaces, so this is no figure and digit_gap does not spread it.
    if (!digital)
        w.put(420, 66, "校 验 码: ", "12345 67890 12345 67890");
    // Printed only when there is more than one page to tell apart.
    if (pages > 1)
        w.put(40, 66, "", "共" + std::to_string(pages) + "页 第" + std::to_string(page) + "页");
}

// A party's box (or its label box and value box): its 名称 line, its taxpayer number and, on
// the older kinds, address and bank.
std::vector<Cell> party_boxes(const Invoice &inv, double width, const std::string &name,
                              const std::string &id, bool seller) {
    // Each pair is a printed label and its value. The buyer's address and bank are empty on the
    // older kinds, but their labels are still printed.
    std::vector<std::pair<std::string, std::string>> lines;
    if (digital_kind(inv.kind)) {
        lines = {{inv.name_label, name}, {"统一社会信用代码/纳税人识别号：", id}};
    } else {
        lines = {{inv.name_label, name},
                 {"纳税人识别号: ", id},
                 {"地 址、电 话: ", seller ? "宁波市海曙区中山西路1号 0574-88888888" : ""},
                 {"开户行及账号: ", seller ? inv.seller_bank : ""}};
    }
    // Stays zero unless the labels get their own box, which is then as wide as the widest label
    // plus 6. The two boxes together keep the width asked for.
    double label_width = 0;
    if (inv.labels_apart)
        for (const auto &line : lines)
            label_width = std::max(label_width, label_span(inv, line.first) + 6);
    Cell labels{label_width, {}}, values{width - label_width, {}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double dy = LEADING * static_cast<double>(i + 1);
        const bool is_name = i == 0;
        // Only the name, which is the first line, follows name_drop and name_size; the other
        // values stay level with their labels.
        Placed value{2,     dy + (is_name ? inv.name_drop : 0), "", lines[i].second, Font::Song,
                     false, is_name ? inv.name_size : SIZE};
        if (inv.labels_apart) {
            labels.texts.push_back({2, dy, lines[i].first, ""});
            values.texts.push_back(value);
        } else if (!is_name || (inv.name_drop == 0 && inv.name_size == SIZE)) {
            values.texts.push_back({2, dy, lines[i].first, lines[i].second});
        } else {
            // The label, and the name after it on its own line or in its own size.
            values.texts.push_back({2, dy, lines[i].first, ""});
            // The same x that put would reach after the label, computed here because the name is a
            // text of its own.
            value.dx = 2 + label_span(inv, lines[i].first);
            values.texts.push_back(value);
        }
    }
    if (inv.labels_apart)
        return {labels, values};
    return {values};
}

} // namespace

// Number, name label and goods box go with the kind; setting kind alone would leave the 8-digit
// number and the older label.
Invoice digital() {
    Invoice inv;
    inv.kind = Kind::Digital;
    inv.number = "24332000000012345678";
    inv.name_label = "名称：";
    inv.goods = Goods::OneBox;
    return inv;
}

namespace {

// A party word's column and the box beside it, as one box where no rule parts them.
std::vector<Cell> joined_if(bool join, Cell mark, std::vector<Cell> boxes) {
    // Joined or not, the widths add up to the same sum, so the callers' arithmetic holds in both
    // cases.
    if (!join || boxes.empty()) {
        boxes.insert(boxes.begin(), std::move(mark));
        return boxes;
    }
    Cell &box = boxes.front();
    // The box's texts are shifted before the word's are inserted, otherwise the word would move
    // too. Only the first box is joined, which is the label box when the labels stand apart.
    for (Placed &p : box.texts)
        p.dx += mark.width;
    box.texts.insert(box.texts.begin(), mark.texts.begin(), mark.texts.end());
    box.width += mark.width;
    return boxes;
}

// The parties' row at `top`, the digital kinds' two blocks side by side, the older kinds'
// buyer beside the 密码区; returns its bottom.
double parties_row(Writer &w, const Invoice &inv, double top) {
    const std::string buyer_id = "91330200MA2AAAAA1X", seller_id = "91330200MA2BBBBB2Y";
    const double mark = w.mark_width();
    // Each party gets half of what the two word columns leave: with 18 wide columns 524 remain,
    // 262 for each box, and each block is 280 wide. With the words above, the box takes the whole
    // 280.
    const double inner = 560 - 2 * mark;
    const auto block = [&](const std::string &word, const std::string &name, const std::string &id,
                           bool seller) {
        std::vector<Cell> boxes =
            party_boxes(inv, inv.marks_above ? 280 : inner / 2, name, id, seller);
        if (inv.marks_above)
            return boxes;
        return joined_if(inv.marks_inside, w.mark(word), std::move(boxes));
    };
    if (digital_kind(inv.kind)) {
        std::vector<Cell> row = block("购买方信息", inv.buyer, buyer_id, false);
        std::vector<Cell> seller = block("销售方信息", inv.seller, seller_id, true);
        // Whole blocks change places, word column and boxes together; the row of words above has
        // to follow in the same order.
        if (inv.sellers_first)
            std::swap(row, seller);
        row.insert(row.end(), seller.begin(), seller.end());
        if (inv.marks_above) {
            std::vector<Cell> words = {{280, {{2, LEADING, "购买方信息", ""}}},
                                       {280, {{2, LEADING, "销售方信息", ""}}}};
            if (inv.sellers_first)
                std::swap(words[0], words[1]);
            // top moves to the bottom of the words' row, so that the boxes hang right under it.
            top = w.row(top, 20, words);
        }
        return w.row(top, std::max(w.mark_height("购买方信息"), 2 * LEADING + 8), row);
    }
    std::vector<Cell> row = joined_if(inv.marks_inside, w.mark("购买方"),
                                      party_boxes(inv, 320 - mark, inv.buyer, buyer_id, false));
    // The buyer's column and boxes take 320. With 18 wide columns, 222 are left for the 密码区 text
    // beside its word.
    double used = 0;
    for (const Cell &c : row)
        used += c.width;
    row.push_back(w.mark("密码区"));
    row.push_back(
        lines_cell(560 - used - mark, {"03>4>1+*3<5/959207><2>*78", "70621577749529-566>>*505<",
                                       "22>97/7/9+0458157/2-21651", "15027//9>101>52319<52/<39"}));
    return w.row(top, std::max(w.mark_height("购买方"), 4 * LEADING + 8), row);
}

// The box of the remark: its lines, or the 备注 label and its first line in one box.
Cell remark_box(const Invoice &inv, double width) {
    if (!inv.remark_label_inside)
        return lines_cell(width, inv.remark);
    // Without a remark the label is still printed, with nothing after it.
    Cell c{width, {{2, LEADING, "备注：", inv.remark.empty() ? "" : inv.remark.front()}}};
    // Starts at the second line because the first already stands beside the label.
    for (std::size_t i = 1; i < inv.remark.size(); ++i)
        c.texts.push_back({2, LEADING * static_cast<double>(i + 1), "", inv.remark[i]});
    return c;
}

} // namespace

std::vector<pdf_fixture::Page> pages_of(const Invoice &inv) {
    Writer w(inv);
    const bool digital = digital_kind(inv.kind);
    // Zero, or a number that would leave nothing for page 2, keeps every line on page 1. Five
    // lines with a limit of 3 give 3 and 2.
    const std::size_t split =
        inv.lines_on_first_page > 0 && inv.lines_on_first_page < inv.lines.size()
            ? inv.lines_on_first_page
            : inv.lines.size();
    const int pages = split < inv.lines.size() ? 2 : 1;
    const auto cut = inv.lines.begin() + static_cast<std::ptrdiff_t>(split);
    const std::vector<GoodsLine> first(inv.lines.begin(), cut), rest(cut, inv.lines.end());
    const double mark = w.mark_width();
    const bool apart = inv.remark_label_inside; // no 备注 column: the label is in the box

    w.new_page();
    header(w, inv, 1, pages);
    double y = parties_row(w, inv, 80);
    const Foot total{"合 计", inv.sum_amount, inv.sum_tax};
    // The invoice's own sums appear just once, on the last page; a first page of two ends in its
    // subtotal or without a foot.
    y = goods(w, inv, y, first,
              pages == 1           ? std::optional<Foot>(total)
              : inv.page_subtotals ? std::optional<Foot>(subtotal(first))
                                   : std::nullopt);
    if (pages == 2) {
        w.new_page();
        header(w, inv, 2, pages);
        // When the parties are not repeated, the goods list starts at the height where their row
        // would be.
        y = inv.parties_on_each_page ? parties_row(w, inv, 80) : 80;
        y = goods(w, inv, y, rest, total);
    }
    const std::string small = digital ? "（小写）" : "(小写)";
    const Placed words{2, 13, "", "⊗" + inv.total_words};
    Cell label{150, {{2, 13, digital ? "价税合计（大写）" : "价税合计(大写)", ""}}};
    // Both forms fill 560: 150 + 230 + 180, or 150 + 410 with the small total 220 into the shared
    // box.
    if (inv.small_total_apart)
        y = w.row(y, 20, {label, {230, {words}}, {180, {{2, 13, small, inv.total}}}});
    else
        y = w.row(y, 20, {label, {410, {words, {220, 13, small, inv.total}}}});

    // An empty remark still gets the height of one line.
    const double remark_height =
        LEADING * static_cast<double>(std::max<std::size_t>(inv.remark.size(), 1)) + 8;
    const std::string issuer_label = digital ? "开票人：" : "开票人:";
    std::vector<Cell> row;
    double left = 560;
    if (digital) {
        if (!apart)
            row.push_back(w.mark("备注"));
    } else {
        row = joined_if(inv.marks_inside, w.mark("销售方"),
                        party_boxes(inv, 320 - mark, inv.seller, "91330200MA2BBBBB2Y", true));
        if (!apart)
            row.push_back(w.mark("备注"));
    }
    // Whatever the boxes so far leave of 560 goes to the remark, so this must come after the word
    // columns are added and before the remark itself. A digital invoice with an 18 wide 备注 column
    // leaves 542, or 442 once the issuer's box is taken off.
    for (const Cell &c : row)
        left -= c.width;
    const double issuer_width = inv.issuer_beside_remark ? (digital ? 100 : 80) : 0;
    row.push_back(remark_box(inv, left - issuer_width));
    if (inv.issuer_beside_remark)
        row.push_back({issuer_width, {{2, LEADING, issuer_label, inv.issuer}}});
    // The tallest of the remark, the word beside it and the party's lines: four lines on the older
    // kinds, and room for two on the digital ones.
    const double h = std::max({remark_height, w.mark_height(digital ? "备注" : "销售方"),
                               (digital ? 2 : 4) * LEADING + 8});
    y = w.row(y, h, row);
    if (digital) {
        // The issuer is printed once, either in the row above or here under the table.
        if (!inv.issuer_beside_remark)
            w.put(LEFT + 10, y + 14, issuer_label, inv.issuer);
    } else {
        w.put(LEFT + 10, y + 14, "收款人: ", "赵一");
        w.put(LEFT + 90, y + 14, "复核: ", "钱二");
        if (!inv.issuer_beside_remark)
            w.put(LEFT + 170, y + 14, issuer_label + " ", inv.issuer);
        w.put(LEFT + 250, y + 14, "销售方:", "(章)");
    }
    return w.take();
}

std::vector<pdf_fixture::Page> ticket_pages(const Ticket &t) {
    // Gives the writer its spacing: by default no gaps and no single glyphs, so each label and
    // each value is one run. It must stay alive as long as the writer.
    Invoice plain;
    Writer w(plain);
    w.new_page();
    Page &p = w.page();
    if (t.in_a_box)
        p.rect(20, 20, 580, 300);
    w.put(200, 40, "", "电子发票（铁路电子客票）", Font::Song, 14);
    w.put(40, 60, "发票号码:", t.number);
    w.put(400, 60, "开票日期:", t.date);
    w.put(60, 90, "", "无锡东");
    w.put(160, 90, "", "G135");
    w.put(260, 90, "", "苏州北");
    w.put(60, 110, "", "2025年12月05日 17:45开");
    w.put(200, 110, "", "07车01D号 二等座");
    // The fare and its label stand 4 points apart, and the flag decides which is higher. The fare
    // is drawn first either way, so only the positions change.
    w.put(60, t.fare_label_first ? 134 : 130, "", t.fare);
    w.put(40, t.fare_label_first ? 130 : 134, "票价:", "");
    w.put(60, 150, "", "1529211996****0819 张鑫");
    w.put(40, 170, "电子客票号:", "6685177086120695540162025");
    w.put(40, 190, "购买方名称:", t.buyer);
    w.put(300, 190, "统一社会信用代码:", "91320594769869645C");
    w.put(40, 210, "", "买票请到12306 发货请到95306");
    return w.take();
}

} // namespace invoice_layout
