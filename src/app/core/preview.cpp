#include "preview.h"

#include "add_task.h"

#include <algorithm>
#include <array>
#include <optional>

namespace invoice_renamer_gui {

namespace {

using rename_engine::RenameEngine;
using rename_engine::RenameRule;
using rename_engine::RuleField;

// The engine's name for the entry's record (generate_preview_name), built from the field
// values kept on the entry: a key press then cleans no value again.
std::string name_from_parts(FileListItem &entry, const NameSettings &plan,
                            const RenameEngine &engine) {
    std::array<std::string_view, RenameEngine::RULE_COUNT> parts;
    for (std::size_t i = 0; i < plan.rules.size(); ++i) {
        const RenameRule &rule = plan.rules[i];
        if (rule.field == RuleField::CUSTOM) {
            parts[i] = plan.custom_parts[i];
        } else if (rule.field != RuleField::NONE) {
            std::optional<std::string> &kept =
                entry.field_parts[static_cast<std::size_t>(rule.field)];
            if (!kept)
                kept = engine._get_field_value(rule, entry.record);
            parts[i] = *kept;
        }
    }
    entry.missing_fields = rename_engine::missing_fields(plan.rules, parts);
    entry.amount_for_total = rename_engine::amount_for_total(plan.rules, entry.record);
    return RenameEngine::join_name_parts(parts, plan.separator, entry.record.original_filename);
}

// The name the user typed, made safe as a rule's part is, with the file's extension when
// they left it out; the rules' name when they typed none.
std::string typed_or(const FileListItem &entry, std::string proposed) {
    if (entry.chosen_name.empty())
        return proposed;
    std::string name = RenameEngine::_sanitize_filename(entry.chosen_name);
    if (name.empty())
        return proposed;
    const std::string extension = invoice_parser::extension_of(entry.name);
    if (invoice_parser::ascii_lower(invoice_parser::extension_of(name)) !=
        invoice_parser::ascii_lower(extension))
        name += extension;
    return name;
}

std::string propose_name(FileListItem &entry, const NameSettings &plan,
                         const RenameEngine &engine) {
    entry.missing_fields.clear();
    entry.amount_for_total = false;
    const FileStamp now = stamp_of(entry.path);
    if (!now.exists)
        return entry.name;
    if (entry.parse_state == ParseState::NONE || !(now == entry.stamp))
        parse_entry(entry, now);
    if (entry.parse_state != ParseState::PARSED)
        return entry.name;
    try {
        return name_from_parts(entry, plan, engine);
    } catch (...) {
        return entry.name;
    }
}

// The name from the kept values when the file is still there, without reading it again; the
// entry's own name when it is gone or was never read.
std::string name_without_parsing(FileListItem &entry, const NameSettings &plan,
                                 const RenameEngine &engine, bool exists) {
    entry.missing_fields.clear();
    entry.amount_for_total = false;
    if (!exists || entry.parse_state != ParseState::PARSED)
        return entry.name;
    try {
        return name_from_parts(entry, plan, engine);
    } catch (...) {
        return entry.name;
    }
}

// Calls `visit` on every entry in list order, holding the list's lock for a few dozen entries
// at a time: the interface thread, which locks the list to paint a row, waits no longer than one
// such chunk (a whole long list takes milliseconds). Entries added or removed between chunks
// are met or not as they stand; the caller's pass is dropped then anyway.
template <class Visit>
void in_chunks(FileList &file_list, const std::atomic<bool> &stop, Visit &&visit) {
    constexpr std::size_t CHUNK = 64;
    std::optional<FileList::Id> last;
    for (bool more = true; more && !stop;) {
        more = file_list.locked([&](std::vector<FileListItem> &items) {
            auto it = last ? std::upper_bound(items.begin(), items.end(), *last,
                                              [](FileList::Id value, const FileListItem &item) {
                                                  return value < item.id;
                                              })
                           : items.begin();
            for (std::size_t n = 0; it != items.end() && n < CHUNK; ++it, ++n) {
                visit(*it);
                last = it->id;
            }
            return it != items.end();
        });
    }
}

void take_plan(FileListItem &entry, const rename_engine::PlanEntry &planned,
               const rename_engine::InvoiceGroups &groups, std::size_t i,
               const std::vector<rename_engine::PlanInput> &inputs, bool keeping_one) {
    entry.new_name = planned.final_name;
    entry.plan_action = planned.action;
    entry.counter = planned.counter;
    entry.already_copied = planned.already_copied;
    entry.plan_reason = planned.reason;
    // One file kept per invoice: that file is the invoice, the others say where it went.
    entry.duplicate = groups.copy_of[i].has_value() && !keeping_one;
    entry.duplicate_of = entry.duplicate ? inputs[*groups.copy_of[i]].path : std::string();
    entry.copies = keeping_one ? 0 : groups.copies[i];
    entry.surplus_left = planned.surplus_left;
}

// The plan over the inputs, each surplus copy of an invoice known as one: a copy run copies
// one file of each invoice.
// With one file kept per invoice (`keeping_one`), the others are left out already and the
// file kept is copied whichever of its invoice's files it is.
rename_engine::RenamePlan plan_with_copies(std::vector<rename_engine::PlanInput> &inputs,
                                           const rename_engine::InvoiceGroups &groups,
                                           const std::string &save_directory, bool keeping_one) {
    for (std::size_t i = 0; i < inputs.size(); ++i)
        inputs[i].copy_of = keeping_one ? std::nullopt : groups.copy_of[i];
    return rename_engine::plan_renames(inputs, save_directory);
}

// For each entry, the names of the others that hold its invoice in another format, and whether
// one earlier in the list holds it (then this one is a copy in the figures).
std::vector<std::vector<std::string>>
other_formats_of(const std::vector<const invoice_parser::InvoiceData *> &records,
                 const std::vector<rename_engine::PlanInput> &inputs,
                 std::vector<bool> &later_copy) {
    const auto others = rename_engine::same_invoice_files(records);
    later_copy.assign(records.size(), false);
    for (std::size_t i = 0; i < records.size(); ++i)
        later_copy[i] = !others[i].empty() && others[i].front() < i;
    std::vector<std::vector<std::string>> names(records.size());
    const auto ext = [&](std::size_t i) {
        return invoice_parser::ascii_lower(invoice_parser::extension_of(inputs[i].path));
    };
    for (std::size_t i = 0; i < records.size(); ++i)
        for (std::size_t j : others[i])
            if (ext(j) != ext(i))
                names[i].push_back(invoice_parser::last_component(inputs[j].path));
    return names;
}

// A copy run keeping one file per invoice: before planning, the files beside the one kept are
// planned as files to leave alone, so that they take no name; their entries get the kept file's
// name. Empty names (nothing left out) when the run renames in place or keeps every file.
std::vector<std::string>
leave_out_copies(std::vector<rename_engine::PlanInput> &inputs,
                 const std::vector<const invoice_parser::InvoiceData *> &records,
                 const std::string &save_directory, const std::string &keep_one) {
    std::vector<std::string> kept_elsewhere(inputs.size());
    if (keep_one.empty() || save_directory.empty())
        return kept_elsewhere;
    std::vector<std::string> paths;
    for (const rename_engine::PlanInput &input : inputs)
        paths.push_back(input.path);
    const std::vector<bool> kept = rename_engine::kept_files(paths, records, keep_one);
    const auto others = rename_engine::same_invoice_files(records);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (kept[i] || !inputs[i].recognised)
            continue;
        for (std::size_t j : others[i])
            if (kept[j] && inputs[j].recognised) {
                kept_elsewhere[i] = invoice_parser::last_component(paths[j]);
                inputs[i].recognised = false;
                break;
            }
    }
    return kept_elsewhere;
}

// ... and after: they stay as they are, and the run copies nothing for them.
void mark_left_out(rename_engine::RenamePlan &plan,
                   const std::vector<std::string> &kept_elsewhere) {
    for (std::size_t i = 0; i < kept_elsewhere.size(); ++i)
        if (!kept_elsewhere[i].empty() &&
            plan.entries[i].action == rename_engine::PlanAction::UNRECOGNISED) {
            rename_engine::PlanEntry &e = plan.entries[i];
            e.action = rename_engine::PlanAction::UNCHANGED;
            e.final_name.clear();
            e.target.clear();
            e.counter = false;
        }
}

} // namespace

