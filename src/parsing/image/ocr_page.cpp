#include "image/ocr_page.h"

#include "text_util.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <regex>
#include <tuple>

namespace invoice_parser::image {

namespace {

// An invoice's body text is set at about nine points, its em box about that tall.
constexpr double BODY_TEXT_POINTS = 9.0;

bool is_digit(char32_t cp) {
    return cp >= U'0' && cp <= U'9';
}

// Whether the symbols from `i` spell an amount with two decimals (1234.56).
bool amount_follows(const std::vector<OcrSymbol> &s, std::size_t i) {
    const std::size_t from = i;
    // Within one word: the next word's digits are another number.
    const auto in_word = [&](std::size_t k) {
        return k < s.size() && (k == from || !s[k].word_start);
    };
    for (; in_word(i) && (is_digit(s[i].cp) || s[i].cp == U','); ++i) {
    }
    return i > from && in_word(i + 2) && s[i].cp == U'.' && is_digit(s[i + 1].cp) &&
           is_digit(s[i + 2].cp) && !(in_word(i + 3) && is_digit(s[i + 3].cp));
}

// The edit distance between two short texts.
std::size_t edit_distance(const std::u32string &a, const std::u32string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

} // namespace

void clean_symbols(std::vector<OcrLine> &lines) {
    for (OcrLine &line : lines) {
        std::vector<OcrSymbol> &s = line.symbols;
        std::erase_if(s, [](const OcrSymbol &c) { return is_space(c.cp) || c.cp == U'|'; });
        const int height = std::max(1, line.bottom - line.top);
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            // The first character of its word, just before the amount's digits: a Y, or a
            // character of the ideographic planes, where an invoice prints ¥ and nothing else.
            const bool look_alike = s[i].cp >= 0x3000 || s[i].cp == U'Y' || s[i].cp == U'y';
            const bool close = s[i + 1].x0 - s[i].x1 < height / 2;
            if (s[i].word_start && look_alike && close && amount_follows(s, i + 1))
                s[i].cp = U'¥';
        }
    }
    // The model gives ASCII parentheses; among Chinese characters an invoice prints full-width
    // ones, as a name keeps them: 神州优车（福建）信息技术有限公司.
    for (OcrLine &line : lines) {
        std::vector<OcrSymbol> &s = line.symbols;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i].cp != U'(' && s[i].cp != U')')
                continue;
            const bool cjk_before = i > 0 && s[i - 1].cp >= 0x3000;
            const bool cjk_after = i + 1 < s.size() && s[i + 1].cp >= 0x3000;
            if (s[i].cp == U'(' ? cjk_after : cjk_before)
                s[i].cp = s[i].cp == U'(' ? U'（' : U'）';
        }
    }
    std::erase_if(lines, [](const OcrLine &l) { return l.symbols.empty(); });
}

namespace {

// One or two characters a line, on two lines or more: a label set downwards. Its characters
// without the line feeds and blanks, or empty for another cell.
std::u32string downward_label(const TableCell &cell) {
    if (!cell)
        return {};
    std::u32string text;
    std::size_t lines = 0, longest = 0, in_line = 0;
    for (char32_t cp : to_u32(*cell) + U"\n") {
        if (cp == U'\n') {
            lines += in_line > 0;
            longest = std::max(longest, in_line);
            in_line = 0;
        } else if (!is_space(cp)) {
            text += cp;
            ++in_line;
        }
    }
    return lines >= 2 && longest <= 2 ? text : std::u32string();
}

// A label spelled downwards, a character a line, as a PDF's cell gives it.
std::string spelled_down(std::u32string_view label) {
    std::string out;
    for (char32_t cp : label) {
        if (!out.empty())
            out += '\n';
        append_utf8(out, cp);
    }
    return out;
}

bool starts_with_name_label(const TableCell &cell) {
    if (!cell)
        return false;
    std::string text;
    for (char c : *cell)
        if (c != ' ')
            text += c;
    return text.starts_with("名称");
}

} // namespace

