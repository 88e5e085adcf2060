/*
 * Turns invoice XML into InvoiceData, and compares a record carried inside an invoice file with
 * the fields printed on it. The text is parsed into an XmlTree; the root's name, and for carried
 * records a child's namespace, picks the reader that copies elements by local name. Small
 * converters normalise amounts, dates and rates on the way, and bound_values cuts the finished
 * record before a public function returns it. The comparison works on finished records: it fills
 * gaps, and keeps a printed value that differs, adding the difference to checks.
 */
#include "xml/xml_invoice.h"

#include "diagnostics.h"
#include "text_util.h"
#include "xml/xml_tree.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace invoice_parser {

namespace {

using pugi::xml_node;
using xml::at_path;
using xml::child;
using xml::local_name;
using xml::text_at;
using xml::text_of;

// A data file's values are a few dozen characters; one of thousands is no value of an invoice
// (a number of that length is none at all), and would run through names and lists.
constexpr std::size_t MAX_VALUE_CPS = 500;
// An invoice number is compared as a whole, so one past this length is cleared and not cut: a
// prefix would pass for another number.
constexpr std::size_t MAX_NUMBER_CPS = 40;
constexpr std::size_t MAX_LINES = 2'000;
constexpr std::size_t MAX_DETAILS = 200;

// size() counts bytes and is never below the number of code points, so the cheap test comes first:
// 600 bytes of three-byte characters are 200 code points and stay whole. The texts in checks are
// not cut here.
void bound_values(InvoiceData &d) {
    for (std::string *v : {&d.seller_name, &d.buyer_name, &d.invoice_date, &d.amount, &d.tax_amount,
                           &d.total_amount, &d.remark, &d.issuer, &d.invoice_kind, &d.check_code})
        if (v->size() > MAX_VALUE_CPS && cp_length(*v) > MAX_VALUE_CPS)
            *v = cp_prefix(*v, MAX_VALUE_CPS);
    if (cp_length(d.invoice_number) > MAX_NUMBER_CPS)
        d.invoice_number.clear();
    if (d.lines.size() > MAX_LINES)
        d.lines.resize(MAX_LINES);
    if (d.details.size() > MAX_DETAILS)
        d.details.resize(MAX_DETAILS);
    for (InvoiceLine &l : d.lines)
        for (std::string *v : {&l.name, &l.amount, &l.tax_rate, &l.tax})
            if (v->size() > MAX_VALUE_CPS)
                *v = cp_prefix(*v, MAX_VALUE_CPS);
    for (InvoiceDetail &x : d.details)
        for (std::string *v : {&x.name, &x.value})
            if (v->size() > MAX_VALUE_CPS)
                *v = cp_prefix(*v, MAX_VALUE_CPS);
}

const InvoiceFieldExtractor &extractor() {
    static const InvoiceFieldExtractor e;
    return e;
}

// Empty text skips the extractor, so that a missing element stays an empty string; the fallbacks
// and comparisons below take empty to mean not given.
std::string amount_of(std::string_view text) {
    return text.empty() ? std::string() : extractor()._clean_amount(text);
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// 2024-05-17, 2024-05-17 10:22:33, 2024-05-17T10:22:33, 20240517..., 2020年06月28日.
std::string date_of(std::string_view text) {
    const std::string t = strip(text);
    // Only the first eight bytes are tested, so a time behind them is dropped: 20240517102233
    // gives 2024-05-17. The text 2024-05-17 fails on its hyphen and goes on to the next step.
    if (t.size() >= 8 && all_digits(std::string_view(t).substr(0, 8)))
        return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2);
    // The time goes before the normaliser sees the text: 2024-05-17T10:22:33 is cut at index 10.
    // With neither a space nor a T the whole text is passed on.
    const auto cut = t.find_first_of(" T");
    const std::string day = cut == std::string::npos ? t : t.substr(0, cut);
    return day.empty() ? std::string() : extractor()._normalize_date(day);
}

// A passage time yyyymmddHHMMSSfff as a reader writes it; other text as it is.
std::string time_of(const std::string &text) {
    // Fourteen digits reach down to the seconds; what follows them is dropped: 20240517102233123
    // gives 2024-05-17 10:22:33.
    if (text.size() >= 14 && all_digits(std::string_view(text).substr(0, 14)))
        return text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2) + " " +
               text.substr(8, 2) + ":" + text.substr(10, 2) + ":" + text.substr(12, 2);
    return text;
}

