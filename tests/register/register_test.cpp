#include "filing_register.h"

#include "child_process.h"
#include "dispatch.h"
#include "journal.h"
#include "plan.h"
#include "run_filings.h"
#include "sha256.h"
#include "temp_tree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using invoice_register::FiledMark;
using invoice_register::FilingRegister;
using invoice_register::InvoiceData;
using invoice_register::LookupKey;
using rename_engine::Journal;
using test_support::TempTree;

const std::string SAMPLES = std::string(INVOICE_TEST_DATA) + "/samples/";
const char *OLD_PDF = "pdf/old-normal-chengdu-jd.pdf";                 // 051002200211 / 11221570
const char *DIGITAL_PDF = "pdf/digital-normal-shenzhen-huichailv.pdf"; // 24957000000018626539
const char *OLD_OFD = "ofd/zhejiang-old-style-restaurant.ofd";         // 033002000211 / 83089647

InvoiceData parse(const std::string &path) {
    return invoice_parser::parse_invoice(path);
}

std::string copy_sample(const TempTree &t, const char *sample, const std::string &name) {
    const std::string to = t.path(name);
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(SAMPLES + sample, to);
    return to;
}

InvoiceData old_invoice(std::string code, std::string number, std::string date) {
    InvoiceData d;
    d.invoice_code = std::move(code);
    d.invoice_number = std::move(number);
    d.invoice_date = std::move(date);
    d.seller_name = "某某公司";
    d.total_amount = "10.00";
    return d;
}

invoice_register::Filing filing(const std::string &run, std::uint64_t seq, std::string path,
                                std::string hash = "h") {
    return {1700000000 + static_cast<std::int64_t>(seq),
            run,
            seq,
            "copy",
            std::move(path),
            std::move(hash)};
}

// A run of the engine over `files` (renamed in place or copied to `save`) with the journal and
// the register as the command line has them; returns the outcomes and the run's filings.
struct RunResult {
    std::vector<rename_engine::EntryOutcome> outcomes;
    std::vector<std::string> problems;
};
RunResult file_run(Journal &journal, FilingRegister *reg, const std::vector<std::string> &files,
                   const std::string &save, std::string unavailable = {},
                   std::function<void(std::size_t)> before_record = {}) {
    std::vector<InvoiceData> records;
    std::vector<rename_engine::PlanInput> inputs;
    for (const std::string &f : files) {
        records.push_back(parse(f));
        inputs.push_back({f, "filed-" + fs::path(f).filename().string(),
                          rename_engine::has_any_field(records.back())});
    }
    std::vector<const InvoiceData *> pointers;
    for (const InvoiceData &r : records)
        pointers.push_back(&r);
    const rename_engine::RenamePlan plan = rename_engine::plan_renames(inputs, save);
    invoice_register::RunFilings filings(reg, std::move(unavailable), pointers);
    rename_engine::RunCallbacks callbacks;
    callbacks.after = [&](std::size_t i, const rename_engine::EntryOutcome &outcome) {
        if (before_record)
            before_record(i);
        filings.after(plan, i, outcome);
    };
    RunResult result;
    result.outcomes = rename_engine::execute_plan(plan, &journal, nullptr, callbacks);
    for (std::size_t i = 0; i < files.size(); ++i)
        result.problems.push_back(filings.problem(i));
    return result;
}

std::vector<std::optional<FiledMark>> look_up(const FilingRegister &reg,
                                              const std::vector<std::string> &files) {
    std::vector<InvoiceData> records;
    std::vector<std::string> hashes;
    for (const std::string &f : files) {
        records.push_back(parse(f));
        hashes.push_back(invoice_parser::file_sha256(f).value_or(""));
    }
    std::vector<LookupKey> keys;
    for (std::size_t i = 0; i < files.size(); ++i)
        keys.push_back({&records[i], records[i].invoice_number.empty() ? hashes[i] : ""});
    return reg.lookup(keys);
}

