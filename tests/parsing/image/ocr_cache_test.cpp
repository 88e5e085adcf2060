#include "image/ocr_cache.h"

#include "temp_tree.h"

#include "diagnostics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using namespace invoice_parser;
using namespace invoice_parser::image;
using test_support::read_file;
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
        // Older records named no hash; a record must name its own file's.
        {"no hash named", [](nlohmann::json &j) { j.erase("sha256"); }},
        {"another file's hash", [](nlohmann::json &j) { j["sha256"] = std::string(64, '0'); }},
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

// Bytes that a 64-bit FNV-1a hash cannot tell apart: two 8-byte heads of one hash, then one tail.
// Two photos of one size and one modification time (as unzipped from one attachment) are two
// files: the second is never given the first one's record, from memory or from disk, in this
// start or the next.
TEST(RecognitionCache, FilesOfOneSizeTimeAndWeakHashAreTwoFiles) {
    const std::string head_a("\xf4\x2c\x08\x37\x8e\x1f\x59\x38", 8);
    const std::string head_b("\xf7\x32\xc8\x15\x49\x93\xa8\xa7", 8);
    const std::string tail = " and the rest of a photo of an invoice";
    const auto fnv1a = [](const std::string &bytes) {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (unsigned char c : bytes)
            h = (h ^ c) * 0x100000001b3ull;
        return h;
    };
    ASSERT_EQ(fnv1a(head_a + tail), fnv1a(head_b + tail));
    Fixture f;
    const std::string first = f.tree.write("a/IMG_0001.jpg", head_a + tail);
    const std::string second = f.tree.write("b/IMG_0001.jpg", head_b + tail);
    fs::last_write_time(second, fs::last_write_time(first));
    InvoiceData record = sample_record();
    f.cache.store(first, record);
    EXPECT_FALSE(f.cache.find(second)) << "from memory";
    RecognitionCache next_start;
    next_start.set_folder(f.folder);
    EXPECT_FALSE(next_start.find(second)) << "from disk";
    ASSERT_TRUE(next_start.find(first));
    EXPECT_NE(file_key(first)->sha256, file_key(second)->sha256);
    EXPECT_EQ(file_key(first)->sha256.size(), 64u);

    // A record put under the other file's name is not that file's record.
    const std::string name_a = "ocr-" + file_key(first)->sha256 + ".json";
    const std::string name_b = "ocr-" + file_key(second)->sha256 + ".json";
    fs::copy_file(fs::path(f.folder) / name_a, fs::path(f.folder) / name_b);
    RecognitionCache third_start;
    third_start.set_folder(f.folder);
    EXPECT_FALSE(third_start.find(second)) << "a record under another name";

    // A record an older version kept (named by the weak hash, naming none) is never read.
    char old_name[32];
    std::snprintf(old_name, sizeof old_name, "ocr-%016llx.json",
                  static_cast<unsigned long long>(fnv1a(head_b + tail)));
    nlohmann::json old = nlohmann::json::parse(std::ifstream(fs::path(f.folder) / name_a));
    old.erase("sha256");
    std::ofstream(fs::path(f.folder) / old_name) << old.dump();
    fs::remove(fs::path(f.folder) / name_b);
    RecognitionCache after_update;
    after_update.set_folder(f.folder);
    EXPECT_FALSE(after_update.find(second)) << "an older version's record";
}

#ifndef _WIN32
// The cache never writes, reads or changes modes through a symbolic link: a cache folder that
// is a link is refused with one line (the program goes on without records on disk), and a link
// planted where a record or its temporary file will be is never written through.
TEST(RecognitionCache, NeverThroughALink) {
    {
        Fixture f;
        const std::string shared = f.tree.path("shared");
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        fs::create_directory_symlink(shared, f.folder);
        std::ostringstream lines;
        set_diagnostic_streams(&lines, nullptr);
        const std::string photo = f.tree.write("photo.jpg", "the bytes of a photo");
        EXPECT_FALSE(f.cache.find(photo));
        f.cache.store(photo, sample_record());
        set_diagnostic_streams(nullptr, nullptr);
        EXPECT_EQ(fs::status(shared).permissions(), fs::perms::all | fs::perms::sticky_bit);
        EXPECT_TRUE(fs::is_empty(shared));
        const std::string said = lines.str();
        EXPECT_NE(said.find("识别缓存文件夹不可用"), std::string::npos) << said;
        EXPECT_NE(said.find("是符号链接"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        // Memory still serves.
        EXPECT_TRUE(f.cache.find(photo));
    }
    {
        // Links at every name the records of the photo could be written at, old and new.
        Fixture f;
        const std::string photo = f.tree.write("photo.jpg", "the bytes of a photo");
        const std::string victim = f.tree.write("victim.txt", "the user's own file");
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
        fs::create_directories(f.folder);
        fs::permissions(f.folder, fs::perms::all); // made readable to others by hand
        const std::string sha = file_key(photo)->sha256;
        for (const std::string &name :
             {"ocr-" + sha + ".part", "ocr-" + sha + ".json.part", "ocr-" + sha + ".json"})
            fs::create_symlink(victim, fs::path(f.folder) / name);
        f.cache.store(photo, sample_record());
        EXPECT_EQ(read_file(victim), "the user's own file");
        EXPECT_EQ(fs::status(victim).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
        EXPECT_EQ(fs::status(f.folder).permissions() & fs::perms::mask, fs::perms::owner_all);
        // The record took the link's place, written as its own file.
        const fs::path record = fs::path(f.folder) / ("ocr-" + sha + ".json");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(record)));
        EXPECT_EQ(fs::symlink_status(record).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write);
        RecognitionCache next_start;
        next_start.set_folder(f.folder);
        EXPECT_TRUE(next_start.find(photo));
        // A link at the record's own name is never read through, even to a good record.
        const std::string elsewhere = f.tree.path("elsewhere.json");
        fs::copy_file(record, elsewhere);
        fs::remove(record);
        fs::create_symlink(elsewhere, record);
        RecognitionCache third_start;
        third_start.set_folder(f.folder);
        EXPECT_FALSE(third_start.find(photo));
    }
}
#endif

} // namespace
