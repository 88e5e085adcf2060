#pragma once

// The register's marks on the listed entries: which of their invoices were filed before.
#include "file_list.h"
#include "filing_register.h"

#include <vector>

namespace invoice_renamer_gui {

// Looks the listed invoices up in the register, one query for the whole list (a file with no
// number by the hash of its bytes), and sets or clears each entry's `filed` (set on entries
// still "pending" only: one a run has handled shows that run's outcome). Returns how many
// entries are marked. Throws invoice_register::RegisterError when the register fails.
int mark_filed(FileList &file_list, const invoice_register::FilingRegister &reg);

// The entries with these ids that a run would rename or copy and whose invoice was filed before.
std::vector<FileList::Id> filed_ids(FileList &file_list, const std::vector<FileList::Id> &ids);

} // namespace invoice_renamer_gui
