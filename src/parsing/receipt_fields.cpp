/*
 * Recognises a non-tax receipt in normalised text and reads its fields with one regular expression
 * apiece. A title, a code and a number must be found and 发票号码 must be absent before anything is
 * filled in; after that gate a field that does not match keeps its default. The values collect in
 * a local record that is moved over the caller's at the end, while `note` records the matched text
 * for the optional source list.
 */
#include "receipt_fields.h"

#include "regex_pattern.h"
#include "text_util.h"

#include <string>

namespace invoice_parser {

namespace {

// The quoted text is the whole match, label included; a null `m` is recorded as not found.
void note(FieldSources *sources, const char *field, const Regex::Match *m) {
    if (sources)
        sources->push_back(
            {field, m ? "receipt pattern: \"" + std::string(m->view(0)) + "\"" : "not found"});
}

} // namespace

bool read_fiscal_receipt(std::string_view text, InvoiceData &data, FieldSources *sources) {
    // A receipt names itself 票据 and prints both its code and its number; an invoice prints
    // 发票号码.
    static const Regex TITLE(R"re(票据[(（]电子[)）]|财政电子票据|非税收入)re");
    static const Regex CODE(R"re(票据代码[:\s]*([0-9A-Z]{6,12}))re");
    static const Regex NUMBER(R"re(票据号码[:\s]*([0-9]{6,12}))re");
    static const Regex DATE(
        R"re(开票日期[:\s]*([0-9]{4})\s*[-年/.]\s*([0-9]{1,2})\s*[-月/.]\s*([0-9]{1,2}))re");
    static const Regex CHECK(R"re(校验码[:\s]*([0-9A-Za-z]{4,32}))re");
    // 交款人 itself, not 交款人统一社会信用代码: the colon follows the word.
    static const Regex PAYER(R"re(交款人[:]\s*([^\s:]{2,40}))re");
    // The lazy [^\n]*? skips the amount in words but stays on the 金额合计 line:
    // 金额合计(大写)壹佰元整(小写)¥100.00 gives 100.00.
    static const Regex TOTAL(
        R"re(金额合计[^\n]*?[(]?小写[)]?[:\s]*[¥￥]?\s*(-?[0-9][0-9,]*\.[0-9]{2}))re");
    static const Regex UNIT(R"re((?:收款单位|开票单位)(?:[(]章[)])?[:]\s*([^\s:]{4,60}))re");
    // A blank value lets \s* run over the line feed, so 交款人: followed by a line 开票日期:2024 captures
    // 开票日期; this pattern tells such a label from a name.
    static const Regex LABEL(R"re(^(?:复核人|收款人|开票人|校验码|交款人|开票日期))re");
    // Since CODE and NUMBER match here, their searches below can be dereferenced unchecked.
    if (!TITLE.contains(text) || !NUMBER.contains(text) || !CODE.contains(text) ||
        text.find("发票号码") != std::string_view::npos)
        return false;
    InvoiceData d;
    d.invoice_kind = "财政电子票据";
    const auto code = CODE.search(text);
    d.receipt_code = code->group(1);
    const auto number = NUMBER.search(text);
    d.invoice_number = number->group(1);
    note(sources, "invoice_number", &*number);
    const auto date = DATE.search(text);
    if (date) {
        const auto two = [](std::string s) { return s.size() == 1 ? "0" + s : s; };
        d.invoice_date = date->group(1) + "-" + two(date->group(2)) + "-" + two(date->group(3));
    }
    note(sources, "invoice_date", date ? &*date : nullptr);
    const auto payer = PAYER.search(text);
    if (payer && !LABEL.contains(payer->view(1)))
        d.buyer_name = payer->group(1);
    note(sources, "buyer_name", payer ? &*payer : nullptr);
    const auto unit = UNIT.search(text);
    if (unit && !LABEL.contains(unit->view(1)))
        d.seller_name = unit->group(1);
    note(sources, "seller_name", unit ? &*unit : nullptr);
    const auto total = TOTAL.search(text);
    if (total) {
        // parse_decimal refuses commas, so 1,234.50 is passed on as 1234.50.
        std::string digits;
        for (char c : total->group(1))
            if (c != ',')
                digits += c;
        if (const auto v = parse_decimal(digits))
            d.total_amount = format_amount(*v);
    }
    note(sources, "total_amount", total ? &*total : nullptr);
    if (const auto check = CHECK.search(text))
        d.check_code = check->group(1);
    if (sources)
        sources->push_back({"all", "a non-tax receipt (财政电子票据): no tax, no issuer"});
    data = std::move(d);
    return true;
}

} // namespace invoice_parser
