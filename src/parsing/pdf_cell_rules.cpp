#include "pdf_cell_rules.h"

#include "regex_pattern.h"
#include "text_util.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

namespace invoice_parser {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::string without_space(std::string_view text) {
    std::string out;
    for (char32_t cp : to_u32(text))
        if (!is_space(cp))
            append_utf8(out, cp);
    return out;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = text.find('\n', from);
        out.emplace_back(strip(text.substr(from, end == npos ? npos : end - from)));
        if (end == npos)
            break;
        from = end + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string> &lines, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i)
        out += lines[i];
    return out;
}

enum class Party { None, Buyer, Seller };

// A box that marks a party block: its whole text, whitespace aside, is the party's word.
Party party_mark(std::string_view cell) {
    const std::string word = without_space(cell);
    for (std::string_view w : {"购买方", "购买方信息", "购方", "购货方", "购货单位", "买方"})
        if (word == w)
            return Party::Buyer;
    for (std::string_view w : {"销售方", "销售方信息", "销方", "销货方", "销货单位", "卖方"})
        if (word == w)
            return Party::Seller;
    return Party::None;
}

// Words that end a name in its box: the next labels of a party block.
std::string cut_at_contact_words(std::string name) {
    static const Regex CUT("纳税人识别号|统一社会信用代码|开户行|开户银行|地\\s*址|电\\s*话|"
                           "身份证|证件号");
    if (const auto m = CUT.search(name))
        name.resize(m->start());
    static const Regex EDGES(R"re(^[：:\s]+|[：:\s]+$)re");
    return EDGES.replace_all(name, "");
}

// A line that carries on a name wrapped in its box: no label (no colon), some CJK text, and
// not a taxpayer number printed on a line of its own.
bool continues_name(std::string_view line) {
    static const Regex TAXPAYER(R"re(^[0-9A-Z]{15,20}$)re");
    static const Regex CJK(R"re([\x{4e00}-\x{9fa5}])re");
    // A label whose first words were misread (统一 read as 上院一 on a scan) is still a label.
    static const Regex LABEL_PART(
        R"re(信用代码|识别号|开户|地\s*址|电\s*话|账\s*号|身份证|证件号)re");
    if (line.empty() || line.find(':') != npos || line.find("：") != npos)
        return false;
    return !TAXPAYER.contains(line) && !LABEL_PART.contains(line) && CJK.contains(line);
}

// The name a party box prints after its 名称 label, wrapped lines joined; a label alone on its
// line has the name on the line below it or, printed a little higher, above it. Empty when the
// box holds no such label.
std::string name_in_box(std::string_view box) {
    static const Regex LABEL(R"re(^(?:购买方|销售方)?名\s*称\s*[:：]?\s*)re");
    const std::vector<std::string> lines = lines_of(box);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto m = LABEL.search(lines[i]);
        if (!m)
            continue;
        std::string name = lines[i].substr(m->end());
        if (strip(name).empty() && i > 0 && continues_name(lines[i - 1]) &&
            party_mark(lines[i - 1]) == Party::None)
            return without_space(cut_at_contact_words(lines[i - 1]));
        // A name cut by a label on its own line ends there; one wrapped to the next line goes
        // on until a line that is no part of a name.
        if (cut_at_contact_words(name) == strip(name))
            for (std::size_t k = i + 1; k < lines.size() && continues_name(lines[k]); ++k)
                name += lines[k];
        return without_space(cut_at_contact_words(name));
    }
    return {};
}

// A box of labels alone (名称:, 纳税人识别号:, 地址、电话: ...), whose values stand in the box
// beside it, line by line, the name first.
bool label_box(std::string_view box) {
    static const Regex NAME(R"re(^名\s*称\s*[:：]?$)re");
    static const Regex LABEL_LINE(R"re([:：]$)re");
    const std::vector<std::string> lines = lines_of(box);
    if (lines.empty() || !NAME.contains(lines.front()))
        return false;
    for (const std::string &line : lines)
        if (!line.empty() && !LABEL_LINE.contains(line) && !NAME.contains(line))
            return false;
    return true;
}

