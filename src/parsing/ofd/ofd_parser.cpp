#include "ofd/ofd_parser.h"

#include "diagnostics.h"
#include "field_extractor.h"
#include "ofd/ofd_markup.h"
#include "ofd/ofd_zip.h"
#include "regex_pattern.h"
#include "text_util.h"
#include "xml/xml_invoice.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace invoice_parser {
namespace {

constexpr std::array<std::string_view, 3> COMPANY_WORDS = {"公司", "有限", "股份"};
// Words of the invoice's own template, never the name of the person who issued it.
constexpr std::array<std::string_view, 30> NOT_AN_ISSUER = {
    "公司",     "有限", "股份", "服务费", "购买方", "销售方", "密码区", "项目名称",
    "规格型号", "单位", "数量", "单价",   "金额",   "税率",   "税额",   "合计",
    "价税合计", "备注", "序号", "小计",   "折扣",   "总计",   "收款人", "复核",
    "开票人",   "名称", "大写", "小写",   "校验码", "征收率"};
// A set of single characters: numerals, multipliers and currency units together.
constexpr std::u32string_view CHINESE_DIGITS = U"零壹贰叁肆伍陆柒捌玖拾佰仟万圆元角分";

// A bank and its account number (开户行及账号's value, 中国银行股份有限公司某支行 6217...): a
// company word, but the party's bank, never the party.
bool is_bank_account(std::string_view text) {
    if (text.find("银行") == std::string_view::npos)
        return false;
    int digits = 0;
    for (char32_t cp : to_u32(text))
        digits += digit_value(cp) >= 0 ? 1 : 0;
    return digits >= 8;
}

bool is_company_text(std::string_view text) {
    for (std::string_view word : COMPANY_WORDS)
        if (text.find(word) != std::string_view::npos)
            return !is_bank_account(text);
    return false;
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Left-fills with "0" to two characters.
std::u32string two_wide(std::u32string part) {
    // Longer input passes unchanged: "5" becomes "05", "12" stays, and an empty part becomes "00".
    while (part.size() < 2)
        part.insert(part.begin(), U'0');
    return part;
}
// Pads by code points rather than bytes: a full-width digit takes three bytes in UTF-8 and would
// look wide enough already.
std::string two_wide(const std::string &part) {
    return to_utf8(two_wide(to_u32(part)));
}

// The whole text is min to max decimal digits (of any script).
bool is_digit_run(std::string_view text, std::size_t min, std::size_t max) {
    // A code point takes one to four UTF-8 bytes, so a byte count outside min to 4 * max rules the
    // text out before the conversion. For 18 to 22 digits that means under 18 or over 88 bytes.
    if (text.size() < min || text.size() > 4 * max)
        return false;
    const std::u32string cps = to_u32(text);
    if (cps.size() < min || cps.size() > max)
        return false;
    for (char32_t cp : cps)
        if (digit_value(cp) < 0)
            return false;
    return true;
}

// A single listed character decides; the text is not parsed as a number. Texts over ten characters
// are not treated as amounts at all.
bool is_chinese_amount(const std::u32string &text) {
    if (text.size() > 10)
        return false;
    for (char32_t cp : text)
        if (CHINESE_DIGITS.find(cp) != std::u32string_view::npos)
            return true;
    return false;
}

// A text that may name the person who issued the invoice: 2 to 4 CJK characters that are
// neither a Chinese amount nor one of the template words.
bool may_be_issuer(const std::string &text) {
    // Four code points of at most four bytes each make 16 bytes, so a longer text cannot qualify
    // and need not be converted.
    if (text.size() > 16)
        return false;
    const std::u32string cps = to_u32(text);
    if (cps.size() < 2 || cps.size() > 4 || is_chinese_amount(cps))
        return false;
    // Every character must lie in this range, which turns away letters, digits, spaces and
    // punctuation.
    for (char32_t cp : cps)
        if (cp < 0x4E00 || cp > 0x9FA5)
            return false;
    for (std::string_view word : NOT_AN_ISSUER)
        if (text == word)
            return false;
    return true;
}

// The sum of two amount texts in two decimals; none when either is not a number.
std::optional<std::string> sum_of(const std::string &a, const std::string &b) {
    const auto x = parse_decimal(a);
    const auto y = parse_decimal(b);
    if (!x || !y)
        return std::nullopt;
    // For example "100.00" and "6.00" give "106.00".
    return format_amount(*x + *y);
}

// Gives the readable class name for the trace; the raw type name is the fallback when demangling
// fails or is not available.
std::string type_name(const std::type_info &type) {
#if defined(__GNUG__)
    int status = 0;
    // The demangler allocates the buffer with malloc, so it must be released with free, not
    // delete. On failure the pointer is null, which free accepts.
    char *name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && name) {
        std::string out = name;
        std::free(name);
        return out;
    }
    std::free(name);
#endif
    return type.name();
}

// The outermost handler's lines; a sink that fails must not make parse throw.
void report_parse_failure(const std::string &file_path, const char *stage, const std::string &type,
                          const std::string &message) {
    // The line and the trace have a try block each, so a failure in the first does not suppress
    // the second. The strings are built inside the blocks because allocation can throw too.
    try {
        diagnostic("[OFD] 解析错误: " + message);
    } catch (...) {
    }
    try {
        // Laid out like a Python traceback, with the stage standing where the failing source line
        // would be.
        diagnostic_trace("Traceback (most recent call last):\n  OFDParser::parse(\"" + file_path +
                         "\")\n    " + stage + "\n" + type + ": " + message + "\n");
    } catch (...) {
    }
}

// The page text of the objects a custom tag part points at: for the tag `local` (any
// namespace prefix), its ObjectRef ids looked up among the page's TextObjects, their TextCode
// texts joined in the order referred to. Empty when the tag or its objects are not there.
std::string tagged_page_text(std::string_view tags, const std::string &page, std::string_view local,
                             std::size_t most = std::numeric_limits<std::size_t>::max()) {
    static const Regex REF(R"re(<(?:[\w.-]+:)?ObjectRef\b[^>]*>\s*(\d+)\s*<)re");
    static const Regex CODE(R"re(<(?:[\w.-]+:)?TextCode\b[^>]*>([^<]*)<)re");
    const Regex element("<(?:[\\w.-]+:)?" + std::string(local) + ">(.*?)</(?:[\\w.-]+:)?" +
                        std::string(local) + ">");
    const auto m = element.search(tags);
    if (!m)
        return {};
    const MarkupText xml(page);
    std::string text;
    std::size_t objects = 0;
    for (const auto &ref : REF.find_all(m->view(1))) {
        if (objects++ == most)
            break;
        const std::string id_attr = " ID=\"" + ref.group(1) + "\"";
        const std::size_t at = xml.view().find(id_attr);
        if (at == std::string_view::npos)
            continue;
        const std::size_t start = xml.view().rfind('<', at);
        const std::size_t end = xml.view().find("TextObject>", at);
        if (start == std::string_view::npos || end == std::string_view::npos ||
            xml.view().substr(start, at - start).find("TextObject") == std::string_view::npos)
            continue;
        const std::string_view object = xml.view().substr(start, end - start);
        for (const auto &code : CODE.find_all(object))
            text += xml.value(code.view(1));
    }
    return text;
}

std::string without_whitespace(std::string_view text) {
    std::string out;
    for (char32_t cp : to_u32(text))
        if (!is_space(cp))
            append_utf8(out, cp);
    return out;
}

} // namespace

