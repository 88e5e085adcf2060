// The operating-system library on its own: built natively and, cross-compiled, run under Wine
// so that the Windows branches (wide paths, MoveFileExW, the copy by handle, reparse points)
// are proven.
#include "file_ops.h"
#include "folder_scan.h"
#include "path_rules.h"
#include "private_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>
#endif

namespace {

namespace fs = std::filesystem;
using invoice_parser::from_fs_path;
using invoice_parser::PathStyle;
using invoice_parser::to_fs_path;

// Removes a tree without following links: on Windows through the system's own calls, as
// std::filesystem on MinGW cannot walk paths longer than MAX_PATH.
void remove_tree(const std::string &path) {
#ifdef _WIN32
    const std::wstring native = to_fs_path(path).wstring();
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(native.c_str());
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW((native + L"\\*").c_str(), &found);
        std::vector<std::string> names;
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L"..")
                    names.push_back(from_fs_path(fs::path(name)));
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        for (const std::string &name : names)
            remove_tree(rename_engine::join_path(path, name));
    }
    RemoveDirectoryW(native.c_str());
#else
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
#endif
}

// A fresh folder under the system's temporary folder (no mkdtemp on Windows), removed with
// everything in it, read-only files included.
class Scratch {
public:
    Scratch() {
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() / ("invoice-fs-" + std::to_string(rd()));
            if (fs::create_directory(candidate)) {
                root_ = from_fs_path(candidate);
                return;
            }
        }
        throw std::runtime_error("no free temporary folder");
    }
    ~Scratch() { remove_tree(root_); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    const std::string &root() const { return root_; }
    std::string path(const std::string &relative) const {
        return rename_engine::join_path(root_, relative);
    }

private:
    std::string root_;
};

bool exists(const std::string &path) {
    return rename_engine::path_exists(path);
}

// One level at a time, each converted as the library converts paths (std::filesystem's own
// create_directories cannot take the verbatim form).
void make_folders(const std::string &folder) {
    if (folder.empty() || exists(folder))
        return;
    std::string parent = rename_engine::folder_part(folder);
    while (parent.size() > 1 && (parent.back() == '/' || parent.back() == '\\'))
        parent.pop_back();
    if (parent != folder)
        make_folders(parent);
    fs::create_directory(to_fs_path(folder));
}

