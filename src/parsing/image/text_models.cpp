#include "image/text_models.h"

#include "diagnostics.h"
#include "text_util.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#ifdef _WIN32
#include <windows.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace invoice_parser::image::text_models {

namespace {

constexpr int WIDTHS[] = {INVOICE_OCR_WIDTHS};
constexpr int LINE_HEIGHT = 48;

// PaddleOCR's settings for these models.
constexpr float MEAN[3] = {0.485f, 0.456f, 0.406f};
constexpr float DEVIATION[3] = {0.229f, 0.224f, 0.225f};
constexpr float TEXT_THRESHOLD = 0.3f; // a pixel of the map is text
constexpr float BOX_THRESHOLD = 0.6f;  // a box's mean probability
constexpr double UNCLIP_RATIO = 1.5;
constexpr float SMALLEST_BOX = 3;
constexpr std::size_t MOST_BOXES = 1000;

std::filesystem::path program_directory() {
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
#else
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path();
#endif
}

std::string rec_name(int width) {
    return "rec-" + std::to_string(width) + ".onnx";
}

bool holds_models(const std::filesystem::path &dir) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(dir / "det.onnx", ec) ||
        !std::filesystem::is_regular_file(dir / "ppocr_keys_v1.txt", ec))
        return false;
    for (int width : WIDTHS)
        if (!std::filesystem::is_regular_file(dir / rec_name(width), ec))
            return false;
    return true;
}

// Installed beside the program (share/zazirov/ocr of a Debian install, ocr\ of the Windows
// one), else the build's own.
std::optional<std::filesystem::path> find_models() {
    std::vector<std::filesystem::path> candidates;
    const std::filesystem::path here = program_directory();
    if (!here.empty()) {
        candidates.push_back(here / ".." / "share" / "zazirov" / "ocr");
        candidates.push_back(here / "ocr");
    }
    candidates.emplace_back(INVOICE_OCR_BUILD_MODELS);
    for (const auto &dir : candidates)
        if (holds_models(dir))
            return dir;
    return std::nullopt;
}

const std::optional<std::filesystem::path> &models_path() {
    static const std::optional<std::filesystem::path> path = find_models();
    return path;
}

std::vector<char> file_bytes(const std::filesystem::path &path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The largest model is about 11 MB: a file far larger is not one of them.
    constexpr std::uintmax_t LARGEST = std::uintmax_t{256} << 20;
    if (ec || size > LARGEST)
        return {};
    std::vector<char> bytes(static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return {};
    return bytes;
}

// Class i of the recogniser is line i of the list (1-based), its last class a space, 0 blank.
std::vector<char32_t> read_keys(const std::filesystem::path &path) {
    std::vector<char32_t> keys;
    const std::vector<char> bytes = file_bytes(path);
    std::string line;
    const auto flush = [&] {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::u32string cps = to_u32(line);
        keys.push_back(cps.size() == 1 ? cps[0] : U'\uFFFD');
        line.clear();
    };
    for (char c : bytes) {
        if (c == '\n')
            flush();
        else
            line += c;
    }
    if (!line.empty())
        flush();
    keys.push_back(U' ');
    return keys;
}

// What every thread shares: the character list, and the detector's bytes (the detector is made
// anew from them for each new input size).
struct Shared {
    bool loaded = false;
    std::filesystem::path dir;
    std::vector<char32_t> keys;
    std::vector<char> detector_bytes;
};

// The one detector: its activations at the bounded input size take about 170 MiB, so threads take
// turns (a detection takes a few tenths of a second, a page's recognition seconds).
struct Detector {
    std::mutex mutex;
    cv::dnn::Net net;
    int rows = 0, cols = 0; // the input size it was made for
};

// A set of recognisers: the one of the input width last used, about 20 to 50 MiB with its
// activations. One width at a time keeps a set small; a page's lines are read in the order of
// their lengths (read_boxes), so that each width is loaded once a page (a few hundredths of a
// second each).
struct Recognisers {
    cv::dnn::Net net;
    int index = -1; // of WIDTHS, the net's
    bool failed = false;
};

// At most this many sets, whatever the number of threads: they bound the memory of a window
// reading a folder of pictures on every core, the threads beyond them waiting their turn.
constexpr std::size_t MOST_RECOGNISER_SETS = 3;

struct Pool {
    std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::unique_ptr<Recognisers>> all;
    std::vector<Recognisers *> free;
};

Pool &pool() {
    static Pool p;
    return p;
}

Detector &detector() {
    static Detector d;
    return d;
}

thread_local Recognisers *leased = nullptr;

// The models' buffers are freed in whichever thread's heap made them; glibc keeps what is freed
// in each thread's heap, so that a folder read on every core would hold a page's worth of
// buffers per thread. What is free is given back to the system after each page and detection.
void release_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

std::optional<cv::dnn::Net> load_net(const std::vector<char> &bytes,
                                     const std::filesystem::path &path) {
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
        if (net.empty())
            return std::nullopt;
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return net;
    } catch (const cv::Exception &e) {
        diagnostic("[OCR] 无法加载识别模型 " + path.filename().string() + ": " + e.what());
        return std::nullopt;
    }
}