namespace {

// The invoice's own record among the package's attachments (Doc_0/Attachs/original_invoice.xml,
// an XBRL instance), against what OFD.xml states for the page: number, date and amounts. The
// record's values were read into the fields with the package's other parts; where OFD.xml states
// otherwise, its value (the page's) stands and the difference is named. An attachment that
// cannot be read is reported and passed over.
void check_carried_record(const OFDParser &parser, const std::string &file_path,
                          InvoiceData &data) {
    std::unique_ptr<OfdPackage> package;
    try {
        package = std::make_unique<OfdPackage>(file_path);
    } catch (const std::exception &) {
        return; // the parse has reported the package already
    }
    const std::vector<std::string> &names = package->names();
    std::optional<InvoiceData> record;
    for (std::size_t i = 0; i < names.size() && !record; ++i) {
        const std::string name = ascii_lower(names[i]);
        if (name.find("attachs/") == std::string::npos || !ends_with(name, ".xml") ||
            ends_with(name, "attachments.xml"))
            continue;
        try {
            record = read_embedded_record(package->read_text(i));
        } catch (const std::exception &e) {
            diagnostic(std::string("[OFD] 数据文件解析错误: ") + e.what());
        }
    }
    if (!record)
        return;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != "OFD.xml" && !ends_with(names[i], "/OFD.xml"))
            continue;
        std::string text;
        try {
            text = package->read_text(i);
        } catch (const std::exception &) {
            break;
        }
        if (const auto stated = parser._parse_ofd_xml(text)) {
            for (std::string InvoiceData::*field :
                 {&InvoiceData::invoice_number, &InvoiceData::invoice_date, &InvoiceData::amount,
                  &InvoiceData::tax_amount, &InvoiceData::total_amount})
                if (!((*stated).*field).empty())
                    data.*field = (*stated).*field;
        }
        break;
    }
    check_against_record(data, *record);
}

} // namespace

