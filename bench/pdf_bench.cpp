// PDF parse throughput on the sample invoices, with the bare MuPDF pass beside it as the floor.
//
//   ParseSamples        PDFParser::parse on every sample: reader, row rules, field extractor
//   ExtractTextSamples  PDFParser::_extract_text only (reader and row rules)
//   RowRulesSamples     page_block over the samples' pages read beforehand (the rules alone)
//   MupdfFloor          what `mutool run mupdf-floor.js` does: open, structured text without
//                       synthetic spaces, every path's points; no layout, tables or rules
//   ParseReadingQr      PDFParser::parse_reading_qr: the parse with the QR code read on every
//                       file (the command line's fields --qr); minus ParseSamples, the QR pass
//   QrSearchAlone       open and read_invoice_qr only, no text: the QR pass on a cold document
//
// Each figure is invoices per second over all samples; /threads:2 runs two parsing threads.
#include "pdf/pdf_document.h"
#include "pdf/qr_reader.h"
#include "pdf_parser.h"
#include "pdf_row_rules.h"

#include <benchmark/benchmark.h>
#include <mupdf/fitz.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using invoice_parser::PageExtract;

const std::vector<std::string> &samples() {
    // The static is filled on the first call, which C++ makes thread-safe, and later calls return
    // the same list.
    static const std::vector<std::string> files = [] {
        std::vector<std::string> out;
        for (const auto &entry :
             std::filesystem::directory_iterator(std::string(INVOICE_TEST_DATA) + "/samples/pdf"))
            if (entry.path().extension() == ".pdf")
                out.push_back(entry.path().string());
        // A directory iterator gives entries in no set order; sorting keeps the order of work the
        // same from run to run.
        std::sort(out.begin(), out.end());
        // With no files every loop would run over nothing and report a rate of zero, so an empty
        // folder ends the run instead.
        if (out.empty())
            throw std::runtime_error("no sample PDFs under " INVOICE_TEST_DATA);
        return out;
    }();
    return files;
}