const Shared &shared() {
    static const Shared loaded = [] {
        Shared m;
        // Recognition is single-threaded by design: pages are spread over the worker threads,
        // and a library that starts a team of threads per call would oversubscribe the cores.
        cv::setNumThreads(1);
        const auto &dir = models_path();
        if (!dir) {
            diagnostic("[OCR] 未找到识别模型");
            return m;
        }
        m.dir = *dir;
        m.detector_bytes = file_bytes(*dir / "det.onnx");
        m.keys = read_keys(*dir / "ppocr_keys_v1.txt");
        // The detector is loaded once here to know that it loads.
        m.loaded = m.keys.size() > 1 && load_net(m.detector_bytes, *dir / "det.onnx").has_value();
        return m;
    }();
    return loaded;
}

Recognisers *take_set(const std::function<bool()> &stop) {
    Pool &p = pool();
    std::unique_lock lock(p.mutex);
    for (;;) {
        if (!p.free.empty()) {
            Recognisers *set = p.free.back();
            p.free.pop_back();
            return set;
        }
        if (p.all.size() < MOST_RECOGNISER_SETS) {
            p.all.push_back(std::make_unique<Recognisers>());
            return p.all.back().get();
        }
        if (stop && stop())
            return nullptr;
        // Woken when a set is given back; the wait is bounded so that a stop is seen soon.
        p.freed.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void give_back(Recognisers *set) {
    release_free_memory();
    Pool &p = pool();
    {
        std::lock_guard lock(p.mutex);
        p.free.push_back(set);
    }
    p.freed.notify_one();
}

cv::dnn::Net *recogniser(Recognisers &set, std::size_t index) {
    if (set.index != static_cast<int>(index)) {
        set.net = cv::dnn::Net();
        release_free_memory();
        set.index = static_cast<int>(index);
        const std::filesystem::path path = shared().dir / rec_name(WIDTHS[index]);
        auto net = load_net(file_bytes(path), path);
        set.failed = !net;
        if (net)
            set.net = std::move(*net);
    }
    return set.failed ? nullptr : &set.net;
}

cv::Mat as_mat(const GrayImage &picture) {
    return cv::Mat(picture.height, picture.width, CV_8UC1,
                   const_cast<std::uint8_t *>(picture.pixels.data()));
}

bool well_formed(const GrayImage &picture) {
    return picture.width > 0 && picture.height > 0 &&
           picture.pixels.size() ==
               static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
}

// The rectangle's corners clockwise from the top left, as PaddleOCR orders them, and its
// shorter side.
std::array<cv::Point2f, 4> mini_box(const cv::RotatedRect &rect, float &shorter) {
    cv::Point2f p[4];
    rect.points(p);
    std::sort(p, p + 4, [](const cv::Point2f &a, const cv::Point2f &b) { return a.x < b.x; });
    const int i1 = p[1].y > p[0].y ? 0 : 1, i4 = p[1].y > p[0].y ? 1 : 0;
    const int i2 = p[3].y > p[2].y ? 2 : 3, i3 = p[3].y > p[2].y ? 3 : 2;
    shorter = std::min(rect.size.width, rect.size.height);
    return {p[i1], p[i2], p[i3], p[i4]};
}

// The mean probability of the map inside the box.
float box_score(const cv::Mat &map, const std::array<cv::Point2f, 4> &box) {
    float fx0 = box[0].x, fx1 = box[0].x, fy0 = box[0].y, fy1 = box[0].y;
    for (const auto &p : box) {
        fx0 = std::min(fx0, p.x), fx1 = std::max(fx1, p.x);
        fy0 = std::min(fy0, p.y), fy1 = std::max(fy1, p.y);
    }
    const int x0 = std::clamp(static_cast<int>(std::floor(fx0)), 0, map.cols - 1);
    const int x1 = std::clamp(static_cast<int>(std::ceil(fx1)), 0, map.cols - 1);
    const int y0 = std::clamp(static_cast<int>(std::floor(fy0)), 0, map.rows - 1);
    const int y1 = std::clamp(static_cast<int>(std::ceil(fy1)), 0, map.rows - 1);
    cv::Mat mask = cv::Mat::zeros(y1 - y0 + 1, x1 - x0 + 1, CV_8UC1);
    std::vector<cv::Point> poly;
    for (const auto &p : box)
        poly.emplace_back(static_cast<int>(p.x - static_cast<float>(x0)),
                          static_cast<int>(p.y - static_cast<float>(y0)));
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(1));
    return static_cast<float>(cv::mean(map(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1)), mask)[0]);
}

