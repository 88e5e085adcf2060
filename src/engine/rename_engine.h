#pragma once

#include "invoice_data.h"

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rename_engine {

using invoice_parser::InvoiceData;

// The kinds of name part, in the order of the rule drop-downs.
enum class RuleField {
    NONE,
    SELLER_NAME,
    BUYER_NAME,
    INVOICE_NUMBER,
    INVOICE_DATE,
    AMOUNT,
    REMARK,
    ISSUER,
    AMOUNT_WITHOUT_TAX, // 金额(不含税)
    TAX_AMOUNT,         // 税额
    INVOICE_CODE,       // 发票代码
    INVOICE_TYPE,       // 发票类型: 数电专票, 数电普票, 增值税专用发票, ...
    SERIAL,             // 序号: the file's place in the list, which the record does not hold
    CUSTOM,
};
inline constexpr std::size_t RULE_FIELD_COUNT = static_cast<std::size_t>(RuleField::CUSTOM) + 1;

// The type of invoice as the 发票类型 slot names it: 数电专票, 数电普票, 增值税专用发票,
// 增值税普通发票, 铁路电子客票, 通行费, or 图片 for one read from a picture; empty when unknown.
std::string invoice_type_name(const InvoiceData &record);

// The 序号 slot's text for the file at `position` (from 1) of `count`: as many digits as the
// count has, at least two (01, 02, ..., 253 of 253 as 001 ... 253).
std::string serial_text(std::size_t position, std::size_t count);

// The buyer as the 购买方名称 slot names it: a company in the record's form (from invoice text,
// its legal form folded into 公司: 深圳市某某科技公司); a name without 公司 (a person, a
// university, 个人) as printed, never with 公司 added.
std::string_view buyer_naming_form(const InvoiceData &record);

// The Chinese display value ("无", "销售方名称", ...) and the member name ("NONE", ...).
std::string_view display_value(RuleField field);
std::string_view member_name(RuleField field);

// The member whose display value equals `name` exactly; NONE when there is none.
RuleField get_rule_field_by_name(std::string_view name);
// The nine display values in declaration order.
std::vector<std::string> get_all_rule_fields();

struct RenameRule {
    RuleField field = RuleField::NONE;
    std::string custom_value;

    bool operator==(const RenameRule &) const = default;
};

// One file of a batch; status is "pending", "success", "error" or "skipped".
struct FileItem {
    std::string file_path;
    std::string file_name;
    InvoiceData invoice_data;
    std::string new_name;
    std::string status = "pending";
    std::string error_message;
};

// Called with the position just handled (from 1) and the number of items.
using ProgressCallback = std::function<void(int, int)>;

class RenameEngine {
public:
    static constexpr int RULE_COUNT = 6;

    // Characters that file names must not hold, each replaced by its fullwidth form
    // (0xFEE0 code points higher), in this order.
    struct Escape {
        std::string_view from;
        std::string_view to;
    };
    static constexpr std::array<Escape, 9> ESCAPE_MAP{{
        {"/", "／"},
        {"\\", "＼"},
        {":", "："},
        {"*", "＊"},
        {"?", "？"},
        {"\"", "＂"},
        {"<", "＜"},
        {">", "＞"},
        {"|", "｜"},
    }};
    // A class of the same nine characters; nothing matches it after ESCAPE_MAP.
    static constexpr std::string_view INVALID_CHARS = R"([\\/:*?"<>|])";
    // Cleaned values are cut to this many code points.
    static constexpr std::size_t MAX_PART_LENGTH = 200;
    // A part longer than this many code points (a long remark, a seller with its branch) is
    // cut at the last word boundary within it, CUT_MARK after it, so that a name stays readable.
    static constexpr std::size_t MAX_SHOWN_PART = 60;
    static constexpr std::string_view CUT_MARK = "…";
    // `part` cut as MAX_SHOWN_PART says; `cut` set when it was.
    static std::string _fit_part(std::string part, bool *cut = nullptr);
    // The longest file name the target file systems take: 255 bytes of UTF-8 on Linux,
    // 255 UTF-16 units on Windows. A joined name is cut so that it, a counter of up to
    // COUNTER_ROOM and its extension fit.
    static constexpr std::size_t MAX_NAME_LENGTH = 255;
    static constexpr std::string_view COUNTER_ROOM = "(1000)";
    // Length of a name in the units MAX_NAME_LENGTH counts on this host.
    static std::size_t _name_length(std::string_view name);
    // `stem` cut at a code point boundary so that stem, COUNTER_ROOM and `extension` fit
    // MAX_NAME_LENGTH; unchanged when they already fit.
    static std::string _fit_name_length(std::string_view stem, std::string_view extension);

    RenameEngine() = default;

    // Setters may run on one thread while another generates names: every call works on a
    // consistent snapshot of the settings.
    void set_rule(int index, RuleField field, std::string custom_value = {});
    void set_save_directory(std::string directory);
    void set_separator(std::string separator);

    std::array<RenameRule, RULE_COUNT> rules() const;
    std::string separator() const;
    std::string save_directory() const;

    std::string generate_preview_name(const InvoiceData &invoice_data) const;
    // SERIAL gives nothing here: the caller that knows the list puts serial_text in its slot.
    // `cut`, when given, is set when the value was cut to MAX_SHOWN_PART.
    std::string _get_field_value(const RenameRule &rule, const InvoiceData &invoice_data,
                                 bool *cut = nullptr) const;
    static std::string _sanitize_filename(std::string_view filename);
    // The slots' cleaned values put together: the non-empty ones joined by `separator` and cut
    // to fit the file system (_fit_name_length), then the extension of `original_filename`;
    // `original_filename` itself when none is left.
    // Callers that keep cleaned values (the window's preview) join them here too.
    static std::string join_name_parts(const std::array<std::string_view, RULE_COUNT> &parts,
                                       std::string_view separator,
                                       const std::string &original_filename);

    // File operations.
    std::string _get_unique_path(const std::string &target_path) const;
    std::vector<std::string> scan_directory(const std::string &directory,
                                            bool recursive = true) const;
    // The same scan; appends to `unlistable` each folder (the chosen one included) whose
    // entries could not be listed for lack of permission, so that the caller can say that
    // its invoices were not handled.
    std::vector<std::string> scan_directory(const std::string &directory, bool recursive,
                                            std::vector<std::string> &unlistable) const;
    // The same, appending to `zips` the .zip files met (possible bundles of invoice files).
    std::vector<std::string> scan_directory(const std::string &directory, bool recursive,
                                            std::vector<std::string> &unlistable,
                                            std::vector<std::string> &zips) const;
    std::vector<FileItem> process_files(const std::vector<std::string> &file_paths,
                                        const ProgressCallback &progress = {}) const;
    std::vector<FileItem> &execute_rename(std::vector<FileItem> &file_items,
                                          const ProgressCallback &progress = {}) const;

    // Test seam: called with each target that execute_rename has chosen, just before the file
    // is copied or renamed there, so a test can stand in for another program that creates a
    // file in between. Set it before any batch runs.
    void _set_target_chosen_hook(std::function<void(const std::string &)> hook);

private:
    struct Settings {
        std::array<RenameRule, RULE_COUNT> rules{};
        std::string save_directory;
        std::string separator = "_";
    };
    Settings snapshot() const;
    std::string _generate_name(const Settings &settings, const InvoiceData &invoice_data) const;

    mutable std::mutex mutex_;
    Settings settings_;
    std::function<void(const std::string &)> target_chosen_hook_;
};

} // namespace rename_engine