// A rate written as a fraction (0.06, 0.13, 0) as the form prints it; words (免税, 不征税) kept.
std::string rate_of(const std::string &text) {
    const auto v = parse_decimal(text);
    if (!v || text.find('%') != std::string::npos)
        return text;
    const double percent = *v * 100;
    char buf[32];
    // 0.07 * 100 comes out as 7.000000000000001, so a value within 1e-9 of a whole number prints
    // without decimals, as 7%. Others keep theirs: 0.015 gives 1.5%.
    if (std::abs(percent - std::round(percent)) < 1e-9)
        std::snprintf(buf, sizeof buf, "%.0f%%", percent);
    else
        std::snprintf(buf, sizeof buf, "%g%%", percent);
    return buf;
}

// The special business block flattened: each leaf element's path below the block and its text.
void collect_details(xml_node block, const std::string &prefix, std::vector<InvoiceDetail> &out,
                     std::size_t depth = 0) {
    // The first call has depth 0, so elements down to nine levels below the block are read and
    // deeper ones are left out, which also bounds the recursion.
    if (depth > 8)
        return;
    for (xml_node c = block.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        const std::string name = prefix + std::string(local_name(c));
        bool leaf = true;
        for (xml_node g = c.first_child(); g; g = g.next_sibling())
            if (g.type() == pugi::node_element)
                leaf = false;
        if (leaf) {
            const std::string value = text_of(c);
            // The search covers the whole path, so a leaf below an element with Time in its name
            // is converted too; time_of keeps text without fourteen leading digits. Empty leaves
            // give no entry.
            if (!value.empty())
                out.push_back(
                    {name, name.find("Time") != std::string::npos ? time_of(value) : value});
        } else {
            collect_details(c, name + "/", out, depth + 1);
        }
    }
}

InvoiceData einvoice_fields(xml_node root) {
    InvoiceData d;
    d.invoice_number = text_at(root, "Header/EIid");
    xml_node supervision = child(root, "TaxSupervisionInfo");
    if (!supervision)
        supervision = xml::find_descendant(root, "TaxSupervisionInfo");
    // The number is written twice; two that differ are named, the header's standing.
    const std::string supervised = text_at(supervision, "InvoiceNumber");
    // A difference is noted only when both numbers fit MAX_NUMBER_CPS, because bound_values does
    // not shorten what is put in checks.
    if (d.invoice_number.empty())
        d.invoice_number = supervised;
    else if (!supervised.empty() && supervised != d.invoice_number &&
             supervised.size() <= MAX_NUMBER_CPS && d.invoice_number.size() <= MAX_NUMBER_CPS)
        d.checks.push_back("数据文件的发票号码 " + d.invoice_number + " ≠ 税务监管信息中的 " +
                           supervised);
    d.invoice_date = date_of(text_at(supervision, "IssueTime"));
    const xml_node data = child(root, "EInvoiceData");
    const xml_node basic = child(data, "BasicInformation");
    if (d.invoice_date.empty())
        d.invoice_date = date_of(text_at(basic, "RequestTime"));
    d.total_amount = amount_of(text_at(basic, "TotalTax-includedAmount"));
    d.amount = amount_of(text_at(basic, "TotalAmWithoutTax"));
    d.tax_amount = amount_of(text_at(basic, "TotalTaxAm"));
    d.issuer = text_at(basic, "Drawer");
    d.seller_name = text_at(data, "SellerInformation/SellerName");
    d.buyer_name = text_at(data, "BuyerInformation/BuyerName");
    // The remark is the block's text, or its Remark element where it has one.
    const xml_node extra = child(data, "AdditionalInformation");
    d.remark = child(extra, "Remark") ? text_at(extra, "Remark") : text_of(extra);
    const std::string vat = text_at(root, "Header/InherentLabel/GeneralOrSpecialVAT/LabelCode");
    const std::string issue = text_at(root, "Header/InherentLabel/InIssuType/LabelCode");
    if (vat == "01")
        d.invoice_kind = "数电发票（增值税专用发票）";
    else if (vat == "02")
        d.invoice_kind = "数电发票（普通发票）";
    if (!d.invoice_kind.empty() && !issue.empty() && issue != "Y")
        d.invoice_kind += "（红字）";
    // Items repeat as direct children, so they are walked; a lookup by name would give the first
    // one only. A field missing in an item stays empty and the line is still added.
    for (xml_node item = data.first_child(); item; item = item.next_sibling())
        if (item.type() == pugi::node_element && local_name(item) == "IssuItemInformation")
            d.lines.push_back({text_at(item, "ItemName"), amount_of(text_at(item, "Amount")),
                               rate_of(text_at(item, "TaxRate")),
                               amount_of(text_at(item, "ComTaxAm"))});
    collect_details(child(data, "SpecificInformation"), "", d.details);
    extractor()._clean_data(d);
    // Runs after _clean_data, so the sum is made of the amounts as they are returned. A missing
    // tax counts as 0; a tax that is present but unreadable leaves the total empty.
    if (d.total_amount.empty() && !d.amount.empty()) {
        const auto a = parse_decimal(d.amount);
        const auto t =
            d.tax_amount.empty() ? std::optional<double>(0) : parse_decimal(d.tax_amount);
        // Added in whole cents, so that binary fractions cannot shift the last digit: 94.34 and
        // 5.66 become 9434 + 566 = 10000, printed as 100.00.
        if (a && t)
            d.total_amount = format_amount(
                static_cast<double>(std::llround(*a * 100) + std::llround(*t * 100)) / 100);
    }
    return d;
}