std::vector<TextBox> boxes_from_map(const cv::Mat &map, int width, int height) {
    cv::Mat bitmap;
    cv::compare(map, TEXT_THRESHOLD, bitmap, cv::CMP_GT);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<TextBox> boxes;
    const float sx = static_cast<float>(width) / static_cast<float>(map.cols);
    const float sy = static_cast<float>(height) / static_cast<float>(map.rows);
    for (std::size_t i = 0; i < contours.size() && i < MOST_BOXES; ++i) {
        float shorter = 0;
        const cv::RotatedRect rect = cv::minAreaRect(contours[i]);
        const auto box = mini_box(rect, shorter);
        if (shorter < SMALLEST_BOX)
            continue;
        const float score = box_score(map, box);
        if (score < BOX_THRESHOLD)
            continue;
        // The box grown as the detector's shrunk text regions were shrunk in training: by the
        // area times the ratio over the perimeter on every side (a rounded offset of a
        // rectangle, whose smallest enclosing rectangle this is).
        const double w = rect.size.width, h = rect.size.height;
        const double distance = w * h * UNCLIP_RATIO / (2 * (w + h));
        cv::RotatedRect grown = rect;
        grown.size.width = static_cast<float>(w + 2 * distance);
        grown.size.height = static_cast<float>(h + 2 * distance);
        const auto big = mini_box(grown, shorter);
        if (shorter < SMALLEST_BOX + 2)
            continue;
        TextBox out;
        out.score = score;
        for (int k = 0; k < 4; ++k) {
            out.corners[k].x =
                std::clamp(std::round(big[k].x * sx), 0.0f, static_cast<float>(width));
            out.corners[k].y =
                std::clamp(std::round(big[k].y * sy), 0.0f, static_cast<float>(height));
        }
        const auto side = [](const Point &a, const Point &b) {
            return static_cast<int>(std::hypot(a.x - b.x, a.y - b.y));
        };
        if (side(out.corners[0], out.corners[1]) <= 3 || side(out.corners[0], out.corners[3]) <= 3)
            continue;
        boxes.push_back(out);
    }
    // Top to bottom, then left to right among boxes within 10 pixels of one line.
    std::sort(boxes.begin(), boxes.end(), [](const TextBox &a, const TextBox &b) {
        return a.corners[0].y != b.corners[0].y ? a.corners[0].y < b.corners[0].y
                                                : a.corners[0].x < b.corners[0].x;
    });
    for (std::size_t i = 0; i + 1 < boxes.size(); ++i)
        for (std::size_t j = i + 1; j-- > 0;) {
            if (std::fabs(boxes[j + 1].corners[0].y - boxes[j].corners[0].y) < 10 &&
                boxes[j + 1].corners[0].x < boxes[j].corners[0].x)
                std::swap(boxes[j], boxes[j + 1]);
            else
                break;
        }
    return boxes;
}

} // namespace

