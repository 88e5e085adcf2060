#include "image/printed_fields.h"

#include "field_extractor.h"
#include "text_util.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

namespace invoice_parser::image {

namespace {

bool is_digit(char32_t cp) {
    return cp >= U'0' && cp <= U'9';
}

bool is_ideograph(char32_t cp) {
    return (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF);
}

// What the model reads for a decimal point or a thousands comma, in either width.
bool is_separator(char32_t cp) {
    return cp == U'.' || cp == U',' || cp == U'．' || cp == U'，' || cp == U'。' || cp == U'·';
}

int height_of(const OcrLine &line) {
    return std::max(1, line.bottom - line.top);
}

int median_height(const std::vector<OcrLine> &lines) {
    std::vector<int> heights;
    for (const OcrLine &line : lines)
        if (!line.symbols.empty())
            heights.push_back(height_of(line));
    if (heights.empty())
        return 20;
    auto mid = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
    std::nth_element(heights.begin(), mid, heights.end());
    return *mid;
}

PixelBox box_of(const std::vector<const OcrSymbol *> &symbols) {
    PixelBox b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const OcrSymbol *s : symbols) {
        b.x0 = std::min(b.x0, s->x0);
        b.top = std::min(b.top, s->top);
        b.x1 = std::max(b.x1, s->x1);
        b.bottom = std::max(b.bottom, s->bottom);
    }
    return symbols.empty() ? PixelBox{} : b;
}

int lowest_confidence(const std::vector<const OcrSymbol *> &symbols) {
    int c = 100;
    for (const OcrSymbol *s : symbols)
        c = std::min(c, s->confidence);
    return c;
}

// The characters of every line whose middle lies between `top` and `bottom`, line after line
// from the left: a row of the form, which the recogniser may have cut into several lines. Each
// line's characters stay in its reading order, which their boxes do not always keep.
std::vector<const OcrSymbol *> row_symbols(const std::vector<OcrLine> &lines, int top, int bottom) {
    std::vector<const OcrLine *> in_row;
    for (const OcrLine &line : lines) {
        const int mid = (line.top + line.bottom) / 2;
        if (mid >= top && mid <= bottom && !line.symbols.empty())
            in_row.push_back(&line);
    }
    std::stable_sort(in_row.begin(), in_row.end(), [](const OcrLine *a, const OcrLine *b) {
        return a->symbols.front().x0 < b->symbols.front().x0;
    });
    std::vector<const OcrSymbol *> row;
    for (const OcrLine *line : in_row)
        for (const OcrSymbol &s : line->symbols)
            row.push_back(&s);
    return row;
}

// Everything read in a part read again as one line, without the end of a label the part
// caught before a colon.
std::vector<const OcrSymbol *> reread_symbols(const std::vector<OcrLine> &lines) {
    std::vector<const OcrSymbol *> all = row_symbols(lines, INT_MIN / 2, INT_MAX / 2);
    for (std::size_t k = 0; k < all.size() && k < 4; ++k)
        if (all[k]->cp == U':' || all[k]->cp == U'：') {
            all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k + 1));
            break;
        }
    return all;
}

std::u32string text_of(const std::vector<const OcrSymbol *> &symbols) {
    std::u32string t;
    for (const OcrSymbol *s : symbols)
        t += s->cp;
    return t;
}

} // namespace

std::vector<AmountToken> amount_tokens(const std::vector<const OcrSymbol *> &row, int height) {
    std::vector<AmountToken> out;
    // Digits split into words by a narrow blank are one figure; the next figure of a row stands
    // a cell away.
    const int joined = std::max(2, height * 4 / 5);
    const auto close = [&](std::size_t a, std::size_t b) {
        return row[b]->x0 - row[a]->x1 < joined;
    };
    std::size_t i = 0;
    while (i < row.size()) {
        const bool minus =
            row[i]->cp == U'-' && i + 1 < row.size() && is_digit(row[i + 1]->cp) && close(i, i + 1);
        if (!is_digit(row[i]->cp) && !minus) {
            ++i;
            continue;
        }
        // A decimal point and its two digits set apart a little further are the figure's too.
        const auto cents_after = [&](std::size_t k) {
            return is_separator(row[k]->cp) && k + 2 < row.size() && is_digit(row[k + 1]->cp) &&
                   is_digit(row[k + 2]->cp) && close(k, k + 1) && close(k + 1, k + 2) &&
                   row[k]->x0 - row[k - 1]->x1 < 2 * joined;
        };
        std::size_t j = i + 1;
        while (j < row.size() && (is_digit(row[j]->cp) || is_separator(row[j]->cp)) &&
               (close(j - 1, j) || cents_after(j)))
            ++j;
        AmountToken t;
        std::vector<const OcrSymbol *> used(row.begin() + static_cast<std::ptrdiff_t>(i),
                                            row.begin() + static_cast<std::ptrdiff_t>(j));
        while (!used.empty() && is_separator(used.back()->cp))
            used.pop_back();
        for (const OcrSymbol *s : used)
            t.text += is_separator(s->cp) && s->cp != U',' && s->cp != U'，' ? U'.'
                      : s->cp == U'，'                                       ? U','
                                                                             : s->cp;
        if (i > 0 && row[i]->x0 - row[i - 1]->x1 < std::max(2, height / 2)) {
            const char32_t before = row[i - 1]->cp;
            t.yen = before == U'¥' || before == U'￥' || before == U'Y' || before == U'y' ||
                    is_ideograph(before);
        }
        t.box = box_of(used);
        t.confidence = lowest_confidence(used);
        out.push_back(std::move(t));
        i = j;
    }
    return out;
}