void repair_form_labels(std::vector<Table> &tables) {
    // The two party blocks, each a downward label before a cell that begins 名称: the buyer's
    // comes first in reading order, the seller's second, whatever the labels were read as.
    struct Party {
        TableCell *cell;
        const TableRow *row;
    };
    std::vector<Party> parties;
    for (Table &table : tables)
        for (TableRow &row : table)
            for (std::size_t c = 0; c + 1 < row.size(); ++c)
                if (!downward_label(row[c]).empty() && starts_with_name_label(row[c + 1]))
                    parties.push_back({&row[c], &row});
    // Side by side in one row (the digital form): 购买方信息 and 销售方信息; one above the
    // other (the older form): 购买方 and 销售方.
    if (parties.size() == 2) {
        const bool side_by_side = parties[0].row == parties[1].row;
        for (std::size_t k = 0; k < 2; ++k) {
            const std::u32string_view label = k == 0 ? U"购买方信息" : U"销售方信息";
            const std::u32string_view wanted = side_by_side ? label : label.substr(0, 3);
            if (downward_label(*parties[k].cell) != wanted)
                *parties[k].cell = spelled_down(wanted);
        }
    }

    static const std::u32string labels[] = {U"购买方信息", U"销售方信息", U"购买方",
                                            U"销售方",     U"备注",       U"密码区"};
    for (Table &table : tables)
        for (TableRow &row : table)
            for (TableCell &cell : row) {
                if (!cell)
                    continue;
                const std::u32string text = downward_label(cell);
                if (text.empty())
                    continue;
                // The labels differ in their first character, which is read with the block's
                // context more often than those below it.
                const std::u32string *best = nullptr;
                std::size_t best_distance = SIZE_MAX;
                for (const std::u32string &label : labels) {
                    const std::size_t d = edit_distance(text, label);
                    if (text.front() == label.front() && d < best_distance) {
                        best = &label;
                        best_distance = d;
                    }
                }
                if (best == nullptr || best_distance == 0 ||
                    best_distance > (best->size() >= 5 ? 3u : best->size() - 1))
                    continue;
                cell = spelled_down(*best);
            }
}

double points_per_pixel(const std::vector<OcrLine> &lines) {
    std::vector<int> heights;
    for (const OcrLine &line : lines)
        if (line.bottom > line.top && !line.symbols.empty())
            heights.push_back(line.bottom - line.top);
    if (heights.empty())
        return 72.0 / 200.0; // a page as rendered at 200 dots per inch
    auto mid = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
    std::nth_element(heights.begin(), mid, heights.end());
    return BODY_TEXT_POINTS / *mid;
}

std::vector<pdf::Glyph> glyphs_from_lines(const std::vector<OcrLine> &lines, double scale) {
    std::vector<pdf::Glyph> glyphs;
    for (const OcrLine &line : lines) {
        const auto &s = line.symbols;
        const int bearing = (line.bottom - line.top) / 4;
        for (std::size_t i = 0; i < s.size(); ++i) {
            pdf::Glyph g;
            g.cp = s[i].cp;
            g.x0 = s[i].x0 * scale;
            // Ink ends short of a character's advance; a quarter em makes up for the bearing.
            int right = s[i].x1;
            if (i + 1 < s.size())
                right =
                    std::max(right, s[i + 1].word_start ? std::min(s[i + 1].x0, s[i].x1 + bearing)
                                                        : s[i + 1].x0);
            g.x1 = right * scale;
            g.top = line.top * scale;
            g.bottom = line.bottom * scale;
            glyphs.push_back(g);
        }
    }
    return glyphs;
}

