// Folder scan of 10,000 entries: one tree of 100 folders, and one flat folder.
#include "rename_engine.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;

// Per 100 entries: 60 .pdf, 20 .OFD, 20 .txt (the tree's folders take one slot of each 100).
const char *extension_for(int i) {
    // The remainder picks the type: 59 gives .pdf, 60 gives .OFD, 80 gives .txt. A tree folder
    // stops at 98, so it holds 60, 20 and 19 of them.
    const int k = i % 100;
    return k < 60 ? ".pdf" : k < 80 ? ".OFD" : ".txt";
}

class ScanTree {
public:
    ScanTree() {
        std::string tmpl = (fs::temp_directory_path() / "scan-bench-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so it needs the string's own writable
        // buffer; tmpl then holds the real folder name.
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        // 100 folders of 99 files each: 10,000 entries.
        for (int d = 0; d < 100; ++d) {
            const fs::path dir = root_ / "tree" / ("folder" + std::to_string(d));
            fs::create_directories(dir);
            // Each temporary stream creates an empty file and closes it at once; the scan meets
            // names without content.
            for (int f = 0; f < 99; ++f)
                std::ofstream(dir / ("invoice" + std::to_string(f) + extension_for(f)));
        }
        fs::create_directories(root_ / "flat");
        for (int f = 0; f < 10000; ++f)
            std::ofstream(root_ / "flat" / ("invoice" + std::to_string(f) + extension_for(f)));
    }
    ~ScanTree() {
        // With an error code remove_all reports failure without throwing a filesystem error, which
        // must not escape a destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string path(const char *sub) const { return (root_ / sub).string(); }

private:
    fs::path root_;
};

const ScanTree &tree() {
    // Built on first use, shared by both benchmarks and removed at program exit.
    static const ScanTree t;
    return t;
}

void run_scan(benchmark::State &state, const char *sub) {
    // Fetching the path first also builds the folders, which keeps their creation out of the timed
    // loop.
    const std::string root = tree().path(sub);
    const rename_engine::RenameEngine engine;
    std::size_t found = 0;
    for (auto _ : state) {
        const auto files = engine.scan_directory(root);
        found = files.size();
        benchmark::DoNotOptimize(files.data());
    }
    state.counters["files_found"] = static_cast<double>(found);
    // Holds for both layouts: 100 folders plus 9,900 files, or 10,000 flat files. Change it
    // together with the sizes in ScanTree.
    state.SetItemsProcessed(state.iterations() * 10000); // entries examined
}

void BM_ScanTree100x100(benchmark::State &state) {
    run_scan(state, "tree");
}
void BM_ScanFlat10000(benchmark::State &state) {
    run_scan(state, "flat");
}
BENCHMARK(BM_ScanTree100x100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanFlat10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