std::vector<AmountReading> amount_readings(const AmountToken &token) {
    std::u32string s = token.text;
    const bool negative = !s.empty() && s.front() == U'-';
    if (negative)
        s.erase(0, 1);
    std::vector<AmountReading> out;
    const auto add = [&](const std::u32string &whole, const std::u32string &cents, int cost) {
        // A whole part of one zero or without leading zeros, and of a size an invoice prints.
        if (whole.empty() || whole.size() > 12 || (whole.size() > 1 && whole.front() == U'0'))
            return;
        long long v = 0;
        for (char32_t c : whole + cents)
            v = v * 10 + static_cast<long long>(c - U'0');
        out.push_back({negative ? -v : v, cost});
    };
    const std::size_t point = s.find_last_of(U".,");
    if (point != std::u32string::npos) {
        const std::u32string cents = s.substr(point + 1);
        if (cents.size() != 2 || !std::all_of(cents.begin(), cents.end(), is_digit))
            return out;
        // Thousands commas (or a comma read for one) between the whole part's digits.
        std::u32string whole;
        for (char32_t c : s.substr(0, point))
            if (is_digit(c))
                whole += c;
        add(whole, cents, 0);
        if (!token.yen && whole.size() >= 2)
            add(whole.substr(1), cents, 2);
        return out;
    }
    if (s.size() >= 3 && std::all_of(s.begin(), s.end(), is_digit)) {
        add(s.substr(0, s.size() - 2), s.substr(s.size() - 2), 2);
        if (!token.yen && s.size() >= 4)
            add(s.substr(1, s.size() - 3), s.substr(s.size() - 2), 4);
    }
    return out;
}

namespace {

// Whole cents of an amount the extractor wrote (an optional sign, digits, two decimals).
std::optional<long long> cents_of(const std::string &amount) {
    AmountToken t;
    t.text = to_u32(amount);
    t.yen = true;
    if (amount.empty() || amount.find_first_not_of("-0123456789.") != std::string::npos ||
        amount.find('.') == std::string::npos)
        return std::nullopt;
    const std::vector<AmountReading> r = amount_readings(t);
    if (r.empty())
        return std::nullopt;
    return r.front().cents;
}

std::string amount_text(long long cents) {
    const long long a = std::llabs(cents);
    std::string out = cents < 0 ? "-" : "";
    out += std::to_string(a / 100) + ".";
    out += static_cast<char>('0' + a / 10 % 10);
    out += static_cast<char>('0' + a % 10);
    return out;
}

// Where a label stands among the lines: the characters that spell it within one line.
struct Label {
    const OcrLine *line = nullptr;
    PixelBox box;
    int after = 0; // what follows begins right of here (a character's box may reach too far)
};

// The first place a line spells one of `words`, ignoring the characters `skip_before` puts
// before it (税 before 合计: that is 价税合计).
std::optional<Label> find_label(const std::vector<OcrLine> &lines,
                                std::initializer_list<std::u32string_view> words,
                                char32_t skip_before = 0) {
    for (const OcrLine &line : lines) {
        std::u32string text;
        for (const OcrSymbol &s : line.symbols)
            text += s.cp;
        for (std::u32string_view w : words) {
            for (std::size_t at = text.find(w); at != std::u32string::npos;
                 at = text.find(w, at + 1)) {
                if (skip_before != 0 && at > 0 && text[at - 1] == skip_before)
                    continue;
                std::vector<const OcrSymbol *> used;
                for (std::size_t k = at; k < at + w.size(); ++k)
                    used.push_back(&line.symbols[k]);
                return Label{&line, box_of(used), used.back()->x0 + 1};
            }
        }
    }
    return std::nullopt;
}

// One choice of a value for an amount: where it came from and what taking it costs.
struct Choice {
    std::optional<long long> cents; // none: the field left empty (a tax printed as ***)
    int cost = 0;
    std::optional<SettledPlace> place; // its figure in its row
};

// Each figure's readings; a figure without the ¥ its row prints before it costs a little more.
void add_choices(const std::vector<AmountToken> &tokens, int base, std::vector<Choice> &out) {
    for (const AmountToken &t : tokens)
        for (const AmountReading &r : amount_readings(t))
            out.push_back(
                {r.cents, base + r.cost + (t.yen ? 0 : 1), SettledPlace{t.box, t.confidence}});
}

// The choices for one amount: the code's value alone where it has one; else the extractor's
// value and the row's figures. A value given is boxed where its row prints it.
std::vector<Choice> choices_for(const std::string &code, const std::string &text,
                                const std::vector<Choice> &figures) {
    // The extractor's value costs nothing where its row prints it; found nowhere there (worked
    // out from other figures), more than a figure read without its ¥.
    const auto given = [&](long long cents, bool held) {
        Choice c{cents, held ? 0 : 3, std::nullopt};
        int cheapest = INT_MAX;
        for (const Choice &f : figures)
            if (f.cents == cents && f.cost < cheapest) {
                cheapest = f.cost;
                c.place = f.place;
                c.cost = 0;
            }
        return c;
    };
    if (const std::optional<long long> held = cents_of(code))
        return {given(*held, true)};
    std::vector<Choice> out;
    if (const std::optional<long long> read = cents_of(text))
        out.push_back(given(*read, false));
    out.insert(out.end(), figures.begin(), figures.end());
    return out;
}

struct Solution {
    Choice amount, tax, total;
    int cost = INT_MAX;
};

// Whether a tax goes with an amount: right of it in their row, of its sign, and no more than
// the highest rate of VAT allows.
bool tax_fits(const Choice &a, const Choice &x) {
    if (!x.cents)
        return true;
    if (a.place && x.place && x.place->box.x0 <= a.place->box.x0)
        return false;
    if ((*x.cents < 0) != (*a.cents < 0) && *x.cents != 0)
        return false;
    return std::llabs(*x.cents) * 100 <= std::llabs(*a.cents) * 18 + 100;
}

// The cheapest amount, tax and total that make amount + tax = total, the tax fitting the
// amount.
std::optional<Solution> solve(const std::vector<Choice> &amounts, const std::vector<Choice> &taxes,
                              const std::vector<Choice> &totals) {
    std::optional<Solution> best;
    for (const Choice &a : amounts) {
        if (!a.cents || *a.cents == 0)
            continue;
        for (const Choice &x : taxes) {
            if (!tax_fits(a, x))
                continue;
            for (const Choice &t : totals) {
                if (!t.cents || *a.cents + x.cents.value_or(0) != *t.cents)
                    continue;
                const int cost = a.cost + x.cost + t.cost;
                if (!best || cost < best->cost)
                    best = Solution{a, x, t, cost};
            }
        }
    }
    return best;
}

} // namespace