RecogniserLease::RecogniserLease(const std::function<bool()> &stop) {
    if (leased != nullptr) {
        held_ = true; // an outer lease on this thread holds the set
        return;
    }
    if (!shared().loaded)
        return;
    if (Recognisers *set = take_set(stop)) {
        leased = set;
        held_ = owner_ = true;
    }
}

RecogniserLease::~RecogniserLease() {
    if (owner_) {
        give_back(leased);
        leased = nullptr;
    }
}

std::size_t recogniser_sets() {
    Pool &p = pool();
    std::lock_guard lock(p.mutex);
    return p.all.size();
}

bool available() {
    return shared().loaded;
}

std::string model_directory() {
    const auto &dir = models_path();
    return dir ? dir->string() : std::string();
}

std::vector<TextBox> detect(const GrayImage &picture, int max_side) {
    const Shared &m = shared();
    if (!m.loaded || !well_formed(picture) || max_side < 32)
        return {};
    const int w = picture.width, h = picture.height;
    const double ratio =
        std::max(w, h) > max_side ? static_cast<double>(max_side) / std::max(w, h) : 1.0;
    const auto multiple = [](double side) {
        return std::max(32, static_cast<int>(std::lround(side / 32)) * 32);
    };
    const int rw = multiple(w * ratio), rh = multiple(h * ratio);
    cv::Mat resized;
    cv::resize(as_mat(picture), resized, cv::Size(rw, rh));
    const int size[4] = {1, 3, rh, rw};
    cv::Mat blob(4, size, CV_32F);
    for (int c = 0; c < 3; ++c) {
        cv::Mat plane(rh, rw, CV_32F, blob.ptr<float>(0, c));
        resized.convertTo(plane, CV_32F, 1.0 / (255.0 * DEVIATION[c]), -MEAN[c] / DEVIATION[c]);
    }
    Detector &d = detector();
    std::lock_guard lock(d.mutex);
    try {
        // OpenCV 4.6's detector computes zeros when run again at another input size: it is
        // made anew from the model's bytes (a few hundredths of a second) for each new size.
        if (d.net.empty() || d.rows != rh || d.cols != rw) {
            auto fresh = load_net(m.detector_bytes, "det.onnx");
            if (!fresh)
                return {};
            d.net = std::move(*fresh);
            d.rows = rh, d.cols = rw;
        }
        d.net.setInput(blob);
        cv::Mat out = d.net.forward();
        if (out.dims != 4 || out.size[2] != rh || out.size[3] != rw)
            return {};
        const cv::Mat map(rh, rw, CV_32F, out.ptr<float>(0, 0));
        std::vector<TextBox> boxes = boxes_from_map(map, w, h);
        // Its activations are let go at once: kept, they would stand beside every set of
        // recognisers in the process's peak.
        d.net = cv::dnn::Net();
        release_free_memory();
        return boxes;
    } catch (const cv::Exception &e) {
        diagnostic(std::string("[OCR] 文字检测失败: ") + e.what());
        return {};
    }
}