InvoiceData OFDParser::parse(const std::string &file_path) const {
    InvoiceData only_name;
    only_name.original_filename = last_component(file_path);
    const char *stage = "OFDParser::_parse_standard_ofd";
    try {
        std::optional<InvoiceData> record = _parse_standard_ofd(file_path);
        if (!record) {
            stage = "OFDParser::_extract_text";
            const std::string text = _extract_text(file_path);
            stage = "InvoiceFieldExtractor::extract";
            record = InvoiceFieldExtractor().extract(text);
        }
        record->original_filename = only_name.original_filename;
        stage = "OFDParser::check_carried_record";
        check_carried_record(*this, file_path, *record);
        return *record;
    } catch (const std::exception &e) {
        report_parse_failure(file_path, stage, type_name(typeid(e)), e.what());
    } catch (...) {
        report_parse_failure(file_path, stage, "unknown exception", "unknown failure");
    }
    return only_name;
}

std::optional<InvoiceData> OFDParser::_parse_standard_ofd(const std::string &file_path) const {
    std::unique_ptr<OfdPackage> package;
    std::string ofd_content;
    std::string page_content;
    std::string custom_tags;
    std::string tagged_pages;
    std::size_t ofd_index = std::string::npos;
    try {
        package = std::make_unique<OfdPackage>(file_path);
        const std::vector<std::string> &names = package->names();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == "OFD.xml" || ends_with(names[i], "/OFD.xml")) {
                ofd_content = package->read_text(i);
                ofd_index = i;
                break;
            }
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i].find("Content.xml") != std::string::npos) {
                page_content = package->read_text(i);
                break;
            }
        }
        // The custom tags that point at the page's texts by their ids (the remark, the
        // parties); the index CustomTags.xml only names them. The texts they point at are
        // looked up in every page, whatever part the archive lists first.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i].find("Pages/") != std::string::npos &&
                names[i].find("Content.xml") != std::string::npos) {
                try {
                    tagged_pages += package->read_text(i);
                } catch (const std::exception &) {
                }
            }
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string name = ascii_lower(names[i]);
            if (name.find("tag") != std::string::npos && ends_with(name, ".xml") &&
                !ends_with(name, "customtags.xml")) {
                try {
                    custom_tags += package->read_text(i);
                } catch (const std::exception &) {
                }
            }
        }
    } catch (const std::exception &e) {
        diagnostic(std::string("[OFD] 标准格式解析错误: ") + e.what());
        return std::nullopt;
    }

    // The e-invoice data rides in further XML parts (any letter case of ".xml"); one that
    // cannot be read is passed over, as the fallback text passes it over.
    std::size_t next_index = 0;
    const NextXmlPart next_part = [&](std::string &text) {
        const std::vector<std::string> &names = package->names();
        while (next_index < names.size()) {
            const std::size_t i = next_index++;
            if (i == ofd_index || !ends_with(ascii_lower(names[i]), ".xml"))
                continue;
            try {
                text = package->read_text(i);
                return true;
            } catch (const std::exception &) {
            }
        }
        return false;
    };
    NamedElementsRead read;
    std::optional<InvoiceData> record = _parse_ofd_xml(ofd_content, next_part, &read);
    package.reset();
    // The type its page and its document data name.
    const auto typed = [&](std::optional<InvoiceData> found) {
        if (found && found->invoice_type.empty())
            found->invoice_type =
                invoice_type_of(ofd_content + "\n" + page_content, found->invoice_number);
        return found;
    };

    if (record && read.railway_ticket) {
        // A ticket whose refund is stated may take its money from the fare or the fee: the
        // page shows which one it charges.
        if (read.amount_refunded && !page_content.empty())
            if (std::string money = _railway_money_line(page_content); !money.empty())
                record->total_amount = std::move(money);
        // The page's other texts are stations, seats and passengers, no parties or issuer.
        return typed(record);
    }
    if (record) {
        if (tagged_pages.empty())
            tagged_pages = page_content;
        if (!tagged_pages.empty() && !custom_tags.empty()) {
            // What a tag names on the page is that field's text, before any guess by
            // position: a seller printed without a company word is not lost to the bank line
            // that follows it.
            if (record->remark.empty())
                record->remark =
                    without_whitespace(tagged_page_text(custom_tags, tagged_pages, "Note"));
            if (std::string seller =
                    strip(tagged_page_text(custom_tags, tagged_pages, "SellerName"));
                cp_length(seller) >= 2)
                record->seller_name = _normalize_company_name(seller);
            if (std::string buyer = strip(tagged_page_text(custom_tags, tagged_pages, "BuyerName"));
                cp_length(buyer) >= 2)
                record->buyer_name = _normalize_company_name(buyer);
            // Amounts and the issuer that OFD.xml and the invoice data leave out (some issuers
            // state no 合计税额 there): the texts the tags point at.
            const auto fill = [&](std::string &field, std::string_view tag, bool money) {
                if (!field.empty())
                    return;
                const std::string text = strip(tagged_page_text(custom_tags, tagged_pages, tag, 1));
                field = money ? _clean_amount(text) : text;
            };
            fill(record->amount, "TaxExclusiveTotalAmount", true);
            fill(record->tax_amount, "TaxTotalAmount", true);
            fill(record->total_amount, "TaxInclusiveTotalAmount", true);
            fill(record->issuer, "InvoiceClerk", false);
        }
        if (!page_content.empty())
            _enrich_from_page_content(*record, page_content);
        return typed(record);
    }
    if (!page_content.empty())
        return typed(_extract_from_page_content(page_content));
    return std::nullopt;
}