constexpr std::string_view EINVOICE_2019 = "http://www.edrm.org.cn/schema/e-invoice/2019";

// An OFD's original_invoice.xml: fp:-prefixed elements of the 2019 schema.
InvoiceData original_invoice_fields(xml_node root) {
    InvoiceData d;
    d.invoice_number = text_at(root, "InvoiceNo");
    d.invoice_date = date_of(text_at(root, "IssueDate"));
    d.total_amount = amount_of(text_at(root, "TaxInclusiveTotalAmount"));
    d.amount = amount_of(text_at(root, "TaxExclusiveTotalAmount"));
    d.tax_amount = amount_of(text_at(root, "TaxTotalAmount"));
    d.seller_name = text_at(root, "Seller/SellerName");
    d.buyer_name = text_at(root, "Buyer/BuyerName");
    d.issuer = text_at(root, "InvoiceClerk");
    d.remark = text_at(root, "Note");
    d.check_code = text_at(root, "InvoiceCheckCode");
    // A missing GoodsInfos gives an empty node without children, so the loop does not run.
    // TaxScheme is copied as text, without rate_of.
    for (xml_node item = at_path(root, "GoodsInfos").first_child(); item;
         item = item.next_sibling())
        if (item.type() == pugi::node_element && local_name(item) == "GoodsInfo")
            d.lines.push_back({text_at(item, "Item"), amount_of(text_at(item, "Amount")),
                               text_at(item, "TaxScheme"), amount_of(text_at(item, "TaxAmount"))});
    extractor()._clean_data(d);
    d.data_file = "original_invoice.xml";
    return d;
}

// The facts of an XBRL instance by their local names; a nil fact is empty.
std::string fact(xml_node root, std::string_view name) {
    const xml_node n = child(root, name);
    if (!n || std::string_view(n.attribute("xsi:nil").value()) == "true")
        return {};
    return text_of(n);
}

// The order of the names is their priority: the first fact with text wins, and an empty or nil one
// gives the next name its turn.
std::string first_fact(xml_node root, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (std::string v = fact(root, name); !v.empty())
            return v;
    return {};
}

