/*
 * Recomputes the proposed new name of every listed file after the rules or the files change. The
 * rules are first copied into a plan, then each entry is parsed if needed and its name joined from
 * field values cached on it. Entries that cannot be named keep their present name.
 */
#include "preview.h"

#include "add_task.h"

#include <array>

namespace invoice_renamer_gui {

namespace {

using rename_engine::RenameEngine;
using rename_engine::RenameRule;
using rename_engine::RuleField;

// The rules of this recomputation, with the custom texts cleaned once for all entries.
struct NamingPlan {
    // Both arrays share the rule's position as index; custom_parts stays empty for other fields.
    std::array<RenameRule, RenameEngine::RULE_COUNT> rules;
    std::array<std::string, RenameEngine::RULE_COUNT> custom_parts;
    std::string separator;
};

NamingPlan plan_of(const RenameEngine &engine) {
    NamingPlan plan{engine.rules(), {}, engine.separator()};
    // A custom text does not depend on the invoice, so an empty record will do.
    for (std::size_t i = 0; i < plan.rules.size(); ++i)
        if (plan.rules[i].field == RuleField::CUSTOM)
            plan.custom_parts[i] = engine._get_field_value(plan.rules[i], {});
    return plan;
}

// The engine's name for the entry's record (generate_preview_name), built from the field
// values kept on the entry: a key press then cleans no value again.
std::string name_from_parts(FileListItem &entry, const NamingPlan &plan,
                            const RenameEngine &engine) {
    // These are views into the plan and the entry's cache, which both outlive the join.
    std::array<std::string_view, RenameEngine::RULE_COUNT> parts;
    for (std::size_t i = 0; i < plan.rules.size(); ++i) {
        const RenameRule &rule = plan.rules[i];
        if (rule.field == RuleField::CUSTOM) {
            parts[i] = plan.custom_parts[i];
        } else if (rule.field != RuleField::NONE) {
            // An unset optional means not computed yet, so a field that came out empty is still
            // not computed again.
            std::optional<std::string> &kept =
                entry.field_parts[static_cast<std::size_t>(rule.field)];
            if (!kept)
                kept = engine._get_field_value(rule, entry.record);
            parts[i] = *kept;
        }
    }
    return RenameEngine::join_name_parts(parts, plan.separator, entry.record.original_filename);
}

// Reparses only an entry never parsed or whose file stamp changed; a failed parse of an unchanged
// file is not retried.
std::string propose_name(FileListItem &entry, const NamingPlan &plan, const RenameEngine &engine) {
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

} // namespace

// Returns the first non-empty name for the preview: nullopt for an empty list, an empty string if
// all names are empty.
std::optional<std::string> recompute_names(FileList &file_list, const RenameEngine &engine) {
    const NamingPlan plan = plan_of(engine);
    return file_list.locked([&](std::vector<FileListItem> &items) -> std::optional<std::string> {
        if (items.empty())
            return std::nullopt;
        std::string first;
        for (FileListItem &entry : items) {
            entry.new_name = propose_name(entry, plan, engine);
            if (first.empty())
                first = entry.new_name;
        }
        return first;
    });
}

} // namespace invoice_renamer_gui