// Call this after the timed loop, when iterations() is final. One iteration covers every sample:
// 10 iterations over 20 files count as 200 invoices, and kIsRate divides that by the elapsed time,
// so 4 seconds give 50 per second. Counts of several threads are added together.
void invoices_per_second(benchmark::State &state) {
    state.counters["invoices/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * samples().size()), benchmark::Counter::kIsRate);
}

void ParseSamples(benchmark::State &state) {
    const invoice_parser::PDFParser parser;
    for (auto _ : state)
        for (const std::string &file : samples())
            benchmark::DoNotOptimize(parser.parse(file));
    invoices_per_second(state);
}

void ExtractTextSamples(benchmark::State &state) {
    const invoice_parser::PDFParser parser;
    for (auto _ : state)
        for (const std::string &file : samples())
            benchmark::DoNotOptimize(parser._extract_text(file));
    invoices_per_second(state);
}

void RowRulesSamples(benchmark::State &state) {
    // All pages are read before timing starts, which keeps MuPDF's work out of the figure. They
    // are used after their PdfDocument has been destroyed, so a PageExtract must not point into
    // the document.
    std::vector<std::vector<PageExtract>> documents;
    for (const std::string &file : samples()) {
        invoice_parser::PdfDocument document(file);
        // The reference holds only until the next emplace_back, which may move the outer vector's
        // elements; it is not used beyond this file's pages.
        auto &pages = documents.emplace_back();
        for (int i = 0; i < document.page_count(); ++i)
            pages.push_back(document.extract_page(i));
    }
    for (auto _ : state)
        for (const auto &pages : documents)
            for (const PageExtract &page : pages)
                benchmark::DoNotOptimize(invoice_parser::page_block(page));
    invoices_per_second(state);
}

// The floor script's device: walks the points of every filled and stroked path.
struct PathCounter {
    // Must stay the first member: MuPDF hands the callbacks an fz_device pointer, and casting it
    // back to PathCounter works only while both start at the same address.
    fz_device super;
    long points;
};

// Serves both moves and lines; arg is the address of the device's points counter, passed through
// by fz_walk_path.
void count_point(fz_context *, void *arg, float, float) {
    ++*static_cast<long *>(arg);
}
// A curve adds one, not one for each of its three coordinate pairs: a move, two lines and a curve
// count as 4.
void count_curve(fz_context *, void *arg, float, float, float, float, float, float) {
    ++*static_cast<long *>(arg);
}
// Closing a path adds no point, but the walker calls this entry without testing for null, so an
// empty function is needed.
void close_path(fz_context *, void *) {}

// The first four entries are required. The null ones are optional shorthand forms, which MuPDF
// then breaks down into the basic calls; a rectangle arrives as a move, three lines and a close,
// so it counts as 4.
const fz_path_walker POINT_WALKER = {count_point, count_point, count_curve, close_path,
                                     nullptr,     nullptr,     nullptr,     nullptr};

// Valid only on a device allocated with the size of PathCounter, as mupdf_floor does; on another
// device the cast would reach past its memory.
void walk_filled(fz_context *ctx, fz_device *dev, const fz_path *path, int, fz_matrix,
                 fz_colorspace *, const float *, float, fz_color_params) {
    fz_walk_path(ctx, path, &POINT_WALKER, &reinterpret_cast<PathCounter *>(dev)->points);
}
void walk_stroked(fz_context *ctx, fz_device *dev, const fz_path *path, const fz_stroke_state *,
                  fz_matrix, fz_colorspace *, const float *, float, fz_color_params) {
    fz_walk_path(ctx, path, &POINT_WALKER, &reinterpret_cast<PathCounter *>(dev)->points);
}

// Returns the characters plus the path points of all pages, or -1 when MuPDF raises an error. Each
// call makes its own context, so parsing threads share no MuPDF state.
long mupdf_floor(const std::string &file) {
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (ctx == nullptr)
        throw std::runtime_error("no MuPDF context");
    long count = 0;
    fz_document *doc = nullptr;
    fz_page *page = nullptr;
    fz_stext_page *text = nullptr;
    fz_device *dev = nullptr;
    // fz_try is built on setjmp, and an error jumps back with longjmp. Locals changed inside the
    // block and read after it could then hold stale values; fz_var prevents that. A new local used
    // the same way needs its own fz_var.
    fz_var(doc);
    fz_var(page);
    fz_var(text);
    fz_var(dev);
    fz_var(count);
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, file.c_str());
        const int pages = fz_count_pages(ctx, doc);
        for (int p = 0; p < pages; ++p) {
            page = fz_load_page(ctx, doc, p);
            fz_stext_options options{};
            options.flags = FZ_STEXT_INHIBIT_SPACES;
            text = fz_new_stext_page_from_page(ctx, page, &options);
            for (fz_stext_block *b = text->first_block; b; b = b->next)
                if (b->type == FZ_STEXT_BLOCK_TEXT)
                    for (fz_stext_line *l = b->u.t.first_line; l; l = l->next)
                        for (fz_stext_char *c = l->first_char; c; c = c->next)
                            ++count;
            fz_drop_stext_page(ctx, text);
            // Cleared right after the drop because fz_always drops it again: null is ignored,
            // while the old pointer would be released twice. The device and the page below follow
            // the same pattern.
            text = nullptr;
            dev = fz_new_device_of_size(ctx, sizeof(PathCounter));
            dev->fill_path = walk_filled;
            dev->stroke_path = walk_stroked;
            reinterpret_cast<PathCounter *>(dev)->points = 0;
            fz_run_page(ctx, page, dev, fz_identity, nullptr);
            // The device is closed once the page has run and before it is dropped; the counter
            // lives inside the device, so it is read before the drop frees it.
            fz_close_device(ctx, dev);
            count += reinterpret_cast<PathCounter *>(dev)->points;
            fz_drop_device(ctx, dev);
            dev = nullptr;
            fz_drop_page(ctx, page);
            page = nullptr;
        }
    }
    // Runs after success and failure alike, and releases whatever the page being processed still
    // held when an error struck.
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
        fz_drop_document(ctx, doc);
    }
    // The error stops here, and -1 replaces the partial count. The context is dropped last, since
    // the releases above need it.
    fz_catch(ctx) {
        count = -1;
    }
    fz_drop_context(ctx);
    return count;
}

void ParseReadingQr(benchmark::State &state) {
    const invoice_parser::PDFParser parser;
    for (auto _ : state)
        for (const std::string &file : samples()) {
            // Fresh for each file, so a code read from the previous invoice cannot hide a miss on
            // this one.
            std::optional<invoice_parser::QrPayload> qr;
            benchmark::DoNotOptimize(parser.parse_reading_qr(file, qr));
            // A missing code marks the benchmark as failed, because a search that finds nothing
            // would give a misleading time. Paths containing this word are exempt.
            if (!qr && file.find("dingjunshan") == std::string::npos)
                state.SkipWithError(("no code read in " + file).c_str());
        }
    invoices_per_second(state);
}

void QrSearchAlone(benchmark::State &state) {
    for (auto _ : state)
        for (const std::string &file : samples()) {
            // Opened anew for each file and each iteration, so the search cannot reuse pages
            // loaded earlier; the cost of opening is part of the figure.
            invoice_parser::PdfDocument document(file);
            benchmark::DoNotOptimize(invoice_parser::read_invoice_qr(document));
        }
    invoices_per_second(state);
}

void MupdfFloor(benchmark::State &state) {
    for (auto _ : state)
        for (const std::string &file : samples())
            benchmark::DoNotOptimize(mupdf_floor(file));
    invoices_per_second(state);
}

BENCHMARK(ParseSamples)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ExtractTextSamples)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);
// Timed in microseconds and on one thread, since the pages are already in memory.
BENCHMARK(RowRulesSamples)->Unit(benchmark::kMicrosecond);
BENCHMARK(MupdfFloor)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ParseReadingQr)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(QrSearchAlone)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
