// Name generation: slots, sanitising and the joined name.
#include "rename_engine.h"

namespace rename_engine {

std::string_view display_value(RuleField) { return "无"; }
std::string_view member_name(RuleField) { return "NONE"; }
RuleField get_rule_field_by_name(std::string_view) { return RuleField::NONE; }
std::vector<std::string> get_all_rule_fields() { return {}; }

std::string RenameEngine::generate_preview_name(const InvoiceData &invoice_data) const {
    return invoice_data.original_filename;
}
std::string RenameEngine::_get_field_value(const RenameRule &, const InvoiceData &) const {
    return {};
}
std::string RenameEngine::_sanitize_filename(std::string_view filename) {
    return std::string(filename);
}

} // namespace rename_engine
