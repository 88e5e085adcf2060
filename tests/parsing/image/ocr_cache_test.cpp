#include "image/ocr_cache.h"

#include "temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

namespace {

using namespace invoice_parser;
using namespace invoice_parser::image;
using test_support::TempTree;
namespace fs = std::filesystem;

InvoiceData sample_record() {
    InvoiceData d;
    d.seller_name = "深圳慧差旅数字信息有限公司";
    d.invoice_number = "24957000000018626539";
    d.total_amount = "2447.55";
    d.recognised.push_back({"seller_name", 87, 10, 20, 300, 44, false, ""});
    d.recognised.push_back({"total_amount", 90, 1, 2, 3, 4, true, "金额 + 税额 ≠ 价税合计"});
    // A value from the code keeps saying so.
    d.recognised.push_back({"invoice_number", 95, 5, 6, 7, 8, false, "", true});
    d.recognised_page = {1240, 1754, 3, -2.5};
    return d;
}

// A fresh cache object: what a new start of the program has.
struct Fixture {
    TempTree tree;
    RecognitionCache cache;
    std::string folder = tree.path("data");
    Fixture() { cache.set_folder(folder); }
};

TEST(RecognitionCache, AFileIsReadOnceWhileItStaysTheSame) {
    Fixture f;
    const std::string photo = f.tree.write("a/photo.jpg", "the bytes of a photo");
    EXPECT_FALSE(f.cache.find(photo));
    InvoiceData stored = sample_record();
    stored.original_filename = "photo.jpg";
    f.cache.store(photo, stored);
    EXPECT_EQ(f.cache.find(photo), stored);

    // The same bytes under another name carry that name.
    const std::string copy = f.tree.path("b/copy.jpg");
    fs::create_directories(f.tree.path("b"));
    fs::copy_file(photo, copy);
    fs::last_write_time(copy, fs::last_write_time(photo));
    const auto found = f.cache.find(copy);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->original_filename, "copy.jpg");
    EXPECT_EQ(found->recognised, stored.recognised);
}

TEST(RecognitionCache, AChangedFileIsReadAgain) {
    struct Case {
        const char *what;
        std::string bytes;
        bool same_time;
    };
    const Case cases[] = {
        {"other bytes of the same size, time put back", "THE bytes of a photo", true},
        {"the same bytes, touched", "the bytes of a photo", false},
        {"longer", "the bytes of a photo, and more", true},
    };
    for (const Case &c : cases) {
        Fixture f;
        const std::string photo = f.tree.write("photo.jpg", "the bytes of a photo");
        const auto time = fs::last_write_time(photo);
        f.cache.store(photo, sample_record());
        std::ofstream(photo, std::ios::binary | std::ios::trunc) << c.bytes;
        fs::last_write_time(photo, c.same_time ? time : time + std::chrono::seconds(5));
        EXPECT_FALSE(f.cache.find(photo)) << c.what;
        f.cache.forget_memory();
        EXPECT_FALSE(f.cache.find(photo)) << c.what << " (from disk)";
    }
}

TEST(RecognitionCache, RecordsOutliveTheProgramInItsDataFolder) {
    Fixture f;
    const std::string photo = f.tree.write("photo.jpg", "the bytes of a photo");
    f.cache.store(photo, sample_record());
#ifndef _WIN32
    // Kept to their user, as the undo journal is.
    EXPECT_EQ(fs::status(f.folder).permissions() & fs::perms::mask, fs::perms::owner_all);
    for (const auto &e : fs::directory_iterator(f.folder))
        EXPECT_EQ(e.status().permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write);
#endif
    RecognitionCache next_start;
    EXPECT_FALSE(next_start.find(photo)) << "no folder: memory only";
    next_start.set_folder(f.folder);
    const auto found = next_start.find(photo);
    ASSERT_TRUE(found);
    InvoiceData expected = sample_record();
    expected.original_filename = "photo.jpg";
    EXPECT_EQ(*found, expected);
}

// Records kept by another version of the reader are read again: one that did not say where its
// boxes stand, and one an older or newer reading code made.
TEST(RecognitionCache, ARecordOfAnotherReaderIsReadAgain) {
    const std::vector<std::pair<const char *, std::function<void(nlohmann::json &)>>> cases = {
        {"no boxes' picture", [](nlohmann::json &j) { j["record"].erase("page"); }},
        {"another reader", [](nlohmann::json &j) { j["reader"] = "0.0.1 2026-01-01"; }},
        {"no reader named", [](nlohmann::json &j) { j.erase("reader"); }},
    };
    for (const auto &[what, change] : cases) {
        Fixture f;
        const std::string photo = f.tree.write("photo.jpg", "the bytes of a photo");
        f.cache.store(photo, sample_record());
        for (const auto &e : fs::directory_iterator(f.folder)) {
            nlohmann::json j = nlohmann::json::parse(std::ifstream(e.path()));
            change(j);
            std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << j.dump();
        }
        RecognitionCache next_start;
        next_start.set_folder(f.folder);
        EXPECT_FALSE(next_start.find(photo)) << what;
    }
}

TEST(RecognitionCache, ADamagedRecordIsReadAgainNotTrusted) {
    const char *damages[] = {"", "{", "[1,2]", R"({"size": "x"})", "\xff\xfe garbage"};
    for (const char *damage : damages) {
        Fixture f;
        const std::string photo = f.tree.write("photo.jpg", "the bytes of a photo");
        f.cache.store(photo, sample_record());
        int files = 0;
        for (const auto &e : fs::directory_iterator(f.folder)) {
            std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << damage;
            ++files;
        }
        ASSERT_EQ(files, 1);
        RecognitionCache next_start;
        next_start.set_folder(f.folder);
        EXPECT_FALSE(next_start.find(photo)) << damage;
    }
}

TEST(RecognitionCache, TheFolderKeepsWithinItsBound) {
    Fixture f;
    f.cache.set_folder(f.folder, 3000);
    for (int i = 0; i < 20; ++i) {
        const std::string photo =
            f.tree.write(test_support::numbered("p", i, ".jpg"), std::to_string(i));
        f.cache.store(photo, sample_record());
    }
    std::uintmax_t total = 0;
    for (const auto &e : fs::directory_iterator(f.folder)) {
        EXPECT_EQ(e.path().extension(), ".json") << "no part file is left behind";
        total += e.file_size();
    }
    EXPECT_LE(total, 3000u);
    EXPECT_GT(total, 0u);
}

TEST(RecognitionCache, WhatCannotBeReadIsNotKept) {
    Fixture f;
    const std::string folder = f.tree.path("a-folder");
    fs::create_directories(folder);
    f.cache.store(folder, sample_record());
    EXPECT_FALSE(f.cache.find(folder));
    EXPECT_FALSE(f.cache.find(f.tree.path("missing.jpg")));
    EXPECT_FALSE(fs::exists(f.folder));
}

} // namespace
