// The register of filed invoices: a lookup for a listed folder of 10,000 files against a register
// of 100,000 filed invoices, and the register's size on disk.
#include "filing_register.h"
#include "sha256.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using invoice_register::FilingRegister;
using invoice_register::InvoiceData;

constexpr int FILED = 100000;
constexpr int LISTED = 10000;

std::string digits(long long value, std::size_t width) {
    std::string text = std::to_string(value);
    return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

// Invoice i as a run would have read it: three in four digital (20-digit numbers), the rest of
// the older types with code and 8-digit number; names, remark and paths of typical lengths.
InvoiceData invoice(long long i) {
    InvoiceData d;
    if (i % 4 != 0) {
        d.invoice_number = "2495700000" + digits(i, 10);
    } else {
        d.invoice_code = "0510022002" + digits(i % 97, 2);
        d.invoice_number = digits(i * 7919 % 100000000, 8);
    }
    d.invoice_date = "2025-" + digits(i % 12 + 1, 2) + "-" + digits(i % 28 + 1, 2);
    d.seller_name = "深圳市某某科技有限公司第" + std::to_string(i % 5000) + "分公司";
    d.buyer_name = "武汉物图科技有限公司";
    d.amount = std::to_string(i % 9000 + 100) + ".00";
    d.tax_amount = std::to_string(i % 500) + ".13";
    d.total_amount = std::to_string(i % 9000 + 600) + ".13";
    d.remark = "订单号:" + digits(i * 31, 12);
    d.issuer = "王梅";
    return d;
}

struct Fixture {
    fs::path folder;
    std::unique_ptr<FilingRegister> reg;
    std::vector<InvoiceData> listed;
    double seconds_to_fill = 0;

    Fixture() {
        folder = fs::temp_directory_path() / ("register-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const std::string path = (folder / "filing-register.sqlite3").string();
        reg = std::make_unique<FilingRegister>(path);
        const auto start = std::chrono::steady_clock::now();
        for (long long i = 0; i < FILED; ++i) {
            invoice_register::Filing f;
            f.filed_at = 1735689600 + i * 300;
            f.run_id = "1735689600000000-4242-" + std::to_string(i / 50);
            f.seq = static_cast<std::uint64_t>(i % 50 + 1);
            f.op = i % 3 ? "copy" : "rename";
            f.path = "/home/user/报销/2025年" + std::to_string(i % 12 + 1) + "月/" +
                     invoice(i).seller_name + "_" + digits(i, 20) + ".pdf";
            f.file_hash = invoice_parser::sha256_hex(f.path); // as long as a real one
            reg->record(invoice(i), f);
        }
        seconds_to_fill =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Half the listed files were filed before (spread over the register), half are new.
        for (long long i = 0; i < LISTED; ++i)
            listed.push_back(invoice(i % 2 ? i * 9 : FILED + i));
    }
    ~Fixture() {
        reg.reset();
        // REGISTER_BENCH_KEEP set: the register stays, for a look at its tables.
        if (std::getenv("REGISTER_BENCH_KEEP"))
            return;
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_Lookup10000Listed(benchmark::State &state) {
    Fixture &f = fixture();
    std::vector<invoice_register::LookupKey> keys;
    for (const InvoiceData &d : f.listed)
        keys.push_back({&d, ""});
    std::size_t filed = 0;
    for (auto _ : state) {
        const auto marks = f.reg->lookup(keys);
        filed = 0;
        for (const auto &m : marks)
            filed += m.has_value();
        benchmark::DoNotOptimize(filed);
    }
    std::error_code ec;
    const auto db = f.folder / "filing-register.sqlite3";
    const auto wal = f.folder / "filing-register.sqlite3-wal";
    state.counters["filed_found"] = static_cast<double>(filed);
    state.counters["register_MB"] =
        static_cast<double>(fs::file_size(db, ec) +
                            (fs::exists(wal) ? fs::file_size(wal, ec) : 0)) /
        1e6;
    state.counters["fill_s"] = f.seconds_to_fill;
}
BENCHMARK(BM_Lookup10000Listed)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
