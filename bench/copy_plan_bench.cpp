// The plan of a copy run over files whose copies the save folder already holds: what finding
// them costs (a listing, sizes, then bytes), against the plan of the first run into an empty
// folder. Plain timings of whole plans, as the window and the command line make them.
#include "plan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;
using rename_engine::PlanInput;

// CPU time comes from std::clock, which counts the whole process, so with several threads at work
// it can exceed the wall time.
struct Timing {
    double wall_ms;
    double cpu_ms;
};

// Runs f once and drops whatever it returns; a caller that needs the result assigns it to a
// captured variable inside the lambda.
template <class F> Timing timed(F &&f) {
    const auto wall = std::chrono::steady_clock::now();
    const std::clock_t cpu = std::clock();
    f();
    return {
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count(),
        1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC};
}

std::string name_of(const char *stem, int i, const char *ext) {
    std::string name = stem;
    name += std::to_string(i);
    name += ext;
    return name;
}

// One naming pattern and its own save folder. `out` stays empty until the first loop in main fills
// it; the settled loop then plans against the same folder, which by then holds the copies.
struct Scenario {
    const char *what;
    std::vector<PlanInput> inputs;
    std::string out;
};

} // namespace

int main(int argc, char **argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 3000;
    // mkdtemp overwrites the six X in place, so it needs a writable buffer, and `root` may only be
    // taken from `tmpl` after the call.
    std::string tmpl = (fs::temp_directory_path() / "copy-plan-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        return 1;
    const fs::path root = tmpl;
    fs::create_directories(root / "in");
    // Invoices of 40 to 160 KB, each its own bytes.
    std::mt19937 random(19);
    std::vector<std::string> sources;
    std::uint64_t bytes = 0;
    for (int i = 0; i < n; ++i) {
        // The remainder is 0 to 119,999, so sizes run from 40,000 to 159,999 bytes; the fixed seed
        // repeats the same sizes and contents on every run.
        std::string content(40000 + random() % 120000, '\0');
        for (char &c : content)
            c = static_cast<char>(random());
        const fs::path p = root / "in" / name_of("f", i, ".pdf");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before any plan reads it.
        std::ofstream(p, std::ios::binary) << content;
        sources.push_back(p.string());
        bytes += content.size();
    }
    std::vector<Scenario> scenarios(3);
    scenarios[0].what = "a name each";
    scenarios[1].what = "one name for all (X, X(1), ...)";
    scenarios[2].what = "one name for all, the list reversed";
    for (int i = 0; i < n; ++i) {
        scenarios[0].inputs.push_back({sources[i], name_of("inv", i, ".pdf"), true});
        scenarios[1].inputs.push_back({sources[i], "X.pdf", true});
    }
    scenarios[2].inputs = scenarios[1].inputs;
    std::reverse(scenarios[2].inputs.begin(), scenarios[2].inputs.end());
    std::printf("%d files, %.0f MB in all\n\n", n, static_cast<double>(bytes) / 1e6);
    std::printf("| scenario | plan | wall | CPU |\n|---|---|---|---|\n");
    const auto row = [](const char *what, const char *plan, Timing t) {
        std::printf("| %s | %s | %.0f ms | %.0f ms |\n", what, plan, t.wall_ms, t.cpu_ms);
    };
    for (std::size_t s = 0; s < scenarios.size(); ++s) {
        Scenario &sc = scenarios[s];
        sc.out = (root / name_of("out", static_cast<int>(s), "")).string();
        fs::create_directories(sc.out);
        rename_engine::RenamePlan first;
        // The plan is kept in `first` because it must be carried out below; that copying is left
        // out of the timings.
        row(sc.what, "first run, empty folder",
            timed([&] { first = rename_engine::plan_renames(sc.inputs, sc.out); }));
        rename_engine::execute_plan(first, nullptr);
        row(sc.what, "again at once (bytes read)",
            timed([&] { rename_engine::plan_renames(sc.inputs, sc.out); }));
    }
    // Once the copies have settled, a comparison is kept: the next plans only look at sizes.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // A loop of its own, so that one wait serves all three scenarios and every copy is at least
    // 3.5 seconds old here.
    for (Scenario &sc : scenarios) {
        row(sc.what, "settled, first plan (bytes read, kept)",
            timed([&] { rename_engine::plan_renames(sc.inputs, sc.out); }));
        int unchanged = 0;
        row(sc.what, "settled, next plan (kept)", timed([&] {
                // Each entry flagged as already copied adds 1, so a full match gives n; any other
                // total is printed under the row.
                for (const auto &e : rename_engine::plan_renames(sc.inputs, sc.out).entries)
                    unchanged += e.already_copied;
            }));
        if (unchanged != n)
            std::printf("(only %d of %d found)\n", unchanged, n);
    }
    // With an error code, a failed removal does not throw and the benchmark still returns 0.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
