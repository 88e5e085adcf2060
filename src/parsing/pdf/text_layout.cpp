#include "pdf/text_layout.h"

#include "text_util.h"

#include <algorithm>
#include <numeric>

namespace invoice_parser::pdf {

std::vector<std::vector<std::size_t>> group_by_cluster(const std::vector<double> &keys,
                                                       double tol) {
    std::vector<std::size_t> by_key(keys.size());
    std::iota(by_key.begin(), by_key.end(), std::size_t{0});
    std::stable_sort(by_key.begin(), by_key.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<std::size_t> cluster(keys.size());
    std::size_t count = 0;
    for (std::size_t k = 0; k < by_key.size(); ++k) {
        if (k == 0 || keys[by_key[k]] > keys[by_key[k - 1]] + tol)
            ++count;
        cluster[by_key[k]] = count - 1;
    }
    std::vector<std::vector<std::size_t>> groups(count);
    for (std::size_t i = 0; i < keys.size(); ++i)
        groups[cluster[i]].push_back(i);
    return groups;
}

std::vector<std::size_t> reading_order(const std::vector<Glyph> &glyphs) {
    std::vector<std::size_t> order;
    order.reserve(glyphs.size());
    for (bool upright : {true, false}) {
        std::vector<std::size_t> subset;
        std::vector<double> keys;
        for (std::size_t i = 0; i < glyphs.size(); ++i)
            if (glyphs[i].upright == upright) {
                subset.push_back(i);
                keys.push_back(upright ? glyphs[i].top : glyphs[i].x0);
            }
        for (auto &group : group_by_cluster(keys)) {
            for (auto &k : group)
                k = subset[k];
            std::stable_sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
                return upright ? glyphs[a].x0 < glyphs[b].x0 : glyphs[a].top < glyphs[b].top;
            });
            order.insert(order.end(), group.begin(), group.end());
        }
    }
    return order;
}

namespace {

bool begins_new_word(const Glyph &prev, const Glyph &cur) {
    if (prev.upright != cur.upright)
        return true;
    if (!cur.upright)
        return prev.top > cur.bottom + TOLERANCE || prev.x0 > cur.x0 + TOLERANCE;
    return cur.x0 > prev.x1 + TOLERANCE || cur.top > prev.top + TOLERANCE;
}

bool is_ideograph(char32_t cp) {
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x3FFFF);
}

// Ideographs and the CJK punctuation and full-width forms set among them.
bool is_cjk(char32_t cp) {
    return is_ideograph(cp) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFFEF);
}

// PDFs converted from OFD by some tools place every glyph on its own, at the OFD's step, in a
// font whose advance is narrower than that step: each CJK glyph's box ends more than the
// tolerance before the next glyph begins, so every CJK character ends a word. Such a line is
// known by at least four ideographs, each the last character of its word; an ordinary line
// holds words of several ideographs, or letter-spaced labels of two or three (合 计). In such
// a line a word that ends in a CJK character is joined to the next upright word that begins
// within one em of it; a wider gap, between columns, stays a space.
std::vector<bool> joins_after(const std::vector<const Word *> &words) {
    std::vector<bool> join(words.size(), false);
    std::size_t ideographs = 0;
    for (const Word *w : words)
        for (std::size_t i = 0; i < w->text.size(); ++i)
            if (is_ideograph(w->text[i])) {
                if (i + 1 < w->text.size())
                    return join;
                ++ideographs;
            }
    if (ideographs < 4)
        return join;
    for (std::size_t k = 0; k + 1 < words.size(); ++k) {
        const Word &w = *words[k];
        const Word &next = *words[k + 1];
        join[k] = w.upright && next.upright && is_cjk(w.text.back()) && next.x0 >= w.x1 &&
                  next.x0 - w.x1 <= w.bottom - w.top;
    }
    return join;
}

} // namespace

std::vector<Word> build_words(const std::vector<Glyph> &glyphs) {
    std::vector<Word> words;
    const Glyph *prev = nullptr; // last glyph of the open word, if any
    for (std::size_t i : reading_order(glyphs)) {
        const Glyph &g = glyphs[i];
        if (is_space(g.cp)) {
            prev = nullptr;
            continue;
        }
        if (prev == nullptr || begins_new_word(*prev, g)) {
            words.push_back({std::u32string(1, g.cp), g.x0, g.top, g.upright, g.x1, g.bottom});
        } else {
            Word &w = words.back();
            w.text += g.cp;
            w.x0 = std::min(w.x0, g.x0);
            w.top = std::min(w.top, g.top);
            w.x1 = std::max(w.x1, g.x1);
            w.bottom = std::max(w.bottom, g.bottom);
        }
        prev = &g;
    }
    return words;
}

std::string layout_text(const std::vector<Glyph> &glyphs, bool sort_words) {
    std::vector<Word> words = build_words(glyphs);
    std::vector<double> tops(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        tops[i] = words[i].top;
    std::string out;
    for (auto &line : group_by_cluster(tops)) {
        if (sort_words)
            std::stable_sort(line.begin(), line.end(), [&](std::size_t a, std::size_t b) {
                return words[a].x0 < words[b].x0;
            });
        if (!out.empty())
            out += '\n';
        std::vector<const Word *> in_line;
        in_line.reserve(line.size());
        for (std::size_t k : line)
            in_line.push_back(&words[k]);
        const std::vector<bool> join = joins_after(in_line);
        for (std::size_t k = 0; k < line.size(); ++k) {
            if (k > 0 && !join[k - 1])
                out += ' ';
            for (char32_t cp : in_line[k]->text)
                append_utf8(out, cp);
        }
    }
    return out;
}

} // namespace invoice_parser::pdf
