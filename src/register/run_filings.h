#pragma once

// A run's filings, recorded in the register as each operation ends (its journal record already
// written), so that the register never says more than the journal. Once the register fails,
// the run goes on without it: each file done from then on says why it was not recorded, and the
// next start brings the register up to date from the journal.
#include "filing_register.h"
#include "plan.h"

#include <cstddef>
#include <string>
#include <vector>

namespace invoice_register {

class RunFilings {
public:
    // `reg` may be null, `unavailable` then saying why; `records` index like the plan.
    RunFilings(FilingRegister *reg, std::string unavailable,
               std::vector<const InvoiceData *> records);

    // RunCallbacks::after: records a DONE outcome.
    void after(const rename_engine::RenamePlan &plan, std::size_t index,
               const rename_engine::EntryOutcome &outcome);
    // "归档记录不可用：<reason>" for an entry done but not recorded; empty otherwise.
    std::string problem(std::size_t index) const;
    int recorded() const { return recorded_; }

private:
    FilingRegister *reg_;
    std::string unavailable_;
    std::vector<const InvoiceData *> records_;
    std::vector<std::string> problems_;
    int recorded_ = 0;
};

} // namespace invoice_register
