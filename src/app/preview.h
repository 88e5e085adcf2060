#pragma once

#include "file_list.h"
#include "rename_engine.h"

#include <optional>
#include <string>

namespace invoice_renamer_gui {

// Proposes a new name for every entry with the engine's current rules. A record is parsed
// again only when its file's size or modification time changed; an entry whose file is gone,
// or failed to parse or to name, gets its current name. Returns the first non-empty name, or
// nothing for an empty list.
std::optional<std::string> recompute_names(FileList &file_list,
                                           const rename_engine::RenameEngine &engine);

} // namespace invoice_renamer_gui