void settle_amounts(const std::vector<OcrLine> &lines, const Reread &reread,
                    const InvoiceData &code, InvoiceData &text, SettledPlaces &places) {
    const int h = median_height(lines);
    const std::optional<Label> total_label = find_label(lines, {U"价税合计", U"税合计", U"价税合"});
    const std::optional<Label> small_mark = find_label(lines, {U"小写", U"写）", U"写)"});
    std::optional<Label> sum_label = find_label(lines, {U"合计"}, U'税');
    // The row of the total: its label's, or the 小写 mark's where the label is misread.
    std::optional<PixelBox> total_row, sum_row;
    int total_from = 0, sum_from = 0;
    const auto band = [&](const OcrLine &line) {
        return PixelBox{0, line.top - h / 2, INT_MAX, line.bottom + h / 2};
    };
    if (total_label) {
        total_row = band(*total_label->line);
        total_from = total_label->after;
    }
    if (small_mark) {
        const int mid = (small_mark->line->top + small_mark->line->bottom) / 2;
        if (!total_row || (mid >= total_row->top && mid <= total_row->bottom)) {
            total_row = band(*small_mark->line);
            total_from = small_mark->after;
        }
    }
    if (sum_label && total_row &&
        (sum_label->line->top + sum_label->line->bottom) / 2 >= total_row->top)
        sum_label.reset(); // a 合计 at or below the total's row is no 合计 row
    if (sum_label) {
        sum_row = band(*sum_label->line);
        sum_from = sum_label->after;
    } else if (total_row) {
        // Misread: the nearest line above the total that prints an amount (the 合计 row stands
        // right above it in either form).
        const OcrLine *nearest = nullptr;
        for (const OcrLine &line : lines) {
            const int mid = (line.top + line.bottom) / 2;
            if (mid >= total_row->top || mid < total_row->top - 4 * h)
                continue;
            std::vector<const OcrSymbol *> row;
            for (const OcrSymbol &s : line.symbols)
                row.push_back(&s);
            const auto tokens = amount_tokens(row, height_of(line));
            const bool amount = std::any_of(tokens.begin(), tokens.end(), [](const AmountToken &t) {
                const auto readings = amount_readings(t);
                return std::any_of(readings.begin(), readings.end(),
                                   [](const AmountReading &r) { return r.cost == 0; });
            });
            if (amount && (!nearest || line.top > nearest->top))
                nearest = &line;
        }
        if (nearest)
            sum_row = band(*nearest);
    }

    const auto figures_in = [&](const std::vector<OcrLine> &from,
                                const std::optional<PixelBox> &row, int x_from) {
        std::vector<AmountToken> out;
        if (!row)
            return out;
        for (AmountToken &t : amount_tokens(row_symbols(from, row->top, row->bottom), h))
            if (t.box.x0 >= x_from)
                out.push_back(std::move(t));
        return out;
    };
    std::vector<Choice> sum_figures, total_figures;
    const auto add_row_figures = [&](const std::vector<OcrLine> &from, int base) {
        add_choices(figures_in(from, sum_row, sum_from), base, sum_figures);
        add_choices(figures_in(from, total_row, total_from), base, total_figures);
    };
    add_row_figures(lines, 1);

    const auto attempt = [&]() {
        const std::vector<Choice> amounts = choices_for(code.amount, text.amount, sum_figures);
        std::vector<Choice> taxes = choices_for(code.tax_amount, text.tax_amount, sum_figures);
        // A tax printed as *** (or 免税) leaves the field empty: amount and total are one.
        taxes.push_back({std::nullopt, text.tax_amount.empty() ? 0 : 3, std::nullopt});
        const std::vector<Choice> totals =
            choices_for(code.total_amount, text.total_amount, total_figures);
        return solve(amounts, taxes, totals);
    };
    std::optional<Solution> found = attempt();
    // Nothing agrees as first read: the two rows read again, larger, each figure then being
    // one more choice.
    for (int scale : {2, 3}) {
        if (found || !reread || (!sum_row && !total_row))
            break;
        const auto reread_row = [&](const std::optional<PixelBox> &row, int x_from) {
            if (!row)
                return;
            int right = x_from;
            for (const OcrSymbol *s : row_symbols(lines, row->top, row->bottom))
                right = std::max(right, s->x1);
            // A row whose figures the recogniser left out altogether: they stand further right,
            // as far as the form is wide.
            if (figures_in(lines, row, x_from).empty())
                right += 40 * h;
            const PixelBox part{std::max(0, x_from), row->top + h / 4, right + 2 * h,
                                row->bottom - h / 4};
            add_row_figures(reread(part, scale), 1);
        };
        reread_row(sum_row, sum_from);
        reread_row(total_row, total_from);
        found = attempt();
    }

    if (!found)
        return;
    const auto settle = [&](const char *field, std::string &value, const Choice &c) {
        value = c.cents ? amount_text(*c.cents) : std::string();
        if (c.place)
            places[field] = *c.place;
    };
    settle("amount", text.amount, found->amount);
    settle("tax_amount", text.tax_amount, found->tax);
    settle("total_amount", text.total_amount, found->total);
}

