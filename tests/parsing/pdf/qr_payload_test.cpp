#include "pdf/qr_payload.h"

#include <gtest/gtest.h>

#include <string>

using namespace invoice_parser;

namespace {

struct Case {
    const char *text;
    const char *type, *code, *number, *total, *amount, *date, *check_code, *check_value;
};

} // namespace

// Each type the issuers print: the amount is the total for the digital invoices (31, 32) and
// railway e-tickets (51), the amount without tax for the older ones.
TEST(QrPayload, EveryTypeDateFormAndAmountShape) {
    const Case cases[] = {
        {"01,32,,25127000000546906425,742.93,2025-12-29,,", "32", "", "25127000000546906425",
         "742.93", "", "2025-12-29", "", ""},
        {"01,31,,24327000000123456789,759,20240517,,", "31", "", "24327000000123456789", "759.00",
         "", "2024-05-17", "", ""},
        {"01,51,,25329166100001234567,19.5,20251103,,", "51", "", "25329166100001234567", "19.50",
         "", "2025-11-03", "", ""},
        {"01,10,033001600111,06675738,182.08,20171006,71262419633629765846,9D64,", "10",
         "033001600111", "06675738", "", "182.08", "2017-10-06", "71262419633629765846", "9D64"},
        {"01,01,4400212130,00123456,1000,2021-02-28,12345678901234567890,AB12,", "01", "4400212130",
         "00123456", "", "1000.00", "2021-02-28", "12345678901234567890", "AB12"},
        {"01,04,032001900104,12345678,88.5,20200229,11111222223333344444,C0DE,", "04",
         "032001900104", "12345678", "", "88.50", "2020-02-29", "11111222223333344444", "C0DE"},
        {"01,08,011002000811,87654321,0.00,20200101,55555666667777788888,", "08", "011002000811",
         "87654321", "", "0.00", "2020-01-01", "55555666667777788888", ""},
        {"01,11,011001800111,23456789,15,20190716,98765432109876543210,FF00,", "11", "011001800111",
         "23456789", "", "15.00", "2019-07-16", "98765432109876543210", "FF00"},
        {"01,14,012001900114,34567890,-23.40,20230831,13579135791357913579,", "14", "012001900114",
         "34567890", "", "-23.40", "2023-08-31", "13579135791357913579", ""},
        // Version to date only, surrounding whitespace, leading zeros in the amount.
        {"\r\n 01,32,,25127000000546906425,0742.9,20251229\n", "32", "", "25127000000546906425",
         "742.90", "", "2025-12-29", "", ""},
        // An empty code and check code written as one space each; a railway e-ticket.
        {"01,32, ,24957000000026425783,30.00,20240517, ,0DF8", "32", "", "24957000000026425783",
         "30.00", "", "2024-05-17", "", "0DF8"},
        {"01,51,,25329166851000825796,14.00,20251226,,99ee", "51", "", "25329166851000825796",
         "14.00", "", "2025-12-26", "", "99ee"},
        // No amount printed: the field stays empty rather than the record failing.
        {"01,10,033001600111,06675738,,20171006,71262419633629765846,9D64,", "10", "033001600111",
         "06675738", "", "", "2017-10-06", "71262419633629765846", "9D64"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = parse_qr_payload(c.text);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->version, "01");
        EXPECT_EQ(p->type, c.type);
        EXPECT_EQ(p->invoice_code, c.code);
        EXPECT_EQ(p->invoice_number, c.number);
        EXPECT_EQ(p->total_amount, c.total);
        EXPECT_EQ(p->amount, c.amount);
        EXPECT_EQ(p->invoice_date, c.date);
        EXPECT_EQ(p->check_code, c.check_code);
        EXPECT_EQ(p->check_value, c.check_value);
        EXPECT_EQ(p->raw.front(), '0');
        EXPECT_NE(p->raw.back(), '\n');
    }
}

TEST(QrPayload, TypesWhoseAmountIsTheTotal) {
    for (const char *t : {"31", "32", "51"})
        EXPECT_TRUE(qr_amount_is_total(t)) << t;
    for (const char *t : {"01", "04", "08", "10", "11", "14", "", "3", "310"})
        EXPECT_FALSE(qr_amount_is_total(t)) << t;
}

TEST(QrPayload, GarbageIsNoRecord) {
    const std::string long_text =
        "01,32,,25127000000546906425,742.93,2025-12-29," + std::string(600, '9') + ",";
    using namespace std::string_literals;
    const std::string with_nul = "01,32,,25127000000546906425,742.93,2025-12-29,\0,"s;
    const char *bad[] = {
        "",
        "   \n",
        "https://bcfp.shenzhen.chinatax.gov.cn/verify/scan?hash=0096ef&bill_num=123",
        "01,32,,25127000000546906425,742.93",              // no date
        "01,32,,25127000000546906425,742.93,2025-13-01,,", // no such month
        "01,32,,25127000000546906425,742.93,2025-02-30,,", // no such day
        "01,32,,25127000000546906425,742.93,2023-02-29,,", // not a leap year
        "01,32,,25127000000546906425,742.93,2025/12/29,,", // neither date form
        "01,32,,25127000000546906425,742.93,251229,,",
        "01,32,,25127000000546906425,742.931,20251229,,", // three decimals
        "01,32,,25127000000546906425,7.4.2,20251229,,",
        "01,32,,25127000000546906425,1e5,20251229,,",
        "01,32,,25127000000546906425,742.,20251229,,",
        "01,32,,25127000000546906425,,742.93,20251229,,", // a field too many in front
        "01,32,,2512700000054690642X,742.93,20251229,,",  // letter in the number
        "01,32,,1234567,742.93,20251229,,",               // number too short
        "01,32,,123456789012345678901,742.93,20251229,,", // number too long
        "1,32,,25127000000546906425,742.93,20251229,,",   // version not two digits
        "01,3A,,25127000000546906425,742.93,20251229,,",
        "01,32,03300160011X,25127000000546906425,742.93,20251229,,",
        "01，32，，25127000000546906425，742.93，20251229，，",    // full-width commas
        "01,32,,25127000000546906425,9999999999999999,20251229,,", // more than 15 digits
        "01,32,,25127000000546906425,742.93,20251229,,,,,,,,",     // too many fields
    };
    for (const char *text : bad)
        EXPECT_FALSE(parse_qr_payload(text)) << text;
    EXPECT_FALSE(parse_qr_payload(long_text));
    EXPECT_FALSE(parse_qr_payload(with_nul));
}
