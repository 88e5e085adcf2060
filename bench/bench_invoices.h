#pragma once

// Invoice files for the window's benchmarks: copies of the sample invoices in turn.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace bench_support {

// `count` files in a fresh folder (emptied first), named "<i>-<sample name>".
inline std::vector<std::string> make_invoices(const std::filesystem::path &folder, int count) {
    namespace fs = std::filesystem;
    std::vector<fs::path> samples;
    for (const char *kind : {"pdf", "ofd"})
        for (const auto &entry :
             fs::directory_iterator(fs::path(INVOICE_TEST_DATA) / "samples" / kind))
            if (entry.path().extension() == ".pdf" || entry.path().extension() == ".ofd")
                samples.push_back(entry.path());
    std::sort(samples.begin(), samples.end());
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const fs::path &sample = samples[static_cast<std::size_t>(i) % samples.size()];
        const fs::path target = folder / (std::to_string(i) + "-" + sample.filename().string());
        fs::copy_file(sample, target);
        paths.push_back(target.string());
    }
    return paths;
}

} // namespace bench_support
