#include "ofd/ofd_markup.h"

#include "text_util.h"

#include <utility>

namespace invoice_parser {
namespace {

constexpr std::string_view CDATA_OPEN = "<![CDATA[";
constexpr std::string_view CDATA_CLOSE = "]]>";
// U+FFFF and U+FFFE, noncharacters that XML text may not hold, stand for a "<" and an "&"
// inside a section: a section's text is literal, so neither is markup or a reference there.
constexpr std::string_view STAND_IN = "\xEF\xBF\xBF";
constexpr std::string_view AMP_STAND_IN = "\xEF\xBF\xBE";

bool is_lead_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// White space in markup: XML's blanks and the other ASCII white space.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A byte of a namespace prefix: a letter, digit, "_", "." or "-"; bytes of non-ASCII
// characters count as letters.
bool is_prefix_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
           (b >= 'a' && b <= 'z') || c == '_' || c == '.' || c == '-';
}

} // namespace

MarkupText::MarkupText(std::string_view xml) {
    std::size_t open = xml.find(CDATA_OPEN);
    if (open == std::string_view::npos) {
        view_ = xml;
        return;
    }
    own_.reserve(xml.size());
    std::size_t pos = 0;
    while (open != std::string_view::npos) {
        const std::size_t body = open + CDATA_OPEN.size();
        const std::size_t close = xml.find(CDATA_CLOSE, body);
        if (close == std::string_view::npos)
            break; // an unterminated section is left as it stands
        own_.append(xml.substr(pos, open - pos));
        for (char c : xml.substr(body, close - body)) {
            if (c == '<' || c == '&') {
                own_.append(c == '<' ? STAND_IN : AMP_STAND_IN);
                stand_ins_ = true;
            } else {
                own_.push_back(c);
            }
        }
        pos = close + CDATA_CLOSE.size();
        open = xml.find(CDATA_OPEN, pos);
    }
    own_.append(xml.substr(pos));
    view_ = own_;
}

