/*
 * Follows invoices from a folder scan to their new names, on real temporary trees. Scanned paths
 * go to process_files, which makes one item per path with a status and a planned name;
 * execute_rename then carries out the pending items and writes the result back into them. Planning
 * looks at the disk alone, so two items may plan one name, and the free name is settled again at
 * each item's turn. The no-replace primitives are the last guard when a target appears after that.
 * Cases that need dropped privileges, an alarm or a size limit run in a child process whose exit
 * status carries the verdict.
 */
#include "child_process.h"
#include "file_ops.h"
#include "folder_scan.h"
#include "rename_engine.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using rename_engine::FileItem;
using rename_engine::RenameEngine;
using rename_engine::RuleField;
using test_support::become_unprivileged;
using test_support::in_child;
using test_support::read_file;
using test_support::TempTree;

// A set forgets order, which a folder listing does not promise, but it also hides duplicates.
// Tests where a path might turn up twice therefore compare the size as well.
std::set<std::string> as_set(const std::vector<std::string> &v) {
    return {v.begin(), v.end()};
}

// The folder part keeps its trailing slash and is empty for a bare name. join_path adds a slash
// just when the folder is neither empty nor already ends in one, so the two can be chained without
// doubling it.
TEST(PathTextTest, FolderPartAndJoin) {
    using rename_engine::folder_part;
    using rename_engine::join_path;
    EXPECT_EQ(folder_part("/a/b.pdf"), "/a/");
    EXPECT_EQ(folder_part("b.pdf"), "");
    EXPECT_EQ(folder_part("/b.pdf"), "/");
    EXPECT_EQ(join_path("", "x.pdf"), "x.pdf");
    EXPECT_EQ(join_path("/a", "x.pdf"), "/a/x.pdf");
    EXPECT_EQ(join_path("/a/", "x.pdf"), "/a/x.pdf");
    EXPECT_EQ(join_path(folder_part("/a/b.pdf"), "x.pdf"), "/a/x.pdf");
}

TEST(UniquePathTest, CounterBeforeExtension) {
    TempTree t;
    RenameEngine engine;
    EXPECT_EQ(engine._get_unique_path(t.path("a.pdf")), t.path("a.pdf"));
    t.write("a.pdf", "");
    EXPECT_EQ(engine._get_unique_path(t.path("a.pdf")), t.path("a(1).pdf"));
    t.write("a(1).pdf", "");
    EXPECT_EQ(engine._get_unique_path(t.path("a.pdf")), t.path("a(2).pdf"));
    // The stem is used as it stands, counter and all.
    EXPECT_EQ(engine._get_unique_path(t.path("a(1).pdf")), t.path("a(1)(1).pdf"));

    t.write("x", "");
    // Without an extension the counter simply ends the name.
    EXPECT_EQ(engine._get_unique_path(t.path("x")), t.path("x(1)"));
    // A folder occupies a name just as a file does, even though it is no invoice.
    fs::create_directory(t.path("d.pdf"));
    EXPECT_EQ(engine._get_unique_path(t.path("d.pdf")), t.path("d(1).pdf"));
    // A dangling link counts as nothing (the no-replace write refuses it later).
    fs::create_symlink(t.path("missing"), t.path("dangling.pdf"));
    EXPECT_EQ(engine._get_unique_path(t.path("dangling.pdf")), t.path("dangling.pdf"));
}

TEST(UniquePathTest, AfterThousandTakenFallsBackUntested) {
    TempTree t;
    RenameEngine engine;
    t.write("a.pdf", "");
    // With a.pdf itself this takes 1001 names, the plain one and the counters 1 to 1000, which is
    // as far as the search goes.
    for (int i = 1; i <= 1000; ++i)
        t.write("a(" + std::to_string(i) + ").pdf", "");
    EXPECT_EQ(engine._get_unique_path(t.path("a.pdf")), t.path("a_1001.pdf"));
    // Taking the fallback name changes nothing: the same path comes back. A returned path is thus
    // no promise that the name is free, and the write that follows must still refuse to replace.
    t.write("a_1001.pdf", "");
    EXPECT_EQ(engine._get_unique_path(t.path("a.pdf")), t.path("a_1001.pdf"));
}