std::string read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(invoice_parser::sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(invoice_parser::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Across the 56-byte padding boundary and over several blocks.
    EXPECT_EQ(
        invoice_parser::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(invoice_parser::sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(RegisterIdentity, NumberCodeDateOrBytes) {
    struct Case {
        InvoiceData record;
        std::string hash, expected;
    } cases[] = {
        {old_invoice("", "24957000000018626539", "2024-05-17"), "ab", "24957000000018626539"},
        {old_invoice("051002200211", "11221570", "2022-01-01"), "ab", "051002200211/11221570"},
        {old_invoice("", "11221570", "2022-01-01"), "ab", "11221570@2022-01-01"},
        {old_invoice("", "", ""), "ab", "sha256:ab"},
        {old_invoice("", "", ""), "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(invoice_register::invoice_identity(c.record, c.hash), c.expected)
            << c.record.invoice_number;
}

TEST(Register, PrivateFileInWalModeAtTheSchemaVersion) {
    TempTree t;
    const std::string path = t.path("data/zazirov/invoice_renamer/filing-register.sqlite3");
    {
        FilingRegister reg(path);
        reg.record(old_invoice("1", "2", "3"), filing("r", 1, "/out/a.pdf"));
        struct stat st {};
        for (const std::string &file : {path, path + "-wal"}) {
            ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        }
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto value = [&](const char *sql) {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        std::string v;
        if (sqlite3_step(s) == SQLITE_ROW)
            v = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return v;
    };
    EXPECT_EQ(value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(value("PRAGMA user_version"), std::to_string(FilingRegister::SCHEMA_VERSION));
    EXPECT_EQ(value("SELECT count(*) FROM filing"), "1");
    sqlite3_close(db);
}

// Migrations run from the first version on: a file at version 0 (an empty database another
// start left, or one made before the first table) is brought up, and opening again changes
// nothing.
TEST(Register, MigratesFromVersionZeroAndReopens) {
    TempTree t;
    const std::string path = t.path("reg.sqlite3");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE unrelated_scratch(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    {
        FilingRegister reg(path);
        reg.record(old_invoice("", "24957000000018626539", ""), filing("r", 1, "/o/a.pdf"));
    }
    FilingRegister again(path);
    EXPECT_EQ(again.invoice_count(), 1);
    EXPECT_EQ(again.filing_count(), 1);
}

// A newer version's register is neither written nor set aside, by opening or by a rebuild.
TEST(Register, NewerVersionLeftAlone) {
    TempTree t;
    const std::string path = t.path("reg.sqlite3");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE future(x); PRAGMA user_version=99;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const std::string before = read_bytes(path);

    EXPECT_THROW(FilingRegister{path}, invoice_register::RegisterNewer);
    const auto opened = invoice_register::open_register(path, nullptr, parse);
    EXPECT_FALSE(opened.reg);
    EXPECT_TRUE(opened.newer);
    EXPECT_NE(opened.unavailable.find("更新版本"), std::string::npos) << opened.unavailable;
    Journal journal(t.path("journal.jsonl"));
    EXPECT_THROW(invoice_register::rebuild_register(path, journal, parse),
                 invoice_register::RegisterNewer);
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_FALSE(fs::exists(path + "-wal"));
}

// One row per invoice, whichever file of it was filed; the older types' numbers repeat across
// codes, so a code (or, without one, a date) that differs is another invoice.
TEST(Register, OneInvoiceWhateverItsFileAndNumbersRepeatAcrossCodes) {
    TempTree t;
    FilingRegister reg(t.path("reg.sqlite3"));
    reg.record(old_invoice("051002200211", "11221570", "2022-03-01"), filing("r", 1, "/o/a.pdf"));
    // The OFD or photo of it, its code not read: the same invoice, filed a second time.
    reg.record(old_invoice("", "11221570", "2022-03-01"), filing("r", 2, "/o/a.ofd"));
    EXPECT_EQ(reg.invoice_count(), 1);
    EXPECT_EQ(reg.filing_count(), 2);
    // The same filing recorded twice (the run, then a reconcile) is one filing.
    reg.record(old_invoice("051002200211", "11221570", "2022-03-01"), filing("r", 1, "/o/a.pdf"));
    EXPECT_EQ(reg.filing_count(), 2);

    const InvoiceData listed[] = {
        old_invoice("051002200211", "11221570", "2022-03-01"), // filed
        old_invoice("", "11221570", ""),                       // nothing contradicts: filed
        old_invoice("044001900111", "11221570", "2022-03-01"), // another code: not filed
        old_invoice("", "11221570", "2023-07-07"),             // another date: not filed
        old_invoice("", "", ""),                               // nothing to go by
    };
    std::vector<LookupKey> keys;
    for (const InvoiceData &r : listed)
        keys.push_back({&r, ""});
    const auto marks = reg.lookup(keys);
    ASSERT_EQ(marks.size(), 5u);
    ASSERT_TRUE(marks[0]);
    EXPECT_EQ(marks[0]->times, 2);
    EXPECT_EQ(marks[0]->last.path, "/o/a.ofd");
    EXPECT_TRUE(marks[1]);
    EXPECT_FALSE(marks[2]);
    EXPECT_FALSE(marks[3]);
    EXPECT_FALSE(marks[4]);
}

// A run, then a new list of the same invoices under other names: each shows as filed, with
// when and where; a picture with neither number nor code by its bytes.
TEST(Register, RunThenTheSameInvoicesUnderOtherNamesShowFiled) {
    TempTree t;
    Journal journal(t.path("data/journal.jsonl"));
    FilingRegister reg(t.path("data/reg.sqlite3"));
    const std::vector<std::string> files = {
        copy_sample(t, OLD_PDF, "in/a.pdf"), copy_sample(t, DIGITAL_PDF, "in/b.pdf"),
        copy_sample(t, OLD_OFD, "in/c.ofd"), t.write("in/blank.jpg", "not a picture at all")};
    fs::create_directories(t.path("out"));
    const RunResult run = file_run(journal, &reg, files, t.path("out"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run.outcomes[i].kind, rename_engine::OutcomeKind::DONE) << files[i];
    EXPECT_EQ(run.outcomes[3].kind, rename_engine::OutcomeKind::UNRECOGNISED);
    EXPECT_EQ(reg.filing_count(), 3); // the blank picture is not an invoice: never copied

    const std::vector<std::string> again = {
        copy_sample(t, OLD_PDF, "later/downloaded again.pdf"),
        copy_sample(t, DIGITAL_PDF, "later/其他名称.pdf"), copy_sample(t, OLD_OFD, "later/x.ofd"),
        copy_sample(t, "pdf/old-normal-guiyang-restaurant.pdf", "later/new.pdf")};
    const auto marks = look_up(reg, again);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(marks[i]) << again[i];
        EXPECT_EQ(marks[i]->last.op, "copy");
        EXPECT_EQ(fs::path(marks[i]->last.path).parent_path(), fs::path(t.path("out")));
        const std::string text = invoice_register::filed_text(marks[i]->last);
        EXPECT_NE(text.find(" 已复制到 " + marks[i]->last.path), std::string::npos) << text;
        EXPECT_EQ(text.size() > 10 && text[4] == '-' && text[7] == '-', true) << text;
    }
    EXPECT_FALSE(marks[3]);

    // A record with no number is known by the bytes of a file filed.
    InvoiceData no_number;
    no_number.seller_name = "只有名称";
    const std::string photo = t.write("in/photo.jpg", "photo bytes");
    reg.record(no_number, filing("p", 1, photo, *invoice_parser::file_sha256(photo)));
    const std::string same_bytes = t.write("later/photo copy.jpg", "photo bytes");
    const std::string other_bytes = t.write("later/photo other.jpg", "other photo bytes");
    const InvoiceData empty;
    const auto by_hash = reg.lookup({{&empty, *invoice_parser::file_sha256(same_bytes)},
                                     {&empty, *invoice_parser::file_sha256(other_bytes)}});
    EXPECT_TRUE(by_hash[0]);
    EXPECT_FALSE(by_hash[1]);
}

TEST(Register, UndoRemovesTheRunsFilings) {
    TempTree t;
    Journal journal(t.path("data/journal.jsonl"));
    FilingRegister reg(t.path("data/reg.sqlite3"));
    const std::vector<std::string> first = {copy_sample(t, OLD_PDF, "in/a.pdf")};
    file_run(journal, &reg, first, ""); // renamed in place
    const std::vector<std::string> second = {copy_sample(t, DIGITAL_PDF, "in/b.pdf"),
                                             copy_sample(t, OLD_OFD, "in/c.ofd")};
    file_run(journal, &reg, second, "");
    ASSERT_EQ(reg.filing_count(), 3);

    const rename_engine::UndoReport undone = rename_engine::undo_last_run(journal, false);
    ASSERT_EQ(undone.items.size(), 2u);
    const auto report = invoice_register::reconcile_with_journal(reg, journal, parse);
    EXPECT_EQ(report.removed, 2);
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(reg.filing_count(), 1);
    EXPECT_EQ(reg.invoice_count(), 1); // invoices left without a filing go with them
    // Once more changes nothing.
    const auto again = invoice_register::reconcile_with_journal(reg, journal, parse);
    EXPECT_EQ(again.added + again.removed, 0);
}

// A run killed after an operation, before its filing was recorded: the next start brings the
// register to what the journal says was done, reading the file where the run left it; an
// operation never made is not filed.
TEST(Register, KilledRunLeavesTheRegisterAsTheJournalSays) {
    TempTree t;
    const std::string journal_path = t.path("data/journal.jsonl");
    const std::string reg_path = t.path("data/reg.sqlite3");
    const std::vector<std::string> files = {copy_sample(t, OLD_PDF, "in/a.pdf"),
                                            copy_sample(t, DIGITAL_PDF, "in/b.pdf"),
                                            copy_sample(t, OLD_OFD, "in/c.ofd")};
    fs::create_directories(t.path("out"));
    const int status = test_support::in_child([&] {
        Journal journal(journal_path);
        FilingRegister reg(reg_path);
        // Killed as the second file's copy ended: its filing, and the third file, never come.
        file_run(journal, &reg, files, t.path("out"), {}, [](std::size_t i) {
            if (i == 1)
                ::_exit(9);
        });
        return 0;
    });
    ASSERT_EQ(status, 9);
    Journal journal(journal_path);
    FilingRegister reg(reg_path);
    EXPECT_EQ(reg.filing_count(), 1);
    const auto report = invoice_register::reconcile_with_journal(reg, journal, parse);
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(reg.filing_count(), 2);
    const auto marks = look_up(reg, files);
    EXPECT_TRUE(marks[0]);
    EXPECT_TRUE(marks[1]);
    EXPECT_FALSE(marks[2]);
    // Undo of the killed run takes both back, in the register too.
    rename_engine::undo_last_run(journal, false);
    invoice_register::reconcile_with_journal(reg, journal, parse);
    EXPECT_EQ(reg.filing_count(), 0);
}

// A damaged register never stops a run: each file done says why it was not recorded; the
// rebuild sets the file aside and fills a new one from the journal.
TEST(Register, DamagedFileGivesTheReasonAndTheRebuildWorks) {
    TempTree t;
    const std::string reg_path = t.path("data/reg.sqlite3");
    Journal journal(t.path("data/journal.jsonl"));
    {
        FilingRegister reg(reg_path);
        file_run(journal, &reg, {copy_sample(t, OLD_PDF, "in/a.pdf")}, "");
    }
    // Overwritten in the middle, as a failing disk or another program might.
    {
        std::string bytes = read_bytes(reg_path);
        ASSERT_GT(bytes.size(), 100u);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7);
        std::ofstream(reg_path, std::ios::binary) << bytes;
        fs::remove(reg_path + "-wal");
        fs::remove(reg_path + "-shm");
    }
    const auto opened = invoice_register::open_register(reg_path, &journal, parse);
    ASSERT_FALSE(opened.reg);
    EXPECT_FALSE(opened.newer);
    EXPECT_NE(opened.unavailable.find("已损坏"), std::string::npos) << opened.unavailable;

    const RunResult run = file_run(journal, nullptr, {copy_sample(t, DIGITAL_PDF, "in/b.pdf")}, "",
                                   opened.unavailable);
    EXPECT_EQ(run.outcomes[0].kind, rename_engine::OutcomeKind::DONE);
    EXPECT_EQ(run.problems[0], "归档记录不可用：" + opened.unavailable);

    const auto rebuilt = invoice_register::rebuild_register(reg_path, journal, parse);
    EXPECT_EQ(rebuilt.added, 2);
    FilingRegister reg(reg_path);
    EXPECT_EQ(reg.filing_count(), 2);
    int aside = 0;
    for (const auto &e : fs::directory_iterator(t.path("data")))
        aside += e.path().filename().string().starts_with("reg.sqlite3.damaged-");
    EXPECT_EQ(aside, 1); // the damaged file kept, not overwritten
}

// A register held by another process past the wait gives the reason; the run is not held up
// for every later file.
TEST(Register, LockedRegisterGivesTheReasonOnce) {
    TempTree t;
    const std::string reg_path = t.path("data/reg.sqlite3");
    Journal journal(t.path("data/journal.jsonl"));
    FilingRegister reg(reg_path);
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(reg_path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const RunResult run = file_run(
        journal, &reg,
        {copy_sample(t, OLD_PDF, "in/a.pdf"), copy_sample(t, DIGITAL_PDF, "in/b.pdf")}, "");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(run.outcomes[i].kind, rename_engine::OutcomeKind::DONE);
        EXPECT_NE(run.problems[i].find("归档记录不可用：归档记录被其他程序占用"), std::string::npos)
            << run.problems[i];
    }
    EXPECT_EQ(invoice_register::reconcile_with_journal(reg, journal, parse).added, 2);
}

// Two processes recording at once (the window and the command line) lose nothing: each write
// waits for the other's.
TEST(Register, TwoProcessesRecordingAtOnceLoseNothing) {
    TempTree t;
    const std::string reg_path = t.path("reg.sqlite3");
    { FilingRegister made(reg_path); }
    constexpr int EACH = 300;
    const auto writer = [&](int who) {
        return [&, who] {
            FilingRegister reg(reg_path);
            for (int i = 0; i < EACH; ++i) {
                // Half the invoices are the same in both, filed by each.
                const std::string value = std::to_string(i % 2 ? i : who * 1000000 + i);
                const std::string number = "24" + std::string(18 - value.size(), '0') + value;
                reg.record(old_invoice("", number, ""),
                           filing("run-" + std::to_string(who), i, "/o/" + number + ".pdf"));
            }
            return 0;
        };
    };
    const pid_t a = ::fork();
    if (a == 0)
        ::_exit(writer(1)());
    const pid_t b = ::fork();
    if (b == 0)
        ::_exit(writer(2)());
    EXPECT_EQ(test_support::exit_status(a), 0);
    EXPECT_EQ(test_support::exit_status(b), 0);
    FilingRegister reg(reg_path);
    EXPECT_EQ(reg.filing_count(), 2 * EACH);
    EXPECT_EQ(reg.invoice_count(), EACH / 2 + 2 * (EACH / 2));
}

// The window's workers share one register: a run recording while the list is looked up loses
// nothing and never joins another thread's transaction.
TEST(Register, OneRegisterSharedByThreads) {
    TempTree t;
    FilingRegister reg(t.path("reg.sqlite3"));
    constexpr int EACH = 200;
    const auto number = [](int who, int i) {
        const std::string value = std::to_string(who * 100000 + i);
        return "24" + std::string(18 - value.size(), '0') + value;
    };
    std::vector<std::thread> threads;
    for (int who = 1; who <= 2; ++who)
        threads.emplace_back([&, who] {
            // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "t" + std::string.
            std::string run = "t";
            run += std::to_string(who);
            for (int i = 0; i < EACH; ++i) {
                std::string path = "/o/";
                path += number(who, i);
                path += ".pdf";
                reg.record(old_invoice("", number(who, i), ""), filing(run, i, path));
            }
        });
    std::size_t seen = 0;
    threads.emplace_back([&] {
        const InvoiceData d = old_invoice("", number(1, 0), "");
        for (int i = 0; i < 50; ++i)
            seen += reg.lookup({{&d, ""}})[0].has_value();
    });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(reg.filing_count(), 2 * EACH);
    EXPECT_EQ(reg.invoice_count(), 2 * EACH);
    EXPECT_LE(seen, 50u);
}

// Values from invoices are data, never SQL: quotes and LIKE's wildcards stand for themselves.
TEST(Register, HistorySearchTakesTextAsText) {
    TempTree t;
    FilingRegister reg(t.path("reg.sqlite3"));
    const struct {
        const char *seller, *number, *total;
        std::int64_t at;
    } rows[] = {
        {"甲公司'); DROP TABLE invoice; --", "11111111", "100.00", 1000},
        {"乙公司 100%", "22222222", "250.50", 2000},
        {"丙公司_分部", "33333333", "5.00", 3000},
    };
    std::uint64_t seq = 0;
    for (const auto &r : rows) {
        InvoiceData d = old_invoice("", r.number, "2024-01-01");
        d.seller_name = r.seller;
        d.total_amount = r.total;
        auto f = filing("r", ++seq, std::string("/o/") + r.number + ".pdf");
        f.filed_at = r.at;
        reg.record(d, f);
    }
    const auto sellers = [&](invoice_register::HistoryQuery q) {
        std::vector<std::string> out;
        for (const auto &inv : reg.history(q))
            out.push_back(inv.values.seller_name);
        return out;
    };
    using Q = invoice_register::HistoryQuery;
    EXPECT_EQ(sellers(Q{}).size(), 3u); // newest first, the table intact
    EXPECT_EQ(sellers(Q{}).front(), "丙公司_分部");
    EXPECT_EQ(sellers(Q{.seller = "%"}), std::vector<std::string>{"乙公司 100%"});
    EXPECT_EQ(sellers(Q{.seller = "_"}), std::vector<std::string>{"丙公司_分部"});
    EXPECT_EQ(sellers(Q{.seller = "'); DROP"}).size(), 1u);
    EXPECT_EQ(sellers(Q{.from = 1500, .to = 3000}), std::vector<std::string>{"乙公司 100%"});
    EXPECT_EQ(sellers(Q{.number = "3333"}), std::vector<std::string>{"丙公司_分部"});
    EXPECT_EQ(sellers(Q{.min_total = "50", .max_total = "200"}),
              std::vector<std::string>{"甲公司'); DROP TABLE invoice; --"});
    EXPECT_EQ(reg.invoice_count(), 3);
}

TEST(Register, ClearLeavesAnEmptyPrivateRegister) {
    TempTree t;
    const std::string path = t.path("reg.sqlite3");
    FilingRegister reg(path);
    InvoiceData d = old_invoice("", "12345678", "2024-01-01");
    d.seller_name = "不应留下的公司名称";
    reg.record(d, filing("r", 1, "/o/secret-folder/a.pdf"));
    reg.clear();
    EXPECT_EQ(reg.invoice_count(), 0);
    EXPECT_EQ(reg.filing_count(), 0);
    for (const std::string &file : {path, path + "-wal"}) {
        if (fs::exists(file)) {
            EXPECT_EQ(read_bytes(file).find("不应留下的公司名称"), std::string::npos) << file;
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Hostile values are kept cut to a bounded length, so a file cannot swell the register.
TEST(Register, ValuesAreBounded) {
    TempTree t;
    FilingRegister reg(t.path("reg.sqlite3"));
    InvoiceData d = old_invoice("", "12345678", "2024-01-01");
    d.remark = std::string(1 << 20, 'x') + "备注";
    d.seller_name = std::string(FilingRegister::MAX_VALUE_BYTES - 1, 'a') + "公"; // cut inside
    reg.record(d, filing("r", 1, std::string(1 << 16, '/')));
    const auto rows = reg.history({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values.remark.size(), FilingRegister::MAX_VALUE_BYTES);
    EXPECT_EQ(rows[0].values.seller_name, std::string(FilingRegister::MAX_VALUE_BYTES - 1, 'a'));
    EXPECT_EQ(rows[0].filings[0].path.size(), FilingRegister::MAX_PATH_BYTES);
}

} // namespace
