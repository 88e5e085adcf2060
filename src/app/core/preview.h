#pragma once

#include "file_list.h"
#include "plan.h"
#include "rename_engine.h"

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace invoice_renamer_gui {

// Proposes a new name for every entry with the engine's current rules, then plans the next
// run over the whole list (into `save_directory` when it is not empty) and marks duplicate
// invoices: each entry's new_name is then the name the run will give it, counter included. A
// record is parsed again only when its file's size or modification time changed; an entry whose
// file is gone, or failed to parse or to name, keeps its current name. With `reset_outcomes`
// the last run's outcomes make way for the plan's statuses. Returns the first non-empty name,
// or nothing for an empty list.
// `keep_one`: in a copy run, one file per invoice, the one with this extension (".pdf") where
// an invoice is listed in several files; empty: every file.
std::optional<std::string> recompute_names(FileList &file_list,
                                           const rename_engine::RenameEngine &engine,
                                           const std::string &save_directory = {},
                                           bool reset_outcomes = false,
                                           const std::string &keep_one = {});

// The plan of the next run over these entries, in order, from their proposed names, stored on
// each entry; duplicates marked. One pass with hash sets (see plan_renames); reads the disk
// (existence tests), touches nothing. Returns the plan.
rename_engine::RenamePlan plan_entries(std::vector<FileListItem> &items,
                                       const std::string &save_directory,
                                       const std::string &keep_one = {});

// The rules of one naming pass, with the custom texts cleaned once for all entries.
struct NameSettings {
    std::array<rename_engine::RenameRule, rename_engine::RenameEngine::RULE_COUNT> rules;
    std::array<std::string, rename_engine::RenameEngine::RULE_COUNT> custom_parts;
    std::string separator;
};
NameSettings name_settings_of(const rename_engine::RenameEngine &engine);

// One entry's name now, for the rows in view: from the values kept on the entry, its own
// name when its file is gone; a file changed since it was read keeps its kept values until the
// pass below reads it again. Call with the list's lock held.
std::string name_at_once(FileListItem &entry, const NameSettings &settings,
                         const rename_engine::RenameEngine &engine);

// Every entry's name and the next run's plan with the given settings, in list order, for a
// worker thread: the list's lock is held a few dozen entries at a time, to read what the disk
// checks need and then to name the entries from their kept values; the stats, the parsing of
// changed files and the plan (existence tests in `save_directory` or in place) happen outside
// it, so that the interface thread waits for the lock no longer than a short chunk.
// Nothing when `stop` is set meanwhile.
struct PassEntry {
    FileList::Id id = 0;
    std::string proposed_name;
    std::vector<rename_engine::RuleField> missing_fields;
    bool amount_for_total = false;
    std::string new_name; // the plan's final name, counter included
    rename_engine::PlanAction action = rename_engine::PlanAction::UNRECOGNISED;
    bool counter = false;
    bool already_copied = false;
    std::string reason;
    bool duplicate = false;
    bool surplus_left = false;
    std::string duplicate_of;
    int copies = 0;
    std::vector<std::string> other_formats; // see FileListItem
    std::string kept_elsewhere;
    bool later_copy = false;
    StatusDisplay status; // what the status column shows with this plan
};
struct NamingPass {
    std::vector<PassEntry> entries; // in id order
    bool records_changed = false;   // some file was read again
};
NamingPass name_every_entry(FileList &file_list, const NameSettings &settings,
                            const rename_engine::RenameEngine &engine,
                            const std::string &save_directory, const std::atomic<bool> &stop,
                            const std::string &keep_one = {});
// Stores the pass's names and plan in the entries still listed: only moves, no disk access, so
// that the interface thread can take a pass over a long list within a frame.
void store_names(FileList &file_list, NamingPass &pass);

} // namespace invoice_renamer_gui
