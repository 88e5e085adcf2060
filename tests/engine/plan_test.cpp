// The rename plan: targets as the run finds them, statuses, duplicates, reasons, execution.
#include "file_ops.h"
#include "journal.h"
#include "plan.h"
#include "row_status.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include "child_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using rename_engine::EntryOutcome;
using rename_engine::OutcomeKind;
using rename_engine::PlanAction;
using rename_engine::PlanInput;
using rename_engine::RenameEngine;
using rename_engine::RenamePlan;
using rename_engine::RuleField;
using test_support::read_file;
using test_support::TempTree;

// A set, because directory_iterator gives entries in no particular order, while two sets of names
// compare equal whatever order the disk returned. Only the folder's direct entries are listed, by
// leaf name.
std::set<std::string> names_in(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// The switch has no default, so a compiler that checks enum switches can point at a PlanAction
// added without a word here. The "?" after it covers a value outside the enumerators and would
// fail the comparison in describe's callers.
const char *action_word(PlanAction a) {
    switch (a) {
    case PlanAction::RENAME:
        return "rename";
    case PlanAction::COPY:
        return "copy";
    case PlanAction::UNCHANGED:
        return "unchanged";
    case PlanAction::UNRECOGNISED:
        return "unrecognised";
    case PlanAction::FAILED:
        return "failed";
    }
    return "?";
}

// Each entry as "action final_name" with "+" when a counter was added, "=" when the save
// folder already holds its copy.
std::vector<std::string> describe(const RenamePlan &plan) {
    std::vector<std::string> out;
    for (const auto &e : plan.entries)
        out.push_back(std::string(action_word(e.action)) + " " + e.final_name +
                      (e.counter ? " +" : "") + (e.already_copied ? " =" : ""));
    return out;
}

// One scenario for the table below. expected runs parallel to entries, one description for each,
// and the order of entries matters because earlier ones change what later ones find.
struct PlanCase {
    const char *what;
    std::vector<std::string> on_disk;                         // files in the folder "in"
    std::vector<std::pair<std::string, std::string>> entries; // file in "in", proposed name
    std::vector<std::string> expected;
    bool settles = true; // a second plan finds every file at its target
};

TEST(PlanTest, TargetsAreWhatTheRunFindsInOrder) {
    const std::vector<PlanCase> cases = {
        {"two entries, one name",
         {"a.pdf", "b.pdf"},
         {{"a.pdf", "X.pdf"}, {"b.pdf", "X.pdf"}},
         {"rename X.pdf", "rename X(1).pdf +"}},
        {"name taken by another file",
         {"a.pdf", "X.pdf"},
         {{"a.pdf", "X.pdf"}},
         {"rename X(1).pdf +"}},
        {"already named so", {"X.pdf"}, {{"X.pdf", "X.pdf"}}, {"unchanged X.pdf"}},
        {"second run after a clash changes nothing",
         {"X.pdf", "X(1).pdf"},
         {{"X.pdf", "X.pdf"}, {"X(1).pdf", "X.pdf"}},
         {"unchanged X.pdf", "unchanged X(1).pdf"}},
        {"the same, listed in the other order",
         {"X.pdf", "X(1).pdf"},
         {{"X(1).pdf", "X.pdf"}, {"X.pdf", "X.pdf"}},
         {"unchanged X(1).pdf", "unchanged X.pdf"}},
        {"a file under its name with a counter stays, the name free or not",
         {"X(5).pdf"},
         {{"X(5).pdf", "X.pdf"}},
         {"unchanged X(5).pdf"}},
        {"the same with the name taken",
         {"X.pdf", "X(5).pdf"},
         {{"X(5).pdf", "X.pdf"}},
         {"unchanged X(5).pdf"}},
        {"swap: the first finds the second still there",
         {"a.pdf", "b.pdf"},
         {{"a.pdf", "b.pdf"}, {"b.pdf", "a.pdf"}},
         {"rename b(1).pdf +", "rename a.pdf"}},
        {"a counter for a name a later entry frees",
         {"c.pdf", "X.pdf"},
         {{"c.pdf", "X.pdf"}, {"X.pdf", "Y.pdf"}},
         {"rename X(1).pdf +", "rename Y.pdf"}},
        {"a name freed earlier in the run is used",
         {"X.pdf", "X(1).pdf", "c.pdf"},
         {{"X(1).pdf", "Y.pdf"}, {"c.pdf", "X.pdf"}},
         {"rename Y.pdf", "rename X(1).pdf +"}},
        {"a counter already in the proposed name gets a second one",
         {"a(1).pdf", "b.pdf"},
         {{"b.pdf", "a(1).pdf"}},
         {"rename a(1)(1).pdf +"}},
        {"no extension", {"x", "y"}, {{"y", "x"}}, {"rename x(1) +"}},
        {"missing file", {}, {{"gone.pdf", "X.pdf"}}, {"failed gone.pdf"}},
    };
    for (const PlanCase &c : cases) {
        TempTree t;
        fs::create_directories(t.path("in"));
        for (const std::string &name : c.on_disk)
            t.write("in/" + name, name);
        std::vector<PlanInput> inputs;
        for (const auto &[file, proposed] : c.entries)
            inputs.push_back({t.path("in/" + file), proposed, true});
        const RenamePlan plan = rename_engine::plan_renames(inputs, "");
        EXPECT_EQ(describe(plan), c.expected) << c.what;

        // The run does exactly what the plan says, and loses nothing.
        const auto before = names_in(t.path("in")).size();
        const std::vector<EntryOutcome> outcomes = rename_engine::execute_plan(plan, nullptr);
        for (std::size_t i = 0; i < plan.entries.size(); ++i) {
            const auto &e = plan.entries[i];
            if (e.action == PlanAction::RENAME) {
                EXPECT_EQ(outcomes[i].kind, OutcomeKind::DONE)
                    << c.what << ' ' << outcomes[i].reason;
                EXPECT_EQ(outcomes[i].path, e.target);
                EXPECT_EQ(read_file(e.target), c.entries[i].first) << c.what;
            }
        }
        EXPECT_EQ(names_in(t.path("in")).size(), before) << c.what;
        // A second plan for the same names leaves every file where it is.
        if (!c.settles)
            continue;
        std::vector<PlanInput> again;
        for (std::size_t i = 0; i < plan.entries.size(); ++i)
            if (outcomes[i].kind == OutcomeKind::DONE || outcomes[i].kind == OutcomeKind::UNCHANGED)
                again.push_back({outcomes[i].path, c.entries[i].second, true});
        for (const auto &e : rename_engine::plan_renames(again, "").entries)
            EXPECT_EQ(e.action, PlanAction::UNCHANGED) << c.what << ' ' << e.source;
    }
}

TEST(PlanTest, StatusesBeforeTheRun) {
    TempTree t;
    const std::string a = t.write("in/a.pdf", "a");
    const std::string b = t.write("in/b.pdf", "b");
#ifdef _WIN32
    t.write("in/L.pdf", "taken"); // Wine makes no symbolic links
#else
    fs::create_symlink(t.path("in/nowhere"), t.path("in/L.pdf")); // a dangling link
#endif
    const RenamePlan plan = rename_engine::plan_renames(
        {{a, "L.pdf", true}, {b, "Z.pdf", false}, {a, "Q.pdf", true}, {b, "..", true}}, "");
    EXPECT_EQ(describe(plan), (std::vector<std::string>{"rename L(1).pdf +", "unrecognised b.pdf",
                                                        "failed a.pdf", "failed b.pdf"}));
    EXPECT_EQ(plan.entries[2].reason, "文件已不存在"); // renamed away by the first entry
    EXPECT_EQ(plan.entries[3].reason, "无效的文件名");
    EXPECT_EQ(plan.operations(), 1);
    EXPECT_EQ(plan.counters(), 1);
}

// With a save folder given, the plan holds copies, and free names are looked up in that folder
// instead of beside the source.
TEST(PlanTest, CopiesCountInTheSaveFolderAndNeverOntoTheSource) {
    TempTree t;
    const std::string a = t.write("in/a.pdf", "a");
    const std::string b = t.write("in/b.pdf", "b");
    t.write("out/X.pdf", "old");
    const RenamePlan plan =
        rename_engine::plan_renames({{a, "X.pdf", true}, {b, "X.pdf", true}}, t.path("out"));
    // X.pdf is already in the folder, so the first copy takes (1). The second must skip (1) as
    // well, although no such file exists yet: a name claimed earlier in the plan counts as taken.
    EXPECT_EQ(describe(plan), (std::vector<std::string>{"copy X(1).pdf +", "copy X(2).pdf +"}));
    rename_engine::execute_plan(plan, nullptr);
    EXPECT_EQ(names_in(t.path("out")), (std::set<std::string>{"X.pdf", "X(1).pdf", "X(2).pdf"}));
    EXPECT_EQ(read_file(t.path("out/X(2).pdf")), "b");
    // Both sources must still be there, as a copy leaves its original in place.
    EXPECT_EQ(names_in(t.path("in")), (std::set<std::string>{"a.pdf", "b.pdf"}));

    // Copying a file onto its own path would only make a numbered twin: it is left alone.
    const RenamePlan own = rename_engine::plan_renames({{a, "a.pdf", true}}, t.path("in"));
    // Here the save folder is the source's own folder and the name is unchanged, so the target is
    // the source itself. Treating it as taken would give a(1).pdf.
    EXPECT_EQ(describe(own), (std::vector<std::string>{"unchanged a.pdf"}));
}

// What the save folder holds at a name: bytes, or one of these.
const std::string FIFO = "<fifo>";
const std::string LINK_TO_SOURCE = "<link to the first source>";
const std::string HARD_LINK_OF_SOURCE = "<hard link of the first source>";

struct CopyCase {
    const char *what;
    std::vector<std::pair<std::string, std::string>> save_folder; // name, what it holds
    std::vector<std::pair<std::string, std::string>> sources;     // bytes, proposed name
    std::vector<std::string> expected;
};

// A copy run over files that the save folder may already hold: a file whose bytes are there,
// under its name with a counter or without, is left alone and shown under that name; any
// other file is copied, never onto what is there. The run then does what the plan says, and
// the same run again copies nothing.
TEST(PlanTest, CopiesAlreadyInTheSaveFolderAreNotMadeAgain) {
    const std::string big(3 * 65536 + 7, 'a'); // more than one read's worth
    std::string big_last_differs = big;
    big_last_differs.back() = 'b';
    std::string big_first_differs = big;
    big_first_differs.front() = 'b';
    const std::vector<CopyCase> cases = {
        {"the same bytes under the name",
         {{"X.pdf", "aaaa"}},
         {{"aaaa", "X.pdf"}},
         {"unchanged X.pdf ="}},
        {"other bytes", {{"X.pdf", "bbbbbbbb"}}, {{"aaaa", "X.pdf"}}, {"copy X(1).pdf +"}},
        {"the same size, other bytes",
         {{"X.pdf", "aaab"}},
         {{"aaaa", "X.pdf"}},
         {"copy X(1).pdf +"}},
        {"the same size, the last byte of a long file differs",
         {{"X.pdf", big_last_differs}},
         {{big, "X.pdf"}},
         {"copy X(1).pdf +"}},
        {"the same size, the first byte of a long file differs",
         {{"X.pdf", big_first_differs}},
         {{big, "X.pdf"}},
         {"copy X(1).pdf +"}},
        {"a long file, the same bytes", {{"X.pdf", big}}, {{big, "X.pdf"}}, {"unchanged X.pdf ="}},
        {"a copy cut short", {{"X.pdf", "aa"}}, {{"aaaa", "X.pdf"}}, {"copy X(1).pdf +"}},
        {"empty, and an empty file there", {{"X.pdf", ""}}, {{"", "X.pdf"}}, {"unchanged X.pdf ="}},
        {"the same bytes under the name with a counter",
         {{"X.pdf", "other"}, {"X(1).pdf", "aaaa"}},
         {{"aaaa", "X.pdf"}},
         {"unchanged X(1).pdf ="}},
        {"the same bytes past a gap in the counters",
         {{"X.pdf", "other"}, {"X(3).pdf", "aaaa"}},
         {{"aaaa", "X.pdf"}},
         {"unchanged X(3).pdf ="}},
        {"two copies, the files listed in the other order",
         {{"X.pdf", "aaaa"}, {"X(1).pdf", "bbbb"}},
         {{"bbbb", "X.pdf"}, {"aaaa", "X.pdf"}},
         {"unchanged X(1).pdf =", "unchanged X.pdf ="}},
        // Once copied as X(1).pdf too: the same bytes twice in the save folder.
        {"two files of the same bytes, one copy there: that copy serves both",
         {{"X.pdf", "aaaa"}},
         {{"aaaa", "X.pdf"}, {"aaaa", "X.pdf"}},
         {"unchanged X.pdf =", "unchanged X.pdf ="}},
        {"one copied, one not",
         {{"X.pdf", "bbbb"}},
         {{"aaaa", "X.pdf"}, {"bbbb", "X.pdf"}},
         {"copy X(1).pdf +", "unchanged X.pdf ="}},
        {"the same bytes under another name are no copy",
         {{"Y.pdf", "aaaa"}},
         {{"aaaa", "X.pdf"}},
         {"copy X.pdf"}},
        {"nor under the name with a counter as its own name",
         {{"X.pdf", "aaaa"}},
         {{"aaaa", "X(1).pdf"}},
         {"copy X(1).pdf"}},
        {"a link to the same bytes is not followed",
         {{"X.pdf", LINK_TO_SOURCE}},
         {{"aaaa", "X.pdf"}},
         {"copy X(1).pdf +"}},
        {"a FIFO is never opened", {{"X.pdf", FIFO}}, {{"aaaa", "X.pdf"}}, {"copy X(1).pdf +"}},
        {"the file itself under the name: a second name of it",
         {{"X.pdf", HARD_LINK_OF_SOURCE}},
         {{"aaaa", "X.pdf"}},
         {"unchanged X.pdf ="}},
    };
    for (const CopyCase &c : cases) {
#ifdef _WIN32
        // Neither a FIFO nor a symbolic link can be made by a plain user there.
        if (std::any_of(c.save_folder.begin(), c.save_folder.end(), [](const auto &held) {
                return held.second == FIFO || held.second == LINK_TO_SOURCE;
            }))
            continue;
#endif
        TempTree t;
        fs::create_directories(t.path("out"));
        std::vector<PlanInput> inputs;
        for (std::size_t i = 0; i < c.sources.size(); ++i)
            inputs.push_back({t.write("in/s" + std::to_string(i) + ".pdf", c.sources[i].first),
                              c.sources[i].second, true});
        for (const auto &[name, held] : c.save_folder) {
            const std::string at = t.path("out/" + name);
            if (held == FIFO) {
#ifndef _WIN32
                ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
#endif
            } else if (held == LINK_TO_SOURCE)
                fs::create_symlink(inputs[0].path, at);
            else if (held == HARD_LINK_OF_SOURCE)
                fs::create_hard_link(inputs[0].path, at);
            else
                t.write("out/" + name, held);
        }
        const RenamePlan plan = rename_engine::plan_renames(inputs, t.path("out"));
        EXPECT_EQ(describe(plan), c.expected) << c.what;

        const auto before = names_in(t.path("out"));
        const auto outcomes = rename_engine::execute_plan(plan, nullptr);
        std::size_t made = 0;
        for (std::size_t i = 0; i < plan.entries.size(); ++i) {
            const auto &e = plan.entries[i];
            if (e.action == PlanAction::COPY) {
                EXPECT_EQ(outcomes[i].kind, OutcomeKind::DONE) << c.what << outcomes[i].reason;
                ++made;
            } else {
                EXPECT_EQ(outcomes[i].kind, OutcomeKind::UNCHANGED) << c.what;
            }
            // The name shown is a file of the source's bytes.
            EXPECT_EQ(read_file(t.path("out/" + e.final_name)), c.sources[i].first) << c.what;
        }
        EXPECT_EQ(names_in(t.path("out")).size(), before.size() + made) << c.what;
        for (const auto &[name, held] : c.save_folder) {
            if (held != FIFO && held != LINK_TO_SOURCE && held != HARD_LINK_OF_SOURCE) {
                EXPECT_EQ(read_file(t.path("out/" + name)), held) << c.what;
            }
        }

        // The same run again: every file found at the name the first one gave it.
        const RenamePlan again = rename_engine::plan_renames(inputs, t.path("out"));
        for (std::size_t i = 0; i < again.entries.size(); ++i) {
            EXPECT_EQ(again.entries[i].action, PlanAction::UNCHANGED) << c.what << ' ' << i;
            EXPECT_TRUE(again.entries[i].already_copied) << c.what << ' ' << i;
            EXPECT_EQ(again.entries[i].final_name, plan.entries[i].final_name) << c.what;
        }
    }
}

// What was compared once is kept by the files' versions: a copy changed since is read again,
// even with its size and modification time put back as they were.
TEST(PlanTest, ACopyChangedSinceIsCopiedAgainWhateverItsTimes) {
    TempTree t;
    const std::string source = t.write("in/a.pdf", "abcdef");
    const std::string out = t.path("out");
    fs::create_directories(out);
    const RenamePlan first = rename_engine::plan_renames({{source, "X.pdf", true}}, out);
    rename_engine::execute_plan(first, nullptr);
    EXPECT_EQ(describe(rename_engine::plan_renames({{source, "X.pdf", true}}, out)),
              (std::vector<std::string>{"unchanged X.pdf ="}));
    const auto written = fs::last_write_time(t.path("out/X.pdf"));
    t.write("out/X.pdf", "abcdeF");
    fs::last_write_time(t.path("out/X.pdf"), written);
    EXPECT_EQ(describe(rename_engine::plan_renames({{source, "X.pdf", true}}, out)),
              (std::vector<std::string>{"copy X(1).pdf +"}));
    // And the source changed since the copy: no longer its copy either.
    t.write("out/X.pdf", "abcdef");
    EXPECT_EQ(describe(rename_engine::plan_renames({{source, "X.pdf", true}}, out)),
              (std::vector<std::string>{"unchanged X.pdf ="}));
    t.write("in/a.pdf", "abcdeG");
    EXPECT_EQ(describe(rename_engine::plan_renames({{source, "X.pdf", true}}, out)),
              (std::vector<std::string>{"copy X(1).pdf +"}));
}

TEST(PlanTest, ManyEntriesOfOneNameInOnePass) {
    TempTree t;
    std::vector<PlanInput> inputs;
    for (int i = 0; i < 1100; ++i)
        inputs.push_back({t.write("in/f" + std::to_string(i) + ".pdf", ""), "X.pdf", true});
    const RenamePlan plan = rename_engine::plan_renames(inputs, "");
    EXPECT_EQ(plan.entries[0].final_name, "X.pdf");
    EXPECT_EQ(plan.entries[1].final_name, "X(1).pdf");
    EXPECT_EQ(plan.entries[1000].final_name, "X(1000).pdf");
    // Counters go on past a thousand, each name once.
    EXPECT_EQ(plan.entries[1001].final_name, "X(1001).pdf");
    EXPECT_EQ(plan.entries[1099].final_name, "X(1099).pdf");
    std::set<std::string> planned;
    for (const auto &e : plan.entries)
        EXPECT_TRUE(planned.insert(e.final_name).second) << e.final_name;
    const auto outcomes = rename_engine::execute_plan(plan, nullptr);
    for (const auto &o : outcomes)
        EXPECT_EQ(o.kind, OutcomeKind::DONE) << o.reason;
    EXPECT_EQ(names_in(t.path("in")).size(), 1100U);
}

// Random folders of files proposing a few names, some already taken by files of the run or
// by others: the run and the same run again: the second changes nothing.
TEST(PlanTest, TheSameRunTwiceChangesNothing) {
    std::mt19937 random(17);
    for (int trial = 0; trial < 100; ++trial) {
        TempTree t;
        fs::create_directories(t.path("in"));
        const std::vector<std::string> names = {"X.pdf", "Y.pdf", "X(1).pdf", "Z.pdf", "Y(2).pdf"};
        std::vector<std::pair<std::string, std::string>> entries; // file, proposed name
        const int files = 2 + static_cast<int>(random() % 8);
        for (int i = 0; i < files; ++i) {
            // Some files already carry one of the names.
            const std::string file = random() % 3 == 0 ? names[random() % names.size()]
                                                       : "f" + std::to_string(i) + ".pdf";
            if (fs::exists(t.path("in/" + file)))
                continue;
            t.write("in/" + file, file);
            entries.emplace_back(file, names[random() % 3 == 0 ? 2 : random() % 2]);
        }
        std::shuffle(entries.begin(), entries.end(), random);
        std::vector<PlanInput> inputs;
        for (const auto &[file, proposed] : entries)
            inputs.push_back({t.path("in/" + file), proposed, true});
        const auto outcomes =
            rename_engine::execute_plan(rename_engine::plan_renames(inputs, ""), nullptr);
        std::vector<PlanInput> again;
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            again.push_back({outcomes[i].path, entries[i].second, true});
        for (const auto &e : rename_engine::plan_renames(again, "").entries)
            EXPECT_EQ(e.action, PlanAction::UNCHANGED) << "trial " << trial << ' ' << e.source;
    }
}

// Characters that are reserved in paths or on Windows become their full-width forms in the
// separator, one for one, so "/" cannot turn the name into a folder and a file. An empty separator
// joins the parts directly.
TEST(PlanTest, SeparatorIsCleanedLikeTheParts) {
    RenameEngine engine;
    engine.set_rule(0, RuleField::CUSTOM, "A");
    engine.set_rule(1, RuleField::CUSTOM, "B");
    invoice_parser::InvoiceData record;
    record.original_filename = "x.pdf";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "A／B.pdf"},           {"\\", "A＼B.pdf"},   {":*?", "A：＊？B.pdf"},
        {"\"<>|", "A＂＜＞｜B.pdf"}, {" - ", "A - B.pdf"}, {"", "AB.pdf"},
    };
    for (const auto &[separator, expected] : cases) {
        // The engine and its two rules are reused across cases; only the separator changes. The
        // preview and the proposal must agree, or a user would be shown a name other than the one
        // planned.
        engine.set_separator(separator);
        EXPECT_EQ(engine.generate_preview_name(record), expected) << separator;
        EXPECT_EQ(rename_engine::propose_name(engine, record).name, expected) << separator;
    }
}