namespace {

// Characters before 名称 that make it a column's title (项目名称, 货物或应税劳务、服务名称), not a
// party's label.
bool titles_a_column(char32_t before) {
    return before == U'目' || before == U'务' || before == U'品' || before == U'物';
}

bool is_colon(char32_t cp) {
    return cp == U':' || cp == U'：';
}

constexpr std::u32string_view ENDINGS[] = {U"公司", U"饭店", U"餐厅", U"酒店", U"宾馆", U"超市",
                                           U"商店", U"企业", U"中心", U"店",   U"馆",   U"社",
                                           U"部",   U"所",   U"院",   U"站",   U"厂",   U"行",
                                           U"局",   U"会",   U"处",   U"室",   U"场"};

bool ends_as_a_name(std::u32string_view name) {
    for (std::u32string_view e : ENDINGS)
        if (name.size() > e.size() && name.ends_with(e))
            return true;
    return false;
}

// The characters of `line`'s row right of `x`, left to right: the line's own and those of the
// lines the recogniser cut from the same row (their middle within the line's height).
std::vector<const OcrSymbol *> row_after(const std::vector<OcrLine> &lines, const OcrLine &line,
                                         int x) {
    std::vector<const OcrSymbol *> out;
    for (const OcrSymbol *s : row_symbols(lines, line.top, line.bottom))
        if (s->x0 > x)
            out.push_back(s);
    return out;
}

// Where a line's text holds a taxpayer number (统一社会信用代码: 18 digits and capitals,
// beginning with its two digits), or npos.
std::size_t taxpayer_number(std::u32string_view text) {
    const auto code = [](char32_t c) { return is_digit(c) || (c >= U'A' && c <= U'Z'); };
    for (std::size_t i = 0; i + 15 <= text.size(); ++i) {
        if (!is_digit(text[i]) || !is_digit(text[i + 1]) || (i > 0 && code(text[i - 1])))
            continue;
        std::size_t n = 0;
        while (i + n < text.size() && code(text[i + n]))
            ++n;
        if (n >= 15 && n <= 20)
            return i;
    }
    return std::u32string_view::npos;
}

} // namespace

