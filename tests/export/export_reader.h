#pragma once

// Reads back what the export writes: CSV text into rows of fields, and the cells of an .xlsx
// workbook's first sheet (opened as the ZIP package it is) by cell reference.
#include <map>
#include <string>
#include <vector>

namespace test_support {

// RFC 4180 fields, quotes undone; a leading byte-order mark is not part of the first field.
std::vector<std::vector<std::string>> parse_csv(const std::string &text);

struct XlsxCell {
    std::string type;  // the cell's t attribute: "s" for a shared string, empty for a number
    std::string style; // its s attribute
    std::string value; // the number as written, or the shared string itself
};

struct XlsxSheet {
    std::string sheet_xml;                 // xl/worksheets/sheet1.xml
    std::string styles_xml;                // xl/styles.xml
    std::map<std::string, XlsxCell> cells; // by reference, "A1"
    // The number format code of a cell's style ("0.00"), empty when it has none of its own.
    std::string number_format(const std::string &ref) const;
};

// Throws std::runtime_error when the file is no readable workbook.
XlsxSheet read_xlsx(const std::string &path);

} // namespace test_support