NameSettings name_settings_of(const RenameEngine &engine) {
    NameSettings settings{engine.rules(), {}, engine.separator()};
    for (std::size_t i = 0; i < settings.rules.size(); ++i)
        if (settings.rules[i].field == RuleField::CUSTOM)
            settings.custom_parts[i] = engine._get_field_value(settings.rules[i], {});
    return settings;
}

std::string name_at_once(FileListItem &entry, const NameSettings &settings,
                         const RenameEngine &engine) {
    return typed_or(entry,
                    name_without_parsing(entry, settings, engine, stamp_of(entry.path).exists));
}

NamingPass name_every_entry(FileList &file_list, const NameSettings &settings,
                            const RenameEngine &engine, const std::string &save_directory,
                            const std::atomic<bool> &stop, const std::string &keep_one) {
    struct Seen {
        FileList::Id id;
        std::string path;
        FileStamp stamp;
        bool parsed_before;
    };
    // 1. Under the lock, only what the disk checks need.
    std::vector<Seen> seen;
    in_chunks(file_list, stop, [&](FileListItem &item) {
        seen.push_back({item.id, item.path, item.stamp, item.parse_state != ParseState::NONE});
    });
    // 2. Outside it: one stat per file, and a new parse of each file that changed.
    std::vector<FileStamp> now(seen.size());
    std::vector<FileListItem> reparsed;
    for (std::size_t i = 0; i < seen.size() && !stop; ++i) {
        now[i] = stamp_of(seen[i].path);
        if (now[i].exists && (!seen[i].parsed_before || !(now[i] == seen[i].stamp))) {
            FileListItem fresh;
            fresh.id = seen[i].id;
            fresh.path = seen[i].path;
            fresh.name = invoice_parser::last_component(fresh.path);
            parse_entry(fresh, now[i]);
            reparsed.push_back(std::move(fresh));
        }
    }
    NamingPass pass;
    if (stop)
        return pass;
    // 3. Under the lock again, a chunk at a time: the new records (where the entry is still the
    //    one seen), then every name from the kept values, and what the plan needs.
    pass.records_changed = !reparsed.empty();
    std::vector<rename_engine::PlanInput> inputs;
    std::vector<invoice_parser::InvoiceData> keys; // what tells duplicates apart
    std::vector<FileListItem> shown;               // what the status column reads besides the plan
    std::size_t next_reparsed = 0, next_seen = 0;
    in_chunks(file_list, stop, [&](FileListItem &item) {
        // Both lists are in id order; entries added since step 1 are named as they stand.
        while (next_seen < seen.size() && seen[next_seen].id < item.id)
            ++next_seen;
        const bool known = next_seen < seen.size() && seen[next_seen].id == item.id &&
                           seen[next_seen].path == item.path;
        while (next_reparsed < reparsed.size() && reparsed[next_reparsed].id < item.id)
            ++next_reparsed;
        if (next_reparsed < reparsed.size() && reparsed[next_reparsed].id == item.id &&
            item.path == reparsed[next_reparsed].path) {
            FileListItem &fresh = reparsed[next_reparsed];
            item.record = std::move(fresh.record);
            item.record.original_filename = invoice_parser::last_component(item.path);
            item.parse_state = fresh.parse_state;
            item.stamp = fresh.stamp;
            item.edited = std::move(fresh.edited);
            item.field_parts = {};
        }
        const bool exists = known ? now[next_seen].exists : stamp_of(item.path).exists;
        PassEntry entry;
        entry.id = item.id;
        entry.proposed_name = typed_or(item, name_without_parsing(item, settings, engine, exists));
        entry.missing_fields = item.missing_fields;
        entry.amount_for_total = item.amount_for_total;
        inputs.push_back({item.path, entry.proposed_name, item.recognised});
        invoice_parser::InvoiceData key;
        key.invoice_number = item.record.invoice_number;
        key.invoice_date = item.record.invoice_date;
        key.total_amount = item.record.total_amount;
        key.invoice_code = item.record.invoice_code;
        keys.push_back(std::move(key));
        FileListItem outcome;
        outcome.status = item.status;
        outcome.failure_reason = item.failure_reason;
        outcome.copied_to = item.copied_to;
        outcome.record.checks = item.record.checks;
        outcome.record.recognised = item.record.recognised;
        outcome.edited = item.edited;
        shown.push_back(std::move(outcome));
        pass.entries.push_back(std::move(entry));
    });
    if (stop)
        return {};
    // 4. Outside the lock: the plan over the whole list, and the status each row shows with it.
    std::vector<const invoice_parser::InvoiceData *> records;
    records.reserve(keys.size());
    for (const invoice_parser::InvoiceData &key : keys)
        records.push_back(&key);
    const std::vector<std::string> kept_elsewhere =
        leave_out_copies(inputs, records, save_directory, keep_one);
    const bool keeping_one = !keep_one.empty() && !save_directory.empty();
    const rename_engine::InvoiceGroups groups = rename_engine::group_invoices(records);
    rename_engine::RenamePlan plan = plan_with_copies(inputs, groups, save_directory, keeping_one);
    mark_left_out(plan, kept_elsewhere);
    std::vector<bool> later_copy;
    const auto other_formats = other_formats_of(records, inputs, later_copy);
    for (std::size_t i = 0; i < pass.entries.size(); ++i) {
        PassEntry &entry = pass.entries[i];
        FileListItem &row = shown[i];
        row.proposed_name = entry.proposed_name;
        row.missing_fields = entry.missing_fields;
        row.amount_for_total = entry.amount_for_total;
        take_plan(row, plan.entries[i], groups, i, inputs, keeping_one);
        row.other_formats = other_formats[i];
        entry.other_formats = other_formats[i];
        row.kept_elsewhere = kept_elsewhere[i];
        entry.kept_elsewhere = kept_elsewhere[i];
        entry.later_copy = later_copy[i];
        entry.new_name = row.new_name;
        entry.action = row.plan_action;
        entry.counter = row.counter;
        entry.already_copied = row.already_copied;
        entry.reason = row.plan_reason;
        entry.duplicate = row.duplicate;
        entry.surplus_left = row.surplus_left;
        entry.duplicate_of = row.duplicate_of;
        entry.copies = row.copies;
        entry.status = status_display(row);
    }
    return pass;
}