std::vector<PartyCell> party_cells(const std::vector<OcrLine> &lines, int page_width) {
    std::vector<PartyCell> cells;
    std::vector<int> roles; // 0 unknown, 1 buyer, 2 seller
    for (const OcrLine &line : lines) {
        const std::vector<OcrSymbol> &s = line.symbols;
        const int h = height_of(line);
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            // 名称, or either character misread where a colon follows.
            const bool exact = s[i].cp == U'名' && s[i + 1].cp == U'称';
            const bool misread = i + 2 < s.size() && is_colon(s[i + 2].cp) &&
                                 (s[i].cp == U'名' || s[i + 1].cp == U'称') &&
                                 is_ideograph(s[i].cp) && is_ideograph(s[i + 1].cp);
            if (!exact && !misread)
                continue;
            if (i > 0 && titles_a_column(s[i - 1].cp))
                continue;
            std::size_t k = i + 2;
            while (k < s.size() && is_colon(s[k].cp))
                ++k;
            PartyCell cell;
            cell.height = h;
            cell.label = {s[i].x0, std::min(s[i].top, s[i + 1].top), s[k - 1].x1,
                          std::max(s[i].bottom, s[i + 1].bottom)};
            // The name runs on to the end of its cell: a wide blank, or the next label. The
            // recogniser may have cut the row into several lines: the name is read from the row.
            const std::vector<const OcrSymbol *> rest = row_after(lines, line, s[k - 1].x0);
            std::size_t end = 0;
            int limit = 3 * h; // after the colon the name may stand a little away
            while (end < rest.size() &&
                   rest[end]->x0 - (end == 0 ? cell.label.x1 : rest[end - 1]->x1) < limit) {
                if (end > 0 && end + 1 < rest.size() && rest[end]->cp == U'名' &&
                    rest[end + 1]->cp == U'称')
                    break;
                ++end;
                limit = 2 * h;
            }
            cell.symbols.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(end));
            // Where the recogniser read no name after the label, the cell is still read again:
            // as far as the next text, or as far as a long name reaches.
            const int name_end = cell.symbols.empty() ? cell.label.x1 : box_of(cell.symbols).x1;
            const int right = end < rest.size() ? rest[end]->x0 - h / 2
                                                : name_end + (cell.symbols.empty() ? 16 : 3) * h;
            cell.cell = {cell.label.x1 + 1, line.top - h / 4, std::max(name_end + h / 2, right),
                         line.bottom + h / 4};
            // The block's word before the label names the party: within its cell, not the end
            // of the other party's name on the same line (…采购有限公司 名称:).
            int role = 0;
            for (std::size_t b = i; b > 0 && i - b < 5 && s[b].x0 - s[b - 1].x1 < 3 * h; --b) {
                if (s[b - 1].cp == U'购' || s[b - 1].cp == U'买')
                    role = 1;
                if (s[b - 1].cp == U'销' || s[b - 1].cp == U'售')
                    role = 2;
            }
            cells.push_back(std::move(cell));
            roles.push_back(role);
            i = k - 1;
        }
    }
    // A 名称 label misread past knowing (名 alone, 4:, 上), or lost: the name is the line just
    // above its block's 纳税人识别号, under which every form prints it.
    for (const OcrLine &id_line : lines) {
        std::u32string text;
        for (const OcrSymbol &s : id_line.symbols)
            text += s.cp;
        std::size_t at = std::u32string::npos;
        for (std::u32string_view w : {U"识别号", U"纳税人", U"信用代码"})
            at = std::min(at, text.find(w));
        const int h = height_of(id_line);
        int left = 0;
        if (at != std::u32string::npos) {
            // Where the label begins: its characters stand close together.
            std::size_t first = at;
            while (first > 0 && id_line.symbols[first].x0 - id_line.symbols[first - 1].x1 < h)
                --first;
            left = id_line.symbols[first].x0;
        } else if (const std::size_t number = taxpayer_number(text); number != text.npos) {
            // The label lost, its number read: the label stood some seven characters before.
            left = id_line.symbols[number].x0 - 8 * h;
        } else {
            continue;
        }
        // The nearest line above that holds a name's worth of characters where the label's
        // column begins (the block's side label, set a character a line, is no name).
        const OcrLine *above = nullptr;
        for (const OcrLine &line : lines) {
            const int mid = (line.top + line.bottom) / 2;
            if (&line == &id_line || mid >= id_line.top || mid < id_line.top - 5 * h ||
                line.x1 < left || line.x0 > left + 3 * h)
                continue;
            const auto ideographs =
                std::count_if(line.symbols.begin(), line.symbols.end(), [&](const OcrSymbol &s) {
                    return s.x0 >= left - 3 * h && s.x0 < left + 30 * h && is_ideograph(s.cp);
                });
            if (ideographs >= 4 && (!above || line.top > above->top))
                above = &line;
        }
        if (above == nullptr)
            continue;
        // A 名称 label read on that line: its cell is the party's.
        const bool labelled = std::any_of(cells.begin(), cells.end(), [&](const PartyCell &c) {
            const int mid = (c.label.top + c.label.bottom) / 2;
            return mid >= above->top && mid <= above->bottom && c.label.x0 >= left - 3 * h &&
                   c.label.x0 <= left + 6 * h;
        });
        if (labelled)
            continue;
        const std::vector<OcrSymbol> &s = above->symbols;
        std::size_t k = 0;
        while (k < s.size() && s[k].x1 < left - 3 * h)
            ++k;
        // What is left of the label: up to a colon (or what the model reads for one), or a
        // character standing apart.
        const auto colon_like = [](char32_t c) {
            return is_colon(c) || c == U';' || c == U'；' || c == U'\'' || c == U'"' || c == U'“' ||
                   c == U'”' || c == U'‘' || c == U'’';
        };
        std::size_t start = k;
        for (std::size_t m = k; m < s.size() && m < k + 4; ++m)
            if (colon_like(s[m].cp)) {
                start = m + 1;
                break;
            }
        if (start == k && k + 1 < s.size() && s[k + 1].x0 - s[k].x1 >= h)
            start = k + 1;
        PartyCell cell;
        cell.height = height_of(*above);
        std::size_t end = start;
        while (end < s.size() && (end == start || s[end].x0 - s[end - 1].x1 < 2 * cell.height))
            ++end;
        for (std::size_t m = start; m < end; ++m)
            cell.symbols.push_back(&s[m]);
        // Only a reading shaped as a name stands for the label's: there is no label to trust.
        if (cell.symbols.empty() || !ends_as_a_name(to_u32(cleaned_name(text_of(cell.symbols)))))
            continue;
        const PixelBox name = box_of(cell.symbols);
        cell.label = {name.x0, name.top, name.x0, name.bottom};
        cell.cell = {name.x0 - cell.height / 2, above->top - cell.height / 4,
                     name.x1 + 2 * cell.height, above->bottom + cell.height / 4};
        cells.push_back(std::move(cell));
        roles.push_back(-1); // unknown, and found without its label
    }
    // Without the block's word: side by side, the buyer's on the left; one above the other, the
    // buyer's above; alone, by the half of the page it stands in.
    const auto middle = [&](std::size_t c) {
        return (cells[c].label.top + cells[c].label.bottom) / 2;
    };
    // Whether cell a comes before cell b as the buyer's block comes before the seller's.
    const auto before = [&](std::size_t a, std::size_t b) {
        const bool side_by_side = std::abs(middle(a) - middle(b)) < cells[a].height;
        return side_by_side ? cells[a].label.x0 < cells[b].label.x0 : middle(a) < middle(b);
    };
    // The row of the total, which the older form prints between its two parties' blocks.
    std::optional<int> total_row;
    if (const auto total = find_label(lines, {U"价税合计", U"税合计", U"价税合", U"小写"}))
        total_row = (total->line->top + total->line->bottom) / 2;
    // The cells with their label first; those found without one only for a party still
    // missing.
    for (int pass : {0, -1}) {
        std::vector<std::size_t> unknown;
        for (std::size_t c = 0; c < cells.size(); ++c)
            if (roles[c] <= 0 && roles[c] >= pass)
                unknown.push_back(c);
        const auto known = [&](int role) {
            return static_cast<std::size_t>(std::find(roles.begin(), roles.end(), role) -
                                            roles.begin());
        };
        const std::size_t buyer = known(1), seller = known(2);
        const bool have_buyer = buyer < cells.size(), have_seller = seller < cells.size();
        if (unknown.size() == 2 && !have_buyer && !have_seller) {
            const std::size_t a = unknown[0], b = unknown[1];
            const bool a_first = before(a, b);
            roles[a] = a_first ? 1 : 2;
            roles[b] = a_first ? 2 : 1;
        } else if (have_buyer != have_seller) {
            // The missing party: the nearest block after the buyer's, or before the seller's.
            std::optional<std::size_t> best;
            const std::size_t other = have_buyer ? buyer : seller;
            for (std::size_t c : unknown) {
                const bool fits = have_buyer ? before(buyer, c) : before(c, seller);
                if (fits && (!best || std::abs(middle(c) - middle(other)) <
                                          std::abs(middle(*best) - middle(other))))
                    best = c;
            }
            if (best)
                roles[*best] = have_buyer ? 2 : 1;
        } else if (unknown.size() == 1 && !have_buyer && page_width > 0) {
            // Alone: on the right half, the seller's (the digital form's); on the left, the
            // buyer's above the total and the seller's below it (the older form's).
            const std::size_t a = unknown[0];
            if (cells[a].label.x0 > page_width * 2 / 5)
                roles[a] = 2;
            else if (total_row)
                roles[a] = middle(a) < *total_row ? 1 : 2;
        }
    }
    std::vector<PartyCell> out;
    bool taken[3] = {false, false, false};
    for (std::size_t c = 0; c < cells.size(); ++c)
        if (roles[c] > 0 && !taken[roles[c]]) {
            taken[roles[c]] = true;
            cells[c].seller = roles[c] == 2;
            out.push_back(std::move(cells[c]));
        }
    return out;
}