// An empty field is left out of the name and reported as missing, while an empty custom text is
// left out silently.
TEST(PlanTest, MissingFieldsAndRecognisedRecords) {
    RenameEngine engine;
    engine.set_rule(0, RuleField::SELLER_NAME);
    engine.set_rule(1, RuleField::INVOICE_DATE);
    engine.set_rule(2, RuleField::CUSTOM, "");
    engine.set_rule(3, RuleField::SELLER_NAME);
    invoice_parser::InvoiceData record;
    record.original_filename = "ticket.pdf";
    record.invoice_date = "2024-01-15";
    record.remark = " . "; // cleans to nothing
    const auto proposal = rename_engine::propose_name(engine, record);
    EXPECT_EQ(proposal.name, "2024-01-15.pdf");
    // SELLER_NAME is used by rules 0 and 3 but reported once. The name above holds the date alone,
    // so the skipped parts leave no separators behind.
    EXPECT_EQ(proposal.missing, std::vector<RuleField>{RuleField::SELLER_NAME});
    // The remark is not empty, but nothing remains of it after cleaning, so it counts as missing.
    // It follows SELLER_NAME, in rule order.
    engine.set_rule(4, RuleField::REMARK);
    EXPECT_EQ(rename_engine::propose_name(engine, record).missing,
              (std::vector<RuleField>{RuleField::SELLER_NAME, RuleField::REMARK}));

    EXPECT_TRUE(rename_engine::has_any_field(record));
    invoice_parser::InvoiceData empty;
    // A file name alone does not make a record recognised, as every file has one; a single
    // extracted value such as the tax amount is enough.
    empty.original_filename = "random.pdf";
    EXPECT_FALSE(rename_engine::has_any_field(empty));
    empty.tax_amount = "1.00";
    EXPECT_TRUE(rename_engine::has_any_field(empty));
}

