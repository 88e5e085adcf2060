#pragma once

// Every status of a planned file, in one place for the window's rows, the command line's lines
// and the exported list: a file can be a surplus copy, lack a chosen field and hold a doubtful
// value at once, and each of these is said.
#include "plan.h"

#include <string>
#include <vector>

namespace rename_engine {

// What the rules and the list say of one planned file besides its plan.
struct RowMarks {
    std::vector<RuleField> missing;
    bool amount_for_total = false;
    bool unnamed = false;            // Proposal::unnamed: no chosen field gave a part
    std::vector<RuleField> cut;      // Proposal::cut: parts cut to a readable length
    bool duplicate = false;          // a surplus copy of an invoice listed before it
    std::string duplicate_of;        // that first file's path, for the note
    int copies = 0;                  // the first file of an invoice: its surplus copies in the list
    std::string doubts;              // "识别可能有误：…" for fields read from a picture
    std::vector<std::string> checks; // the record's failed checks (核对)
    std::vector<std::string> edited; // fields the user corrected (手动修改), as named to them
    std::string filed; // "2026-11-03 已复制到 …": the register's newest filing of its invoice
    // The names of the other listed files of its invoice in another format (its PDF, OFD or
    // XML beside this one).
    std::vector<std::string> other_formats;
    // A copy run that keeps one file per invoice copies this other file of it instead.
    std::string kept_elsewhere;
};

// The marks a record itself gives: the doubts of its recognised fields, its failed checks.
void mark_record(RowMarks &marks, const InvoiceData &record);

struct RowStatus {
    // The status words that apply, most serious first (the reason a plan fails, 未识别,
    // 同一发票的其他格式, 已归档, 重复发票, 名称冲突, 缺少字段, 识别可能有误, 核对, 手动修改, then
    // 已是目标名称 or 待处理); never empty.
    std::vector<std::string> words;
    // Why, one note per line, in the order of the words.
    std::vector<std::string> notes;

    // The status column: the most serious word, and "+n" for the others.
    std::string shown() const;
    // Every word, "；" between them, for the export.
    std::string listed() const;
    // The notes on one line, "；" between them, for the export.
    std::string reason() const;
    // The notes, a line each, for a tooltip.
    std::string tooltip() const;
};

RowStatus row_status(const PlanEntry &entry, const RowMarks &marks);

} // namespace rename_engine