std::optional<InvoiceData> OFDParser::_parse_ofd_xml(const std::string &content) const {
    // The callback reports no further parts at once, which confines the search to the given text.
    return _parse_ofd_xml(content, [](std::string &) { return false; });
}

std::optional<InvoiceData> OFDParser::_parse_ofd_xml(const std::string &content,
                                                     const NextXmlPart &next_part,
                                                     NamedElementsRead *read) const {
    // Failures end in a printed line and no record. `read` is written only after the named search
    // has returned, so a failure before that leaves the caller's defaults.
    try {
        const MarkupText xml(content);
        InvoiceData data;
        if (const auto value = find_item_value(xml.view(), R"(Name="发票号码")"))
            data.invoice_number = xml.value(*value);
        if (const auto value = find_item_value(xml.view(), R"(Name="开票日期")"))
            data.invoice_date = _normalize_date(xml.value(*value));
        if (const auto value = find_item_value(xml.view(), R"(Name="合计金额")"))
            data.amount = _clean_amount(xml.value(*value));
        if (const auto value = find_item_value(xml.view(), R"(Name="合计税额")"))
            data.tax_amount = _clean_amount(xml.value(*value));
        // Computed before the named data is read, so that a total stated there can replace it:
        // "100.00" and "13.00" give "113.00" until then.
        if (!data.amount.empty() && !data.tax_amount.empty())
            if (const auto sum = sum_of(data.amount, data.tax_amount))
                data.total_amount = *sum;

        // What the package states by name comes before any guess by position.
        read_named_custom_data(xml, data);
        const NamedElementsRead named = read_named_elements(xml, next_part, data);
        if (read)
            *read = named;

        // The company texts in document order fill the parties still empty, buyer first,
        // never giving one party the name the other holds.
        std::size_t pos = 0;
        std::string_view run;
        // The ticket test stands first, so for a railway e-ticket no text is scanned. `pos`
        // carries the scan from one run to the next.
        while (!named.railway_ticket && next_company_run(xml.view(), pos, run)) {
            if (!is_company_text(run))
                continue;
            const std::string name = _normalize_company_name(xml.value(run));
            // Length counts characters, so a bare 公司 is dropped. If the named data gave seller B
            // and the texts are B, then A, B is skipped and A becomes the buyer.
            if (cp_length(name) < 4 || name == data.buyer_name || name == data.seller_name)
                continue;
            if (data.buyer_name.empty())
                data.buyer_name = name;
            else if (data.seller_name.empty())
                data.seller_name = name;
            else
                break;
        }

        // A number, an amount or a total is enough. A date, a tax amount or party names alone are
        // not, and the caller then turns to the page.
        if (!data.invoice_number.empty() || !data.amount.empty() || !data.total_amount.empty())
            return data;
        return std::nullopt;
    } catch (const std::exception &e) {
        diagnostic(std::string("[OFD] XML解析错误: ") + e.what());
    } catch (...) {
        diagnostic("[OFD] XML解析错误: unknown failure");
    }
    return std::nullopt;
}