TEST(ScanDirectoryTest, DepthFirstInListingOrder) {
    TempTree t;
    t.write("a.pdf", "");
    t.write("b.txt", "");
    t.write("sub/c.OFD", "");
    t.write("sub/deeper/e.Pdf", "");
    t.write("x.pdf/d.pdf", ""); // a folder named like an invoice is scanned into
    // A leading dot makes this a name without an extension, and in f.pdf.bak the last extension is
    // .bak, so neither is expected below.
    t.write(".pdf", "");
    t.write("f.pdf.bak", "");
    RenameEngine engine;

    // The expected order follows the file system's own listing of each folder.
    std::vector<std::string> expected;
    const auto root = t.root().string();
    // directory_iterator gives no promised order, so the expected list is built by walking the
    // same folders. This relies on two listings of an unchanged folder agreeing.
    for (const auto &e : fs::directory_iterator(t.root())) {
        const std::string name = e.path().filename().string();
        if (name == "a.pdf")
            expected.push_back(root + "/a.pdf");
        if (name == "sub") {
            // The files of sub are inserted at the point where sub itself is listed, which is what
            // depth first means here: a folder is finished before its next sibling.
            for (const auto &s : fs::directory_iterator(t.root() / "sub")) {
                if (s.path().filename() == "c.OFD")
                    expected.push_back(root + "/sub/c.OFD");
                if (s.path().filename() == "deeper")
                    expected.push_back(root + "/sub/deeper/e.Pdf");
            }
        }
        if (name == "x.pdf")
            expected.push_back(root + "/x.pdf/d.pdf");
    }
    EXPECT_EQ(engine.scan_directory(root), expected);
    // With false the scan stays in the top folder, and the folder x.pdf is not taken for a file
    // because of its name.
    EXPECT_EQ(engine.scan_directory(root, false), std::vector<std::string>{root + "/a.pdf"});
    // A root that is a file or does not exist gives an empty list, not an exception.
    EXPECT_TRUE(engine.scan_directory(t.path("a.pdf")).empty());
    EXPECT_TRUE(engine.scan_directory(t.path("missing")).empty());
}

// Links to folders are not entered: through them renaming a chosen folder renamed invoices
// elsewhere, in a sibling folder and in the parent. Links to files are found as files.
TEST(ScanDirectoryTest, LinksToFoldersAreNotEntered) {
    TempTree t;
    t.write("parent.pdf", "");
    t.write("elsewhere/far.pdf", "");
    t.write("sel/g.pdf", "");
    t.write("sel/a/f.pdf", "");
    fs::create_directory_symlink("../elsewhere", t.path("sel/to_elsewhere"));
    // Entering this link would reach parent.pdf and then sel again, so the scan would leave the
    // chosen folder and go round in circles.
    fs::create_directory_symlink("..", t.path("sel/up"));
    fs::create_directory_symlink("..", t.path("sel/a/up"));
    // Named like an invoice but leading to its own folder: judged by name alone it would be taken
    // as a file, and if entered it would repeat f.pdf.
    fs::create_directory_symlink(".", t.path("sel/a/self.pdf"));
    fs::create_symlink("g.pdf", t.path("sel/link.pdf"));               // a link to a file is found
    fs::create_symlink("../elsewhere/far.pdf", t.path("sel/far.pdf")); // wherever it leads
    fs::create_symlink("self.pdf", t.path("sel/self.pdf")); // a link to itself is neither
    RenameEngine engine;
    std::vector<std::string> unlistable;
    const auto found = engine.scan_directory(t.path("sel"), true, unlistable);
    EXPECT_EQ(as_set(found), (std::set<std::string>{t.path("sel/g.pdf"), t.path("sel/link.pdf"),
                                                    t.path("sel/far.pdf"), t.path("sel/a/f.pdf")}));
    // The set above would hide a file found twice; four entries for four names rule that out.
    EXPECT_EQ(found.size(), 4U);
    EXPECT_TRUE(unlistable.empty());
    // The chosen folder itself may be a link: the user picked it.
    EXPECT_EQ(as_set(engine.scan_directory(t.path("sel/to_elsewhere"))),
              (std::set<std::string>{t.path("sel/to_elsewhere/far.pdf")}));
}

