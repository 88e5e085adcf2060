// What reading a folder of pictures costs in one process, as the window reads it: every picture
// (the arguments, files or folders of them) parsed by one of N threads (one per core when not
// given with --threads N), the recognition cache left out. Prints each picture's processor time
// (its thread's), then the mean, the whole process's processor time and its peak memory.
#include "image/image_parser.h"
#include "image/ocr_cache.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv) {
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> pictures;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
            continue;
        }
        std::error_code ec;
        if (std::filesystem::is_directory(argv[i], ec)) {
            for (const auto &entry : std::filesystem::directory_iterator(argv[i], ec)) {
                const std::string ext = entry.path().extension().string();
                if (ext == ".jpg" || ext == ".png" || ext == ".tif" || ext == ".bmp")
                    pictures.push_back(entry.path().string());
            }
        } else {
            pictures.emplace_back(argv[i]);
        }
    }
    std::sort(pictures.begin(), pictures.end());
    invoice_parser::image::RecognitionCache::shared().forget_memory();
    std::vector<double> seconds(pictures.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < pictures.size(); i = next++) {
            const double t0 = thread_seconds();
            const auto d = invoice_parser::image::parse_image_invoice(pictures[i]);
            seconds[i] = thread_seconds() - t0;
            std::printf("%.2f s  %s  %s\n", seconds[i], pictures[i].c_str(), d.seller_name.c_str());
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread &t : pool)
        t.join();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double sum = 0;
    for (double s : seconds)
        sum += s;
    const double process =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%zu pictures, %u threads: %.2f s mean per picture, %.1f s processor time in all, "
                "peak %ld MiB\n",
                pictures.size(), threads, pictures.empty() ? 0.0 : sum / pictures.size(), process,
                usage.ru_maxrss / 1024);
    return 0;
}