// A box that holds its party's word as well as the block, where no rule parts them: the word's
// characters begin its lines in order (购 / 买 / 方 down its left side, between the block's
// lines or before them), or the word begins or ends a line, or stands on a line of its own (a
// turned word). The party and the box's text without the word.
std::optional<std::pair<Party, std::string>> box_with_mark(std::string_view box) {
    const std::vector<std::string> lines = lines_of(box);
    const auto joined_lines = [](const std::vector<std::string> &kept) {
        std::string out;
        for (const std::string &line : kept)
            out += line + '\n';
        return out;
    };
    for (const auto &[word, party] : {std::pair{"购买方信息", Party::Buyer},
                                      {"销售方信息", Party::Seller},
                                      {"购买方", Party::Buyer},
                                      {"销售方", Party::Seller}}) {
        const std::u32string w = to_u32(word);
        std::vector<std::string> kept = lines;
        std::size_t found = 0;
        for (std::string &line : kept) {
            if (found == w.size())
                break;
            const std::u32string u = to_u32(line);
            if (!u.empty() && u[0] == w[found] && (u.size() == 1 || u[1] == U' ')) {
                line = strip(to_utf8(std::u32string_view(u).substr(1)));
                ++found;
            }
        }
        if (found == w.size())
            return std::pair{party, joined_lines(kept)};
        // Appended, not prefixed: GCC 12 at -O3 warns falsely on " " + std::string(word).
        std::string ahead(word), behind(" ");
        ahead += ' ';
        behind += word;
        kept = lines;
        for (std::string &line : kept)
            if (line == word || line.starts_with(ahead) || line.ends_with(behind)) {
                line = line == word              ? std::string()
                       : line.starts_with(ahead) ? line.substr(ahead.size())
                                                 : line.substr(0, line.size() - behind.size());
                return std::pair{party, joined_lines(kept)};
            }
    }
    return std::nullopt;
}

// The party a box's slot is marked for by the row above (a 购买方信息 heading over the box),
// looking left to the heading's own slot.
Party mark_above(const TableRow *above, std::size_t slot) {
    if (!above)
        return Party::None;
    for (std::size_t k = std::min(slot + 1, above->size()); k-- > 0;)
        if ((*above)[k] && !strip(*(*above)[k]).empty())
            return party_mark(*(*above)[k]);
    return Party::None;
}

void party_lines(const TableRow &row, const TableRow *above, std::vector<std::string> &out) {
    bool buyer_done = false, seller_done = false;
    const auto add = [&](Party party, const std::string &name) {
        if (name.empty())
            return;
        if (party == Party::Buyer && !buyer_done) {
            out.push_back(CELL_BUYER + name);
            buyer_done = true;
        } else if (party == Party::Seller && !seller_done) {
            out.push_back(CELL_SELLER + name);
            seller_done = true;
        }
    };
    bool marked = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (!row[i])
            continue;
        const Party party = party_mark(*row[i]);
        if (party == Party::None)
            continue;
        marked = true;
        // The block's box is the next box with text; a box holding only 名称, or only labels,
        // puts the name in the box after it.
        std::string name;
        bool label_alone = false;
        for (std::size_t k = i + 1, boxes = 0; k < row.size() && boxes < 3; ++k) {
            if (!row[k] || strip(*row[k]).empty())
                continue;
            ++boxes;
            if (party_mark(*row[k]) != Party::None)
                break;
            if (label_alone) {
                name = without_space(cut_at_contact_words(lines_of(*row[k]).front()));
                break;
            }
            if (without_space(*row[k]) == "名称" || label_box(*row[k])) {
                label_alone = true;
                continue;
            }
            name = name_in_box(*row[k]);
            break;
        }
        add(party, name);
    }
    // Party words printed in the party's own box.
    if (!marked)
        for (const TableCell &cell : row)
            if (cell)
                if (const auto found = box_with_mark(*cell))
                    add(found->first, name_in_box(found->second));
    // Party words printed in a row of their own above the boxes: each box under its heading.
    if (!marked && above)
        for (std::size_t i = 0; i < row.size(); ++i)
            if (row[i])
                add(mark_above(above, i), name_in_box(*row[i]));
    // A box whose line names the party itself (购买方名称:…), as railway tickets print it.
    static const Regex INLINE(R"re(^(购买方|销售方)名\s*称\s*[:：])re");
    for (const TableCell &cell : row) {
        if (!cell)
            continue;
        for (const std::string &line : lines_of(*cell)) {
            const auto m = INLINE.search(line);
            if (!m)
                continue;
            add(m->view(1) == "购买方" ? Party::Buyer : Party::Seller, name_in_box(line));
        }
    }
}

bool no_tax_mark(std::string_view text) {
    static const Regex STARS(R"re(^\*{2,}$)re");
    return STARS.contains(text) || text.find("免税") != npos || text.find("不征税") != npos;
}

// A printed money value: with a yen sign, or without one but with its decimals (so that a
// count or a rate is no amount).
constexpr std::string_view MONEY = R"re((?:-?\s*[¥￥]\s*-?[\d,]++\.?+\d*+|-?[\d,]++\.\d{1,2}+))re";