ReadLine recognise(const GrayImage &picture, const TextBox &box, bool half_turn, int widest) {
    ReadLine line;
    const Shared &m = shared();
    if (!m.loaded || !well_formed(picture))
        return line;
    // A call outside a page's lease takes a set for itself.
    const RecogniserLease lease;
    if (!lease.held())
        return line;
    const auto &c = box.corners;
    const auto dist = [](const Point &a, const Point &b) {
        return std::hypot(a.x - b.x, a.y - b.y);
    };
    const int cw = static_cast<int>(std::max(dist(c[0], c[1]), dist(c[2], c[3])));
    const int ch = static_cast<int>(std::max(dist(c[0], c[3]), dist(c[1], c[2])));
    if (cw < 1 || ch < 1)
        return line;
    const cv::Point2f from[4] = {
        {c[0].x, c[0].y}, {c[1].x, c[1].y}, {c[2].x, c[2].y}, {c[3].x, c[3].y}};
    const cv::Point2f to[4] = {{0, 0},
                               {static_cast<float>(cw), 0},
                               {static_cast<float>(cw), static_cast<float>(ch)},
                               {0, static_cast<float>(ch)}};
    cv::Mat crop;
    cv::warpPerspective(as_mat(picture), crop, cv::getPerspectiveTransform(from, to),
                        cv::Size(cw, ch), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    if (static_cast<double>(ch) / cw >= 1.5) {
        cv::rotate(crop, crop, cv::ROTATE_90_COUNTERCLOCKWISE);
        line.turned = true;
    }
    if (half_turn)
        cv::rotate(crop, crop, cv::ROTATE_180);
    line.aspect = static_cast<float>(crop.cols) / static_cast<float>(crop.rows);
    if (widest > 0) {
        const int most =
            std::max(1, static_cast<int>(static_cast<double>(widest) * crop.rows / LINE_HEIGHT));
        if (crop.cols > most) {
            line.extent = static_cast<float>(most) / static_cast<float>(crop.cols);
            crop = crop(cv::Rect(0, 0, most, crop.rows)).clone();
        }
    }
    const double aspect = static_cast<double>(crop.cols) / crop.rows;
    int text_width = std::max(1, static_cast<int>(std::ceil(LINE_HEIGHT * aspect)));
    std::size_t index = 0;
    while (index + 1 < std::size(WIDTHS) && WIDTHS[index] < text_width)
        ++index;
    const int input_width = WIDTHS[index];
    // A line longer than the widest model is squeezed into it.
    text_width = std::min(text_width, input_width);
    cv::dnn::Net *net = recogniser(*leased, index);
    if (net == nullptr)
        return line;
    cv::Mat resized;
    cv::resize(crop, resized, cv::Size(text_width, LINE_HEIGHT));
    const int size[4] = {1, 3, LINE_HEIGHT, input_width};
    // Padded on the right with zeros of the scaled input, as PaddleOCR pads a batch.
    cv::Mat blob(4, size, CV_32F, cv::Scalar(0));
    for (int k = 0; k < 3; ++k) {
        cv::Mat plane(LINE_HEIGHT, input_width, CV_32F, blob.ptr<float>(0, k));
        resized.convertTo(plane(cv::Rect(0, 0, text_width, LINE_HEIGHT)), CV_32F, 2.0 / 255.0,
                          -1.0);
    }
    cv::Mat out;
    try {
        net->setInput(blob);
        out = net->forward();
    } catch (const cv::Exception &e) {
        diagnostic(std::string("[OCR] 文字识别失败: ") + e.what());
        return line;
    }
    if (out.dims != 3 || out.size[2] != static_cast<int>(m.keys.size()) + 1)
        return line;
    const int columns = out.size[1], classes = out.size[2];
    const float column_width = static_cast<float>(input_width) / static_cast<float>(columns);
    int previous = 0;
    double sum = 0;
    for (int t = 0; t < columns; ++t) {
        const float *p = out.ptr<float>(0, t);
        const int best = static_cast<int>(std::max_element(p, p + classes) - p);
        const float probability = p[best];
        if (best != 0 && best == previous && !line.characters.empty()) {
            ReadCharacter &last = line.characters.back();
            last.end = static_cast<float>(t + 1) * column_width;
            last.probability = std::max(last.probability, probability);
        } else if (best != 0) {
            ReadCharacter ch_read;
            ch_read.cp = m.keys[static_cast<std::size_t>(best - 1)];
            ch_read.start = static_cast<float>(t) * column_width;
            ch_read.end = static_cast<float>(t + 1) * column_width;
            ch_read.probability = probability;
            line.characters.push_back(ch_read);
        }
        previous = best;
    }
    for (ReadCharacter &r : line.characters) {
        sum += r.probability;
        r.start = std::min(1.0f, r.start / static_cast<float>(text_width));
        r.end = std::min(1.0f, r.end / static_cast<float>(text_width));
    }
    if (!line.characters.empty())
        line.mean_probability =
            static_cast<float>(sum / static_cast<double>(line.characters.size()));
    return line;
}

} // namespace invoice_parser::image::text_models
