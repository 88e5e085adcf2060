#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plan.h"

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
    bool dry_run = false;
    // A copy run that copies one file per invoice (its PDF, OFD and XML are one invoice): the
    // one whose extension is `prefer`, else the first listed.
    bool keep_one = false;
    std::string prefer = "pdf";
    std::vector<std::string> paths;
};

// What the rules and the list say of one planned file besides its plan.
struct PlanMarks {
    std::vector<rename_engine::RuleField> missing;
    bool amount_for_total = false;
    bool duplicate = false; // another file of the list is the same invoice
    std::string doubts; // "识别可能有误：…" for fields read from a picture that may be wrong
    bool failed_checks = false; // the record's values disagree (核对)
};

// The marks a record gives besides the rules' (the doubts of its recognised fields, its failed
// checks).
void mark_record(PlanMarks &marks, const invoice_parser::InvoiceData &record);

// The notes of a planned file ("加序号; 缺少字段：…; 重复发票; 识别可能有误：…"), as `rename`
// prints them.
std::string plan_notes(const rename_engine::PlanEntry &entry, const PlanMarks &marks);

// A planned file's status in the window's words (待处理, 名称冲突, 重复发票, 缺少字段,
// 识别可能有误, 核对, 未识别, 已是目标名称, or the reason it cannot be done) and why, for the
// exported list.
struct ListStatus {
    std::string status;
    std::string reason;
};
ListStatus list_status(const rename_engine::PlanEntry &entry, const PlanMarks &marks);

// The parsers' diagnostics while one file is read are written after its path on standard
// error: call begin before parsing it and end after.
void begin_file_diagnostics();
void end_file_diagnostics(const std::string &path);

// Why a path given on the command line cannot be read as an invoice: missing, not an invoice
// file (PDF, OFD, a picture), or, when `must_read`, not to be read by this user; nothing when
// it can.
std::optional<std::string> unusable_file(const std::string &path, bool must_read = true);

// `rename`: plans every file, prints one line per file (status, old path, new name, detail) and,
// unless a dry run, carries the plan out, recording each operation in the journal first.
int run_rename(const RenameOptions &options);

// `undo`: takes the last run back (or, dry, says what that would do).
int run_undo(bool dry_run);

} // namespace invoice_cli