rename_engine::RenamePlan plan_entries(std::vector<FileListItem> &items,
                                       const std::string &save_directory,
                                       const std::string &keep_one) {
    std::vector<rename_engine::PlanInput> inputs;
    std::vector<const invoice_parser::InvoiceData *> records;
    inputs.reserve(items.size());
    records.reserve(items.size());
    for (const FileListItem &entry : items) {
        inputs.push_back({entry.path, entry.proposed_name, entry.recognised});
        records.push_back(&entry.record);
    }
    const std::vector<std::string> kept_elsewhere =
        leave_out_copies(inputs, records, save_directory, keep_one);
    const bool keeping_one = !keep_one.empty() && !save_directory.empty();
    const rename_engine::InvoiceGroups groups = rename_engine::group_invoices(records);
    rename_engine::RenamePlan plan = plan_with_copies(inputs, groups, save_directory, keeping_one);
    mark_left_out(plan, kept_elsewhere);
    std::vector<bool> later_copy;
    const auto other_formats = other_formats_of(records, inputs, later_copy);
    for (std::size_t i = 0; i < items.size(); ++i) {
        take_plan(items[i], plan.entries[i], groups, i, inputs, keeping_one);
        items[i].other_formats = other_formats[i];
        items[i].kept_elsewhere = kept_elsewhere[i];
        items[i].later_copy = later_copy[i];
    }
    return plan;
}

