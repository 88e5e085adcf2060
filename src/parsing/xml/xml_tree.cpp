/*
 * Parses a text into a pugixml tree within fixed limits and looks elements up by local name. The
 * constructor tests the size and the absence of a DTD before parsing, and the shape of the tree
 * after it, so a constructed XmlTree has a root and keeps the limits. The free functions take
 * plain node handles, which are valid only while their tree lives. A lookup that finds nothing
 * gives an empty node, and the other functions accept one, so lookups can be chained without tests
 * between them.
 */
#include "xml/xml_tree.h"

#include "text_util.h"

#include <utility>

namespace invoice_parser::xml {

namespace {

// Elements nested past the bound and the node count, walked without recursion so that a
// hostile depth costs no stack.
void check_shape(pugi::xml_node root) {
    // Text and CDATA nodes count towards both limits as well, standing one level below their
    // element.
    std::size_t nodes = 0;
    std::vector<std::pair<pugi::xml_node, std::size_t>> todo{{root, 1}};
    while (!todo.empty()) {
        const auto [node, depth] = todo.back();
        todo.pop_back();
        if (++nodes > XML_MAX_NODES)
            throw XmlError("XML 节点过多");
        if (depth > XML_MAX_DEPTH)
            throw XmlError("XML 嵌套过深");
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
            todo.emplace_back(c, depth + 1);
    }
}

} // namespace

XmlTree::XmlTree(std::string_view text) {
    if (text.size() > XML_MAX_BYTES)
        throw XmlError("XML 文件过大");
    // A DTD is where entities are declared; an invoice's data file has none.
    if (text.find("<!DOCTYPE") != std::string_view::npos ||
        text.find("<!ENTITY") != std::string_view::npos)
        throw XmlError("XML 含有文档类型定义");
    // Character data and CDATA, the five predefined entities and character references only;
    // no DOCTYPE node, no processing instructions or comments kept.
    const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                             pugi::parse_wconv_attribute | pugi::parse_ws_pcdata_single;
    // load_buffer parses a copy, so the caller's text may go once the constructor returns.
    const pugi::xml_parse_result result =
        doc_.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!result)
        throw XmlError(std::string("XML 格式错误: ") + result.description() + " (偏移 " +
                       std::to_string(result.offset) + ")");
    if (!doc_.document_element())
        throw XmlError("XML 没有根元素");
    check_shape(doc_.document_element());
}

std::string_view local_name(pugi::xml_node node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string namespace_of(pugi::xml_node node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    const std::string attr = colon == std::string_view::npos
                                 ? std::string("xmlns")
                                 : "xmlns:" + std::string(name.substr(0, colon));
    // The search starts at the element itself, so the nearest declaration wins. For fp:InvoiceNo
    // it looks for the attribute xmlns:fp, for a name without a prefix for xmlns.
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent())
        if (const pugi::xml_attribute a = n.attribute(attr.c_str()))
            return a.value();
    return {};
}

pugi::xml_node child(pugi::xml_node node, std::string_view local) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c) == local)
            return c;
    return {};
}

pugi::xml_node at_path(pugi::xml_node node, std::string_view path) {
    // Each round takes one name: Header/EIid goes to Header, then to EIid. A step that finds
    // nothing leaves an empty node, which ends the loop and is returned; an empty path gives the
    // node itself.
    while (node && !path.empty()) {
        const auto slash = path.find('/');
        node = child(node, path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return node;
}

std::string text_of(pugi::xml_node node) {
    if (!node)
        return {};
    std::string text;
    std::vector<pugi::xml_node> todo{node};
    while (!todo.empty()) {
        const pugi::xml_node n = todo.back();
        todo.pop_back();
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            text += n.value();
        // Children pushed last first, so that they come out in document order.
        std::vector<pugi::xml_node> kids;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            kids.push_back(c);
        todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
    return strip(text);
}

std::string text_at(pugi::xml_node node, std::string_view path) {
    return text_of(at_path(node, path));
}

pugi::xml_node find_descendant(pugi::xml_node node, std::string_view local) {
    // Children are pushed last first, so that the stack gives them back in document order. The
    // node itself is not tested, only what is below it.
    std::vector<pugi::xml_node> todo;
    for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling())
        todo.push_back(c);
    while (!todo.empty()) {
        const pugi::xml_node n = todo.back();
        todo.pop_back();
        if (n.type() != pugi::node_element)
            continue;
        if (local_name(n) == local)
            return n;
        for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling())
            todo.push_back(c);
    }
    return {};
}

} // namespace invoice_parser::xml