// A folder that may not be listed is named to the caller: its invoices were not handled.
// The rest of the tree is still collected.
TEST(ScanDirectoryTest, FolderThatMayNotBeListedIsReported) {
    TempTree t;
    // The child runs as another user, who needs read and execute rights on the root to list it and
    // to reach what lies below.
    fs::permissions(t.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    t.write("a.pdf", "");
    t.write("locked/hidden.pdf", "");
    t.write("open/b.pdf", "");
    t.write("open/deep/locked2/x.pdf", "");
    t.write("z.pdf", "");
    // The folders on the way are opened to the other user first. If open/deep stayed closed, the
    // scan would be refused there and never get to locked2.
    for (const char *d : {"open", "open/deep", "locked"})
        fs::permissions(t.path(d), fs::perms::owner_all | fs::perms::others_read |
                                       fs::perms::others_exec | fs::perms::group_read |
                                       fs::perms::group_exec);
    // Rights are removed after the files inside have been written, since nothing could be created
    // there afterwards without root.
    fs::permissions(t.path("locked"), fs::perms::none);
    fs::permissions(t.path("open/deep/locked2"), fs::perms::none);

    // The child reports through its exit status: 0 as expected, 1 wrong files, 2 a throw,
    // 3 could not drop privileges, 4 wrong folders reported.
    const std::set<std::string> expected = {t.path("a.pdf"), t.path("open/b.pdf"), t.path("z.pdf")};
    const std::set<std::string> refused = {t.path("locked"), t.path("open/deep/locked2")};
    const std::string root = t.root().string();
    const std::string locked = t.path("locked");
    const int status = in_child([&] {
        // Root may list a folder whatever its mode, so the refusals can be seen only once
        // privileges are dropped.
        if (!become_unprivileged())
            return 3;
        try {
            RenameEngine engine;
            std::vector<std::string> unlistable;
            if (as_set(engine.scan_directory(root, true, unlistable)) != expected)
                return 1;
            // The size is checked too, because a folder reported twice would look right as a set.
            if (as_set(unlistable) != refused || unlistable.size() != 2)
                return 4;
            // Emptied so that the next check sees just what the second scan reports.
            unlistable.clear();
            // The chosen folder itself may be the one refused: it is reported like any other, and
            // nothing is thrown.
            if (!engine.scan_directory(locked, true, unlistable).empty())
                return 1;
            if (unlistable != std::vector<std::string>{locked})
                return 4;
            // The plain form still passes them over without a word.
            if (as_set(engine.scan_directory(root)) != expected)
                return 1;
            return 0;
        } catch (...) {
            return 2;
        }
    });
    EXPECT_EQ(status, 0);
}

TEST(ProcessFilesTest, StatusesAndProgress) {
    TempTree t;
    RenameEngine engine;
    std::vector<std::pair<int, int>> reports;
    auto record = [&](int pos, int total) { reports.emplace_back(pos, total); };

    // An empty batch gives no items and never calls the progress function.
    EXPECT_TRUE(engine.process_files({}, record).empty());
    EXPECT_TRUE(reports.empty());

    const std::string pdf = t.write("in/scan.pdf", "not really a pdf");
    const std::string txt = t.write("in/notes.txt", "text");
    const auto items = engine.process_files({t.path("in/missing.pdf"), pdf, txt}, record);
    ASSERT_EQ(items.size(), 3U);
    // Only the PDF, second of three, is reported. The missing and the unsupported file get their
    // status without a progress call, yet both count in the position and the total.
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{2, 3}}));

    EXPECT_EQ(items[0].status, "error");
    EXPECT_EQ(items[0].error_message, "文件不存在");
    EXPECT_EQ(items[0].file_name, "missing.pdf");
    EXPECT_EQ(items[0].invoice_data.original_filename, "missing.pdf");
    EXPECT_EQ(items[1].status, "pending");
    EXPECT_EQ(items[1].file_path, pdf);
    EXPECT_EQ(items[1].invoice_data.original_filename, "scan.pdf");
    // All slots NONE: the name is its own, which is taken by the file itself.
    EXPECT_EQ(items[1].new_name, "scan(1).pdf");
    EXPECT_EQ(items[2].status, "skipped");
    EXPECT_EQ(items[2].error_message, "不支持的文件格式");
}

TEST(ProcessFilesTest, PlansIntoSaveDirectoryAgainstTheDiskOnly) {
    TempTree t;
    RenameEngine engine;
    engine.set_rule(0, RuleField::CUSTOM, "X");
    engine.set_save_directory(t.path("out"));
    t.write("out/X.pdf", "");
    const auto items = engine.process_files({t.write("a.pdf", "1"), t.write("b.OFD", "2")});
    ASSERT_EQ(items.size(), 2U);
    // X.pdf is already in the save folder, so the first item moves on to X(1).pdf. The second
    // keeps its own extension as written, and X.OFD is a different name that is still free.
    EXPECT_EQ(items[0].new_name, "X(1).pdf");
    EXPECT_EQ(items[1].new_name, "X.OFD");
}