// The values of a text that holds nothing but printed money values and no-tax marks, in
// order; none when it holds anything else.
std::optional<std::vector<std::string>> value_tokens(std::string_view text) {
    static const std::string TOKEN = std::string(MONEY) + R"re(|\*{2,}|免税|不征税)re";
    static const Regex ONLY("^(?:\\s*(?:" + TOKEN + "))*\\s*$");
    static const Regex ONE(TOKEN);
    if (!ONLY.contains(text))
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto &m : ONE.find_all(text))
        out.emplace_back(strip(m.view(0)));
    return out;
}

// The 合计 row of a box: "合 计 ¥16.64 ¥0.50" gives both values; "***" or 免税 in the tax's
// place says that no tax applies. Values printed a little above or below the label come on
// a line of their own, before or after it; the tax is then the smaller of the two, as no rate
// reaches the whole amount.
void total_row_lines(const std::string &cell, std::vector<std::string> &out) {
    static const Regex LABEL(R"re(^合\s*计\s*)re");
    const std::vector<std::string> lines = lines_of(cell);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto label = LABEL.search(lines[i]);
        if (!label)
            continue;
        auto tokens = value_tokens(std::string_view(lines[i]).substr(label->end()));
        if (!tokens)
            continue;
        bool split = false;
        for (const int step : {1, -1})
            for (std::size_t k = i + step; tokens->size() < 2 && k < lines.size(); k += step) {
                const auto more = value_tokens(lines[k]);
                if (!more || more->empty() || more->size() > 2)
                    break;
                tokens->insert(step > 0 ? tokens->end() : tokens->begin(), more->begin(),
                               more->end());
                split = true;
            }
        std::vector<std::string> money;
        bool none = false;
        for (const std::string &t : *tokens) {
            if (no_tax_mark(t))
                none = true;
            else if (std::string v = money_value(t); !v.empty())
                money.push_back(std::move(v));
        }
        if (money.empty())
            continue;
        if (split && money.size() == 2 &&
            std::fabs(parse_decimal(money[1]).value_or(0)) >
                std::fabs(parse_decimal(money[0]).value_or(0)))
            std::swap(money[0], money[1]);
        out.push_back(CELL_AMOUNT + money[0]);
        if (money.size() >= 2)
            out.push_back(CELL_TAX + money[1]);
        else if (none)
            out.push_back(std::string(CELL_TAX) + "***");
        return;
    }
}

// A column box headed 金额 or 税额: its line values, then the ¥ total the 合计 row prints in
// it. Where the column prints no ¥ total but the row has its 合计, the last value is the
// total when it is the sum of the others (or the lines went on on an earlier page); where the
// row has no 合计, the lines are summed. *** or 免税 in the tax column means no tax.
void column_lines(const std::string &cell, bool total_in_row, std::vector<std::string> &out) {
    const std::vector<std::string> lines = lines_of(cell);
    if (lines.size() < 2)
        return;
    const std::string head = without_space(lines.front());
    const bool amount = head == "金额", tax = head == "税额";
    if (!amount && !tax)
        return;
    static const Regex PLAIN(R"re(^-?[\d,]+\.\d+$)re");
    std::vector<double> values;
    bool none = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string line = without_space(lines[i]);
        if (line.empty())
            continue;
        if (line.find("¥") != npos || line.find("￥") != npos) {
            const std::string value = money_value(line);
            if (!value.empty()) {
                out.push_back((amount ? CELL_AMOUNT : CELL_TAX) + value);
                return;
            }
        }
        if (tax && no_tax_mark(line))
            none = true;
        else if (PLAIN.contains(line))
            values.push_back(parse_decimal(money_value(line)).value_or(0));
    }
    if (none && values.empty()) {
        out.push_back(std::string(COLUMN_TAX) + "***");
        return;
    }
    if (none || values.empty())
        return;
    double sum = 0;
    for (double v : values)
        sum += v;
    if (total_in_row && values.size() >= 2) {
        const double last = values.back();
        out.push_back((amount ? CELL_AMOUNT : CELL_TAX) + format_amount(last));
        // The total of the lines above it: nothing else to offer.
        if (std::llround(last * 100) == std::llround((sum - last) * 100))
            return;
    }
    out.push_back((amount ? COLUMN_AMOUNT : COLUMN_TAX) + format_amount(sum));
}

// A box line that is the 合计 label alone: the row is the list's total row. A 小计 alone
// ends a page of a list that goes on.
bool foot_label(const std::string &cell, const Regex &label) {
    for (const std::string &line : lines_of(cell))
        if (label.contains(line))
            return true;
    return false;
}
const Regex &total_label() {
    static const Regex re(R"re(^合\s*计$)re");
    return re;
}
const Regex &subtotal_label() {
    static const Regex re(R"re(^小\s*计$)re");
    return re;
}

