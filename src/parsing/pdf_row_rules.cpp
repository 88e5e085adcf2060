#include "pdf_row_rules.h"

#include "pdf_cell_rules.h"

#include "regex_pattern.h"
#include "text_util.h"

#include <cstddef>
#include <initializer_list>
#include <stdexcept>

namespace invoice_parser {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != npos;
}

std::string without(std::string_view text, char removed) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != removed)
            out += c;
    return out;
}

// Greedy up to the last 公司 in the run of name characters, so that a branch such as
// …股份有限公司湖北武汉石油分公司 keeps its own name rather than its parent company's.
const Regex &company_name() {
    static const Regex re(R"re(名称[:：]?\s*([\x{4e00}-\x{9fa5}（）()（）a-zA-Z]+公司))re");
    return re;
}

void buyer_line(std::string_view section, std::vector<std::string> &out) {
    if (auto m = company_name().search(section))
        out.push_back("【购买方】" + m->group(1));
    else if (contains(section, "个人"))
        out.push_back("【购买方】个人");
}

// Rule C: a seller box of its own, whose name may also be a shop, restaurant or hotel.
void seller_box_line(std::string_view merged, std::vector<std::string> &out) {
    static const Regex rest(R"re(名称[:：]?\s*(.+))re");
    static const Regex cut("纳税人识别号|开户行账号|开户行|地址|电话");
    static const Regex edges(R"re(^[：:\s]+|[：:\s]+$)re");
    static const Regex ending(
        "(公司|饭店|餐厅|餐饮店|酒店|宾馆|超市|商店|企业|中心|店|馆|社|部|所|院|站|厂)$");
    const auto m = rest.search(merged);
    if (!m)
        return;
    std::string name = strip(m->view(1));
    if (const auto c = cut.search(name))
        name.resize(c->start());
    name = edges.replace_all(name, "");
    if (ending.contains(name))
        out.push_back("【销售方】" + name);
}

// A party mark is one of the section words or a cell that holds the lone character; a 购 or
// 销 inside a name or an address (欢乐颂购物中心, 营销) marks nothing.
bool marks_party(std::string_view merged, const TableRow &row, std::string_view mark,
                 std::initializer_list<std::string_view> words) {
    for (std::string_view word : words)
        if (contains(merged, word))
            return true;
    for (const TableCell &cell : row) {
        if (!cell || cell->find(mark) == npos)
            continue;
        if (without(without(*cell, '\n'), ' ') == mark)
            return true;
    }
    return false;
}

void party_lines(std::string_view merged, const TableRow &row, std::vector<std::string> &out) {
    const bool buy = marks_party(merged, row, "购", {"购买方", "购方", "购货"});
    const bool sell = marks_party(merged, row, "销", {"销售方", "销方", "销货"});
    const bool name = contains(merged, "名称");
    if (buy && sell && name) {
        const std::size_t buy_pos = merged.find("购买方信息");
        const std::size_t sell_pos = merged.find("销售方信息");
        if (buy_pos != npos) {
            const bool sell_after = sell_pos != npos && sell_pos > buy_pos;
            buyer_line(sell_after ? merged.substr(buy_pos, sell_pos - buy_pos)
                                  : merged.substr(buy_pos),
                       out);
        }
        if (sell_pos != npos)
            if (auto m = company_name().search(merged.substr(sell_pos)))
                out.push_back("【销售方】" + m->group(1));
    } else if (buy && name) {
        buyer_line(merged, out);
    } else if (sell && name) {
        seller_box_line(merged, out);
    }
}

// True when `before` ends in 小写 (spaces between its characters or not) followed by nothing
// but whitespace.
bool ends_with_small_mark(std::string_view before) {
    while (!before.empty()) {
        std::size_t start = before.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(before[start]) & 0xC0) == 0x80)
            --start;
        const std::u32string last = to_u32(before.substr(start));
        if (last.size() != 1 || !is_space(last[0]))
            break;
        before = before.substr(0, start);
    }
    // 小 写 printed wide is the same mark.
    if (before.ends_with("小写"))
        return true;
    const std::size_t at = before.rfind("写");
    return at != std::string_view::npos && at + std::string_view("写").size() == before.size() &&
           strip(before.substr(0, at)).ends_with("小");
}

// A parenthesis starts a total only where it closes a 小写 mark: a product name such as
// 芯烨(XINYE) 80mm in the row of 合计 ¥221.24 must not give the total 80.
void total_line(std::string_view text, std::vector<std::string> &out) {
    if (!contains(text, "价税合计") && !contains(text, "¥"))
        return;
    static const Regex total(R"re([小写）)]\s*(-?)\s*[¥￥]?\s*(-?[\d,]+\.?\d*))re");
    std::size_t from = 0;
    while (const auto m = total.search(text, from)) {
        const std::string_view rest = text.substr(m->start());
        const std::size_t paren = rest.starts_with(")") ? 1 : rest.starts_with("）") ? 3 : 0;
        if (paren == 0 || ends_with_small_mark(text.substr(0, m->start()))) {
            // A red-letter invoice prints its negative total as ¥-742.93 or -¥742.93.
            const bool minus = m->has(1) && !m->view(1).empty() && !m->view(2).starts_with('-');
            out.push_back("【价税合计金额】" + std::string(minus ? "-" : "") + m->group(2));
            return;
        }
        from = m->start() + paren;
    }
}