void store_names(FileList &file_list, NamingPass &pass) {
    file_list.locked([&](std::vector<FileListItem> &items) {
        std::size_t next = 0;
        for (FileListItem &item : items) {
            while (next < pass.entries.size() && pass.entries[next].id < item.id)
                ++next;
            if (next == pass.entries.size())
                break;
            PassEntry &entry = pass.entries[next];
            if (entry.id != item.id)
                continue;
            item.proposed_name = std::move(entry.proposed_name);
            item.missing_fields = std::move(entry.missing_fields);
            item.amount_for_total = entry.amount_for_total;
            item.new_name = std::move(entry.new_name);
            item.plan_action = entry.action;
            item.counter = entry.counter;
            item.already_copied = entry.already_copied;
            item.plan_reason = std::move(entry.reason);
            item.duplicate = entry.duplicate;
            item.surplus_left = entry.surplus_left;
            item.duplicate_of = std::move(entry.duplicate_of);
            item.copies = entry.copies;
            item.other_formats = std::move(entry.other_formats);
            item.kept_elsewhere = std::move(entry.kept_elsewhere);
            item.later_copy = entry.later_copy;
        }
    });
}

std::optional<std::string> recompute_names(FileList &file_list, const RenameEngine &engine,
                                           const std::string &save_directory, bool reset_outcomes,
                                           const std::string &keep_one) {
    const NameSettings plan = name_settings_of(engine);
    return file_list.locked([&](std::vector<FileListItem> &items) -> std::optional<std::string> {
        if (items.empty())
            return std::nullopt;
        for (FileListItem &entry : items) {
            entry.proposed_name = typed_or(entry, propose_name(entry, plan, engine));
            if (reset_outcomes)
                entry.status = "pending";
        }
        plan_entries(items, save_directory, keep_one);
        for (const FileListItem &entry : items)
            if (!entry.new_name.empty())
                return entry.new_name;
        return std::string();
    });
}

} // namespace invoice_renamer_gui