// The railway taxonomy (a real e-ticket's attachment): ElectronicInvoiceRailwayETicketNumber,
// DateOfIssue, Fare, TotalAmountExcludingTax, TaxAmount, NameOfPurchaser. The invoice taxonomy's
// facts are read by the same naming (InvoiceNumber, TotalAmountIncludingTax, NameOfSeller ...).
InvoiceData xbrl_fields(xml_node root, bool railway) {
    InvoiceData d;
    d.invoice_number = first_fact(
        root, {"ElectronicInvoiceRailwayETicketNumber", "InvoiceNumber", "NumberOfInvoice"});
    d.invoice_date = date_of(first_fact(root, {"DateOfIssue", "IssueDate"}));
    d.total_amount = amount_of(first_fact(
        root, {"TotalAmountIncludingTax", "TotalAmountInclusiveOfTax", "Fare", "TotalAmount"}));
    d.amount = amount_of(first_fact(root, {"TotalAmountExcludingTax", "AmountExcludingTax"}));
    d.tax_amount = amount_of(first_fact(root, {"TaxAmount", "TotalTaxAmount"}));
    d.buyer_name = first_fact(root, {"NameOfPurchaser", "NameOfBuyer"});
    d.seller_name = first_fact(root, {"NameOfSeller", "IssueParty"});
    if (railway)
        d.seller_name.clear(); // a ticket names no seller; IssueParty is the railway's issuer
    d.issuer = first_fact(root, {"Drawer", "NameOfDrawer"});
    d.remark = first_fact(root, {"Remarks", "Remark"});
    d.invoice_kind = first_fact(root, {"TypeOfVoucher"});
    if (railway)
        for (std::string_view name : {"DepartureStation", "DestinationStation", "TrainNumber",
                                      "TravelDate", "DepartureTime", "SeatLevel", "Name"})
            if (std::string v = fact(root, name); !v.empty())
                d.details.push_back({std::string(name), std::move(v)});
    extractor()._clean_data(d);
    d.data_file = "XBRL 数据文件";
    return d;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

} // namespace

// The fields are copied into strings, so the record outlives the tree, which ends with this
// function. The root's full name is compared, so a prefixed EInvoice gives nullopt.
std::optional<InvoiceData> read_einvoice(std::string_view text) {
    const xml::XmlTree tree(text);
    const xml_node root = tree.root();
    if (std::string_view(root.name()) != "EInvoice")
        return std::nullopt;
    InvoiceData d = einvoice_fields(root);
    d.data_file = "数据文件";
    bound_values(d);
    return d;
}

namespace {

// Dispatches on the root: eInvoice and EInvoice differ only in the case of one letter and have
// different readers. The record is not bounded yet; read_embedded_record does that.
std::optional<InvoiceData> read_carried(std::string_view text) {
    const xml::XmlTree tree(text);
    const xml_node root = tree.root();
    if (local_name(root) == "eInvoice") {
        // The schema's namespace is declared for the fp: prefix; the root itself is unprefixed.
        for (xml_node c = root.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element)
                return xml::namespace_of(c) == EINVOICE_2019
                           ? std::optional(original_invoice_fields(root))
                           : std::nullopt;
        return std::nullopt;
    }
    if (local_name(root) == "xbrl") {
        // Children of other namespaces are passed over until one ends in /rai or /inv; the first
        // such child settles the taxonomy for the whole instance.
        for (xml_node c = root.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element)
                continue;
            const std::string ns = xml::namespace_of(c);
            if (ends_with(ns, "/rai"))
                return xbrl_fields(root, true);
            if (ends_with(ns, "/inv"))
                return xbrl_fields(root, false);
        }
        return std::nullopt;
    }
    if (std::string_view(root.name()) == "EInvoice") {
        InvoiceData d = einvoice_fields(root);
        d.data_file = "数据文件";
        return d;
    }
    return std::nullopt;
}

} // namespace

std::optional<InvoiceData> read_embedded_record(std::string_view text) {
    std::optional<InvoiceData> d = read_carried(text);
    // One place bounds every kind of carried record, whichever reader made it.
    if (d)
        bound_values(*d);
    return d;
}

namespace {

std::string without_space(std::string_view s) {
    std::string out;
    for (char32_t cp : to_u32(s))
        if (!is_space(cp))
            append_utf8(out, cp);
    return out;
}

// Names compared in the naming rule's form: the buyer's legal form is dropped on PDFs.
std::string name_key(std::string_view s) {
    // Longer forms stand before the shorter ones they end with: 股份有限公司 ends with 有限公司, and each
    // form ends with 公司. One form is dropped, so 甲有限公司 and 甲 both give 甲.
    std::string n = without_space(s);
    for (std::string_view form : {"股份有限公司", "有限公司", "有限责任公司", "公司"})
        if (ends_with(n, form)) {
            n.resize(n.size() - form.size());
            break;
        }
    return n;
}

// Equal to the cent: 106 and 106.00 both give 10600. If either text is not a number the result is
// false, which the caller reports as a difference.
bool same_amount(const std::string &a, const std::string &b) {
    const auto x = parse_decimal(a), y = parse_decimal(b);
    return x && y && std::llround(*x * 100) == std::llround(*y * 100);
}

} // namespace

