/*
 * Keeps the naming settings behind one mutex: each setter changes a single setting under the lock,
 * and the getters read from a copy that snapshot() takes under it, so no caller holds a reference
 * into settings_ while another thread writes.
 */
#include "rename_engine.h"

namespace rename_engine {

RenameEngine::Settings RenameEngine::snapshot() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void RenameEngine::set_rule(int index, RuleField field, std::string custom_value) {
    // An index outside 0 to 5 is ignored without a report.
    if (index < 0 || index >= RULE_COUNT)
        return;
    std::lock_guard lock(mutex_);
    settings_.rules[static_cast<std::size_t>(index)] = RenameRule{field, std::move(custom_value)};
}

void RenameEngine::set_save_directory(std::string directory) {
    std::lock_guard lock(mutex_);
    settings_.save_directory = std::move(directory);
}

void RenameEngine::set_separator(std::string separator) {
    std::lock_guard lock(mutex_);
    settings_.separator = std::move(separator);
}

std::array<RenameRule, RenameEngine::RULE_COUNT> RenameEngine::rules() const {
    return snapshot().rules;
}
std::string RenameEngine::separator() const {
    return snapshot().separator;
}
std::string RenameEngine::save_directory() const {
    return snapshot().save_directory;
}

} // namespace rename_engine