// Applies the company and length tests of the loop in _parse_ofd_xml, but keeps repeated names and
// has no upper count. Exceptions pass to the caller.
std::vector<std::string>
OFDParser::_extract_company_names_from_ofd(const std::string &content) const {
    const MarkupText xml(content);
    std::vector<std::string> names;
    std::size_t pos = 0;
    std::string_view run;
    while (next_company_run(xml.view(), pos, run)) {
        if (!is_company_text(run))
            continue;
        std::string name = _normalize_company_name(xml.value(run));
        if (cp_length(name) >= 4)
            names.push_back(std::move(name));
    }
    return names;
}

void OFDParser::_enrich_from_page_content(InvoiceData &invoice_data,
                                          const std::string &content) const {
    const MarkupText page(content);
    for_each_tag_run(page.view(), [&](std::string_view run) {
        const std::string text = page.value(run);
        if (text.empty())
            return true;
        // Judged on the names as they stood before this text, so that one company text may
        // still fill a party and the issuer at once.
        const bool issuer = invoice_data.issuer.empty() && may_be_issuer(text) &&
                            text != invoice_data.buyer_name && text != invoice_data.seller_name;
        // A company text fills at most one party, the buyer before the seller, and changes nothing
        // once both are set.
        if (is_company_text(text)) {
            std::string name = _normalize_company_name(text);
            if (name == invoice_data.buyer_name || name == invoice_data.seller_name) {
                // the other party's name is no guess for this one
            } else if (invoice_data.buyer_name.empty()) {
                invoice_data.buyer_name = std::move(name);
            } else if (invoice_data.seller_name.empty()) {
                invoice_data.seller_name = std::move(name);
            }
        }
        // The first text that qualifies stays, because the test above requires the issuer to be
        // still empty.
        if (issuer)
            invoice_data.issuer = text;
        return true;
    });
}