void check_against_record(InvoiceData &printed, const InvoiceData &record, FieldSources *sources) {
    const std::string &from = record.data_file.empty() ? std::string("数据文件") : record.data_file;
    // Taken before the loop, which changes printed. An empty amount or tax is filled from the
    // record only if the text printed at least one of the two; with both empty they stay empty.
    const bool amounts_apart = !printed.amount.empty() || !printed.tax_amount.empty();
    struct Field {
        const char *name, *label;
        std::string InvoiceData::*member;
        int kind; // 0 exact, 1 amount, 2 name
        bool fill;
    };
    // Member pointers let one loop treat each field in both records. A further field needs only a
    // row here; the remark has none, so it is neither compared nor filled.
    const Field fields[] = {
        {"invoice_number", "发票号码", &InvoiceData::invoice_number, 0, true},
        {"invoice_date", "开票日期", &InvoiceData::invoice_date, 0, true},
        {"total_amount", "价税合计", &InvoiceData::total_amount, 1, true},
        {"amount", "金额", &InvoiceData::amount, 1, amounts_apart},
        {"tax_amount", "税额", &InvoiceData::tax_amount, 1, amounts_apart},
        {"seller_name", "销售方名称", &InvoiceData::seller_name, 2, true},
        {"buyer_name", "购买方名称", &InvoiceData::buyer_name, 2, true},
        {"issuer", "开票人", &InvoiceData::issuer, 0, true},
    };
    for (const Field &f : fields) {
        std::string &mine = printed.*f.member;
        const std::string &theirs = record.*f.member;
        if (theirs.empty())
            continue;
        if (mine.empty()) {
            if (!f.fill)
                continue;
            mine = theirs;
            if (sources)
                sources->push_back({f.name, "the " + from + " (the text gives none)"});
            continue;
        }
        const bool same = f.kind == 1   ? same_amount(mine, theirs)
                          : f.kind == 2 ? name_key(mine) == name_key(theirs)
                                        : without_space(mine) == without_space(theirs);
        if (same) {
            if (sources)
                sources->push_back({"check", std::string(f.name) + " = the " + from + "'s"});
            continue;
        }
        std::string reason = from + "的" + f.label + " " + theirs + " ≠ 票面 " + mine;
        if (sources)
            sources->push_back({"check", "FAILED: " + reason});
        printed.checks.push_back(std::move(reason));
    }
    // From here on the record's values are taken whole, and only where the text gave nothing;
    // lines are not merged one by one.
    printed.data_file = from;
    if (printed.invoice_kind.empty())
        printed.invoice_kind = record.invoice_kind;
    if (printed.check_code.empty())
        printed.check_code = record.check_code;
    if (printed.lines.empty())
        printed.lines = record.lines;
    if (printed.details.empty())
        printed.details = record.details;
}

InvoiceData XmlInvoiceParser::parse(const std::string &file_path) const {
    InvoiceData named;
    named.original_filename = last_component(file_path);
    try {
        // Comes before the file is opened, as opening a pipe can wait for a writer.
        if (is_special_file(file_path))
            throw xml::XmlError("不是普通文件");
        // The size first: a file past the bound is refused before a byte of it is read.
        std::error_code ec;
        const auto size = std::filesystem::file_size(to_fs_path(file_path), ec);
        if (!ec && size > xml::XML_MAX_BYTES)
            throw xml::XmlError("XML 文件过大");
        std::ifstream in(to_fs_path(file_path), std::ios::binary);
        if (!in)
            throw xml::XmlError("无法打开文件");
        // Room for one byte past the bound: a file that grew after the size test arrives over
        // XML_MAX_BYTES and XmlTree refuses it, whereas a read of exactly the bound would hand the
        // parser a cut text.
        std::string text(xml::XML_MAX_BYTES + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        std::optional<InvoiceData> d = read_einvoice(text);
        if (!d)
            return named;
        d->original_filename = named.original_filename;
        return *d;
    } catch (const std::exception &e) {
        diagnostic(std::string("[XML] 解析错误: ") + e.what());
    }
    return named;
}

} // namespace invoice_parser
