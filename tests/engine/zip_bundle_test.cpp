// Zip bundles of invoice files: recognised by what they hold, unzipped into the folder of their
// own name, entry by entry within bounds; nothing replaced, nothing written outside the folder,
// no partial file left behind.
#include "zip_bundle.h"

#include "ofd_fixture.h"
#include "path_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using ofd_fixture::TempDir;
using rename_engine::inspect_zip_bundle;
using rename_engine::unzip_bundle;

const std::string PDF_BYTES = "%PDF-1.7 an invoice";

// Paths compared whatever separators they were written with (Windows joins with "\\").
std::vector<fs::path> normal(const std::vector<std::string> &paths) {
    std::vector<fs::path> out;
    for (const std::string &p : paths)
        out.push_back(invoice_parser::to_fs_path(p).lexically_normal());
    return out;
}
const std::string XML_BYTES = "<EInvoice><Header><EIid>1</EIid></Header></EInvoice>";

TEST(ZipBundle, WhatAZipHoldsDecidesWhetherItIsABundle) {
    TempDir dir;
    const std::string bundle = dir.path("发票下载.zip");
    ofd_fixture::write_package(bundle, {{"发票.pdf", PDF_BYTES},
                                        {"发票.ofd", "ofd"},
                                        {"发票.xml", XML_BYTES},
                                        {"说明.txt", "readme"}});
    const auto b = inspect_zip_bundle(bundle);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->invoice_entries, (std::vector<std::string>{"发票.pdf", "发票.ofd", "发票.xml"}));
    const std::string other = dir.path("照片以外.zip");
    ofd_fixture::write_package(other, {{"a.txt", "x"}, {"b/", ""}});
    EXPECT_FALSE(inspect_zip_bundle(other).has_value());
    EXPECT_FALSE(inspect_zip_bundle(dir.write("假的.zip", "not a zip")).has_value());
    EXPECT_FALSE(inspect_zip_bundle(dir.path("missing.zip")).has_value());
    // An invoice package is an OFD, not a bundle, whatever it holds.
    const std::string ofd = dir.path("x.ofd");
    ofd_fixture::write_package(ofd, {{"a.pdf", PDF_BYTES}});
    EXPECT_FALSE(inspect_zip_bundle(ofd).has_value());
    EXPECT_EQ(normal({rename_engine::bundle_folder(bundle)}), normal({dir.path("发票下载")}));
}

TEST(ZipBundle, UnzipsIntoTheFolderOfItsNameAndReplacesNothing) {
    TempDir dir;
    const std::string bundle = dir.path("三月.zip");
    ofd_fixture::write_package(bundle, {{"发票.pdf", PDF_BYTES},
                                        {"子目录\\发票.xml", XML_BYTES},
                                        {"说明.txt", "readme"},
                                        {"../逃出.pdf", PDF_BYTES},
                                        {"/绝对.pdf", PDF_BYTES},
                                        {"C:/盘符.pdf", PDF_BYTES}});
    // A file already there under an entry's name keeps its bytes; the entry gets a counter.
    dir.write("三月/发票.pdf", "mine");
    const rename_engine::UnzipResult r = unzip_bundle(bundle);
    EXPECT_EQ(normal({r.folder}), normal({dir.path("三月")}));
    EXPECT_EQ(normal(r.files),
              normal({dir.path("三月/发票(1).pdf"), dir.path("三月/子目录/发票.xml")}));
    EXPECT_EQ(ofd_fixture::read_file(dir.path("三月/发票.pdf")), "mine");
    EXPECT_EQ(ofd_fixture::read_file(dir.path("三月/发票(1).pdf")), PDF_BYTES);
    EXPECT_EQ(ofd_fixture::read_file(dir.path("三月/子目录/发票.xml")), XML_BYTES);
    EXPECT_EQ(r.skipped,
              (std::vector<std::string>{"../逃出.pdf: 路径不安全", "/绝对.pdf: 路径不安全",
                                        "C:/盘符.pdf: 路径不安全"}));
    EXPECT_FALSE(fs::exists(dir.root() / "逃出.pdf"));
    EXPECT_FALSE(fs::exists(dir.path("三月/说明.txt")));
    // Again: every file comes once more under a counter, none is replaced.
    const rename_engine::UnzipResult again = unzip_bundle(bundle);
    EXPECT_EQ(normal({again.files.front()}), normal({dir.path("三月/发票(2).pdf")}));
}

TEST(ZipBundle, BombsAndDamageStopAtTheBoundAndLeaveNoPartialFile) {
    TempDir dir;
    const struct {
        const char *what;
        std::uint64_t zero_bytes, stated_bytes;
        const char *reason;
    } cases[] = {
        // States 1 MiB, inflates to 100: read no further than the stated size.
        {"a lying header", 100ull << 20, 1ull << 20, "文件过大"},
        // States its size honestly: refused before a byte, by the entry bound.
        {"over the entry bound", 100ull << 20, 100ull << 20, "文件过大"},
        // 32 MiB of zeros in a few KB: the ratio says bomb.
        {"a thousandfold ratio", 32ull << 20, 32ull << 20, "压缩比异常"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bundle = dir.path("b.zip");
        fs::remove(bundle);
        fs::remove_all(dir.path("b"));
        ofd_fixture::write_zero_bomb(bundle, "零.pdf", c.zero_bytes, c.stated_bytes);
        const rename_engine::UnzipResult r = unzip_bundle(bundle);
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(r.skipped, std::vector<std::string>{std::string("零.pdf: ") + c.reason});
        EXPECT_FALSE(fs::exists(dir.path("b/零.pdf")));
    }
    EXPECT_THROW(unzip_bundle(dir.write("坏.zip", "PK not really")), std::runtime_error);
    const std::string locked = dir.path("加密.zip");
    ofd_fixture::write_package(locked,
                               {{"a.pdf", PDF_BYTES, false, "secret"}, {"b.pdf", PDF_BYTES}});
    const rename_engine::UnzipResult r = unzip_bundle(locked);
    EXPECT_EQ(normal(r.files), normal({dir.path("加密/b.pdf")}));
    EXPECT_EQ(r.skipped, std::vector<std::string>{"a.pdf: 无法读取（可能已加密）"});
}

} // namespace
