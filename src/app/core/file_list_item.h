#pragma once

#include "invoice_data.h"
#include "plan.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace invoice_renamer_gui {

// Size and modification time of a file, taken just before it is parsed: a parsed record stays
// valid while both are unchanged.
struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::int64_t mtime = 0; // in the file system's own ticks
    // The file's identity where the system gives one (0 otherwise): a file renamed outside
    // the window is found again by it.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileStamp &) const = default;
};

FileStamp stamp_of(const std::string &path);

enum class ParseState { NONE, PARSED, FAILED };

// One entry of the window's file list. `id` is its identity for its whole life; the row index
// changes whenever entries before it are removed.
struct FileListItem {
    std::uint64_t id = 0;
    std::string path;
    std::string name;
    // "pending" until a run's outcome: "success", "error", "unchanged" or "unrecognised".
    std::string status = "pending";
    // The name the next run gives the file (or its copy), counter included: the plan's.
    std::string new_name;
    // The name the rules give it now, before any counter.
    std::string proposed_name;
    // Something was read from the file: a run leaves unrecognised files alone.
    bool recognised = false;

    // The next run's plan for this entry, recomputed with the names.
    rename_engine::PlanAction plan_action = rename_engine::PlanAction::UNRECOGNISED;
    bool counter = false;        // the proposed name is taken: the run adds a counter
    bool already_copied = false; // the save folder holds its bytes under new_name already
    std::string plan_reason;     // why the plan cannot be carried out
    std::vector<rename_engine::RuleField> missing_fields;
    bool amount_for_total = false;   // the total's slot holds the amount without tax
    bool duplicate = false;          // a surplus copy of an invoice listed before it
    std::string duplicate_of;        // that invoice's first file
    int copies = 0;                  // the first file of an invoice: its surplus copies
    bool surplus_left = false;       // a copy run leaves this surplus copy where it is
    std::vector<std::string> edited; // fields corrected by hand (手动修改), as named to the user
    // The new name the user typed over the rules' one (F2 on 新文件名); empty: the rules'.
    std::string chosen_name;
    std::string failure_reason; // why the last run failed on it
    std::string copied_to;      // its copy after the last run: made then, or found there
    // The names of the listed files that hold the same invoice in another format (its PDF, OFD
    // or XML beside this one), in list order.
    std::vector<std::string> other_formats;
    // A copy run that keeps one file per invoice copies another file of this one: its name.
    std::string kept_elsewhere;
    // A zip bundle of this many invoice files: listed with its mark, never renamed or copied,
    // unzipped on request (解压到同名文件夹).
    std::size_t bundle_files = 0;
    // An entry earlier in the list holds the same invoice: in the figures this one is a copy
    // (its total is not added again).
    bool later_copy = false;
    // Its invoice was filed before: "2026-11-03 已复制到 …" (the register's newest filing).
    std::string filed;
    // The last run did it but could not keep it in the register: "归档记录不可用：…".
    std::string register_problem;

    // The parsed record and the stamp of the file it came from.
    invoice_parser::InvoiceData record;
    ParseState parse_state = ParseState::NONE;
    FileStamp stamp;
    // The engine's cleaned value of each record field, by RuleField, filled as rules ask.
    std::array<std::optional<std::string>, rename_engine::RULE_FIELD_COUNT> field_parts;
};

// Display text and row colour of a status word; an unknown word shows itself in TEXT_DARK.
std::string status_display_text(std::string_view status);
const char *status_color(std::string_view status);

// What the status column shows for an entry: the last run's outcome, or before a run what the
// next run will do (clash, duplicate, missing field, ...), with a tooltip that says why.
struct StatusDisplay {
    std::string text;
    const char *color;
    std::string tooltip;
};
StatusDisplay status_display(const FileListItem &entry);

using invoice_parser::from_fs_path;
using invoice_parser::to_fs_path;

} // namespace invoice_renamer_gui
