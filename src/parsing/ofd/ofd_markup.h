#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The OFD parser reads XML parts with patterns, not with an XML parser. These helpers give it
// the tag texts it works on.
namespace invoice_parser {

// An XML text in which every CDATA section stands as the text it holds, so that patterns
// which read "the text between '>' and '<'" see it. A "<" inside a section would look like
// markup; it is held by a stand-in character and given back by `value`.
class MarkupText {
public:
    // `xml` must outlive this object when it holds no CDATA section (it is then not copied).
    explicit MarkupText(std::string_view xml);
    MarkupText(const MarkupText &) = delete;
    MarkupText &operator=(const MarkupText &) = delete;

    std::string_view view() const { return view_; }
    // A piece of view(), stripped, its character references and predefined entities decoded,
    // with what a CDATA section held given back as it was written.
    std::string value(std::string_view piece) const;

private:
    std::string own_;
    std::string_view view_;
    bool stand_ins_ = false;
};

// XML text with its character references (&#20013; &#x4E2D;) and the five predefined entities
// (&amp; &lt; &gt; &quot; &apos;) decoded, as an XML reader gives it; a reference to a character
// XML may not hold, or anything else after "&", is kept as written.
std::string decode_xml_references(std::string_view text);

// Calls fn(run) for every match of `>([^<]+)<`, left to right without overlap: each run of at
// least one character between a ">" and the next "<", unchanged. fn returns false to stop.
template <class Fn> void for_each_tag_run(std::string_view xml, Fn &&fn) {
    std::size_t pos = 0;
    while (pos < xml.size()) {
        const std::size_t open = xml.find('>', pos);
        if (open == std::string_view::npos)
            return;
        const std::size_t close = xml.find('<', open + 1);
        if (close == std::string_view::npos)
            return;
        if (close == open + 1) {
            pos = open + 1;
            continue;
        }
        if (!fn(xml.substr(open + 1, close - open - 1)))
            return;
        pos = close + 1;
    }
}

// The run of at least one character that follows the next ">" at or after `from`, up to the
// following "<" (the tail `[^>]*>([^<]+)<` of the item patterns); none when it is empty or
// no "<" follows.
std::optional<std::string_view> run_after_tag_end(std::string_view xml, std::size_t from);

// The value of the first item `attribute[^>]*>([^<]+)<`, where `attribute` is written out
// exactly (such as Name="发票号码"); an item whose value is empty gives way to the next.
std::optional<std::string_view> find_item_value(std::string_view xml, std::string_view attribute);

// As find_item_value for `Name\s*=\s*(["'])name\1`: the Name attribute in either quote with
// blanks around "=".
std::optional<std::string_view> find_named_item_value(std::string_view xml, std::string_view name);

// The text of the first element `<p:local attributes>text</p:local>` with any namespace prefix
// p (or none), whose text is at least one character and holds no markup.
std::optional<std::string_view> find_element_text(std::string_view xml, std::string_view local);

// Finds the next match of `>([^<]{4,50})<` at or after `pos`: the run between a ">" and the
// next "<", 4 to 50 code points long. Returns false when there is none; else sets run and
// moves pos past the match.
bool next_company_run(std::string_view xml, std::size_t &pos, std::string_view &run);

} // namespace invoice_parser