std::string two_places(std::string_view digits) {
    std::string out;
    if (cp_length(digits) < 2)
        out += '0';
    out += digits;
    return out;
}

// A date in its box is the invoice's when the 开票日期 label stands right before it, or when the
// box holds nothing else (a 日期 label aside): a remark's 加油日期 or 原发票开票日期 line is not.
bool invoice_date_in_box(std::string_view before, std::string_view after) {
    std::string label = strip(without(without(before, ' '), ':'));
    while (label.ends_with("："))
        label.resize(label.size() - std::string_view("：").size());
    if (label.ends_with("开票日期"))
        return !label.ends_with("原开票日期") && !label.ends_with("原发票开票日期");
    return (label.empty() || label == "日期") && strip(after).empty();
}

// `remark_box`: the box beside a 备注 label, whose date (of fuelling, of a stay) is never the
// invoice's, even when the box holds nothing else.
void cell_lines(const std::string &cell, bool remark_box, std::vector<std::string> &out) {
    static const Regex written(R"re((20[12]\d)\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日?)re");
    static const Regex spaced(R"re((20[12]\d)\s+(\d{1,2})\s+(\d{1,2})\s*$)re");
    static const Regex taxpayer("([0-9A-Z]{15,20})");
    static const Regex issuer(R"re(开票人[：:\s]*([\x{4e00}-\x{9fa5}]+))re");

    const bool has_written_date =
        contains(cell, "年") && (contains(cell, "月") || contains(cell, "日"));
    if (const auto m = (has_written_date ? written : spaced).search(cell); m && !remark_box)
        if (invoice_date_in_box(cell.substr(0, m->start()), cell.substr(m->end())))
            out.push_back("【开票日期】" + m->group(1) + "-" + two_places(m->view(2)) + "-" +
                          two_places(m->view(3)));

    if (contains(cell, "9144") || contains(cell, "9133") || contains(cell, "9111"))
        if (const auto m = taxpayer.search(cell))
            out.push_back("【纳税人识别号】" + m->group(1));

    if (contains(cell, "开票人"))
        if (const auto m = issuer.search(cell))
            out.push_back("【开票人】" + m->group(1));

    if (contains(cell, "*") &&
        (contains(cell, "IPHONE") || contains(cell, "iphone") || contains(cell, "手机")))
        out.push_back("【商品】" + without(cell, ' '));

    if (contains(cell, "*信") || contains(cell, "息系") || contains(cell, "统服务"))
        out.push_back("【商品】" + without(cell, ' '));
}

// A broken ToUnicode map can give a glyph a code that is no character (a lone surrogate), which
// leaves bytes that are not UTF-8 in a cell. Such bytes are read as U+FFFD, as the field
// extractor reads the page text, so that one odd glyph does not cost the whole file. A figure
// printed glyph by glyph on a wide pitch is read as the figure it is, as the extractor does.
TableRow readable(const TableRow &row) {
    TableRow out = row;
    for (TableCell &cell : out) {
        if (cell && !is_valid_utf8(*cell))
            cell = to_utf8(to_u32(*cell));
        if (cell)
            cell = join_spaced_digits(*cell);
    }
    return out;
}

std::string readable_text(const std::string &text) {
    return is_valid_utf8(text) ? text : to_utf8(to_u32(text));
}

} // namespace

std::string row_text(const TableRow &row) {
    std::string text;
    for (const TableCell &cell : row)
        if (cell)
            text += without(*cell, '\n');
    return text;
}

std::string merged_row(std::string_view row_text) {
    return without(row_text, ' ');
}

std::vector<std::string> row_lines(const TableRow &given) {
    const TableRow row = readable(given);
    std::vector<std::string> out;
    const std::string text = row_text(row);
    party_lines(merged_row(text), row, out);
    total_line(text, out);
    bool beside_remark_label = false;
    for (const TableCell &cell : row) {
        if (!cell)
            continue;
        const std::string cell_text = without(*cell, '\n');
        if (!cell_text.empty())
            cell_lines(cell_text, beside_remark_label, out);
        beside_remark_label = without(cell_text, ' ') == "备注";
    }
    return out;
}

std::string page_block(const PageExtract &page) {
    std::string block = page.text;
    for (const Table &table : page.tables) {
        TableRow above;
        for (const TableRow &row : table) {
            if (row.empty())
                continue;
            for (const std::string &line : row_lines(row)) {
                block += '\n';
                block += line;
            }
            // A row that drives a pattern past the engine's limit yields no cell lines; the
            // page's other rows and its text still count.
            std::vector<std::string> cell_fields;
            const TableRow current = readable(row);
            try {
                cell_fields = cell_field_lines(current, above.empty() ? nullptr : &above);
            } catch (const std::runtime_error &) {
            }
            for (const std::string &line : cell_fields) {
                block += '\n';
                block += line;
            }
            above = current;
        }
    }
    // The parties the page's tables do not name are read from its text lines.
    const bool buyer = block.find(CELL_BUYER) == std::string::npos;
    const bool seller = block.find(CELL_SELLER) == std::string::npos;
    if (buyer || seller) {
        std::vector<std::string> named;
        try {
            named = text_party_lines(readable_text(page.text), buyer, seller);
        } catch (const std::runtime_error &) {
        }
        for (const std::string &line : named) {
            block += '\n';
            block += line;
        }
    }
    return block;
}

} // namespace invoice_parser
