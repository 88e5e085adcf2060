#include "ofd/ofd_markup.h"

#include "text_util.h"

namespace invoice_parser {
namespace {

constexpr std::string_view CDATA_OPEN = "<![CDATA[";
constexpr std::string_view CDATA_CLOSE = "]]>";
// U+FFFF, a noncharacter that XML text may not hold, stands for a "<" inside a section.
constexpr std::string_view STAND_IN = "\xEF\xBF\xBF";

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
            if (c == '<') {
                own_.append(STAND_IN);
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
    std::string text = strip(piece);
    if (!stand_ins_)
        return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, STAND_IN.size(), STAND_IN) == 0) {
            out.push_back('<');
            i += STAND_IN.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// These scans stand in for patterns because they run over whole parts of up to 64 MiB, where
// a pattern tried at every "<" costs seconds; each matches what its pattern would.

std::optional<std::string_view> run_after_tag_end(std::string_view xml, std::size_t from) {
    const std::size_t end = xml.find('>', from);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::size_t close = xml.find('<', end + 1);
    if (close == std::string_view::npos || close == end + 1)
        return std::nullopt;
    return xml.substr(end + 1, close - end - 1);
}

std::optional<std::string_view> find_item_value(std::string_view xml, std::string_view attribute) {
    for (std::size_t at = xml.find(attribute); at != std::string_view::npos;
         at = xml.find(attribute, at + 1)) {
        if (const auto value = run_after_tag_end(xml, at + attribute.size()))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string_view> find_named_item_value(std::string_view xml, std::string_view name) {
    constexpr std::string_view ATTRIBUTE = "Name";
    for (std::size_t at = xml.find(name); at != std::string_view::npos;
         at = xml.find(name, at + 1)) {
        if (at < 1 || at + name.size() >= xml.size())
            continue;
        const char quote = xml[at - 1];
        if ((quote != '"' && quote != '\'') || xml[at + name.size()] != quote)
            continue;
        std::size_t i = at - 1; // the opening quote; walk back over "Name =" before it
        while (i > 0 && is_blank(xml[i - 1]))
            --i;
        if (i == 0 || xml[i - 1] != '=')
            continue;
        --i;
        while (i > 0 && is_blank(xml[i - 1]))
            --i;
        if (i < ATTRIBUTE.size() || xml.substr(i - ATTRIBUTE.size(), ATTRIBUTE.size()) != ATTRIBUTE)
            continue;
        if (const auto value = run_after_tag_end(xml, at + name.size() + 1))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string_view> find_element_text(std::string_view xml, std::string_view local) {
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
        const std::size_t end = xml.find('>', i);
        if (end == std::string_view::npos || xml[end - 1] == '/')
            continue;
        const std::size_t close = xml.find('<', end + 1);
        if (close == std::string_view::npos || close == end + 1)
            continue;

        // the end tag with the same prefix
        i = close + 1;
        if (xml.substr(i, 1) != "/" || xml.substr(i + 1, prefix.size()) != prefix ||
            xml.substr(i + 1 + prefix.size(), local.size()) != local)
            continue;
        i += 1 + prefix.size() + local.size();
        while (i < xml.size() && is_blank(xml[i]))
            ++i;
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