namespace {

// A line being traced across rows (or columns): where it runs, and the rows it has covered.
struct Trace {
    int lo = 0, hi = 0;      // extent along the line
    int first = 0, last = 0; // rows (or columns) covered
    bool open = true;
};

// Ruling lines along one direction: `along(i, j)` is pixel j of row i (of column i when
// tracing vertical lines). `thick(i, j)` is the length of the dark run across the line through
// that pixel, so that a filled area is told from a line.
template <class Dark, class Across>
void trace_lines(int rows, int cols, Dark dark, Across across, int min_length, int max_thickness,
                 std::vector<Trace> &out) {
    std::vector<Trace> open, next;
    for (int i = 0; i < rows; ++i) {
        next.clear();
        int j = 0;
        while (j < cols) {
            if (!(dark(i, j) && across(i, j) <= max_thickness)) {
                ++j;
                continue;
            }
            // A run, bridging gaps of up to two pixels left by wear or thresholding.
            const int start = j;
            int end = j, gap = 0;
            for (; j < cols && gap <= 2; ++j) {
                if (dark(i, j) && across(i, j) <= max_thickness) {
                    end = j;
                    gap = 0;
                } else {
                    ++gap;
                }
            }
            if (end - start + 1 < min_length)
                continue;
            // The same line one row on, if it overlaps most of a line traced on the row before.
            Trace run{start, end, i, i, true};
            for (Trace &t : open) {
                const int overlap = std::min(t.hi, end) - std::max(t.lo, start);
                if (t.open && overlap * 5 >= std::min(t.hi - t.lo, end - start) * 4) {
                    run = {std::min(t.lo, start), std::max(t.hi, end), t.first, i, true};
                    t.open = false;
                    break;
                }
            }
            next.push_back(run);
        }
        for (Trace &t : open)
            if (t.open)
                out.push_back(t);
        std::swap(open, next);
    }
    for (Trace &t : open)
        out.push_back(t);
}

} // namespace

std::vector<pdf::Segment> ruling_segments(const GrayImage &binary, int min_length,
                                          int max_thickness, double scale) {
    const int w = binary.width, h = binary.height;
    if (w <= 0 || h <= 0 || binary.pixels.size() != static_cast<std::size_t>(w) * h)
        return {};
    const auto index = [w](int x, int y) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
               static_cast<std::size_t>(x);
    };
    const auto dark = [&](int x, int y) { return binary.pixels[index(x, y)] < 128; };
    // Length of the vertical and horizontal dark runs through each pixel, capped to save memory.
    std::vector<std::uint8_t> vrun(binary.pixels.size(), 0), hrun(binary.pixels.size(), 0);
    const auto fill_runs = [&](bool vertical) {
        std::vector<std::uint8_t> &run = vertical ? vrun : hrun;
        const int outer = vertical ? w : h, inner = vertical ? h : w;
        for (int o = 0; o < outer; ++o) {
            int k = 0;
            while (k < inner) {
                const int x = vertical ? o : k, y = vertical ? k : o;
                if (!dark(x, y)) {
                    ++k;
                    continue;
                }
                int e = k;
                while (e < inner && dark(vertical ? o : e, vertical ? e : o))
                    ++e;
                const auto len = static_cast<std::uint8_t>(std::min(e - k, 255));
                for (int m = k; m < e; ++m)
                    run[index(vertical ? o : m, vertical ? m : o)] = len;
                k = e;
            }
        }
    };
    fill_runs(true);
    fill_runs(false);

    std::vector<Trace> horizontal, vertical;
    trace_lines(
        h, w, [&](int y, int x) { return dark(x, y); },
        [&](int y, int x) { return vrun[index(x, y)]; }, min_length, max_thickness, horizontal);
    trace_lines(
        w, h, [&](int x, int y) { return dark(x, y); },
        [&](int x, int y) { return hrun[index(x, y)]; }, min_length, max_thickness, vertical);
    if (horizontal.size() + vertical.size() > MAX_RULING_SEGMENTS)
        return {};
    std::vector<pdf::Segment> out;
    out.reserve(horizontal.size() + vertical.size());
    for (const Trace &t : horizontal) {
        const double y = (t.first + t.last + 1) / 2.0 * scale;
        out.push_back({t.lo * scale, y, (t.hi + 1) * scale, y});
    }
    for (const Trace &t : vertical) {
        const double x = (t.first + t.last + 1) / 2.0 * scale;
        out.push_back({x, t.lo * scale, x, (t.hi + 1) * scale});
    }
    return out;
}