// UTF-8 paths in and out, converted exactly as the library converts them.
void write_file(const std::string &path, const std::string &content) {
    std::string folder = rename_engine::folder_part(path);
    if (folder.size() > 1)
        folder.pop_back();
    make_folders(folder);
    std::ofstream out(to_fs_path(path), std::ios::binary);
    out << content;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path) {
    std::ifstream in(to_fs_path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string repeat(const std::string &unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

struct NameCase {
    const char *label;
    std::string folder; // relative to the scratch folder, may be empty
    std::string stem;
};

// Plain, CJK, outside the Basic Multilingual Plane (surrogate pairs in UTF-16), and a path
// far beyond the 260 characters of MAX_PATH.
std::vector<NameCase> name_cases() {
    // Each folder 60 UTF-16 units and under 255 bytes, as both systems allow in one name.
    const std::string deep = repeat("发票文件夹", 12) + "/" + repeat("deep-folder-", 5) + "/" +
                             repeat("子目录𠀀", 12) + "/" + repeat("folder-deep-", 5);
    return {
        {"ascii", "", "invoice"},
        {"cjk", "报销", "上海某某科技有限公司_2023年01月05日"},
        {"outside_bmp", "𝄞𠮷", "𠀀𩸽😀"},
        {"long_path", deep, repeat("长文件名", 10)},
    };
}

std::size_t utf16_length(const std::string &path) {
    return invoice_parser::to_fs_path(path).u16string().size();
}

TEST(FsNoReplaceTest, RenameAndCopyRefuseATargetCreatedJustBefore) {
    for (const NameCase &c : name_cases()) {
        SCOPED_TRACE(c.label);
        Scratch s;
        const std::string folder = c.folder.empty() ? s.root() : s.path(c.folder);
        const std::string from = rename_engine::join_path(folder, c.stem + ".pdf");
        const std::string to = rename_engine::join_path(folder, c.stem + "_新.pdf");
        write_file(from, "mine");
        if (std::string(c.label) == "long_path") {
            EXPECT_GT(utf16_length(to), 260U);
        }

        // Another program's file appears at the target just before each call.
        write_file(to, "theirs");
        EXPECT_THROW(rename_engine::rename_no_replace(to_fs_path(from), to_fs_path(to)),
                     fs::filesystem_error);
        EXPECT_THROW(rename_engine::copy_no_replace(to_fs_path(from), to_fs_path(to)),
                     fs::filesystem_error);
        EXPECT_EQ(read_file(from), "mine");
        EXPECT_EQ(read_file(to), "theirs");

        // A free name is taken, the content arrives, and the names come back as they went.
        const std::string free_to = rename_engine::unique_path(to);
        EXPECT_EQ(free_to, rename_engine::join_path(folder, c.stem + "_新(1).pdf"));
        rename_engine::copy_no_replace(to_fs_path(from), to_fs_path(free_to));
        EXPECT_EQ(read_file(free_to), "mine");
        const std::string moved = rename_engine::join_path(folder, c.stem + "_移.pdf");
        rename_engine::rename_no_replace(to_fs_path(from), to_fs_path(moved));
        EXPECT_FALSE(exists(from));
        EXPECT_EQ(read_file(moved), "mine");

        std::vector<std::string> unlistable;
        const auto found = rename_engine::scan_folder(folder, false, unlistable);
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
                  (std::set<std::string>{to, free_to, moved}));
        EXPECT_TRUE(unlistable.empty());
    }
}

// A file in the save folder is the copy of another only with the same bytes: the sizes are
// compared first, then every byte; a folder or a missing name is no copy. Names of every kind,
// long paths included.
TEST(FsSameBytesTest, TheSameBytesOnlyAndOnlyRegularFiles) {
    const std::string big(2 * 65536 + 3, 'a');
    std::string last_differs = big;
    last_differs.back() = 'b';
    struct Case {
        const char *what;
        std::string source, target;
        bool same;
    };
    const std::vector<Case> cases = {
        {"the same bytes", "abc", "abc", true},
        {"empty both", "", "", true},
        {"the same size", "abc", "abd", false},
        {"shorter", "abc", "ab", false},
        {"longer", "abc", "abcd", false},
        {"long, the same", big, big, true},
        {"long, the last byte differs", big, last_differs, false},
    };
    for (const NameCase &n : name_cases()) {
        SCOPED_TRACE(n.label);
        Scratch s;
        const std::string folder = n.folder.empty() ? s.root() : s.path(n.folder);
        const std::string source = rename_engine::join_path(folder, n.stem + ".pdf");
        const std::string target = rename_engine::join_path(folder, n.stem + "(1).pdf");
        for (const Case &c : cases) {
            write_file(source, c.source);
            write_file(target, c.target);
            EXPECT_EQ(rename_engine::same_bytes(source, target), c.same) << c.what;
            const auto version = rename_engine::regular_file_version(target, false);
            ASSERT_TRUE(version.has_value()) << c.what;
            EXPECT_EQ(version->size, c.target.size()) << c.what;
        }
        EXPECT_EQ(rename_engine::regular_file_version(target, false),
                  rename_engine::regular_file_version(target, true));
        EXPECT_TRUE(rename_engine::same_bytes(source, source));
        const std::string missing = rename_engine::join_path(folder, n.stem + "(2).pdf");
        EXPECT_FALSE(rename_engine::same_bytes(source, missing));
        EXPECT_FALSE(rename_engine::same_bytes(missing, source));
        EXPECT_FALSE(rename_engine::regular_file_version(missing, false).has_value());
        EXPECT_FALSE(rename_engine::regular_file_version(folder, false).has_value());
        EXPECT_FALSE(rename_engine::same_bytes(folder, folder));
    }
}

bool is_read_only(const std::string &path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(to_fs_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
#else
    const fs::perms p = fs::status(to_fs_path(path)).permissions();
    return (p & fs::perms::owner_write) == fs::perms::none;
#endif
}

TEST(FsCopyTest, ReadOnlyFileIsCopiedWithItsAttribute) {
    Scratch s;
    const std::string from = s.path("只读.pdf");
    write_file(from, "locked content");
#ifdef _WIN32
    ASSERT_TRUE(SetFileAttributesW(to_fs_path(from).c_str(), FILE_ATTRIBUTE_READONLY));
#else
    fs::permissions(to_fs_path(from), fs::perms::owner_read | fs::perms::group_read);
#endif
    ASSERT_TRUE(is_read_only(from));
    const std::string to = s.path("副本.pdf");
    rename_engine::copy_no_replace(to_fs_path(from), to_fs_path(to));
    EXPECT_EQ(read_file(to), "locked content");
    EXPECT_TRUE(is_read_only(to));
    // And a read-only file is still never replaced.
    EXPECT_THROW(rename_engine::copy_no_replace(to_fs_path(s.path("副本.pdf")), to_fs_path(to)),
                 fs::filesystem_error);
    EXPECT_THROW(rename_engine::rename_no_replace(to_fs_path(from), to_fs_path(to)),
                 fs::filesystem_error);
    EXPECT_EQ(read_file(from), "locked content");
}

// The new file's identity is told while it is still empty, and is the identity the finished copy
// keeps; a refusal from the caller leaves no file. The copy carries the modification time.
TEST(FsCopyTest, IdentityIsToldBeforeTheBytesAndARefusalLeavesNothing) {
    Scratch s;
    const std::string from = s.path("原件.pdf");
    write_file(from, std::string(200000, 'x'));
    const auto old_time = fs::last_write_time(to_fs_path(from)) - std::chrono::hours(50);
    fs::last_write_time(to_fs_path(from), old_time);

    const std::string to = s.path("副本.pdf");
    std::optional<rename_engine::FileIdentity> told;
    std::uintmax_t size_when_told = 1;
    rename_engine::copy_no_replace(to_fs_path(from), to_fs_path(to),
                                   [&](const rename_engine::FileIdentity &id) {
                                       told = id;
                                       size_when_told = fs::file_size(to_fs_path(to));
                                   });
    ASSERT_TRUE(told);
    EXPECT_EQ(size_when_told, 0U);
    EXPECT_EQ(rename_engine::identity_of(to), told);
    EXPECT_EQ(read_file(to), std::string(200000, 'x'));
    EXPECT_EQ(fs::last_write_time(to_fs_path(to)), old_time);

    const std::string refused = s.path("拒绝.pdf");
    EXPECT_THROW(rename_engine::copy_no_replace(
                     to_fs_path(from), to_fs_path(refused),
                     [](const rename_engine::FileIdentity &) { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_FALSE(exists(refused));
}

// Makes `link` a link to the folder `target`: a directory symbolic link, else a junction.
// Returns an empty text on success, else why neither could be made.
std::string make_folder_link(const std::string &target, const std::string &link) {
#ifdef _WIN32
    const std::wstring target_w = to_fs_path(target).wstring();
    const std::wstring link_w = to_fs_path(link).wstring();
    constexpr DWORD ALLOW_UNPRIVILEGED = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // Wine 8 reports success without making anything: the link must be there afterwards.
    const bool claimed = CreateSymbolicLinkW(link_w.c_str(), target_w.c_str(),
                                             SYMBOLIC_LINK_FLAG_DIRECTORY | ALLOW_UNPRIVILEGED);
    const DWORD symlink_error = claimed ? ERROR_SUCCESS : GetLastError();
    if (claimed && GetFileAttributesW(link_w.c_str()) != INVALID_FILE_ATTRIBUTES)
        return {};

    // A junction: an empty folder carrying a mount-point reparse record.
    if (!CreateDirectoryW(link_w.c_str(), nullptr))
        return "cannot create the junction folder";
    const std::wstring substitute = L"\\??\\" + fs::absolute(to_fs_path(target)).wstring();
    const std::wstring &print = target_w;
    struct MountPoint {
        DWORD tag;
        WORD data_length;
        WORD reserved;
        WORD substitute_offset;
        WORD substitute_length;
        WORD print_offset;
        WORD print_length;
        WCHAR buffer[1024];
    } record{};
    const std::size_t sub_bytes = substitute.size() * sizeof(WCHAR);
    const std::size_t print_bytes = print.size() * sizeof(WCHAR);
    if (sub_bytes + print_bytes + 2 * sizeof(WCHAR) > sizeof record.buffer)
        return "junction target too long";
    record.tag = IO_REPARSE_TAG_MOUNT_POINT;
    record.substitute_offset = 0;
    record.substitute_length = static_cast<WORD>(sub_bytes);
    record.print_offset = static_cast<WORD>(sub_bytes + sizeof(WCHAR));
    record.print_length = static_cast<WORD>(print_bytes);
    std::copy(substitute.begin(), substitute.end(), record.buffer);
    std::copy(print.begin(), print.end(), record.buffer + substitute.size() + 1);
    record.data_length =
        static_cast<WORD>(4 * sizeof(WORD) + sub_bytes + print_bytes + 2 * sizeof(WCHAR));
    const HANDLE h =
        CreateFileW(link_w.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "cannot open the junction folder";
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &record, record.data_length + 8,
                                    nullptr, 0, &returned, nullptr);
    const DWORD junction_error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(h);
    if (ok && (GetFileAttributesW(link_w.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
        return {};
    RemoveDirectoryW(link_w.c_str());
    return "neither a symbolic link (" +
           (claimed ? std::string("reported made, but absent")
                    : "error " + std::to_string(symlink_error)) +
           ") nor a junction (error " + std::to_string(junction_error) + ") can be made here";
#else
    std::error_code ec;
    fs::create_directory_symlink(to_fs_path(target), to_fs_path(link), ec);
    return ec ? ec.message() : std::string();
#endif
}

// The private folder's files on every system: written whole under their name (a file there
// replaced), read back within a bound, listed without the temporary files, removed; a folder
// that is missing is made only when asked, and a file is no folder.
TEST(FsPrivateFolderTest, WritesReadsListsAndRemovesItsOwnFiles) {
    Scratch s;
    std::string why;
    const std::string where = s.path("记录");
    EXPECT_FALSE(invoice_parser::PrivateFolder::open(where, false, why));
    EXPECT_EQ(why, "");
    EXPECT_FALSE(exists(where));
    auto folder = invoice_parser::PrivateFolder::open(where, true, why);
    ASSERT_TRUE(folder) << why;
    EXPECT_TRUE(folder->write("a.json", "first"));
    EXPECT_TRUE(folder->write("a.json", "second, longer"));
    EXPECT_TRUE(folder->write("b.json", ""));
    EXPECT_EQ(folder->read("a.json", 100), "second, longer");
    EXPECT_EQ(folder->read("b.json", 100), "");
    EXPECT_FALSE(folder->read("a.json", 5)) << "larger than the bound";
    EXPECT_FALSE(folder->read("missing.json", 100));
    std::vector<std::string> names;
    for (const auto &e : folder->list())
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b.json"}));
    EXPECT_TRUE(folder->remove("a.json"));
    EXPECT_FALSE(folder->read("a.json", 100));
    std::ofstream(to_fs_path(s.path("file"))) << "x";
    EXPECT_FALSE(invoice_parser::PrivateFolder::open(s.path("file"), true, why));
    EXPECT_EQ(why, "不是文件夹");
}

TEST(FsScanTest, LinkLoopEnds) {
    Scratch s;
    write_file(s.path("g.pdf"), "");
    const std::string sub = s.path("子");
    const std::string f = rename_engine::join_path(sub, "f.OFD");
    write_file(f, "");
    const std::string via = rename_engine::join_path(sub, "回环");
    const std::string reason = make_folder_link(s.root(), via);
    if (!reason.empty())
        GTEST_SKIP() << "no folder link: " << reason;
    std::vector<std::string> unlistable;
    const auto found = rename_engine::scan_folder(s.root(), true, unlistable);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              (std::set<std::string>{s.path("g.pdf"), f}));
    EXPECT_EQ(found.size(), 2U);
    EXPECT_TRUE(unlistable.empty());

    // The chosen folder may itself be the link; the walk still ends.
    const auto through = rename_engine::scan_folder(via, true, unlistable);
    EXPECT_EQ(std::set<std::string>(through.begin(), through.end()),
              (std::set<std::string>{
                  rename_engine::join_path(via, "g.pdf"),
                  rename_engine::join_path(rename_engine::join_path(via, "子"), "f.OFD")}));
}

// Wine shows a Unix symbolic link as a plain folder, so only the folders' identities (volume
// and file index) can end this walk; scripts/test-windows.sh prepares the tree and names it.
TEST(FsScanTest, LoopThroughAUnixLinkEnds) {
    const char *tree = std::getenv("INVOICE_FS_UNIX_LOOP");
    if (tree == nullptr)
        GTEST_SKIP() << "INVOICE_FS_UNIX_LOOP names no prepared tree (set under Wine only)";
    std::vector<std::string> unlistable;
    const auto found = rename_engine::scan_folder(tree, true, unlistable);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              (std::set<std::string>{
                  rename_engine::join_path(tree, "g.pdf"),
                  rename_engine::join_path(rename_engine::join_path(tree, "a"), "f.pdf")}));
    EXPECT_EQ(found.size(), 2U);
    EXPECT_TRUE(unlistable.empty());
}

// Every spelling of one file's path is one entry, so that a file given twice (or found in a
// folder and given again) is listed once; other entries, a link to the file among them, are
// not that entry.
TEST(FsEntryKeysTest, EverySpellingOfOneEntryIsOneKey) {
    Scratch s;
    const std::string file = s.path("报销/a.pdf");
    write_file(file, "one");
    write_file(s.path("报销/b.pdf"), "two");
    write_file(s.path("其他/a.pdf"), "three");
    rename_engine::EntryKeys keys;
    const std::string key = keys.key(file);
    const std::string sep = file.substr(s.root().size(), 1);
    for (const std::string &same :
         {s.root() + sep + "." + sep + "报销" + sep + "a.pdf",
          s.root() + sep + "其他" + sep + ".." + sep + "报销" + sep + "a.pdf",
          s.root() + sep + "报销" + sep + sep + "a.pdf", file})
        EXPECT_EQ(keys.key(same), key) << same;
    for (const std::string &other : {s.path("报销/b.pdf"), s.path("其他/a.pdf")})
        EXPECT_NE(keys.key(other), key) << other;

    const std::string via = s.path("链接");
    if (const std::string reason = make_folder_link(s.path("报销"), via); !reason.empty())
        GTEST_SKIP() << "no folder link: " << reason;
    EXPECT_EQ(keys.key(rename_engine::join_path(via, "a.pdf")), key);
#ifndef _WIN32
    const std::string file_link = s.path("报销/c.pdf");
    fs::create_symlink("a.pdf", file_link);
    EXPECT_NE(keys.key(file_link), key);
#endif
}

TEST(FsPathRulesTest, WindowsStyleTakesBothSlashes) {
    struct Case {
        const char *path;
        const char *last;
        bool supported;
    };
    const Case cases[] = {
        {R"(C:\发票\a.pdf)", "a.pdf", true},
        {"C:/发票/b.OFD", "b.OFD", true},
        {R"(C:\mixed/sub\c.Pdf)", "c.Pdf", true},
        {R"(x.pdf\readme)", "readme", false},
        {"x.pdf/readme", "readme", false},
        {R"(\\server\share\d.ofd)", "d.ofd", true},
        {R"(C:\folder\.pdf)", ".pdf", false},
        {R"(C:\folder\e.pdf.bak)", "e.pdf.bak", false},
        // Photos and scans of invoices.
        {R"(C:\相册\f.JPG)", "f.JPG", true},
        {"g.jpeg", "g.jpeg", true},
        {"h.Png", "h.Png", true},
        {"i.tif", "i.tif", true},
        {"j.TIFF", "j.TIFF", true},
        {"k.bmp", "k.bmp", true},
        {"l.gif", "l.gif", false},
        {"m.jpg.txt", "m.jpg.txt", false},
        {".png", ".png", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(invoice_parser::last_component(c.path, PathStyle::Windows), c.last);
        EXPECT_EQ(invoice_parser::is_supported_format(c.path, PathStyle::Windows), c.supported);
    }
    // The POSIX rule keeps a backslash as part of a name.
    EXPECT_EQ(invoice_parser::last_component(R"(a\b.pdf)", PathStyle::Posix), R"(a\b.pdf)");
    EXPECT_FALSE(invoice_parser::is_supported_format(R"(x.pdf\readme)", PathStyle::Posix));
}

#ifdef _WIN32
TEST(FsPathRulesTest, HostIsWindowsHere) {
    EXPECT_EQ(invoice_parser::last_component(R"(C:\a/b\c.pdf)"), "c.pdf");
    EXPECT_EQ(rename_engine::folder_part(R"(C:\a/b\c.pdf)"), R"(C:\a/b\)");
    EXPECT_EQ(rename_engine::join_path(R"(C:\a)", "c.pdf"), R"(C:\a\c.pdf)");
    EXPECT_EQ(rename_engine::join_path("C:/a/", "c.pdf"), "C:/a/c.pdf");
    EXPECT_TRUE(invoice_parser::is_supported_format(R"(C:\x.ofd\y.PDF)"));
    EXPECT_FALSE(invoice_parser::is_supported_format(R"(C:\x.pdf\y)"));
}

TEST(FsPathRulesTest, LongPathsGoVerbatim) {
    const std::string name(250, 'x');
    // Short paths are handed over as they stand.
    EXPECT_EQ(to_fs_path("C:/a/b.pdf").wstring(), L"C:/a/b.pdf");
    // Long ones get the prefix, backslashes only and no "." or ".." parts, which the system
    // does not resolve in that form; converted back they lose the prefix.
    const fs::path drive = to_fs_path("C:/" + name + "/./sub/../发票.pdf");
    EXPECT_EQ(drive.wstring(), L"\\\\?\\C:\\" + std::wstring(250, L'x') + L"\\发票.pdf");
    EXPECT_EQ(from_fs_path(drive), "C:\\" + name + "\\发票.pdf");
    const fs::path unc = to_fs_path(R"(\\server\share\)" + name + "/a.pdf");
    EXPECT_EQ(unc.wstring(), L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L'x') + L"\\a.pdf");
    EXPECT_EQ(from_fs_path(unc), R"(\\server\share\)" + name + R"(\a.pdf)");
}
#endif

} // namespace
