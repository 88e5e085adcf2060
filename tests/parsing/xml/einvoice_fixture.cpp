/*
 * Builds the XML text of an EInvoice from a plain description of the invoice. The elements are
 * first gathered in a small tree in the order they are to appear, then written out in one
 * recursive pass that does the escaping and the optional indenting. Values are taken as given and
 * not checked against each other, so a test can describe an invoice whose parts disagree.
 */
#include "einvoice_fixture.h"

#include <memory>

namespace einvoice_fixture {

namespace {

struct Node {
    std::string name, text;
    std::vector<Node> kids;

    // The returned reference points into kids, so a further add on the same parent may invalidate
    // it. Finish with one child before adding its next sibling, as einvoice_xml does.
    Node &add(std::string n, std::string t = {}) {
        kids.push_back({std::move(n), std::move(t), {}});
        return kids.back();
    }
};

// Covers element text only, so quotes stay as they are. Working character by character keeps the &
// of an added entity from being escaped again.
std::string escaped(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// A node with children loses its own text; one without them is written on a single line, even when
// empty. No newline follows the closing tag, so the caller adds it.
void write(const Node &n, bool pretty, int depth, std::string &out) {
    const std::string indent = pretty ? std::string(static_cast<std::size_t>(depth) * 2, ' ') : "";
    out += indent + "<" + n.name + ">";
    if (n.kids.empty()) {
        out += escaped(n.text) + "</" + n.name + ">";
    } else {
        if (pretty)
            out += "\n";
        for (const Node &k : n.kids) {
            write(k, pretty, depth + 1, out);
            if (pretty)
                out += "\n";
        }
        out += indent + "</" + n.name + ">";
    }
}

// "Toll/PlateNumber": the element at that path below `block`, made where missing.
void put(Node &block, const std::string &path, const std::string &text) {
    Node *at = &block;
    std::size_t from = 0;
    for (;;) {
        const auto slash = path.find('/', from);
        const std::string name = path.substr(from, slash - from);
        if (slash == std::string::npos) {
            // The last name is added without a search, so giving the same path twice makes two
            // sibling elements.
            at->add(name, text);
            return;
        }
        // Parents are reused, so Toll/A and Toll/B land in one Toll; among several of that name
        // the last one is taken.
        Node *next = nullptr;
        for (Node &k : at->kids)
            if (k.name == name)
                next = &k;
        at = next != nullptr ? next : &at->add(name);
        from = slash + 1;
    }
}

} // namespace

std::string einvoice_xml(const XmlInvoice &v, bool pretty, bool declaration, bool bom) {
    Node root{"EInvoice", {}, {}};
    Node &header = root.add("Header");
    // Leaving this out still leaves the number in TaxSupervisionInfo below.
    if (v.header_number)
        header.add("EIid", v.number);
    header.add("EInvoiceTag", "SWEI3200");
    header.add("Version", "0.1");
    Node &labels = header.add("InherentLabel");
    Node &issue = labels.add("InIssuType");
    issue.add("LabelCode", v.issue_type);
    issue.add("LabelName", v.issue_type == "Y" ? "蓝字发票" : "红字发票");
    Node &type = labels.add("EInvoiceType");
    type.add("LabelCode", "82");
    type.add("LabelName", "电子发票");
    Node &vat = labels.add("GeneralOrSpecialVAT");
    vat.add("LabelCode", v.vat_label);
    vat.add("LabelName", v.vat_label == "01" ? "增值税专用发票" : "普通发票");
    Node &data = root.add("EInvoiceData");
    Node &seller = data.add("SellerInformation");
    seller.add("SellerIdNum", "91330200MA2GXXXX1K");
    seller.add("SellerName", v.seller);
    Node &buyer = data.add("BuyerInformation");
    buyer.add("BuyerIdNum", "91330201MA2HXXXX2L");
    buyer.add("BuyerName", v.buyer);
    Node &basic = data.add("BasicInformation");
    basic.add("TotalAmWithoutTax", v.amount);
    basic.add("TotalTaxAm", v.tax);
    basic.add("TotalTax-includedAmount", v.total);
    // Fixed words for 106.00, which do not follow v.total.
    basic.add("TotalTax-includedAmountInChinese", "壹佰零陆圆整");
    basic.add("Drawer", v.drawer);
    if (!v.request_time.empty())
        basic.add("RequestTime", v.request_time);
    for (const Line &l : v.lines) {
        Node &item = data.add("IssuItemInformation");
        item.add("ItemName", l.name);
        item.add("Amount", l.amount);
        item.add("TaxRate", l.rate);
        item.add("ComTaxAm", l.tax);
    }
    if (!v.specific.empty()) {
        Node &block = data.add("SpecificInformation");
        for (const auto &[path, text] : v.specific)
            put(block, path, text);
    }
    data.add("AdditionalInformation", v.remark);
    Node &supervision = root.add("TaxSupervisionInfo");
    // A separate supervision number makes the two places disagree; when empty, both carry
    // v.number.
    supervision.add("InvoiceNumber",
                    v.supervision_number.empty() ? v.number : v.supervision_number);
    if (!v.issue_time.empty())
        supervision.add("IssueTime", v.issue_time);
    supervision.add("TaxBureauCode", "13302000000");
    // The mark has to be the very first bytes, before the declaration.
    std::string out = bom ? "\xEF\xBB\xBF" : "";
    if (declaration)
        out += std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + (pretty ? "\n" : "");
    write(root, pretty, 0, out);
    if (pretty)
        out += "\n";
    return out;
}

} // namespace einvoice_fixture