std::string MarkupText::value(std::string_view piece) const {
    // A blank written as a reference is the value's own, so the ends are stripped first.
    std::string text = decode_xml_references(strip(piece));
    if (!stand_ins_)
        return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, STAND_IN.size(), STAND_IN) == 0) {
            out.push_back('<');
            i += STAND_IN.size();
        } else if (text.compare(i, AMP_STAND_IN.size(), AMP_STAND_IN) == 0) {
            out.push_back('&');
            i += AMP_STAND_IN.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

std::string decode_xml_references(std::string_view text) {
    std::size_t amp = text.find('&');
    if (amp == std::string_view::npos)
        return std::string(text);
    static constexpr std::pair<std::string_view, char> NAMED[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    // The longest reference, &#x10FFFF; or &#1114111;, bounds the look for its ";".
    constexpr std::size_t LONGEST = 10;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (amp != std::string_view::npos) {
        out.append(text.substr(pos, amp - pos));
        const std::size_t semi = text.substr(amp, LONGEST).find(';');
        bool decoded = false;
        if (semi != std::string_view::npos && semi > 1) {
            const std::string_view name = text.substr(amp + 1, semi - 1);
            if (name.front() == '#') {
                const bool hex = name.size() > 1 && (name[1] == 'x');
                const std::string_view digits = name.substr(hex ? 2 : 1);
                char32_t cp = 0;
                bool ok = !digits.empty();
                for (char c : digits) {
                    int v = -1;
                    if (c >= '0' && c <= '9')
                        v = c - '0';
                    else if (hex && c >= 'a' && c <= 'f')
                        v = c - 'a' + 10;
                    else if (hex && c >= 'A' && c <= 'F')
                        v = c - 'A' + 10;
                    if (v < 0 || cp > 0x10FFFF) {
                        ok = false;
                        break;
                    }
                    cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
                }
                // Only characters XML may hold: no NUL or other C0 control but the blanks, no
                // surrogate, nothing past U+10FFFF, and not the stand-ins' noncharacters.
                ok = ok && cp <= 0x10FFFF && (cp >= 0x20 || cp == 0x9 || cp == 0xA || cp == 0xD) &&
                     !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
                if (ok) {
                    append_utf8(out, cp);
                    decoded = true;
                }
            } else {
                for (const auto &[entity, c] : NAMED)
                    if (name == entity) {
                        out.push_back(c);
                        decoded = true;
                    }
            }
        }
        // Anything else is kept as written: a stray "&" in a careless writer's text.
        if (decoded) {
            pos = amp + semi + 1;
        } else {
            out.push_back('&');
            pos = amp + 1;
        }
        amp = text.find('&', pos);
    }
    out.append(text.substr(pos));
    return out;
}

// These scans stand in for patterns because they run over whole parts of up to 64 MiB, where
// a pattern tried at every "<" costs seconds; each matches what its pattern would. Each is one
// pass: where candidates share the ">" or "<" that ends a failed attempt, the later ones reuse
// what the first one found instead of searching the same stretch again.

namespace {

// The ">" at or after `from` and the "<" after it: the tail `[^>]*>([^<]*)<` of the item
// patterns. npos for `end` when there is no such pair, and then none at any later `from`.
struct TagEnd {
    std::size_t end = std::string_view::npos;
    std::size_t close = std::string_view::npos;
};

TagEnd tag_end_at(std::string_view xml, std::size_t from) {
    TagEnd t;
    const std::size_t end = xml.find('>', from);
    if (end == std::string_view::npos)
        return t;
    const std::size_t close = xml.find('<', end + 1);
    if (close == std::string_view::npos)
        return t;
    t.end = end;
    t.close = close;
    return t;
}

} // namespace

std::optional<std::string_view> run_after_tag_end(std::string_view xml, std::size_t from) {
    const TagEnd t = tag_end_at(xml, from);
    if (t.end == std::string_view::npos || t.close == t.end + 1)
        return std::nullopt;
    return xml.substr(t.end + 1, t.close - t.end - 1);
}

std::optional<std::string_view> find_item_value(std::string_view xml, std::string_view attribute) {
    if (attribute.empty())
        return std::nullopt;
    for (std::size_t at = xml.find(attribute); at != std::string_view::npos;) {
        const TagEnd t = tag_end_at(xml, at + attribute.size());
        if (t.end == std::string_view::npos)
            return std::nullopt;
        if (t.close > t.end + 1)
            return xml.substr(t.end + 1, t.close - t.end - 1);
        // Every later candidate that ends before this ">" meets the same empty value.
        at = xml.find(attribute, t.end + 1 - attribute.size());
    }
    return std::nullopt;
}

std::optional<std::string_view> find_named_item_value(std::string_view xml, std::string_view name) {
    constexpr std::string_view ATTRIBUTE = "Name";
    if (name.empty())
        return std::nullopt;
    for (std::size_t at = xml.find(name); at != std::string_view::npos;) {
        const std::size_t candidate = at;
        at = xml.find(name, at + 1);
        if (candidate < 1 || candidate + name.size() >= xml.size())
            continue;
        const char quote = xml[candidate - 1];
        if ((quote != '"' && quote != '\'') || xml[candidate + name.size()] != quote)
            continue;
        std::size_t i = candidate - 1; // the opening quote; walk back over "Name =" before it
        while (i > 0 && is_blank(xml[i - 1]))
            --i;
        if (i == 0 || xml[i - 1] != '=')
            continue;
        --i;
        while (i > 0 && is_blank(xml[i - 1]))
            --i;
        if (i < ATTRIBUTE.size() || xml.substr(i - ATTRIBUTE.size(), ATTRIBUTE.size()) != ATTRIBUTE)
            continue;
        const TagEnd t = tag_end_at(xml, candidate + name.size() + 1);
        if (t.end == std::string_view::npos)
            return std::nullopt;
        if (t.close > t.end + 1)
            return xml.substr(t.end + 1, t.close - t.end - 1);
        // As in find_item_value: the candidates whose quote closes before this ">" share it.
        if (at != std::string_view::npos && at + name.size() + 1 <= t.end)
            at = xml.find(name, t.end - name.size());
    }
    return std::nullopt;
}

std::optional<std::string_view> find_element_text(std::string_view xml, std::string_view local) {
    if (local.empty())
        return std::nullopt;
    // The last start tag's ">" and the "<" after it: a later start tag whose name ends at or
    // before that ">" has the same ones.
    std::size_t end = std::string_view::npos, close = std::string_view::npos, searched_from = 0;
    // The last run of blanks walked after an end tag's name: [blanks_from, blanks_to) are blanks
    // and blanks_to is not.
    std::size_t blanks_from = std::string_view::npos, blanks_to = std::string_view::npos;
    for (std::size_t at = xml.find(local); at != std::string_view::npos;
         at = xml.find(local, at + 1)) {
        // "<" or "<prefix:" just before the name
        if (at == 0)
            continue;
        std::size_t open = at - 1;
        if (xml[open] == ':') {
            while (open > 0 && is_prefix_byte(xml[open - 1]))
                --open;
            if (open == at - 1 || open == 0)
                continue;
            --open;
        }
        if (xml[open] != '<')
            continue;
        const std::string_view prefix = xml.substr(open + 1, at - open - 1);

        // the rest of the start tag: ">" at once, or a blank and attributes; not "/>"
        std::size_t i = at + local.size();
        if (i >= xml.size() || (xml[i] != '>' && !is_blank(xml[i])))
            continue;
        if (end == std::string_view::npos || i < searched_from || i > end) {
            const TagEnd t = tag_end_at(xml, i);
            if (t.end == std::string_view::npos)
                return std::nullopt; // no later start tag ends, or has text after it
            end = t.end;
            close = t.close;
            searched_from = i;
        }
        if (xml[end - 1] == '/' || close == end + 1)
            continue;

        // the end tag with the same prefix
        i = close + 1;
        if (xml.substr(i, 1) != "/" || xml.substr(i + 1, prefix.size()) != prefix ||
            xml.substr(i + 1 + prefix.size(), local.size()) != local)
            continue;
        i += 1 + prefix.size() + local.size();
        if (blanks_from != std::string_view::npos && i >= blanks_from && i <= blanks_to) {
            i = blanks_to;
        } else {
            const std::size_t from = i;
            while (i < xml.size() && is_blank(xml[i]) && i != blanks_from)
                ++i;
            if (i == blanks_from && i < xml.size() && is_blank(xml[i]))
                i = blanks_to;
            blanks_from = from;
            blanks_to = i;
        }
        if (i < xml.size() && xml[i] == '>')
            return xml.substr(end + 1, close - end - 1);
    }
    return std::nullopt;
}

bool next_company_run(std::string_view xml, std::size_t &pos, std::string_view &run) {
    std::size_t close = std::string_view::npos;
    for (std::size_t open = xml.find('>', pos); open != std::string_view::npos;
         open = xml.find('>', open + 1)) {
        // Every ">" inside one run shares that run's closing "<".
        if (close == std::string_view::npos || close <= open) {
            close = xml.find('<', open + 1);
            if (close == std::string_view::npos)
                return false;
        }
        // A run of more than 200 bytes holds more than 50 code points: go on from the last
        // ">" that may still start a short enough run.
        if (close - open - 1 > 200) {
            open = close - 202;
            continue;
        }
        std::size_t length = 0;
        for (std::size_t i = open + 1; i < close && length <= 50; ++i)
            if (is_lead_byte(xml[i]))
                ++length;
        if (length >= 4 && length <= 50) {
            run = xml.substr(open + 1, close - open - 1);
            pos = close + 1;
            return true;
        }
    }
    return false;
}

} // namespace invoice_parser
