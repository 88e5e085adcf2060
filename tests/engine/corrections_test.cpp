// The corrections kept for a file's content.
#include "corrections.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using rename_engine::CorrectionStore;
using test_support::read_file;
using test_support::TempTree;

// Checks that typed corrections belong to a file's content rather than its path, and that they
// outlive the store that took them. A key made from one file finds the corrections through an
// identical file elsewhere. Each change must reach the JSON file at once, since a second store
// opened on the same path reads it back. A damaged file is moved aside before new corrections are
// written.
TEST(CorrectionsTest, KeptByContentAcrossStoresAndTakenBack) {
    TempTree t;
    const std::string a = t.write("a.pdf", "one invoice");
    const std::string b = t.write("sub/b.pdf", "one invoice");
    const std::string c = t.write("c.pdf", "another invoice");
    const auto key = rename_engine::content_key(a);
    ASSERT_TRUE(key);
    EXPECT_EQ(rename_engine::content_key(b), key);
    EXPECT_NE(rename_engine::content_key(c), key);
    EXPECT_EQ(rename_engine::content_key(t.path("missing.pdf")), std::nullopt);

    const std::string path = t.path("data/corrections.json");
    {
        CorrectionStore store(path);
        EXPECT_TRUE(store.empty());
        store.set(*key, "销售方名称", "甲公司");
        store.set(*key, "TAX_AMOUNT", "6.00");
        EXPECT_THROW(store.set(*key, "颜色", "红"), std::runtime_error);
        EXPECT_THROW(store.set(*key, "remark", std::string(5000, 'x')), std::runtime_error);
    }
    CorrectionStore again(path); // the next start
    invoice_parser::InvoiceData record;
    record.seller_name = "甲乙";
    record.tax_amount = "6.00";
    record.buyer_name = "丁俊卿公司";
    record.buyer_name_printed = "丁俊卿";
    // Both fields are returned although tax_amount already held 6.00, so the result lists the
    // corrections applied, not the values that changed.
    EXPECT_EQ(rename_engine::apply_corrections(record, again.find(*rename_engine::content_key(b))),
              (std::vector<std::string>{"销售方名称", "税额"}));
    EXPECT_EQ(record.seller_name, "甲公司");
    EXPECT_TRUE(again.find(*rename_engine::content_key(c)).empty());
    // A buyer typed is the buyer as printed too.
    again.set(*key, "buyer_name", "丙公司");
    rename_engine::apply_corrections(record, again.find(*key));
    EXPECT_EQ(invoice_parser::printed_buyer(record), "丙公司");

    // The value was set as 销售方名称 and is taken back as seller_name, so both spellings must lead to
    // one entry.
    again.set(*key, "seller_name", std::nullopt);
    EXPECT_EQ(again.find(*key).count("seller_name"), 0u);
    again.reset(*key);
    EXPECT_TRUE(CorrectionStore(path).empty());
#ifndef _WIN32
    // All permission bits are compared, so a bit granted to the group or others fails the test.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

// A store that is no JSON of ours is set aside whole, never overwritten, and the corrections
// start again.
TEST(CorrectionsTest, ADamagedStoreIsSetAside) {
    TempTree t;
    const std::string path = t.write("corrections.json", "{\"files\": [not json");
    CorrectionStore store(path);
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(read_file(path + ".damaged"), "{\"files\": [not json");
    // Writing after the damaged file was moved must leave a readable store at the old path.
    store.set("1-00", "remark", "x");
    EXPECT_EQ(CorrectionStore(path).find("1-00").at("remark"), "x");
}

} // namespace
