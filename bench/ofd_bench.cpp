// OFD parsing: files per second over the sample invoices (one and two threads), and the time a
// ZIP bomb costs (an entry of 1 GiB of zeros, with an honest and with a lying size header).

#include "ofd/ofd_parser.h"

#include "diagnostics.h"
#include "ofd/ofd_fixture.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using invoice_parser::OFDParser;

std::vector<std::string> sample_files() {
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(fs::path(INVOICE_TEST_DATA) / "samples" / "ofd"))
        if (e.path().extension() == ".ofd")
            files.push_back(e.path().string());
    return files;
}

void BM_OfdSamples(benchmark::State &state) {
    const auto files = sample_files();
    std::size_t parsed = 0;
    for (auto _ : state) {
        for (const std::string &f : files)
            benchmark::DoNotOptimize(OFDParser().parse(f));
        parsed += files.size();
    }
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(parsed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OfdSamples)->Threads(1)->Threads(2)->UseRealTime();

// The bombs are written once, into a folder that lives as long as the program.
const ofd_fixture::TempDir &bomb_dir() {
    static const ofd_fixture::TempDir dir;
    return dir;
}

void BM_OfdZipBomb(benchmark::State &state) {
    // The size the headers state: the truth, a lie below the content, the entry cap.
    const std::uint64_t stated = static_cast<std::uint64_t>(state.range(0));
    const std::string path = bomb_dir().path("bomb-" + std::to_string(stated) + ".ofd");
    if (!fs::exists(path))
        ofd_fixture::write_zero_bomb(path, "OFD.xml", 1ull << 30, stated);
    std::ostringstream sink;
    invoice_parser::set_diagnostic_streams(&sink, &sink);
    for (auto _ : state)
        benchmark::DoNotOptimize(OFDParser().parse(path));
    invoice_parser::set_diagnostic_streams(nullptr, nullptr);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetLabel("size header says " + std::to_string(stated) + " bytes");
}
BENCHMARK(BM_OfdZipBomb)
    ->Arg(1 << 30)
    ->Arg(1000)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
