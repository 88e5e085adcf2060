#pragma once

// The corrections the user made in the window, kept for each file's content in the store the
// command line shares (rename_engine::CorrectionStore), and put into a record whenever its file
// is read. Safe to use from the adding and naming threads.
#include "corrections.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace invoice_renamer_gui {

class KeptCorrections {
public:
    static KeptCorrections &shared();

    // The store's file; empty keeps corrections for this start only.
    void set_path(const std::string &path);
    // Puts the file's corrections into its record; the fields corrected, as named to the user.
    std::vector<std::string> apply(const std::string &path, invoice_parser::InvoiceData &record);
    // One field of the file's content corrected (nullopt: the value read again). Throws
    // std::runtime_error (in Chinese) when the file cannot be read or the store written.
    void set(const std::string &path, std::string_view member, std::optional<std::string> value);
    // Every correction of the file's content taken back (恢复识别结果).
    void reset(const std::string &path);

private:
    std::mutex mutex_;
    rename_engine::CorrectionStore store_{std::string()};
    // This start's corrections where no store is kept.
    std::map<std::string, rename_engine::Corrections> memory_;
    bool kept_ = false;
};

} // namespace invoice_renamer_gui
