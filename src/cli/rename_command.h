#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rename_engine {
class RenameEngine;
}

namespace invoice_cli {

// The --rule and --separator options into an engine; false (with a message) on a bad rule.
bool set_rules(rename_engine::RenameEngine &engine, const std::vector<std::string> &rules,
               const std::optional<std::string> &separator);

struct RenameOptions {
    std::vector<std::string> rules;
    std::optional<std::string> separator;
    std::string save_dir;
    bool dry_run = false;
    std::vector<std::string> paths;
};

// `rename`: plans every file, prints one line per file (status, old path, new name, detail) and,
// unless a dry run, carries the plan out, recording each operation in the journal first.
int run_rename(const RenameOptions &options);

// `undo`: takes the last run back (or, dry, says what that would do).
int run_undo(bool dry_run);

} // namespace invoice_cli