// One invoice is one number (with its code on the older types); the first file of it is the
// invoice and each later one a surplus copy, which alone is marked, so that the rows marked
// and the copies counted agree.
TEST(PlanTest, DuplicatesAreTheSurplusCopiesOfOneInvoice) {
    struct R {
        const char *number, *date, *total, *code = "";
    };
    struct Case {
        const char *what;
        std::vector<R> records;
        std::vector<bool> expected;
        int invoices, surplus;
    };
    const std::vector<Case> cases = {
        {"two copies of one file",
         {{"24442000000012345678", "2024-01-15", "106.00"},
          {"24442000000012345678", "2024-01-15", "106.00"}},
         {false, true},
         1,
         1},
        {"a digital number is the invoice whatever else was read (a photo without its date)",
         {{"24442000000012345678", "2024-01-15", "106.00"},
          {"24442000000012345678", "", ""},
          {"24442000000012345678", "2024-01-15", "106.00"}},
         {false, true, true},
         1,
         2},
        {"the same 8-digit number on another day",
         {{"12345678", "2020-01-05", "10.00"}, {"12345678", "2021-03-05", "10.00"}},
         {false, false},
         2,
         0},
        {"same number and date, other totals",
         {{"12345678", "2020-01-05", "10.00"}, {"12345678", "2020-01-05", "99.00"}},
         {false, false},
         2,
         0},
        // The second may be either; the first and the third differ.
        {"a missing total matches the first",
         {{"12345678", "2020-01-05", "10.00"},
          {"12345678", "2020-01-05", ""},
          {"12345678", "2020-01-05", "99.00"}},
         {false, true, false},
         2,
         1},
        {"a first without total matches any later total",
         {{"12345678", "2020-01-05", ""},
          {"12345678", "2020-01-05", "10.00"},
          {"12345678", "2020-01-05", "99.00"}},
         {false, true, true},
         1,
         2},
        {"the code tells the same 8-digit number apart, whatever the date",
         {{"12345678", "2020-01-05", "10.00", "044002100111"},
          {"12345678", "2020-01-05", "10.00", "044002100222"},
          {"12345678", "", "", "044002100111"}},
         {false, false, true},
         2,
         1},
        // A copy of the same file reads the same in every value.
        {"no number, or an older one without date: one invoice only where every value agrees",
         {{"", "2020-01-05", "1.00"},
          {"", "2020-01-05", "1.00"},
          {"", "2020-01-05", "2.00"},
          {"7", "", ""},
          {"7", "", "1.00"}},
         {false, true, false, false, false},
         4,
         1},
    };
    for (const Case &c : cases) {
        std::vector<invoice_parser::InvoiceData> records;
        for (const R &r : c.records) {
            invoice_parser::InvoiceData d;
            d.invoice_number = r.number;
            d.invoice_date = r.date;
            d.total_amount = r.total;
            d.invoice_code = r.code;
            records.push_back(d);
        }
        std::vector<const invoice_parser::InvoiceData *> ptrs;
        for (const auto &r : records)
            ptrs.push_back(&r);
        EXPECT_EQ(rename_engine::find_duplicates(ptrs), c.expected) << c.what;
        const auto groups = rename_engine::group_invoices(ptrs);
        EXPECT_EQ(groups.invoices, c.invoices) << c.what;
        EXPECT_EQ(groups.surplus, c.surplus) << c.what;
    }
}

