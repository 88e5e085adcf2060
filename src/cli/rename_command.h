#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corrections.h"
#include "plan.h"
#include "row_status.h"

#include <map>

namespace rename_engine {
class RenameEngine;
}

namespace invoice_cli {

// The zip bundles of invoice files among `zips` (found by a folder scan), one line each on
// standard error: their invoices are not read until unzipped.
void note_zip_bundles(const std::vector<std::string> &zips);

// The --rule and --separator options into an engine; false (with a message) on a bad rule.
bool set_rules(rename_engine::RenameEngine &engine, const std::vector<std::string> &rules,
               const std::optional<std::string> &separator);

struct RenameOptions {
    std::vector<std::string> rules;
    std::optional<std::string> separator;
    std::string save_dir;
    std::vector<std::string> corrections; // --set FILE:FIELD=VALUE
    bool dry_run = false;
    // What a copy run does with the surplus copies of an invoice.
    rename_engine::SurplusCopies surplus_copies = rename_engine::SurplusCopies::ONE_OF_EACH;
    // A copy run that copies one file per invoice (its PDF, OFD and XML are one invoice): the
    // one whose extension is `prefer`, else the first listed.
    bool keep_one = false;
    std::string prefer = "pdf";
    bool skip_filed = false; // invoices the register knows as filed are left out of the run
    std::vector<std::string> paths;
};

// What the rules and the list say of one planned file besides its plan.
using PlanMarks = rename_engine::RowMarks;
using rename_engine::mark_record;

// The notes of a planned file ("加序号; 缺少字段：…; 重复发票; 识别可能有误：…"), as `rename`
// prints them.
std::string plan_notes(const rename_engine::PlanEntry &entry, const PlanMarks &marks);

// A planned file's statuses in the window's words (every one that applies, most serious first:
// the reason it cannot be done, 未识别, 重复发票, 名称冲突, 缺少字段, 识别可能有误, 核对,
// 已是目标名称, 待处理) and why, for the exported list.
struct ListStatus {
    std::string status;
    std::string reason;
};
ListStatus list_status(const rename_engine::PlanEntry &entry, const PlanMarks &marks);

// The marks of the record at `index` among the planned ones (`paths`): a surplus copy of which
// file, or the first file of an invoice with how many copies.
void mark_duplicate(PlanMarks &marks, std::size_t index, const std::vector<std::string> &paths,
                    const rename_engine::InvoiceGroups &groups);

// The parsers' diagnostics while one file is read are written after its path on standard
// error: call begin before parsing it and end after.
void begin_file_diagnostics();
void end_file_diagnostics(const std::string &path);

// Why a path given on the command line cannot be read as an invoice: missing, not an invoice
// file (PDF, OFD, a picture), or, when `must_read`, not to be read by this user; nothing when
// it can.
std::optional<std::string> unusable_file(const std::string &path, bool must_read = true);

// The corrections in use: those kept in the user's data folder, and the run's own --set
// FILE:FIELD=VALUE (an empty VALUE takes the correction back).
class CorrectionsInUse {
public:
    CorrectionsInUse();
    // Takes the --set options; with `keep` they are kept for later runs and the window. The
    // exit status (2 for a malformed option, 1 for a file or the store) and a message when
    // one cannot be taken.
    std::optional<std::pair<int, std::string>> take(const std::vector<std::string> &sets,
                                                    bool keep);
    // Puts the corrections of the file's content into its record; the fields corrected.
    std::vector<std::string> correct(const std::string &path, invoice_parser::InvoiceData &record);

private:
    rename_engine::CorrectionStore store_;
    std::map<std::string, std::map<std::string, std::optional<std::string>>> given_;
};

// `rename`: plans every file, prints one line per file (status, old path, new name, detail) and,
// unless a dry run, carries the plan out, recording each operation in the journal first.
int run_rename(const RenameOptions &options);

// `undo`: takes the last run back (or, dry, says what that would do), and its filings out of
// the register.
int run_undo(bool dry_run);

struct HistoryOptions {
    std::string from, to; // YYYY-MM-DD, filed on or after / on or before (local days)
    std::string seller, number;
    std::string format, output; // csv or xlsx to a file; else one line per filing
    bool rebuild = false;       // set a damaged register aside and fill it from the journal
    bool clear = false;         // 清除归档记录
};

// `history`: the filed invoices, newest filing first.
int run_history(const HistoryOptions &options);

} // namespace invoice_cli
