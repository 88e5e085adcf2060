#pragma once

// A bounded XML reader over pugixml, for invoice data files: a standalone XML invoice, and the
// records PDFs and OFDs carry inside them. Internal to the parsing library.

#include <pugixml.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace invoice_parser::xml {

// A real invoice's data file is a few kilobytes; an OFD's original_invoice.xml with a long goods
// list some tens.
inline constexpr std::size_t XML_MAX_BYTES = 8u << 20;
inline constexpr std::size_t XML_MAX_DEPTH = 64;
inline constexpr std::size_t XML_MAX_NODES = 200'000;

class XmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses `text` (UTF-8, a byte-order mark allowed). A document type declaration is refused
// outright: no entity of the file's own is ever defined or expanded, and nothing is fetched
// (pugixml reads no external resource at all). Throws XmlError for malformed XML, a DTD, more
// than XML_MAX_BYTES, elements nested deeper than XML_MAX_DEPTH or more than XML_MAX_NODES
// nodes.
class XmlTree {
public:
    explicit XmlTree(std::string_view text);
    pugi::xml_node root() const { return doc_.document_element(); }

private:
    pugi::xml_document doc_;
};

// The element's name without its prefix ("fp:InvoiceNo" -> "InvoiceNo").
std::string_view local_name(pugi::xml_node node);
// The namespace the element's prefix (or the default namespace) is bound to, looked up through
// its ancestors; empty when none is declared.
std::string namespace_of(pugi::xml_node node);
// The first child element with this local name (any prefix).
pugi::xml_node child(pugi::xml_node node, std::string_view local);
// The element at a path of local names below `node` ("Header/EIid").
pugi::xml_node at_path(pugi::xml_node node, std::string_view path);
// The element's text content (its character data and CDATA, descendants included), trimmed.
std::string text_of(pugi::xml_node node);
std::string text_at(pugi::xml_node node, std::string_view path);
// The first element with this local name anywhere below `node`, depth first.
pugi::xml_node find_descendant(pugi::xml_node node, std::string_view local);

} // namespace invoice_parser::xml
