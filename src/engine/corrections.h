#pragma once

// Values the user corrected by hand, kept for the content of the file they were read from (by
// its hash), in the user's data folder and private to them like the journal: a file read
// again, renamed or copied, shows the corrected values again.
#include "invoice_data.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rename_engine {

using invoice_parser::InvoiceData;

// A field the user may correct: its record member, the name shown to them and the names the
// command line takes (the member, the shown name, the rule's member name where there is one).
struct CorrectableField {
    std::string_view member; // "seller_name"
    std::string_view shown;  // "销售方名称"
    std::string_view rule;   // "SELLER_NAME", or empty
    std::string InvoiceData::*field;
};
const std::vector<CorrectableField> &correctable_fields();
// The field by any of its names; nullptr when none.
const CorrectableField *correctable_field(std::string_view name);

// The corrected values of one file's content, by member name.
using Corrections = std::map<std::string, std::string>;

// The record with the corrections put in; the shown names of the fields corrected (手动修改),
// in the order of correctable_fields().
std::vector<std::string> apply_corrections(InvoiceData &record, const Corrections &corrections);

// The key of a file's content: its size and the SHA-256 of its bytes; nullopt when it cannot be
// read. Identical bytes under any name or folder give the same key.
std::optional<std::string> content_key(const std::string &path);

inline constexpr std::string_view CORRECTIONS_FILE_NAME = "corrections.json";
// app_data_directory()/CORRECTIONS_FILE_NAME; empty when the folder is unknown.
std::string default_corrections_path();

// At most this many files and this long a value are kept: a bound, so that the file stays
// small whatever is typed.
inline constexpr std::size_t MAX_CORRECTED_FILES = 20000;
inline constexpr std::size_t MAX_CORRECTION_LENGTH = 2000;

// The kept corrections. Each change is written at once: to a private temporary file beside the
// store, then moved over it, so that a failure leaves the last whole version. A store file that
// cannot be read as one is set aside (…json.damaged) rather than overwritten. The file is read
// again before each change, so the window and the command line may change it in turn.
class CorrectionStore {
public:
    // An empty path keeps nothing.
    explicit CorrectionStore(std::string path);

    Corrections find(const std::string &key) const;
    bool empty() const;
    // `value` nullopt takes the field's correction back (恢复识别结果). Throws
    // std::runtime_error, in Chinese, when the store cannot be written.
    void set(const std::string &key, std::string_view member, std::optional<std::string> value);
    // Takes back every correction of the content.
    void reset(const std::string &key);

private:
    void load() const;
    void save() const;

    std::string path_;
    mutable std::map<std::string, Corrections> files_;
};

} // namespace rename_engine
