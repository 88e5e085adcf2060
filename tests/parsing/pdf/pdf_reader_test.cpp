#include "pdf/pdf_document.h"

#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace pdf_fixture;

TEST(PdfFixture, WritesPages) {
    auto path = std::filesystem::temp_directory_path() / "pdfreader_fixture_smoke.pdf";
    Page page;
    page.grid(50, 100, {120, 300}, {40, 40});
    page.text(55, 125, "购买方信息");
    page.text(175, 125, "名称:甲乙科技有限公司");
    page.text(55, 200, "Total 113.00", Font::Helvetica, 9);
    page.text(55, 300, "Bz", Font::Unmapped, 12);
    write_pdf(path.string(), {page, Page{}, Page::failing()});
    EXPECT_TRUE(std::filesystem::exists(path));
}

} // namespace
