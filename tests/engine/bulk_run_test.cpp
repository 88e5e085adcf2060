// Five thousand invoices in nested folders: the command line renames them in place, then copies
// them into one folder, and every file is there exactly once with its content unchanged; the
// same copy run again finds every copy (many of one name and the same bytes) and makes none.
// Slow (labelled "bulk", so a local run can leave it out with ctest -LE bulk); CI runs it.
#include "child_process.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using test_support::Program;
using test_support::ProgramResult;
using test_support::TempTree;

constexpr int FILES = 5000;

// Every sample invoice the tests carry, PDF and OFD.
std::vector<fs::path> samples() {
    std::vector<fs::path> out;
    for (const char *kind : {"pdf", "ofd"})
        for (const auto &e : fs::directory_iterator(fs::path(INVOICE_TEST_DATA) / "samples" / kind))
            if (e.path().extension() == ".pdf" || e.path().extension() == ".ofd")
                out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The whole file in one read: the checks read some 600 MB.
std::string read_file(const std::string &path) {
    std::string out;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

struct Entry {
    std::string path;
    std::size_t sample = 0;
};

// Identity of a file that a rename keeps: device and inode.
std::pair<dev_t, ino_t> identity(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

std::vector<std::string> regular_files(const std::string &root) {
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out.push_back(e.path().string());
    return out;
}

std::size_t count_lines(const std::string &text, const std::string &prefix) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0)
            ++n;
        at = nl + 1;
    }
    return n;
}

struct Measured {
    ProgramResult result;
    double seconds = 0;     // wall time
    double cpu_seconds = 0; // user and system time of the program
};

double children_cpu_seconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Measured run_timed(const std::vector<std::string> &args, const TempTree &scratch,
                   const std::string &tag) {
    const double cpu_before = children_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    Program p(args, scratch, tag, false, 3000);
    Measured m;
    m.result = p.wait();
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpu_seconds = children_cpu_seconds() - cpu_before;
    return m;
}

TEST(BulkRunTest, FiveThousandFilesRenamedInPlaceThenCopied) {
    TempTree scratch;
    TempTree t;
    const std::vector<fs::path> kinds = samples();
    ASSERT_FALSE(kinds.empty());
    std::vector<std::string> contents;
    for (const fs::path &k : kinds)
        contents.push_back(read_file(k.string()));

    // Ten folders of ten subfolders of fifty files, each a copy of a sample under a name of
    // its own.
    std::vector<Entry> entries;
    for (int i = 0; i < FILES; ++i) {
        const std::size_t k = static_cast<std::size_t>(i) % kinds.size();
        const std::string folder =
            t.path("in/d" + std::to_string(i % 10) + "/e" + std::to_string((i / 10) % 10));
        fs::create_directories(folder);
        const std::string path =
            folder + "/scan" + std::to_string(i) + kinds[k].extension().string();
        fs::copy_file(kinds[k], path);
        entries.push_back({path, k});
    }
    std::map<std::pair<dev_t, ino_t>, std::size_t> by_identity;
    for (const Entry &e : entries)
        by_identity[identity(e.path)] = e.sample;
    ASSERT_EQ(by_identity.size(), static_cast<std::size_t>(FILES));

    const std::vector<std::string> rules = {"--rule", "SELLER_NAME", "--rule",
                                            "AMOUNT", "--rule",      "INVOICE_NUMBER"};
    std::vector<std::string> rename = {INVOICE_CLI_PATH, "rename"};
    rename.insert(rename.end(), rules.begin(), rules.end());
    rename.push_back(t.path("in"));
    const Measured in_place = run_timed(rename, scratch, "in-place");
    EXPECT_EQ(in_place.result.status, 0) << in_place.result.err;
    EXPECT_EQ(count_lines(in_place.result.out, "success\t"), static_cast<std::size_t>(FILES));

    // Renamed in place: the same files (by identity), each once, content unchanged.
    const std::vector<std::string> after = regular_files(t.path("in"));
    EXPECT_EQ(after.size(), static_cast<std::size_t>(FILES));
    std::set<std::pair<dev_t, ino_t>> seen;
    std::size_t changed = 0;
    std::size_t renamed = 0;
    for (const std::string &path : after) {
        const auto id = identity(path);
        const auto it = by_identity.find(id);
        ASSERT_NE(it, by_identity.end()) << "a file that was not there before: " << path;
        EXPECT_TRUE(seen.insert(id).second) << path;
        if (read_file(path) != contents[it->second])
            ++changed;
        if (fs::path(path).filename().string().rfind("scan", 0) != 0)
            ++renamed;
    }
    EXPECT_EQ(changed, 0U);
    EXPECT_EQ(renamed, static_cast<std::size_t>(FILES));

    // Copied into one folder, every copy asked for: as many copies of each sample as there are
    // files of it (by default a copy run copies one file of each invoice).
    fs::create_directory(t.path("out"));
    std::vector<std::string> copy = {INVOICE_CLI_PATH, "rename",   "--save-dir",
                                     t.path("out"),    "--copies", "all"};
    copy.insert(copy.end(), rules.begin(), rules.end());
    copy.push_back(t.path("in"));
    const Measured copied = run_timed(copy, scratch, "copy");
    EXPECT_EQ(copied.result.status, 0) << copied.result.err;
    EXPECT_EQ(count_lines(copied.result.out, "success\t"), static_cast<std::size_t>(FILES));
    std::map<std::string, std::size_t> expected_copies;
    for (const Entry &e : entries)
        ++expected_copies[contents[e.sample]];
    std::map<std::string, std::size_t> copies;
    for (const std::string &path : regular_files(t.path("out")))
        ++copies[read_file(path)];
    EXPECT_TRUE(copies == expected_copies) << "copies differ from their sources";
    EXPECT_EQ(regular_files(t.path("in")).size(), static_cast<std::size_t>(FILES));

    const Measured again = run_timed(copy, scratch, "copy again");
    EXPECT_EQ(again.result.status, 0) << again.result.err;
    EXPECT_EQ(count_lines(again.result.out, "unchanged\t"), static_cast<std::size_t>(FILES));
    EXPECT_EQ(regular_files(t.path("out")).size(), static_cast<std::size_t>(FILES));
    // Each line names a copy of its own file, and no copy twice.
    std::set<std::string> named;
    for (std::size_t at = 0, nl; (nl = again.result.out.find('\n', at)) != std::string::npos;
         at = nl + 1) {
        const std::string line = again.result.out.substr(at, nl - at);
        const auto f1 = line.find('\t'), f2 = line.find('\t', f1 + 1);
        const auto f3 = line.find('\t', f2 + 1);
        const std::string source = line.substr(f1 + 1, f2 - f1 - 1);
        const std::string name = line.substr(f2 + 1, f3 == std::string::npos ? f3 : f3 - f2 - 1);
        EXPECT_TRUE(named.insert(name).second) << line;
        EXPECT_TRUE(read_file(t.path("out/" + name)) == read_file(source)) << line;
    }

    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("[bulk] %d files: rename in place %.1f s (CPU %.1f s), copy %.1f s (CPU %.1f s), "
                "copy again %.1f s (CPU %.1f s), largest peak memory of the three runs %ld MB\n",
                FILES, in_place.seconds, in_place.cpu_seconds, copied.seconds, copied.cpu_seconds,
                again.seconds, again.cpu_seconds, usage.ru_maxrss / 1024);
}

} // namespace