TEST(ExecuteRenameTest, CopyKeepsSourceContentModeAndTimes) {
    TempTree t;
    // 200003 bytes with an ending of their own, so a copy that stops early or loses its tail
    // compares unequal.
    const std::string src = t.write("in/a.pdf", std::string(200000, 'q') + "end");
    ::chmod(src.c_str(), 0640);
    // The first entry is the access time, the second the modification time. Nanoseconds that are
    // not zero expose a copy that keeps whole seconds only.
    const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    fs::create_directory(t.path("out"));

    RenameEngine engine;
    engine.set_rule(0, RuleField::CUSTOM, "N");
    engine.set_save_directory(t.path("out"));
    std::vector<std::pair<int, int>> reports;
    // The same source is given twice. This works because copying leaves it in place, and the
    // second copy must find N.pdf taken by the first and become N(1).pdf.
    auto items = engine.process_files({src, src});
    // Reading may move the source's access time (relatime): the copy takes it as it stands
    // when the copy begins. Both are examined before anything reads the copy.
    struct stat s = {};
    struct stat c = {};
    ASSERT_EQ(::stat(src.c_str(), &s), 0);
    engine.execute_rename(items, [&](int p, int n) { reports.emplace_back(p, n); });
    ASSERT_EQ(::stat(t.path("out/N.pdf").c_str(), &c), 0);

    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    ASSERT_EQ(items[0].status, "success") << items[0].error_message;
    ASSERT_EQ(items[1].status, "success") << items[1].error_message;
    EXPECT_EQ(items[0].new_name, "N.pdf");
    EXPECT_EQ(items[1].new_name, "N(1).pdf");
    // After a copy file_path still names the source; after a rename in place it follows the file
    // to its new path.
    EXPECT_EQ(items[0].file_path, src);
    EXPECT_EQ(read_file(src), read_file(t.path("out/N.pdf")));
    EXPECT_EQ(read_file(src), read_file(t.path("out/N(1).pdf")));

    // The mask strips the file type from st_mode and leaves the permission bits.
    EXPECT_EQ(c.st_mode & 07777, 0640U);
    EXPECT_EQ(c.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(c.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(c.st_atim.tv_sec, s.st_atim.tv_sec);
    EXPECT_EQ(c.st_atim.tv_nsec, s.st_atim.tv_nsec);
}

TEST(ExecuteRenameTest, RenameInPlacePicksNextFreeCounter) {
    TempTree t;
    RenameEngine engine;
    engine.set_rule(0, RuleField::CUSTOM, "X");
    const std::string a = t.write("a.pdf", "A");
    const std::string b = t.write("b.pdf", "B");
    auto items = engine.process_files({a, b});
    // Both planned as X.pdf; a file created since takes that name.
    EXPECT_EQ(items[0].new_name, "X.pdf");
    EXPECT_EQ(items[1].new_name, "X.pdf");
    t.write("X.pdf", "other");
    engine.execute_rename(items);

    ASSERT_EQ(items[0].status, "success") << items[0].error_message;
    ASSERT_EQ(items[1].status, "success") << items[1].error_message;
    // Each item looks for a free name at its own turn: the first finds X.pdf taken and gets
    // X(1).pdf, the second finds that taken too and gets X(2).pdf.
    EXPECT_EQ(items[0].file_path, t.path("X(1).pdf"));
    EXPECT_EQ(items[0].new_name, "X(1).pdf");
    EXPECT_EQ(items[1].file_path, t.path("X(2).pdf"));
    // file_name keeps the name the file had when planned, so a caller can still show old and new
    // side by side.
    EXPECT_EQ(items[0].file_name, "a.pdf");
    EXPECT_EQ(read_file(t.path("X.pdf")), "other");
    EXPECT_EQ(read_file(t.path("X(1).pdf")), "A");
    EXPECT_EQ(read_file(t.path("X(2).pdf")), "B");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

// A link to a file is renamed as the link: the file it leads to keeps its name and place. A
// link that now leads to a folder is not renamed at all.
TEST(ExecuteRenameTest, LinkToAFileIsRenamedAsTheLink) {
    TempTree t;
    const std::string invoice =
        std::string(INVOICE_TEST_DATA) + "/samples/pdf/old-normal-chengdu-ebyte.pdf";
    fs::copy_file(invoice, t.path("elsewhere.pdf"));
    fs::create_directory(t.path("sel"));
    // The link text is relative to the link's folder, so it still leads to the invoice after a
    // rename within sel.
    fs::create_symlink("../elsewhere.pdf", t.path("sel/link.pdf"));
    fs::create_symlink("../elsewhere.pdf", t.path("sel/turns.pdf"));
    RenameEngine engine;
    engine.set_rule(0, RuleField::CUSTOM, "x");
    std::vector<std::string> unlistable;
    auto items = engine.process_files(engine.scan_directory(t.path("sel"), true, unlistable));
    ASSERT_EQ(items.size(), 2U);
    // One of the links is made to lead to a folder before its turn.
    fs::create_directory(t.path("folder"));
    // The swap comes after planning, so both items are still pending and the change must be
    // noticed when the item's turn comes.
    fs::remove(t.path("sel/turns.pdf"));
    fs::create_directory_symlink("../folder", t.path("sel/turns.pdf"));
    engine.execute_rename(items);
    for (const FileItem &item : items) {
        // The order of the items follows the listing, so the changed link is recognised by its old
        // name and not by its index.
        if (fs::path(item.file_name).filename() == "turns.pdf") {
            EXPECT_EQ(item.status, "error");
        } else {
            EXPECT_EQ(item.status, "success") << item.error_message;
            EXPECT_TRUE(fs::is_symlink(t.path("sel/" + item.new_name)));
        }
    }
    EXPECT_TRUE(fs::is_symlink(t.path("sel/turns.pdf")));
    // symlink_status does not follow links, so this shows that the invoice itself is still a
    // regular file under its old name.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t.path("elsewhere.pdf"))));
    EXPECT_TRUE(fs::is_directory(t.path("folder")));
}

TEST(ExecuteRenameTest, ItemsNotPendingAreLeftAlone) {
    TempTree t;
    RenameEngine engine;
    const std::string a = t.write("a.pdf", "A");
    std::vector<FileItem> items(3);
    // n.pdf is free and a.pdf exists, so the status alone keeps these items from being renamed.
    items[0] = FileItem{a, "a.pdf", {}, "n.pdf", "skipped", "x"};
    items[1] = FileItem{a, "a.pdf", {}, "n.pdf", "error", "y"};
    items[2] = FileItem{a, "a.pdf", {}, "n.pdf", "success", ""};
    const auto before = items;
    int reports = 0;
    engine.execute_rename(items, [&](int, int) { ++reports; });
    EXPECT_EQ(reports, 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].status, before[i].status);
        EXPECT_EQ(items[i].error_message, before[i].error_message);
        EXPECT_EQ(items[i].file_path, before[i].file_path);
        EXPECT_EQ(items[i].new_name, before[i].new_name);
    }
    EXPECT_EQ(read_file(a), "A");
}

TEST(ExecuteRenameTest, NameThatLeavesTheFolderIsRefused) {
    TempTree t;
    RenameEngine engine;
    const std::string a = t.write("in/a.pdf", "A");
    for (const char *bad : {"../escaped.pdf", "", "..", "sub/x.pdf"}) {
        // Built by hand, so the name reaches execute_rename exactly as given, without passing
        // through the planning step.
        std::vector<FileItem> items{FileItem{a, "a.pdf", {}, bad, "pending", ""}};
        engine.execute_rename(items);
        EXPECT_EQ(items[0].status, "error") << bad;
        // A failed item must go on pointing at the file where it still lies.
        EXPECT_EQ(items[0].file_path, a);
    }
    EXPECT_EQ(read_file(a), "A");
    EXPECT_FALSE(fs::exists(t.path("escaped.pdf")));
}

TEST(ExecuteRenameTest, MissingSaveDirectoryFailsEachCopy) {
    TempTree t;
    RenameEngine engine;
    engine.set_save_directory(t.path("nowhere"));
    const std::string a = t.write("a.pdf", "A");
    // Planning does not fail on the missing folder; the error appears when the copy is tried, and
    // the folder is not created to make it succeed.
    auto items = engine.process_files({a});
    engine.execute_rename(items);
    EXPECT_EQ(items[0].status, "error");
    EXPECT_NE(items[0].error_message.find("No such file or directory"), std::string::npos)
        << items[0].error_message;
    EXPECT_EQ(items[0].new_name, "a.pdf");
    EXPECT_FALSE(fs::exists(t.path("nowhere")));
    EXPECT_EQ(read_file(a), "A");
}

// Another program creates the chosen target between the free-path test and the write.
TEST(ExecuteRenameTest, TargetCreatedInBetweenMakesItemErrorAndKeepsBothFiles) {
    for (const bool copy : {false, true}) {
        TempTree t;
        RenameEngine engine;
        engine.set_rule(0, RuleField::CUSTOM, "T");
        if (copy) {
            fs::create_directory(t.path("out"));
            engine.set_save_directory(t.path("out"));
        }
        // The length is given because the text holds a zero byte, at which construction from a
        // plain literal would stop. It also shows that contents are kept byte for byte.
        const std::string a = t.write("a.pdf", std::string("mine\0bytes", 10));
        const std::string theirs = std::string("theirs\0\xff", 8);
        std::string intruder;
        // The hook is called with the chosen target before the write, so the other program's file
        // appears at exactly that moment in each run, with no need for timing.
        engine._set_target_chosen_hook([&](const std::string &target) {
            intruder = target;
            std::ofstream(target, std::ios::binary) << theirs;
        });
        auto items = engine.process_files({a});
        engine.execute_rename(items);

        EXPECT_EQ(items[0].status, "error") << copy;
        EXPECT_NE(items[0].error_message.find("File exists"), std::string::npos)
            << items[0].error_message;
        EXPECT_EQ(items[0].file_path, a);
        // The item fails under the name it had chosen; it does not go on to T(1).pdf.
        EXPECT_EQ(items[0].new_name, "T.pdf");
        EXPECT_EQ(intruder, copy ? t.path("out/T.pdf") : t.path("T.pdf"));
        EXPECT_EQ(read_file(a), std::string("mine\0bytes", 10));
        EXPECT_EQ(read_file(intruder), theirs);
    }
}

TEST(NoReplacePrimitivesTest, ExistingTargetIsNeverReplaced) {
    TempTree t;
    const std::string a = t.write("a.pdf", "source");
    const std::string b = t.write("b.pdf", "target");
    EXPECT_THROW(rename_engine::rename_no_replace(a, b), fs::filesystem_error);
    EXPECT_THROW(rename_engine::copy_no_replace(a, b), fs::filesystem_error);
    // A dangling link at the target is an entry too.
    fs::create_symlink(t.path("missing"), t.path("link.pdf"));
    EXPECT_THROW(rename_engine::rename_no_replace(a, t.path("link.pdf")), fs::filesystem_error);
    EXPECT_THROW(rename_engine::copy_no_replace(a, t.path("link.pdf")), fs::filesystem_error);
    // A copy that opened the target through the link would have created the file the link leads
    // to.
    EXPECT_FALSE(fs::exists(t.path("missing")));
    EXPECT_EQ(read_file(a), "source");
    EXPECT_EQ(read_file(b), "target");

    // Comes last because it uses up a.pdf. It shows that the refusals above were due to the
    // targets, since the same source moves to a free name.
    rename_engine::rename_no_replace(a, t.path("c.pdf"));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(read_file(t.path("c.pdf")), "source");
}

// A FIFO named like an invoice blocked the copy for ever: it was opened before its kind was
// checked. The copy refuses it at once, whether given as the source or put in place of a
// planned file before its turn.
TEST(NoReplacePrimitivesTest, CopyRefusesAFifoWithoutWaiting) {
    TempTree t;
    const std::string fifo = t.path("x.pdf");
    // Opening a FIFO for reading normally waits until someone opens it for writing, and here
    // nobody does.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string dst = t.path("copy.pdf");
    // In a child with an alarm: a copy that blocks is killed and the test fails, not hangs.
    const int status = in_child(
        [&] {
            try {
                rename_engine::copy_no_replace(fifo, dst);
                return 1;
            } catch (const fs::filesystem_error &) {
                return 0;
            }
        },
        10);
    EXPECT_EQ(status, 0);
    // The source has to be refused before the target is created, or an empty file would remain.
    EXPECT_FALSE(fs::exists(dst));

    const std::string invoice =
        std::string(INVOICE_TEST_DATA) + "/samples/pdf/old-normal-chengdu-ebyte.pdf";
    fs::create_directory(t.path("in"));
    fs::create_directory(t.path("out"));
    const std::string planned = t.path("in/a.pdf");
    fs::copy_file(invoice, planned);
    const int run = in_child(
        [&] {
            RenameEngine engine;
            engine.set_rule(0, RuleField::CUSTOM, "x");
            engine.set_save_directory(t.path("out"));
            auto items = engine.process_files({planned});
            // Setup failures return 2 and 3, apart from 1, which means that the item was not
            // refused.
            if (items.size() != 1 || items[0].status != "pending")
                return 2;
            // The file was a regular one when planned, so a check made during planning would not
            // catch the FIFO now in its place.
            fs::remove(planned);
            if (::mkfifo(planned.c_str(), 0644) != 0)
                return 3;
            engine.execute_rename(items);
            return items[0].status == "error" ? 0 : 1;
        },
        10);
    EXPECT_EQ(run, 0);
    EXPECT_TRUE(fs::is_empty(t.path("out")));
}

TEST(NoReplacePrimitivesTest, FailedCopyLeavesNoPartialFile) {
    TempTree t;
    // A folder is no file to copy: refused before any target is made.
    fs::create_directory(t.path("dir.pdf"));
    EXPECT_THROW(rename_engine::copy_no_replace(t.path("dir.pdf"), t.path("d.pdf")),
                 fs::filesystem_error);
    EXPECT_FALSE(fs::exists(t.path("d.pdf")));

    // A write that fails midway (file size limit in a child): the partial copy is removed.
    const std::string src = t.write("big.pdf", std::string(300000, 'b'));
    const std::string dst = t.path("copy.pdf");
    const int status = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With a limit of 100000 bytes for a source of 300000, the copy can begin but not finish.
        // The limit is set in the child so that it does not bind the tests that follow. SIGXFSZ is
        // ignored because by default it ends the process; ignored, the write returns an error
        // instead.
        const struct rlimit limit = {100000, 100000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        try {
            rename_engine::copy_no_replace(src, dst);
            return 1;
        } catch (const fs::filesystem_error &e) {
            // The error must carry the reason for the failed write; another code returns 2, so a
            // copy that failed for some other cause does not pass.
            return e.code() == std::errc::file_too_large ? 0 : 2;
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_EQ(read_file(src), std::string(300000, 'b'));
}

} // namespace

namespace {

// A folder's files in the order people read their names (发票 (2) before 发票 (10)), whatever
// the file system's order; what is no invoice file is named, not lost.
TEST(FsScanTest, NaturalOrderAndTheFilesLeftOut) {
    test_support::TempTree t;
    for (const char *name : {"发票 (10).pdf", "发票 (2).pdf", "发票 (1).pdf", "a.pdf", "b02.pdf",
                             "b1.pdf", "说明.txt", "报销单.docx", "Thumbs.db"})
        t.write(std::string("in/") + name, "x");
    t.write("in/sub/z.ofd", "x");
    std::vector<std::string> unlistable, skipped;
    const std::vector<std::string> found =
        rename_engine::scan_folder(t.path("in"), true, unlistable, nullptr, &skipped);
    std::vector<std::string> names;
    for (const std::string &path : found)
        names.push_back(invoice_parser::last_component(path));
    // Digits are compared as numbers: b1 comes before b02 because 1 is less than 2, though as
    // plain text b02 would come first.
    EXPECT_EQ(names, (std::vector<std::string>{"a.pdf", "b1.pdf", "b02.pdf", "z.ofd",
                                               "发票 (1).pdf", "发票 (2).pdf", "发票 (10).pdf"}));
    std::vector<std::string> left;
    for (const std::string &path : skipped)
        left.push_back(invoice_parser::last_component(path));
    // Sorted here because this test fixes which files are left out, not the order in which they
    // are reported.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Thumbs.db", "报销单.docx", "说明.txt"}));
    EXPECT_TRUE(rename_engine::natural_less("x9", "x10"));
    EXPECT_FALSE(rename_engine::natural_less("x10", "x9"));
    // Equal numbers still need an order: the one with fewer leading zeros comes first, so two
    // different names do not count as equal.
    EXPECT_TRUE(rename_engine::natural_less("x1", "x01"));
    // A name is not less than itself, which std::sort requires of a comparison.
    EXPECT_FALSE(rename_engine::natural_less("x01", "x01"));
}

} // namespace