TEST(PlanTest, SaveFolderIsMadeOrRefusedWithOneMessage) {
    TempTree t;
    const std::string deep = t.path("a/b/c");
    EXPECT_EQ(rename_engine::prepare_save_directory(deep, false), "保存目录不存在：" + deep);
    EXPECT_FALSE(fs::exists(deep));
    EXPECT_EQ(rename_engine::prepare_save_directory(deep, true), std::nullopt);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(rename_engine::prepare_save_directory(deep, true), std::nullopt);
    const std::string file = t.write("file", "x");
    EXPECT_EQ(rename_engine::prepare_save_directory(file, true), "保存目录不是文件夹：" + file);
    const auto under_file = rename_engine::prepare_save_directory(file + "/sub", true);
    ASSERT_TRUE(under_file.has_value());
    EXPECT_EQ(under_file->rfind("无法创建保存目录：" + file + "/sub（", 0), 0U) << *under_file;
    // Why, in words that fit: a file in the way, or a place where no folder can be made; never
    // 文件已不存在, which read as if an invoice were gone.
    EXPECT_NE(under_file->find("“" + file + "”不是文件夹"), std::string::npos) << *under_file;
    const auto deeper = rename_engine::prepare_save_directory(file + "/sub/more", true);
    ASSERT_TRUE(deeper.has_value());
    EXPECT_NE(deeper->find("“" + file + "”不是文件夹"), std::string::npos) << *deeper;
    if (fs::is_directory("/proc/self")) {
        const auto nowhere = rename_engine::prepare_save_directory("/proc/no-such/out", true);
        ASSERT_TRUE(nowhere.has_value());
        EXPECT_EQ(nowhere->find("文件已不存在"), std::string::npos) << *nowhere;
        EXPECT_NE(nowhere->find("无法在此处创建文件夹"), std::string::npos) << *nowhere;
    }
}