namespace {

// The printed form of a date the record writes as 2024-05-17.
std::optional<std::u32string> printed_date(const std::string &value) {
    static const std::regex shape("^(\\d{4})-(\\d{2})-(\\d{2})$");
    std::smatch m;
    if (!std::regex_match(value, m, shape))
        return std::nullopt;
    return to_u32(m.str(1) + "年" + m.str(2) + "月" + m.str(3) + "日");
}

// The line's characters without spaces, with the symbol each came from.
struct LineText {
    std::u32string text;
    std::vector<const OcrSymbol *> symbols;
};

std::vector<LineText> line_texts(const std::vector<OcrLine> &lines) {
    std::vector<LineText> out;
    out.reserve(lines.size());
    for (const OcrLine &line : lines) {
        LineText lt;
        for (const OcrSymbol &s : line.symbols)
            if (!is_space(s.cp)) {
                lt.text += s.cp;
                lt.symbols.push_back(&s);
            }
        out.push_back(std::move(lt));
    }
    return out;
}

// Whether `line` may carry on a value whose last piece ended on `last` at [x0, x1]: a cell wraps
// its text onto the next line, just below and under the text it wrapped.
bool continues(const OcrLine &last, int x0, int x1, const OcrLine &line) {
    const int height = std::max(1, last.bottom - last.top);
    return line.top > last.top && line.top - last.bottom <= height * 3 / 2 && line.x0 <= x1 &&
           line.x1 >= x0 - 2 * height;
}

// The value spelled by the fewest pieces, each the longest prefix of what is left found in some
// line, a piece after the first on the line just below the last piece's: a name the form wraps
// onto a second line is found in two pieces, and a stray 公司 elsewhere on the page is no part
// of it. Numbers and dates are printed whole, so they must be found in one piece.
std::vector<const OcrSymbol *> spell(const std::vector<OcrLine> &lines,
                                     const std::vector<LineText> &texts, std::u32string_view want) {
    const bool pieces = std::any_of(want.begin(), want.end(), [](char32_t c) { return c > 0x7F; });
    std::vector<const OcrSymbol *> found;
    const OcrLine *last = nullptr; // the last piece's line, and where on it the piece stood
    int last_x0 = 0, last_x1 = 0;
    while (!want.empty()) {
        std::size_t best_len = 0, best_at = 0, best_line = 0;
        for (std::size_t li = 0; li < texts.size(); ++li) {
            if (last != nullptr && !continues(*last, last_x0, last_x1, lines[li]))
                continue;
            const std::u32string &text = texts[li].text;
            for (std::size_t len = std::min(want.size(), text.size()); len > best_len; --len) {
                const std::size_t at = text.find(want.substr(0, len));
                if (at != std::u32string::npos) {
                    best_len = len;
                    best_line = li;
                    best_at = at;
                    break;
                }
            }
        }
        // A stray character or two proves nothing about where a longer value stands.
        if (best_len == 0 || (best_len < want.size() && (!pieces || best_len < 2)) ||
            (best_len < 2 && !found.empty()))
            return {};
        for (std::size_t k = 0; k < best_len; ++k)
            found.push_back(texts[best_line].symbols[best_at + k]);
        last = &lines[best_line];
        last_x0 = texts[best_line].symbols[best_at]->x0;
        last_x1 = texts[best_line].symbols[best_at + best_len - 1]->x1;
        want.remove_prefix(best_len);
    }
    return found;
}

} // namespace

FieldPlace locate_value(const std::vector<OcrLine> &lines, const std::string &value) {
    FieldPlace place;
    std::u32string want;
    for (char32_t cp : to_u32(value))
        if (!is_space(cp))
            want += cp;
    if (want.empty())
        return place;
    const std::vector<LineText> texts = line_texts(lines);
    place.symbols = spell(lines, texts, want);
    if (place.symbols.empty())
        if (auto date = printed_date(value))
            place.symbols = spell(lines, texts, *date);
    if (place.symbols.empty())
        return place;
    place.confidence = 100;
    place.x0 = place.top = INT32_MAX;
    place.x1 = place.bottom = INT32_MIN;
    for (const OcrSymbol *s : place.symbols) {
        place.confidence = std::min(place.confidence, s->confidence);
        place.x0 = std::min(place.x0, s->x0);
        place.top = std::min(place.top, s->top);
        place.x1 = std::max(place.x1, s->x1);
        place.bottom = std::max(place.bottom, s->bottom);
    }
    return place;
}

