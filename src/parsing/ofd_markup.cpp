/*
 * Makes XML searchable as plain text. The constructor unwraps CDATA sections and hides each "<"
 * inside them behind a marker, so that the scan does not take section data for a tag; value turns
 * the marker back once a piece has been cut out. next_company_run separately walks text for runs
 * between tags of a fitting length and keeps its place in the caller's pos.
 */
#include "ofd_markup.h"

#include "text_util.h"

namespace invoice_parser {
namespace {

constexpr std::string_view CDATA_OPEN = "<![CDATA[";
constexpr std::string_view CDATA_CLOSE = "]]>";
// U+FFFF, a noncharacter that XML text may not hold, stands for a "<" inside a section.
constexpr std::string_view STAND_IN = "\xEF\xBF\xBF";

// True for ASCII and for the first byte of a longer UTF-8 sequence, so counting these counts
// characters, not bytes.
bool is_lead_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

} // namespace

MarkupText::MarkupText(std::string_view xml) {
    std::size_t open = xml.find(CDATA_OPEN);
    if (open == std::string_view::npos) {
        // With no section nothing is copied: view_ points into the caller's buffer, which must
        // outlive it.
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
    // Set only after the last append, since a growing own_ may move its buffer.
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

// Finds the next run of 4 to 50 characters between a ">" and the following "<". In
// "<a>AB</a><b>ABCD</b>" the runs of 2 and 0 are passed over, run becomes "ABCD" and pos 17, just
// after its "<". On false, pos and run are unchanged.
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