TEST(FailureReasonTest, ChineseReasonForEachKnownFailure) {
    TempTree t;
    const std::string source = t.write("in/a.pdf", "a");
    const std::string target = t.path("in/X.pdf");
    const std::string gone = t.path("in/gone.pdf");
    const std::string no_folder = t.path("nowhere/X.pdf");
    struct Case {
        int error;
        std::string source, target, expected;
    };
    const std::vector<Case> cases = {
        {ENAMETOOLONG, source, target, "名称过长"},
        {EACCES, source, target, "没有写入权限"},
        {EPERM, source, target, "没有写入权限"},
        {EROFS, source, target, "没有写入权限"},
        {ENOSPC, source, target, "磁盘已满"},
#ifdef EDQUOT // not on Windows
        {EDQUOT, source, target, "磁盘已满"},
#endif
        {EEXIST, source, target, "目标文件已存在"},
        {ENOENT, gone, target, "文件已不存在"},
        {ENOENT, source, no_folder, "目标文件夹不存在"},
        {EIO, source, target, std::generic_category().message(EIO)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rename_engine::failure_reason(std::error_code(c.error, std::generic_category()),
                                                c.source, c.target),
                  c.expected)
            << c.error;
}

TEST(ExecutePlanTest, FailuresMetDuringTheRunGiveTheirReasons) {
    TempTree t;
    const std::string a = t.write("in/a.pdf", "a");
    const std::string b = t.write("in/b.pdf", "b");
    const std::string c = t.write("in/c.pdf", "c");
    const std::string d = t.write("in/d.pdf", "d");
    const std::string long_name = std::string(300, 'n') + ".pdf";
    // Names that differ from the sources by more than letter case, which on Windows is the
    // same name.
    const RenamePlan plan = rename_engine::plan_renames(
        {{a, "A1.pdf", true}, {b, "B1.pdf", true}, {c, long_name, true}, {d, "D1.pdf", true}}, "");
    rename_engine::RunCallbacks callbacks;
    callbacks.before_operation = [&](const rename_engine::PlanEntry &e) {
        if (e.source == a)
            t.write("in/A1.pdf", "someone else's"); // appears between plan and run
        if (e.source == b)
            fs::remove(b); // vanishes
    };
    const auto outcomes = rename_engine::execute_plan(plan, nullptr, nullptr, callbacks);
    EXPECT_EQ(outcomes[0].reason, "目标文件已存在");
    EXPECT_EQ(outcomes[1].reason, "文件已不存在");
    EXPECT_EQ(outcomes[2].reason, "名称过长");
    EXPECT_EQ(outcomes[3].kind, OutcomeKind::DONE);
    EXPECT_EQ(read_file(t.path("in/A1.pdf")), "someone else's");
    EXPECT_EQ(read_file(a), "a");
    EXPECT_EQ(read_file(c), "c");

    // A save folder taken away before the copy.
    const RenamePlan copy = rename_engine::plan_renames({{a, "A.pdf", true}}, t.path("out"));
    EXPECT_EQ(rename_engine::execute_plan(copy, nullptr)[0].reason, "目标文件夹不存在");
}

#ifndef _WIN32
// POSIX permission bits and a user without privileges (Windows has neither as such).
TEST(ExecutePlanTest, ReadOnlyFolderIsNoWritePermission) {
    TempTree t;
    const std::string a = t.write("in/a.pdf", "a");
    fs::permissions(t.path("in"), fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(t.root(), fs::perms::others_exec, fs::perm_options::add);
    // Root is not refused by permission bits: the child drops to nobody first.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const auto plan = rename_engine::plan_renames({{a, "A.pdf", true}}, "");
        const auto outcomes = rename_engine::execute_plan(plan, nullptr);
        ::_exit(outcomes[0].reason == "没有写入权限" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(a), "a");
}
#endif

#ifndef _WIN32 // an unprivileged child process

// A rename in a folder that may not be changed, or a copy into one, was planned as 待处理 and
// promised by the dry run, then failed: the plan says so before the run. A file already at its
// name there stays as it is.
TEST(PlanTest, AFolderThatMayNotBeChangedIsRefusedInThePlan) {
    TempTree t;
    const std::string a = t.write("locked/a.pdf", "a");
    const std::string b = t.write("locked/B.pdf", "b");
    const std::string c = t.write("open/c.pdf", "c");
    fs::create_directory(t.path("locked-out"));
    for (const char *folder : {"locked", "locked-out"})
        fs::permissions(t.path(folder), fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(t.path("open"), fs::perms::all);
    fs::permissions(t.root(), fs::perms::others_exec, fs::perm_options::add);
    const int status = test_support::in_child([&] {
        if (!test_support::become_unprivileged())
            return 10;
        const auto in_place = rename_engine::plan_renames(
            {{a, "A.pdf", true}, {b, "B.pdf", true}, {c, "C.pdf", true}}, "");
        if (in_place.entries[0].action != PlanAction::FAILED ||
            in_place.entries[0].reason != "没有写入权限" ||
            in_place.entries[0].final_name != "A.pdf")
            return 1;
        if (in_place.entries[1].action != PlanAction::UNCHANGED)
            return 2;
        if (in_place.entries[2].action != PlanAction::RENAME)
            return 3;
        const auto copy = rename_engine::plan_renames({{c, "C.pdf", true}}, t.path("locked-out"));
        if (copy.entries[0].action != PlanAction::FAILED ||
            copy.entries[0].reason != "没有写入权限")
            return 4;
        const auto made = rename_engine::plan_renames({{c, "C.pdf", true}}, t.path("open/new"));
        return made.entries[0].action == PlanAction::COPY ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
}

// A file nothing was read from because it may not be read was 未识别, left alone without a
// word, as if it were no invoice: it is a failure with its reason, counted as the run's.
TEST(PlanTest, AFileThatMayNotBeReadFailsWithItsReasonNotUnrecognised) {
    TempTree t;
    const std::string locked = t.write("in/locked.pdf", "%PDF-1.7 an invoice");
    const std::string noise = t.write("in/noise.pdf", "not a pdf");
    fs::permissions(locked, fs::perms::none);
    fs::permissions(t.root(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(t.path("in"), fs::perms::others_exec | fs::perms::others_read,
                    fs::perm_options::add);
    fs::permissions(noise, fs::perms::others_read, fs::perm_options::add);
    const int status = test_support::in_child([&] {
        if (!test_support::become_unprivileged())
            return 3;
        const auto plan =
            rename_engine::plan_renames({{locked, "A.pdf", false}, {noise, "B.pdf", false}}, "");
        if (plan.entries[0].action != PlanAction::FAILED)
            return 1;
        if (plan.entries[0].reason != "没有读取权限")
            return 2;
        return plan.entries[1].action == PlanAction::UNRECOGNISED ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
}
#endif

} // namespace

// The files of one invoice are one group for every use: the copies counted, the other files
// named (同一发票的其他格式) and the file kept of each invoice agree, an older invoice's code
// keeping two numbers apart.
TEST(PlanTest, OneInvoiceInSeveralFilesIsOneGroupEverywhere) {
    using invoice_parser::InvoiceData;
    const auto record = [](std::string code, std::string number, std::string total) {
        InvoiceData d;
        d.invoice_code = std::move(code);
        d.invoice_number = std::move(number);
        d.invoice_date = "2024-03-05";
        d.total_amount = std::move(total);
        return d;
    };
    const std::vector<InvoiceData> records = {
        record("", "24332000000012345678", "106.00"), // a.ofd: the invoice
        record("044001900111", "00123456", "50.00"),  // b.pdf
        record("", "24332000000012345678", ""),       // a.xml: no total read, the same invoice
        record("044001900222", "00123456", "50.00"),  // c.pdf: another code, another invoice
        record("", "24332000000012345678", "106.00"), // a.pdf
    };
    const std::vector<std::string> paths = {"a.ofd", "b.pdf", "a.xml", "c.pdf", "a.pdf"};
    std::vector<const InvoiceData *> ptrs;
    for (const InvoiceData &r : records)
        ptrs.push_back(&r);
    const rename_engine::InvoiceGroups groups = rename_engine::group_invoices(ptrs);
    EXPECT_EQ(groups.invoices, 3);
    EXPECT_EQ(groups.surplus, 2);
    EXPECT_EQ(rename_engine::find_duplicates(ptrs),
              (std::vector<bool>{false, false, true, false, true}));
    const auto others = rename_engine::same_invoice_files(ptrs);
    EXPECT_EQ(others[0], (std::vector<std::size_t>{2, 4}));
    EXPECT_EQ(others[4], (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(others[1].empty());
    EXPECT_TRUE(others[3].empty());
    EXPECT_EQ(rename_engine::kept_files(paths, ptrs, ".pdf"),
              (std::vector<bool>{false, true, false, true, true}));
    EXPECT_EQ(rename_engine::kept_files(paths, ptrs, ".xml"),
              (std::vector<bool>{false, true, true, true, false}));
}

// A file left out for another of its invoice says so instead of 已是目标名称; an invoice filed
// before says 已归档 first where the run would act on it, and beside its other statuses.
TEST(PlanTest, RowStatusesOfFilesKeptElsewhereAndFiledBefore) {
    rename_engine::PlanEntry left;
    left.action = rename_engine::PlanAction::UNCHANGED;
    rename_engine::RowMarks marks;
    marks.kept_elsewhere = "车票.pdf";
    marks.other_formats = {"车票.pdf"};
    rename_engine::RowStatus s = rename_engine::row_status(left, marks);
    EXPECT_EQ(s.words, (std::vector<std::string>{"同一发票的其他格式"}));
    EXPECT_EQ(s.tooltip(), "每张发票只保留一份：复制“车票.pdf”，本文件不复制\n"
                           "同一发票的其他格式：车票.pdf");

    rename_engine::PlanEntry copy;
    copy.action = rename_engine::PlanAction::COPY;
    copy.counter = true;
    copy.proposed_name = "X.pdf";
    copy.final_name = "X(1).pdf";
    rename_engine::RowMarks filed;
    filed.filed = "2026-11-03 已复制到 报销/X.pdf";
    filed.duplicate = true;
    s = rename_engine::row_status(copy, filed);
    EXPECT_EQ(s.words, (std::vector<std::string>{"已归档", "重复发票", "名称冲突"}));
    EXPECT_EQ(s.shown(), "已归档 +2");
    EXPECT_EQ(s.notes.front(), "已归档：2026-11-03 已复制到 报销/X.pdf");
    // At its target already, the filing is the file itself: no 已归档.
    copy.action = rename_engine::PlanAction::UNCHANGED;
    filed.duplicate = false;
    EXPECT_EQ(rename_engine::row_status(copy, filed).words,
              (std::vector<std::string>{"已是目标名称"}));
}