std::optional<InvoiceData> OFDParser::_extract_from_page_content(const std::string &content) const {
    static const Regex date_re(R"((\d{4})年(\d{1,2})月(\d{1,2})日)");
    // The whole text must be digits with exactly two decimals, so "12.50" matches while "1,234.50"
    // and "￥12.50" do not.
    static const Regex amount_re(R"(^\d+\.\d{2}$)");
    const MarkupText page(content);
    InvoiceData data;
    std::vector<std::string> company_names; // only the first two are used
    for_each_tag_run(page.view(), [&](std::string_view run) {
        const std::string text = page.value(run);
        if (text.empty())
            return true;
        // Tested for each text, so a later run of 18 to 22 digits replaces an earlier one.
        if (is_digit_run(text, 18, 22))
            data.invoice_number = text;
        // The plain search spares most texts the regular expression. 2024年1月5日 becomes 2024-01-05.
        if (text.find("年") != std::string::npos) {
            if (const auto m = date_re.search(text))
                data.invoice_date =
                    m->group(1) + "-" + two_wide(m->group(2)) + "-" + two_wide(m->group(3));
        }
        if (text.find('.') != std::string::npos && amount_re.search(text)) {
            const auto value = parse_decimal(text);
            // Amounts are told apart by order and size: 100.00, 6.00, 106.00 become amount, tax
            // and total in turn. Zero values are ignored and take no place.
            if (value && *value > 0) {
                if (data.amount.empty())
                    data.amount = text;
                else if (data.tax_amount.empty() && *value < 10)
                    data.tax_amount = text;
                else if (data.total_amount.empty())
                    data.total_amount = text;
            }
        }
        if (is_company_text(text) && company_names.size() < 2)
            company_names.push_back(_normalize_company_name(text));
        return true;
    });
    if (!company_names.empty()) {
        data.buyer_name = company_names[0];
        if (company_names.size() > 1)
            data.seller_name = company_names[1];
    }
    // The sum replaces a total picked by position as soon as both summands are known.
    if (!data.amount.empty() && !data.tax_amount.empty())
        if (const auto sum = sum_of(data.amount, data.tax_amount))
            data.total_amount = *sum;
    // Without an invoice number the other finds are dropped, and parse goes on to the field
    // extractor.
    if (data.invoice_number.empty())
        return std::nullopt;
    return data;
}

std::string OFDParser::_railway_money_line(const std::string &content) const {
    // Anchored at the start only. Group 1 is set when the amount shares the label's text, as in
    // 票价：￥53.50; a bare 票价 matches without it.
    static const Regex label(R"(^(?:票价|退票费)[:：\s]*([¥￥]\s*[\d,]+\.?\d*)?)");
    // The currency sign is required and must open the text, so a bare number beside the label is
    // not taken as money. The possessive quantifiers give nothing back, which keeps a failing
    // match short.
    static const Regex money(R"(^[¥￥]\s*+([\d,]++\.?+\d*+)$)");
    const MarkupText page(content);
    // Collected in full first, because a label may need the text before it as well as the one
    // after it.
    std::vector<std::string> texts;
    for_each_tag_run(page.view(), [&](std::string_view run) {
        if (std::string text = page.value(run); !text.empty())
            texts.push_back(std::move(text));
        return true;
    });
    // The amount stands in the label's text, or in the text drawn after it or before it.
    const auto amount = [&](std::size_t i) -> std::string {
        // Lets the caller ask for the text after the last one.
        if (i >= texts.size())
            return {};
        const auto m = money.search(texts[i]);
        return m ? _clean_amount(m->group(1)) : std::string();
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto m = label.search(texts[i]);
        if (!m)
            continue;
        // An amount within the label's own text settles the search; the neighbours are not looked
        // at.
        if (m->has(1))
            return _clean_amount(m->group(1));
        // The following text is preferred to the preceding one. With 票价 then ￥53.50 this gives
        // "53.50". A label with no amount on either side leaves the loop to look for another
        // label.
        if (std::string next = amount(i + 1); !next.empty())
            return next;
        if (std::string before = i > 0 ? amount(i - 1) : std::string(); !before.empty())
            return before;
    }
    // The caller takes empty as "keep the total already read".
    return {};
}

