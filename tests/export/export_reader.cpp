/*
 * Turns CSV text into rows with a character-by-character state machine, and an .xlsx package into
 * a map of cells by scanning its XML as text, with no XML parser. For a workbook, entries are
 * inflated whole into strings, shared strings are gathered first, and then the cells are matched
 * and their string indexes replaced by text. The raw sheet and styles XML stay in the returned
 * sheet, because number_format looks a cell's style up in them later.
 */
#include "export_reader.h"

#include <zip.h>

#include <memory>
#include <regex>
#include <stdexcept>

namespace test_support {

std::vector<std::vector<std::string>> parse_csv(const std::string &input) {
    std::string text = input;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // quoted makes commas and line ends plain text. any records that the current row has begun, so
    // a last row holding only "" still counts, while input ending in CRLF adds no extra row.
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside quotes is one literal quote: "a""b",c gives a"b and c. This
            // test must precede the closing-quote test, which would otherwise end the field at the
            // first of the pair.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
            // Input ending in "a," thus yields two fields, the second empty.
            any = true;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
            any = false;
            ++i;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !field.empty() || !row.empty()) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

namespace {

std::string read_entry(zip_t *archive, const char *name) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive, name, 0, &st) != 0)
        throw std::runtime_error(std::string("no entry ") + name);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> file(zip_fopen(archive, name, 0),
                                                            zip_fclose);
    if (!file)
        throw std::runtime_error(std::string("cannot open ") + name);
    std::string data(static_cast<std::size_t>(st.size), '\0');
    if (zip_fread(file.get(), data.data(), st.size) != static_cast<zip_int64_t>(st.size))
        throw std::runtime_error(std::string("cannot read ") + name);
    return data;
}

std::string unescape(std::string text) {
    // &amp; comes last so that its result is not decoded again: &amp;lt; becomes &lt; and stays
    // so.
    const std::pair<const char *, const char *> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto &[from, to] : entities)
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, std::string(from).size(), to);
    return text;
}

std::string attribute(const std::string &tag, const std::string &name) {
    // The leading whitespace keeps a short name such as "s" from matching the tail of a longer
    // attribute name. A missing attribute gives the same empty string as an empty one.
    const std::regex pattern("\\s" + name + "=\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(tag, m, pattern) ? m[1].str() : std::string();
}

} // namespace

XlsxSheet read_xlsx(const std::string &path) {
    int error = 0;
    // Discarding closes the archive without writing anything back, also when a later read throws.
    std::unique_ptr<zip_t, void (*)(zip_t *)> archive(zip_open(path.c_str(), ZIP_RDONLY, &error),
                                                      zip_discard);
    if (!archive)
        throw std::runtime_error("not a ZIP package: " + path);
    XlsxSheet sheet;
    sheet.sheet_xml = read_entry(archive.get(), "xl/worksheets/sheet1.xml");
    sheet.styles_xml = read_entry(archive.get(), "xl/styles.xml");
    // Order matters: a cell of type "s" stores a position in this list. The entry is optional, as
    // a workbook without shared strings may lack it.
    std::vector<std::string> shared;
    zip_stat_t st;
    if (zip_stat(archive.get(), "xl/sharedStrings.xml", 0, &st) == 0) {
        const std::string xml = read_entry(archive.get(), "xl/sharedStrings.xml");
        // Scanned, not matched with std::regex: its recursion overflows the stack on a string
        // of tens of thousands of characters (a cell at the workbook's limit).
        for (auto at = xml.find("<si><t"); at != std::string::npos;
             at = xml.find("<si><t", at + 1)) {
            const auto open_end = xml.find('>', at + 6); // the end of <t ...>
            const auto close = xml.find("</t></si>", open_end);
            if (open_end == std::string::npos || close == std::string::npos)
                break;
            shared.push_back(unescape(xml.substr(open_end + 1, close - open_end - 1)));
        }
    }
    // The space after "<c" keeps <col> and <cols> out, and being captured it gives attribute() the
    // whitespace it needs before the first name. A formula is skipped in favour of its stored
    // value; a self-closed cell gets an empty value.
    const std::regex cell("<c( [^>]*?)(?:/>|>(?:<f>[^<]*</f>)?<v>([^<]*)</v></c>)");
    for (auto it = std::sregex_iterator(sheet.sheet_xml.begin(), sheet.sheet_xml.end(), cell);
         it != std::sregex_iterator(); ++it) {
        const std::string tag = (*it)[1].str();
        XlsxCell c{attribute(tag, "t"), attribute(tag, "s"), (*it)[2].str()};
        // The index becomes the text here; one beyond the list throws std::out_of_range.
        if (c.type == "s")
            c.value = shared.at(std::stoul(c.value));
        sheet.cells[attribute(tag, "r")] = c;
    }
    return sheet;
}

std::string XlsxSheet::number_format(const std::string &ref) const {
    const auto it = cells.find(ref);
    if (it == cells.end() || it->second.style.empty())
        return {};
    // The style is the index of an <xf> in <cellXfs>; its numFmtId names a <numFmt>.
    const auto xfs_at = styles_xml.find("<cellXfs");
    // Matching starts at <cellXfs because <cellStyleXfs> holds <xf> elements too, and counting
    // those would shift the index. Style "2" is the third <xf> from there.
    const std::regex xf("<xf [^>]*>");
    std::vector<std::string> xfs;
    for (auto x = std::sregex_iterator(styles_xml.begin() + static_cast<long>(xfs_at),
                                       styles_xml.end(), xf);
         x != std::sregex_iterator(); ++x)
        xfs.push_back(x->str());
    const std::string id = attribute(xfs.at(std::stoul(it->second.style)), "numFmtId");
    const std::regex fmt("<numFmt numFmtId=\"" + id + "\" formatCode=\"([^\"]*)\"");
    std::smatch m;
    if (std::regex_search(styles_xml, m, fmt))
        return unescape(m[1].str());
    return id == "49" ? "@" : id; // built-in formats by number
}

} // namespace test_support
