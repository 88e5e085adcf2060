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
            words.push_back({std::u32string(1, g.cp), g.x0, g.top, g.upright});
        } else {
            Word &w = words.back();
            w.text += g.cp;
            w.x0 = std::min(w.x0, g.x0);
            w.top = std::min(w.top, g.top);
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
        for (std::size_t k = 0; k < line.size(); ++k) {
            if (k > 0)
                out += ' ';
            for (char32_t cp : words[line[k]].text)
                append_utf8(out, cp);
        }
    }
    return out;
}

} // namespace invoice_parser::pdf