std::string OFDParser::_extract_text(const std::string &ofd_path) const {
    std::string text;
    // Tracks whether an entry was read rather than whether the text is empty, so an empty first
    // entry still keeps its own line.
    bool first = true;
    try {
        OfdPackage package(ofd_path);
        const std::vector<std::string> &names = package.names();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!ends_with(names[i], ".xml") && !ends_with(names[i], ".XML"))
                continue;
            std::string entry;
            try {
                entry = package.read_text(i);
            } catch (const std::exception &) {
                continue; // an unreadable entry is passed over without a word
            }
            if (!first)
                text.push_back('\n');
            first = false;
            // Line feeds become blanks and carriage returns vanish, which keeps an entry on one
            // line and its words apart: "a\r\nb" gives "a b".
            for (char c : entry) {
                if (c == '\n')
                    text.push_back(' ');
                else if (c != '\r')
                    text.push_back(c);
            }
        }
    } catch (const std::exception &e) {
        // The text gathered so far is still returned; it is empty when the package could not be
        // opened.
        diagnostic(std::string("[OFD] 读取文件错误: ") + e.what());
    }
    return text;
}

std::string OFDParser::_normalize_company_name(const std::string &name) {
    // A name is shown and exported as printed: its full-width parentheses stay full-width.
    return name;
}

std::string OFDParser::_normalize_date(const std::string &date_str) {
    if (date_str.empty())
        return {};
    // A date with year, month and day wherever it stands, a time of day after it or not: the
    // digit runs below would fuse 2024年1月5日 into 202415 and a time into the day.
    static const Regex full_date(
        R"((?<!\d)(\d{4})(?:\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})|([-/.])(\d{1,2})\4(\d{1,2}))(?!\d))");
    // Groups 2 and 3 hold month and day of the 年月 form, 5 and 6 those of the separator form, where
    // \4 demands the same separator twice. "2024/1/5 10:30" gives 2024-01-05.
    if (const auto m = full_date.search(date_str)) {
        const bool written = m->has(2);
        return m->group(1) + "-" + two_wide(m->group(written ? 2 : 5)) + "-" +
               two_wide(m->group(written ? 3 : 6));
    }
    // For what the pattern leaves, only digits and hyphens are kept: "2024 - 1 - 5" becomes
    // "2024-1-5".
    std::u32string rest;
    for (char32_t cp : to_u32(date_str))
        if (digit_value(cp) >= 0 || cp == U'-')
            rest.push_back(cp);

    // Starts with one empty part so that back() is valid from the first character. Two hyphens in
    // a row make an empty part.
    std::vector<std::u32string> parts(1);
    for (char32_t cp : rest) {
        if (cp == U'-')
            parts.emplace_back();
        else
            parts.back().push_back(cp);
    }
    // The year is cut to four characters, month and day are padded, and parts after the third are
    // ignored.
    if (parts.size() >= 3)
        return to_utf8(parts[0].substr(0, 4)) + "-" + to_utf8(two_wide(parts[1])) + "-" +
               to_utf8(two_wide(parts[2]));
    // The part count matters as well: "2024-105" is also eight characters long but must not be cut
    // as YYYYMMDD, as "20240105" is.
    if (rest.size() == 8 && parts.size() == 1)
        return to_utf8(rest.substr(0, 4)) + "-" + to_utf8(rest.substr(4, 2)) + "-" +
               to_utf8(rest.substr(6, 2));
    // Whatever fits no form is returned reduced to its digits and hyphens, which is empty when it
    // had none.
    return to_utf8(rest);
}

std::string OFDParser::_clean_amount(const std::string &amount) {
    if (amount.empty())
        return {};
    std::u32string kept;
    int points = 0;
    bool digit = false;
    // Walks code points so that digits of other scripts survive. Currency signs, thousands commas
    // and blanks drop out: "￥1,234.5" ends as "1234.50".
    for (char32_t cp : to_u32(amount)) {
        if (cp == U'.') {
            ++points;
            kept.push_back(cp);
        } else if (digit_value(cp) >= 0) {
            digit = true;
            kept.push_back(cp);
        }
    }
    // Two points leave the value ambiguous, as in "1.234.56", and points without a digit are no
    // number; both give an empty field.
    if (!digit || points > 1)
        return {};
    const auto value = parse_decimal(to_utf8(kept));
    return value ? format_amount(*value) : std::string();
}

} // namespace invoice_parser
