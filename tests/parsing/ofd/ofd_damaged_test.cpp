// Damaged and hostile packages: each gets its diagnostic lines and a record, never a crash,
// a hang or exhausted memory.

#include "ofd/ofd_parser.h"
#include "ofd/ofd_zip.h"

#include "ofd_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <streambuf>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace invoice_parser {
namespace {

using ofd_fixture::CapturedDiagnostics;
using ofd_fixture::Entry;
using ofd_fixture::ofd_xml;
using ofd_fixture::page_content;
using ofd_fixture::TempDir;

bool starts_with(const std::string &text, const std::string &head) {
    return text.rfind(head, 0) == 0;
}

InvoiceData only_name(const std::string &name) {
    InvoiceData d;
    d.original_filename = name;
    return d;
}

class OfdDamagedTest : public ::testing::Test {
protected:
    std::string write(const std::string &name, const std::vector<Entry> &entries) {
        const std::string path = dir_.path(name);
        ofd_fixture::write_package(path, entries);
        return path;
    }
    // A small valid invoice package, for damaging.
    std::string valid(const std::string &name) {
        return write(name, {{"OFD.xml", ofd_xml({{"发票号码", "12345678"}}), true},
                            {"Doc_0/Pages/Page_0/Content.xml", page_content({"张三"})}});
    }
    TempDir dir_;
    CapturedDiagnostics diagnostics_;
};

TEST_F(OfdDamagedTest, NotAPackage) {
    struct Case {
        std::string name;
        std::string bytes; // empty: the file does not exist
    };
    const std::string zip = ofd_fixture::read_file(valid("whole.ofd"));
    const Case cases[] = {
        {"text.ofd", "这不是压缩包"},
        {"missing.ofd", ""},
        {"truncated.ofd", zip.substr(0, zip.size() / 2)},
        {"tail-cut.ofd", zip.substr(0, zip.size() - 10)},
    };
    for (const Case &c : cases) {
        const std::string path = dir_.path(c.name);
        if (!c.bytes.empty())
            ofd_fixture::write_file(path, c.bytes);
        CapturedDiagnostics diagnostics;
        EXPECT_EQ(OFDParser().parse(path), only_name(c.name));
        const auto lines = diagnostics.lines();
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_TRUE(starts_with(lines[0], "[OFD] 标准格式解析错误: ")) << lines[0];
        EXPECT_TRUE(starts_with(lines[1], "[OFD] 读取文件错误: ")) << lines[1];
        EXPECT_EQ(diagnostics.traces(), "");
    }
    // A folder or a FIFO named like a package is no package either (a FIFO would block;
    // Windows has none).
    std::filesystem::create_directory(dir_.path("folder.ofd"));
#ifdef _WIN32
    for (const char *name : {"folder.ofd"}) {
#else
    ASSERT_EQ(::mkfifo(dir_.path("fifo.ofd").c_str(), 0600), 0);
    for (const char *name : {"folder.ofd", "fifo.ofd"}) {
#endif
        CapturedDiagnostics diagnostics;
        EXPECT_EQ(OFDParser().parse(dir_.path(name)), only_name(name));
    }
}

TEST_F(OfdDamagedTest, UnreadableEntries) {
    // Each damage hits OFD.xml: the standard parse fails with one line, the fallback passes
    // the entry over without a word and reads what it can.
    std::string damaged = ofd_fixture::read_file(valid("crc.ofd"));
    const auto at = damaged.find("12345678");
    ASSERT_NE(at, std::string::npos);
    damaged[at] = '9';
    ofd_fixture::write_file(dir_.path("crc.ofd"), damaged);

    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {dir_.path("crc.ofd"), "CRC"},
        {write("utf8.ofd",
               {{"OFD.xml", "<a Name=\"发票号码\">\xC0\xAF</a>"}, {"b.xml", "<b>张三</b>"}}),
         "not valid UTF-8"},
        {write("locked.ofd", {{"OFD.xml", ofd_xml({{"发票号码", "1"}}), false, "secret"},
                              {"b.xml", "<b>张三</b>"}}),
         "encrypted"},
    };
    for (const Case &c : cases) {
        CapturedDiagnostics diagnostics;
        const InvoiceData d = OFDParser().parse(c.path);
        EXPECT_EQ(d.invoice_number, "") << c.reason;
        const auto lines = diagnostics.lines();
        ASSERT_EQ(lines.size(), 1u) << c.reason;
        EXPECT_TRUE(starts_with(lines[0], "[OFD] 标准格式解析错误: ")) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    }
    EXPECT_EQ(OFDParser()._extract_text(cases[2].path), "<b>张三</b>");
}

TEST_F(OfdDamagedTest, TooManyEntries) {
    std::vector<Entry> entries;
    entries.push_back({"OFD.xml", ofd_xml({{"发票号码", "1"}})});
    for (std::size_t i = 1; i < OFD_MAX_ENTRIES; ++i)
        entries.push_back({"e/" + std::to_string(i) + ".txt", "x", true});
    const std::string at_limit = write("at-limit.ofd", entries);
    entries.push_back({"one-more.txt", "x", true});
    const std::string over = write("over.ofd", entries);

    EXPECT_EQ(OFDParser().parse(at_limit).invoice_number, "1");
    EXPECT_TRUE(diagnostics_.lines().empty());

    CapturedDiagnostics diagnostics;
    EXPECT_EQ(OFDParser().parse(over), only_name("over.ofd"));
    const auto lines = diagnostics.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(starts_with(lines[0], "[OFD] 标准格式解析错误: ")) << lines[0];
    EXPECT_NE(lines[0].find("10001 entries"), std::string::npos) << lines[0];
    EXPECT_TRUE(starts_with(lines[1], "[OFD] 读取文件错误: ")) << lines[1];
}

TEST_F(OfdDamagedTest, PackageReadBudget) {
    // Entries that are each within the cap but together inflate past what one package may
    // give: the read that crosses the line fails, the ones before it stand.
    constexpr std::uint64_t MIB = 1 << 20;
    const std::uint64_t half = OFD_MAX_PACKAGE_READ_BYTES / 2 + MIB;
    const std::string path = dir_.path("budget.ofd");
    ofd_fixture::write_zero_entries(path, {{"a.xml", half, half}, {"b.xml", half, half}});
    OfdPackage package(path);
    EXPECT_EQ(package.read_text(0).size(), half);
    try {
        package.read_text(1);
        ADD_FAILURE() << "the second entry was read";
    } catch (const OfdReadError &e) {
        EXPECT_NE(std::string(e.what()).find("bytes a package may give"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(package.read_text(0), OfdReadError);
}

#ifndef _WIN32
// The bombs are read by the command line in a child process whose peak memory is measured
// (fork, exec and getrusage).
// What `invoice_renamer_cli fields FILE` did in a process of its own: a fresh process, so
// that its peak memory is the parse's and not what a forked copy of this test inherits.
struct ChildRun {
    std::string lines; // stderr: the diagnostic lines
    double seconds = 0;
    long peak_kib = 0;
    bool only_name = false;
};

ChildRun cli_fields_in_child(const std::string &path, const TempDir &dir) {
    const std::string out = dir.path("stdout.txt");
    const std::string err = dir.path("stderr.txt");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
            ::_exit(126);
        // A sanitized build keeps freed blocks in quarantine, which would count the entry
        // buffer of both stages; the product frees it.
        const char *asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan ? asan : "") + ":quarantine_size_mb=1";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        ::execl(INVOICE_CLI_PATH, INVOICE_CLI_PATH, "fields", path.c_str(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the command line failed");
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);

    ChildRun run;
    run.seconds = took.count();
    run.peak_kib = usage.ru_maxrss;
    run.lines = ofd_fixture::read_file(err);
    const auto json = nlohmann::json::parse(ofd_fixture::read_file(out));
    run.only_name = true;
    for (const auto &[key, value] : json.items())
        if (key != "path" && key != "original_filename" && value != "" &&
            value != nlohmann::json::array())
            run.only_name = false;
    run.only_name = run.only_name && json.at("original_filename") == last_component(path);
    return run;
}

TEST_F(OfdDamagedTest, ZipBombOfOneGibOfZeros) {
    constexpr std::uint64_t GIB = 1ull << 30;
    // Each bomb is OFD.xml, which both the standard parse and the fallback text read.
    struct Case {
        std::string name;
        std::uint64_t stated; // the size the headers give
        std::string reason;
    };
    const Case cases[] = {
        // honest headers: refused before a byte is inflated
        {"bomb.ofd", GIB, "holds 1073741824 bytes, more than the limit of 67108864"},
        // lying headers: the read stops where the content passes the stated size
        {"bomb-lying.ofd", 1000, "inflates past its stated size of 1000 bytes"},
        // ... and at the entry cap, however large the size the headers give
        {"bomb-at-cap.ofd", OFD_MAX_ENTRY_BYTES, "inflates to more than the limit of 67108864"},
    };
    for (const Case &c : cases) {
        const std::string path = dir_.path(c.name);
        ofd_fixture::write_zero_bomb(path, "OFD.xml", GIB, c.stated);
        ASSERT_LT(std::filesystem::file_size(path), 8u << 20);

        const ChildRun run = cli_fields_in_child(path, dir_);
        EXPECT_TRUE(run.only_name) << c.name;
        // The command line names the file before the parser's line.
        EXPECT_TRUE(starts_with(run.lines, path + ": [OFD] 标准格式解析错误: ")) << run.lines;
        EXPECT_NE(run.lines.find(c.reason), std::string::npos) << run.lines;
        EXPECT_EQ(run.lines.find('\n'), run.lines.size() - 1) << "one line only: " << run.lines;
#if !defined(__SANITIZE_THREAD__) // its shadow memory is four times the program's
        EXPECT_LT(run.peak_kib, 200 * 1024) << c.name;
#endif
        RecordProperty(c.name + " peak KiB", std::to_string(run.peak_kib));
        RecordProperty(c.name + " seconds", std::to_string(run.seconds));
        // A guard against a runaway read, not a timing: bench/README.md records the time.
        EXPECT_LT(run.seconds, 30.0) << c.name;
    }
}
#endif

// A sink that fails on every write, as a closed console might.
class FailingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char *, std::streamsize) override { return 0; }
};

TEST_F(OfdDamagedTest, FailureOutsideTheStagesGivesTheNameAndATrace) {
    // The standard parse's own line fails to print and throws from inside its handler: the
    // outermost handler reports it (its line fails too) and writes the trace.
    FailingBuffer failing;
    std::ostream lines(&failing);
    lines.exceptions(std::ios::badbit);
    std::ostringstream traces;
    set_diagnostic_streams(&lines, &traces);
    InvoiceData d;
    EXPECT_NO_THROW(d = OFDParser().parse(dir_.path("missing.ofd")));
    set_diagnostic_streams(nullptr, nullptr);
    EXPECT_EQ(d, only_name("missing.ofd"));
    EXPECT_NE(traces.str().find("OFDParser::parse(\""), std::string::npos) << traces.str();
    EXPECT_NE(traces.str().find("_parse_standard_ofd"), std::string::npos) << traces.str();
}

} // namespace
} // namespace invoice_parser