namespace {

struct FieldRef {
    const char *name;
    std::string InvoiceData::*member;
};

constexpr FieldRef FIELDS[] = {
    {"seller_name", &InvoiceData::seller_name},
    {"buyer_name", &InvoiceData::buyer_name},
    {"invoice_number", &InvoiceData::invoice_number},
    {"invoice_date", &InvoiceData::invoice_date},
    {"amount", &InvoiceData::amount},
    {"tax_amount", &InvoiceData::tax_amount},
    {"total_amount", &InvoiceData::total_amount},
    {"issuer", &InvoiceData::issuer},
    {"remark", &InvoiceData::remark},
};

// Whole cents of an amount the extractor wrote (an optional sign, digits, two decimals).
std::optional<long long> cents(const std::string &amount) {
    static const std::regex shape("^(-?)(\\d{1,15})\\.(\\d{2})$");
    std::smatch m;
    if (!std::regex_match(amount, m, shape))
        return std::nullopt;
    const long long v = std::stoll(m.str(2)) * 100 + std::stoll(m.str(3));
    return m.str(1).empty() ? v : -v;
}

bool valid_date(const std::string &date) {
    static const std::regex shape("^(\\d{4})-(\\d{2})-(\\d{2})$");
    std::smatch m;
    if (!std::regex_match(date, m, shape))
        return false;
    const int month = std::stoi(m.str(2)), day = std::stoi(m.str(3));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

} // namespace

void merge_printed_fields(const InvoiceData &from_text, const std::vector<OcrLine> &lines,
                          InvoiceData &record, const SettledPlaces &places) {
    // Where the value stands: where it was settled, else where its text is first found.
    const auto place_of = [&](const char *field, const std::string &value) {
        if (const auto settled = places.find(field); settled != places.end())
            return std::optional<SettledPlace>(settled->second);
        FieldPlace found = locate_value(lines, value);
        // The buyer is in the extractor's form, its 有限公司 folded to 公司: it stands where
        // the page prints it unfolded.
        static constexpr std::string_view COMPANY = "公司";
        if (found.symbols.empty() && std::string_view(field) == "buyer_name" &&
            value.size() > COMPANY.size() && value.ends_with(COMPANY)) {
            const std::string stem = value.substr(0, value.size() - COMPANY.size());
            for (const char *printed : {"有限公司", "有限责任公司", "股份有限公司"}) {
                found = locate_value(lines, stem + printed);
                if (!found.symbols.empty())
                    break;
            }
        }
        if (found.symbols.empty())
            return std::optional<SettledPlace>();
        return std::optional<SettledPlace>(
            {{found.x0, found.top, found.x1, found.bottom}, found.confidence});
    };
    // Fields the record held before the text was read came from the code.
    std::vector<bool> from_code;
    for (const FieldRef &f : FIELDS) {
        const std::string &held = record.*f.member;
        const std::string &read = from_text.*f.member;
        from_code.push_back(!held.empty());
        if (held.empty() && read.empty())
            continue;
        RecognisedField r;
        r.field = f.name;
        if (!held.empty()) {
            // The code's value stands; the text is only compared with it.
            const auto place = place_of(f.name, held);
            r.from_code = true;
            r.confidence = -1;
            if (place) {
                r.confidence = place->confidence;
                r.x0 = place->box.x0, r.top = place->box.top, r.x1 = place->box.x1,
                r.bottom = place->box.bottom;
            }
            if (!read.empty() && read != held)
                r.check = "二维码为 " + held + "，文字识别为 " + read;
        } else {
            record.*f.member = read;
            const auto place = place_of(f.name, read);
            if (!place) {
                r.confidence = -1;
                r.doubtful = true;
            } else {
                r.confidence = place->confidence;
                r.x0 = place->box.x0, r.top = place->box.top, r.x1 = place->box.x1,
                r.bottom = place->box.bottom;
                r.doubtful = place->confidence < LOW_CONFIDENCE;
            }
        }
        record.recognised.push_back(std::move(r));
    }
    const auto reading = [&record](std::string_view name) -> RecognisedField * {
        for (RecognisedField &r : record.recognised)
            if (r.field == name)
                return &r;
        return nullptr;
    };
    const auto fail = [&](std::string_view name, const std::string &check) {
        RecognisedField *r = reading(name);
        if (r == nullptr)
            return;
        // A value from the code is not doubted for a misread of the text beside it.
        for (std::size_t i = 0; i < std::size(FIELDS); ++i)
            if (name == FIELDS[i].name && !from_code[i])
                r->doubtful = true;
        if (r->check.empty())
            r->check = check;
    };
    const auto amount = cents(record.amount), tax = cents(record.tax_amount),
               total = cents(record.total_amount);
    if (amount && tax && total && *amount + *tax != *total)
        for (const char *name : {"amount", "tax_amount", "total_amount"})
            fail(name, "金额 " + record.amount + " + 税额 " + record.tax_amount + " ≠ 价税合计 " +
                           record.total_amount);
    // No tax read: the page prints none (***, 免税) only where amount and total are one.
    if (amount && total && record.tax_amount.empty() && *amount != *total)
        for (const char *name : {"amount", "total_amount"})
            fail(name,
                 "金额 " + record.amount + " ≠ 价税合计 " + record.total_amount + "，未读到税额");
    // A total settled where the amount stands, no tax read: the 价税合计 row's figure was not
    // read, and the amount without tax is no total to show unmarked (a page without tax prints
    // its total in its own row). Only a settled place tells: the first place a figure is found
    // is the same for two equal values.
    if (const RecognisedField *t = reading("total_amount"), *a = reading("amount");
        t != nullptr && a != nullptr && !t->from_code && places.contains("total_amount") &&
        record.tax_amount.empty() && amount && total && *amount == *total && t->x1 > t->x0 &&
        std::tie(t->x0, t->top, t->x1, t->bottom) == std::tie(a->x0, a->top, a->x1, a->bottom))
        fail("total_amount", "价税合计未读到，" + record.total_amount + " 为金额");
    for (const char *name : {"amount", "tax_amount", "total_amount"}) {
        const std::string &v = name == std::string_view("amount")       ? record.amount
                               : name == std::string_view("tax_amount") ? record.tax_amount
                                                                        : record.total_amount;
        if (!v.empty() && !cents(v))
            fail(name, "不是金额: " + v);
    }
    static const std::regex number_shape("^(\\d{8}|\\d{20})$");
    if (!record.invoice_number.empty() && !std::regex_match(record.invoice_number, number_shape))
        fail("invoice_number", "发票号码应为 8 或 20 位数字");
    if (!record.invoice_date.empty() && !valid_date(record.invoice_date))
        fail("invoice_date", "不是有效日期: " + record.invoice_date);
}

std::string doubt_reason(const RecognisedField &r) {
    // The code's value is not the recogniser's: its confidence says nothing of the value.
    if (r.from_code)
        return r.check.empty() ? std::string(CODE_SOURCE)
                               : std::string(CODE_SOURCE) + "；" + r.check;
    return !r.check.empty()   ? r.check
           : r.confidence < 0 ? std::string("未在图中找到")
                              : "置信度 " + std::to_string(r.confidence);
}

std::string recognition_doubts(const InvoiceData &record) {
    static const std::pair<std::string_view, const char *> names[] = {
        {"seller_name", "销售方名称"}, {"buyer_name", "购买方名称"}, {"invoice_number", "发票号码"},
        {"invoice_date", "开票日期"},  {"amount", "金额"},           {"tax_amount", "税额"},
        {"total_amount", "价税合计"},  {"issuer", "开票人"},         {"remark", "备注"}};
    std::string out;
    for (const RecognisedField &r : record.recognised) {
        if (!r.doubtful)
            continue;
        std::string name = r.field;
        for (const auto &[field, shown] : names)
            if (field == r.field)
                name = shown;
        out += (out.empty() ? "识别可能有误：" : "、") + name + "（" + doubt_reason(r) + "）";
    }
    return out;
}

} // namespace invoice_parser::image