std::string cleaned_name(const std::u32string &read) {
    std::u32string name;
    for (char32_t cp : read) {
        switch (cp) {
        case U'〈':
        case U'《':
        case U'「':
        case U'『':
        case U'〔':
        case U'【':
        case U'(':
        case U'（':
            name += U'（';
            break;
        case U'〉':
        case U'》':
        case U'」':
        case U'』':
        case U'〕':
        case U'】':
        case U')':
        case U'）':
            name += U'）';
            break;
        default:
            if (is_ideograph(cp) || is_digit(cp) || (cp >= U'A' && cp <= U'Z') ||
                (cp >= U'a' && cp <= U'z') || cp == U'·')
                name += cp;
        }
    }
    // A figure of three digits or more is the next field run on (a taxpayer number).
    for (std::size_t i = 0; i + 2 < name.size(); ++i)
        if (is_digit(name[i]) && is_digit(name[i + 1]) && is_digit(name[i + 2])) {
            name.resize(i);
            break;
        }
    // A name begins with a character of it and ends with one or a closing bracket.
    while (!name.empty() && !is_ideograph(name.front()))
        name.erase(0, 1);
    while (!name.empty() && !is_ideograph(name.back()) && name.back() != U'）')
        name.pop_back();
    // The company words, one character misread.
    static constexpr std::u32string_view WORDS[] = {U"有限责任公司", U"股份有限公司", U"有限公司"};
    for (std::u32string_view w : WORDS) {
        if (name.size() <= w.size() + 1)
            continue;
        const std::u32string_view tail = std::u32string_view(name).substr(name.size() - w.size());
        std::size_t differ = 0;
        for (std::size_t k = 0; k < w.size(); ++k)
            differ += tail[k] != w[k];
        // 公司 itself read right: the misread is in the words before it.
        if (differ == 1 && tail.ends_with(U"公司")) {
            name.replace(name.size() - w.size(), w.size(), w);
            break;
        }
        if (differ == 0)
            break;
    }
    // 司 read as a look-alike after 公.
    static constexpr std::u32string_view LOOK_ALIKES = U"可同词句引刁习闭";
    if (name.size() >= 4 && name[name.size() - 2] == U'公' &&
        LOOK_ALIKES.find(name.back()) != std::u32string_view::npos)
        name.back() = U'司';
    return to_utf8(name);
}