// The box right of a 备注 label, up to its edge; a label box that holds text after the word
// holds the remark itself. The box is never another label's: 开票人 ends it.
void remark_line(const TableRow &row, std::vector<std::string> &out) {
    static const Regex ISSUER_LABEL(R"re(开\s*票\s*人)re");
    static const Regex LABEL(R"re(^备\s*注\s*)re");
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (!row[i])
            continue;
        const std::string whole = joined(lines_of(*row[i]), 0);
        const auto label = LABEL.search(whole);
        if (!label)
            continue;
        std::string text = whole.substr(label->end());
        if (strip(text).empty()) {
            std::size_t k = i + 1;
            while (k < row.size() && !row[k])
                ++k;
            // A 备注 heading with no box beside it (a column of a list) is no remark box.
            if (k == row.size())
                continue;
            text = joined(lines_of(*row[k]), 0);
        }
        if (const auto m = ISSUER_LABEL.search(text))
            text.resize(m->start());
        static const Regex EDGES(R"re(^[：:\s]+|\s+$)re");
        out.push_back(CELL_REMARK + EDGES.replace_all(text, ""));
        return;
    }
}

} // namespace

std::string money_value(std::string_view text) {
    std::string digits;
    bool negative = false, seen_digit = false;
    for (char32_t cp : to_u32(text)) {
        if (is_space(cp) || cp == U'¥' || cp == U'￥' || cp == U',')
            continue;
        if (!seen_digit && (cp == U'-' || cp == U'－' || cp == U'−')) {
            if (negative)
                return {};
            negative = true;
            continue;
        }
        if (cp == U'.' || digit_value(cp) >= 0) {
            seen_digit = seen_digit || cp != U'.';
            append_utf8(digits, cp);
            continue;
        }
        return {};
    }
    const std::optional<double> value = parse_decimal(digits);
    if (!seen_digit || !value || !std::isfinite(*value))
        return {};
    return format_amount(negative ? -*value : *value);
}

std::vector<std::string> text_party_lines(std::string_view page_text, bool buyer, bool seller) {
    static const Regex LABEL(R"re((\S*?)名 ?称 ?[:：] ?([^\s:：]+))re");
    enum { NONE, BUYER, SELLER };
    const auto party_of = [](std::string_view word) {
        switch (party_mark(word)) {
        case Party::Buyer:
            return BUYER;
        case Party::Seller:
            return SELLER;
        default:
            return word == "购" ? BUYER : word == "销" ? SELLER : NONE;
        }
    };
    struct Found {
        int party;
        std::string name;
    };
    std::vector<Found> found;
    for (const std::string &line : lines_of(page_text)) {
        if (found.size() >= 8)
            break;
        for (const auto &m : LABEL.find_all(line)) {
            // The party word glued to the label (购买方名称:), or the word before it.
            std::string mark(m.view(1));
            if (mark.empty()) {
                const std::string before = strip(std::string_view(line).substr(0, m.start()));
                mark = before.substr(before.rfind(' ') == npos ? 0 : before.rfind(' ') + 1);
            }
            const std::string name = without_space(cut_at_contact_words(m.group(2)));
            if (cp_length(name) >= 2)
                found.push_back({party_of(mark), name});
        }
    }
    std::string buyer_name, seller_name;
    for (const Found &f : found)
        if (f.party == BUYER && buyer_name.empty())
            buyer_name = f.name;
        else if (f.party == SELLER && seller_name.empty())
            seller_name = f.name;
    for (const Found &f : found) {
        if (f.party != NONE || f.name == buyer_name || f.name == seller_name)
            continue;
        if (buyer_name.empty())
            buyer_name = f.name;
        else if (seller_name.empty())
            seller_name = f.name;
    }
    std::vector<std::string> out;
    if (buyer && !buyer_name.empty())
        out.push_back(LINE_BUYER + buyer_name);
    if (seller && !seller_name.empty())
        out.push_back(LINE_SELLER + seller_name);
    return out;
}

std::vector<std::string> cell_field_lines(const TableRow &row, const TableRow *above) {
    std::vector<std::string> out;
    party_lines(row, above, out);
    bool total_in_row = false, subtotal_in_row = false;
    for (const TableCell &cell : row) {
        total_in_row = total_in_row || (cell && foot_label(*cell, total_label()));
        subtotal_in_row = subtotal_in_row || (cell && foot_label(*cell, subtotal_label()));
    }
    for (const TableCell &cell : row)
        if (cell && !cell->empty()) {
            total_row_lines(*cell, out);
            // A page's 小计 is no total of the invoice.
            if (total_in_row || !subtotal_in_row)
                column_lines(*cell, total_in_row, out);
        }
    remark_line(row, out);
    return out;
}

} // namespace invoice_parser
