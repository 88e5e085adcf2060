#pragma once

#include "invoice_data.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace invoice_renamer_gui {

// Size and modification time of a file, taken just before it is parsed: a parsed record stays
// valid while both are unchanged.
struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::int64_t mtime = 0; // in the file system's own ticks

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
    std::string status = "pending";
    std::string new_name;

    // The parsed record and the stamp of the file it came from.
    invoice_parser::InvoiceData record;
    ParseState parse_state = ParseState::NONE;
    FileStamp stamp;
    // The engine's cleaned value of each record field, by RuleField, filled as rules ask.
    std::array<std::optional<std::string>, 9> field_parts;
};

// Display text and row colour of a status word; an unknown word shows itself in TEXT_DARK.
std::string status_display_text(std::string_view status);
const char *status_color(std::string_view status);

using invoice_parser::from_fs_path;
using invoice_parser::to_fs_path;

} // namespace invoice_renamer_gui
