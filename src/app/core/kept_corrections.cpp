/*
 * Keeps corrections to invoice fields under a key taken from the file's content, and puts them
 * onto a freshly parsed record. They live in store_ when a path was set and otherwise in memory_,
 * with kept_ choosing between the two. Keys are computed outside the lock, so reading a file does
 * not block other threads.
 */
#include "kept_corrections.h"

#include <stdexcept>

namespace invoice_renamer_gui {

KeptCorrections &KeptCorrections::shared() {
    static KeptCorrections corrections;
    return corrections;
}

void KeptCorrections::set_path(const std::string &path) {
    std::lock_guard lock(mutex_);
    store_ = rename_engine::CorrectionStore(path);
    kept_ = !path.empty();
    // Corrections held only in memory are dropped here, not carried into the new store.
    memory_.clear();
}

std::vector<std::string> KeptCorrections::apply(const std::string &path,
                                                invoice_parser::InvoiceData &record) {
    rename_engine::Corrections corrections;
    {
        std::lock_guard lock(mutex_);
        // Most lists have no correction at all: their files are not read a second time.
        if (store_.empty() && memory_.empty())
            return {};
    }
    const auto key = rename_engine::content_key(path);
    if (!key)
        return {};
    {
        std::lock_guard lock(mutex_);
        // kept_ is read under this second lock, as set_path may have run since the first. The copy
        // lets the record be changed after the lock is released.
        corrections = kept_ ? store_.find(*key) : memory_[*key];
    }
    return rename_engine::apply_corrections(record, corrections);
}

void KeptCorrections::set(const std::string &path, std::string_view member,
                          std::optional<std::string> value) {
    const auto key = rename_engine::content_key(path);
    // Throws where apply and reset return quietly, so the caller learns that the correction was
    // not kept.
    if (!key)
        throw std::runtime_error("无法读取文件: " + path);
    std::lock_guard lock(mutex_);
    if (kept_) {
        store_.set(*key, member, std::move(value));
        return;
    }
    const rename_engine::CorrectableField *field = rename_engine::correctable_field(member);
    if (!field)
        throw std::runtime_error("无法更正的字段: " + std::string(member));
    // No value means the correction is withdrawn, and erasing one that was never made does
    // nothing.
    if (value)
        memory_[*key][std::string(field->member)] = *value;
    else
        memory_[*key].erase(std::string(field->member));
}

void KeptCorrections::reset(const std::string &path) {
    const auto key = rename_engine::content_key(path);
    if (!key)
        return;
    std::lock_guard lock(mutex_);
    if (kept_)
        store_.reset(*key);
    else
        memory_.erase(*key);
}

} // namespace invoice_renamer_gui