namespace {

// A seller's or buyer's name as the extractor gives it from its tagged line: empty where the
// extractor would not take it.
std::string extracted_name(bool seller, const std::string &name) {
    if (name.empty())
        return {};
    const InvoiceData d =
        InvoiceFieldExtractor().extract((seller ? "【销售方】" : "【购买方】") + name);
    return seller ? d.seller_name : d.buyer_name;
}

// Whether a reading of a name cell is one to take: it ends as a name does (a buyer may be a
// person or 个人) and the recogniser was sure enough of it.
bool takes(bool seller, const std::string &name, int confidence) {
    const std::u32string n = to_u32(name);
    if (n.size() < 2 || confidence < LOW_CONFIDENCE)
        return false;
    if (ends_as_a_name(n))
        return true;
    return !seller &&
           (n == U"个人" || (n.size() <= 4 && std::all_of(n.begin(), n.end(), is_ideograph)));
}

struct NameReading {
    std::string name; // cleaned, as printed
    SettledPlace place;
};

NameReading read_name(const std::vector<const OcrSymbol *> &symbols) {
    NameReading r;
    r.name = cleaned_name(text_of(symbols));
    r.place = {box_of(symbols), lowest_confidence(symbols)};
    return r;
}

} // namespace

void settle_parties(const std::vector<OcrLine> &lines, int page_width, const Reread &reread,
                    InvoiceData &text, SettledPlaces &places) {
    for (const PartyCell &cell : party_cells(lines, page_width)) {
        const bool seller = cell.seller;
        std::string &value = seller ? text.seller_name : text.buyer_name;
        const char *field = seller ? "seller_name" : "buyer_name";
        NameReading first = read_name(cell.symbols);
        const auto accept = [&](const NameReading &r) {
            const std::string extracted = extracted_name(seller, r.name);
            if (extracted.empty() || !takes(seller, r.name, r.place.confidence))
                return false;
            value = extracted;
            places[field] = r.place;
            return true;
        };
        if (accept(first))
            continue;
        // The cell read again, enlarged: what the first reading could not settle.
        bool settled = false;
        for (int scale : {2, 3}) {
            if (!reread)
                break;
            const std::vector<OcrLine> again = reread(cell.cell, scale);
            if (accept(read_name(reread_symbols(again)))) {
                settled = true;
                break;
            }
        }
        // Unsure but shaped as a name, where the extractor found none: taken, and doubted.
        if (!settled && value.empty() && ends_as_a_name(to_u32(first.name))) {
            value = extracted_name(seller, first.name);
            if (!value.empty())
                places[field] = first.place;
        }
    }
}

namespace {

// The name after a label in a line: its characters up to a wide blank (the next label of the
// row stands a cell away), and the part of the page to read again.
struct Labelled {
    std::vector<const OcrSymbol *> symbols;
    PixelBox cell;
};

Labelled after_label(const std::vector<OcrLine> &lines, const OcrLine &line, std::size_t from) {
    const std::vector<OcrSymbol> &s = line.symbols;
    const int h = height_of(line);
    const int label_end = s[from - 1].x1;
    // From the row, which the recogniser may have cut into several lines.
    const std::vector<const OcrSymbol *> rest = row_after(lines, line, s[from - 1].x0);
    Labelled out;
    std::size_t end = 0;
    while (end < rest.size() && (end == 0 ? rest[0]->x0 - label_end < 3 * h
                                          : 2 * (rest[end]->x0 - rest[end - 1]->x1) < 3 * h))
        ++end;
    out.symbols.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(end));
    // Nothing read after the label: the place of a name of a few characters is read again.
    const int name_end = out.symbols.empty() ? label_end : box_of(out.symbols).x1;
    const int right =
        end < rest.size() ? rest[end]->x0 - h / 2 : name_end + (out.symbols.empty() ? 5 : 2) * h;
    out.cell = {label_end + 1, line.top - h / 4, std::max(name_end + h / 2, right),
                line.bottom + h / 4};
    return out;
}

