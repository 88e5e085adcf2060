// Pages whose forms each draw the next twice: a few KB that expand to 2^depth drawings. A page
// over what one page may cost is unreadable, with one diagnostic line; one below it reads as
// before. Read in full, depth 30 did not finish; the test timeout is the backstop.

#include "diagnostics.h"
#include "pdf/content_device.h"
#include "pdf/pdf_document.h"
#include "pdf_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace invoice_parser {
namespace {

namespace fs = std::filesystem;

std::string stream_object(const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// One page that draws form 1; form k draws form k+1 twice, the last draws `leaf`.
std::string form_bomb(int depth, const std::string &leaf) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /X 6 0 "
        "R >> >> /Contents 4 0 R >>",
        stream_object("", "/X Do"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    for (int k = 0; k < depth; ++k) {
        const int self = 6 + k;
        const bool last = k + 1 == depth;
        const std::string resources =
            last ? "/Resources << /Font << /F 5 0 R >> >>"
                 : "/Resources << /XObject << /X " + std::to_string(self + 1) + " 0 R >> >>";
        objects.push_back(
            stream_object("/Type /XObject /Subtype /Form /BBox [0 0 595 842] " + resources,
                          last ? leaf : "q /X Do Q q 1 0 0 1 0.01 0.01 cm /X Do Q"));
    }
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        const std::string number = std::to_string(offset);
        pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

const std::string GLYPH_AND_LINE = "BT /F 10 Tf 100 700 Td (A) Tj ET 100 690 m 120 690 l S";

class FormBomb : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("form_bomb_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string &name, const std::string &bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path dir_;
};

TEST_F(FormBomb, PageOverTheCapIsUnreadable) {
    struct Bomb {
        const char *what;
        int depth;
        std::string leaf;
    };
    const Bomb bombs[] = {
        {"a glyph and a line at each of 2^29 leaves", 30, GLYPH_AND_LINE},
        {"nothing drawn, forms only", 30, "1 0 0 1 0 0 cm"},
    };
    for (const Bomb &bomb : bombs) {
        PdfDocument document(write("bomb.pdf", form_bomb(bomb.depth, bomb.leaf)));
        try {
            document.page_content(0);
            ADD_FAILURE() << bomb.what << ": the page was read";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find("cannot read page 1: it draws more than"),
                      std::string::npos)
                << e.what();
        }
    }

    // Through the parser: the file name only, and one line that says why.
    std::ostringstream lines, traces;
    set_diagnostic_streams(&lines, &traces);
    const InvoiceData data = PDFParser().parse(write("bomb.pdf", form_bomb(30, GLYPH_AND_LINE)));
    set_diagnostic_streams(nullptr, nullptr);
    EXPECT_EQ(data.original_filename, "bomb.pdf");
    EXPECT_EQ(data.invoice_number, "");
    const std::string out = lines.str();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.rfind("[PDF] MuPDF 错误: cannot read page 1: it draws more than", 0), 0u) << out;
}

TEST_F(FormBomb, PageBelowTheCapReadsInFull) {
    // 2^12 leaves: 4096 glyphs and lines, well above any invoice page, well below the cap.
    static_assert(3 * 4096 < pdf::MAX_PAGE_CALLS && 2 * 4096 < pdf::MAX_PAGE_ITEMS);
    PdfDocument document(write("forms.pdf", form_bomb(13, GLYPH_AND_LINE)));
    const pdf::PageContent content = document.page_content(0);
    EXPECT_EQ(content.glyphs.size(), 4096u);
    EXPECT_EQ(content.segments.size(), 4096u);
}

} // namespace
} // namespace invoice_parser
