/*
 * Files an operation in the register once the run reports it done, and keeps a reason for a done
 * entry that could not be filed. after() passes over other outcomes, indexes outside the plan or
 * the records, runs without an id and files nothing can identify. The first failed write drops the
 * register pointer, so later done entries take the stored reason without another try; problem()
 * gives it back by the same index.
 */
#include "run_filings.h"

#include "sha256.h"

#include "file_ops.h"

#include <chrono>
#include <filesystem>

namespace invoice_register {

namespace {

// As the journal keeps them: whole paths, so that they lead to the file from anywhere.
std::string whole_path(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path whole =
        std::filesystem::absolute(rename_engine::to_fs_path(path), ec);
    return ec ? path : rename_engine::from_fs_path(whole.lexically_normal());
}

} // namespace

// problems_ takes its size from the member records_, which must therefore stay declared before it.
RunFilings::RunFilings(FilingRegister *reg, std::string unavailable,
                       std::vector<const InvoiceData *> records)
    : reg_(reg), unavailable_(std::move(unavailable)), records_(std::move(records)),
      problems_(records_.size()) {
    if (!reg_ && unavailable_.empty())
        unavailable_ = "未打开";
}

void RunFilings::after(const rename_engine::RenamePlan &plan, std::size_t index,
                       const rename_engine::EntryOutcome &outcome) {
    if (outcome.kind != rename_engine::OutcomeKind::DONE || index >= records_.size() ||
        index >= plan.entries.size())
        return;
    const rename_engine::PlanEntry &entry = plan.entries[index];
    if (!reg_) {
        problems_[index] = std::string(UNAVAILABLE) + "：" + unavailable_;
        return;
    }
    if (outcome.run_id.empty())
        return; // not journaled (a test's run): nothing to match the journal with
    Filing filing;
    filing.filed_at = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    filing.run_id = outcome.run_id;
    filing.seq = outcome.journal_seq;
    filing.op = plan.save_directory.empty() ? "rename" : "copy";
    filing.path = whole_path(entry.target);
    // Hashed from the file written, not from its source. Without a hash the filing still goes in
    // when the record has a number.
    filing.file_hash = invoice_parser::file_sha256(entry.target).value_or(std::string());
    const InvoiceData empty;
    const InvoiceData &record = records_[index] ? *records_[index] : empty;
    if (invoice_identity(record, filing.file_hash).empty())
        return;
    try {
        reg_->record(record, filing);
        ++recorded_;
    } catch (const std::exception &e) {
        // Waiting on a locked register for every file would stall the run.
        unavailable_ = e.what();
        reg_ = nullptr;
        problems_[index] = std::string(UNAVAILABLE) + "：" + unavailable_;
    }
}

std::string RunFilings::problem(std::size_t index) const {
    return index < problems_.size() ? problems_[index] : std::string();
}

} // namespace invoice_register
