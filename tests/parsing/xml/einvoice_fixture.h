#pragma once

// 数电 invoices as the tax platform's XML download writes them (root EInvoice, no namespace),
// written in code from the format's public description: Header with EIid and the inherent labels,
// EInvoiceData with the parties, the basic totals, the item lines, a special business block and
// the additional information, and TaxSupervisionInfo with the number and the issue time.

#include <string>
#include <vector>

namespace einvoice_fixture {

struct Line {
    std::string name, amount, rate, tax; // rate as a fraction: "0.06"
};

struct XmlInvoice {
    std::string number = "24332000000123456789";
    std::string supervision_number; // empty: the same as `number`
    bool header_number = true;      // Header/EIid written
    std::string issue_time = "2024-03-05 14:22:10";
    std::string request_time = "2024-03-05 14:20:01";
    std::string vat_label = "02"; // 01 专票, 02 普票
    std::string issue_type = "Y"; // Y blue, N red
    std::string seller = "甲乙贸易有限公司";
    std::string buyer = "丙丁科技有限公司";
    std::string amount = "100.00", tax = "6.00", total = "106.00";
    std::string drawer = "孙三";
    std::string remark = "项目编号:A-17";
    std::vector<Line> lines = {{"*餐饮服务*餐饮费", "100.00", "0.06", "6.00"}};
    // The special business block's elements (path below SpecificInformation, text); empty: none.
    std::vector<std::pair<std::string, std::string>> specific;
};

// One line when `pretty` is false, else indented by two spaces a level; with or without the XML
// declaration; a byte-order mark before everything when `bom`.
std::string einvoice_xml(const XmlInvoice &invoice, bool pretty, bool declaration = true,
                         bool bom = false);

} // namespace einvoice_fixture