// The characters of a person's name among what was read: ideographs (and the dot of a name
// in two parts), stray marks at the ends dropped.
std::u32string person_name(const std::u32string &read) {
    std::u32string name;
    for (char32_t cp : read)
        if (is_ideograph(cp) || cp == U'·')
            name += cp;
    while (!name.empty() && !is_ideograph(name.front()))
        name.erase(0, 1);
    while (!name.empty() && !is_ideograph(name.back()))
        name.pop_back();
    return name;
}

bool is_person_name(std::u32string_view name) {
    // The row's next label read where the name was left out is no name.
    static constexpr std::u32string_view FORM_WORDS[] = {U"销售",   U"销售方", U"复核", U"收款人",
                                                         U"开票人", U"审核",   U"备注"};
    for (std::u32string_view w : FORM_WORDS)
        if (name == w)
            return false;
    return name.size() >= 2 && name.size() <= 4 + 4 * (name.find(U'·') != name.npos);
}

// Where a line labels a person: 开票人 with one character misread, or with its 开 lost, then a
// colon; or, for `other`, 收款人 and 复核.
std::optional<std::size_t> person_label(const std::vector<OcrSymbol> &s, std::size_t i,
                                        bool other) {
    const auto colon_at = [&](std::size_t k) { return k < s.size() && is_colon(s[k].cp); };
    if (other) {
        if (i + 2 < s.size() && s[i].cp == U'收' && s[i + 1].cp == U'款' && s[i + 2].cp == U'人')
            return colon_at(i + 3) ? i + 4 : i + 3;
        if (i + 1 < s.size() && s[i].cp == U'复' && s[i + 1].cp == U'核') {
            std::size_t k = i + 2 + (i + 2 < s.size() && s[i + 2].cp == U'人');
            return colon_at(k) ? k + 1 : k;
        }
        return std::nullopt;
    }
    if (i + 3 < s.size() && colon_at(i + 3)) {
        const int same = (s[i].cp == U'开') + (s[i + 1].cp == U'票') + (s[i + 2].cp == U'人');
        if (same >= 2 && is_ideograph(s[i].cp) && is_ideograph(s[i + 1].cp))
            return i + 4;
    }
    // 开票人 with a character lost: 票人, 开人.
    if (i + 2 < s.size() &&
        ((s[i].cp == U'票' && (i == 0 || s[i - 1].cp != U'开')) || s[i].cp == U'开') &&
        s[i + 1].cp == U'人' && colon_at(i + 2))
        return i + 3;
    // 开票 ending the line, the rest of its label and the name left out: the place after it is
    // read again.
    if (i + 2 == s.size() && s[i].cp == U'开' && s[i + 1].cp == U'票')
        return i + 2;
    return std::nullopt;
}

} // namespace

void settle_issuer(const std::vector<OcrLine> &lines, const Reread &reread, InvoiceData &text,
                   SettledPlaces &places) {
    std::optional<Labelled> issuer;
    std::vector<std::u32string> others; // the 收款人's and 复核's names
    for (const OcrLine &line : lines)
        for (std::size_t i = 0; i < line.symbols.size(); ++i) {
            if (const auto from = person_label(line.symbols, i, false); from && !issuer) {
                issuer = after_label(lines, line, *from);
            } else if (const auto other = person_label(line.symbols, i, true)) {
                const Labelled l = after_label(lines, line, *other);
                others.push_back(person_name(text_of(l.symbols)));
            }
        }
    // Where no 开票人 is read, the extractor's name stands, but not another person's or a stray
    // mark.
    const std::u32string held = person_name(to_u32(text.issuer));
    const bool held_other = std::find(others.begin(), others.end(), held) != others.end();
    const std::string kept = is_person_name(held) && !held_other ? to_utf8(held) : std::string();
    if (!issuer) {
        text.issuer = kept;
        return;
    }
    const auto accept = [&](const std::vector<const OcrSymbol *> &symbols, bool sure) {
        const std::u32string name = person_name(text_of(symbols));
        if (!is_person_name(name))
            return false;
        std::vector<const OcrSymbol *> used;
        for (const OcrSymbol *s : symbols)
            if (is_ideograph(s->cp) || s->cp == U'·')
                used.push_back(s);
        const int confidence = lowest_confidence(used);
        if (sure && confidence < LOW_CONFIDENCE)
            return false;
        text.issuer = to_utf8(name);
        places["issuer"] = {box_of(used), confidence};
        return true;
    };
    if (accept(issuer->symbols, true))
        return;
    for (int scale : {2, 3}) {
        if (!reread)
            break;
        const std::vector<OcrLine> again = reread(issuer->cell, scale);
        const std::vector<const OcrSymbol *> symbols = reread_symbols(again);
        if (accept(symbols, true))
            return;
    }
    // Unsure: the first reading, doubted for its confidence.
    if (!accept(issuer->symbols, false))
        text.issuer = kept;
}

} // namespace invoice_parser::image
