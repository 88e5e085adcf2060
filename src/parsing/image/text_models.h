#pragma once

#include "image/gray_image.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

// PaddleOCR's PP-OCRv4 text detector (DB) and line recogniser (SVTR with CTC), run through
// OpenCV's dnn module with PaddleOCR's own pre- and post-processing. The threads share the
// models: one detector, taken in turns, and a few sets of recognisers, each held by one thread
// at a time (a set and the detector hold a few hundred MiB between them while they run).
namespace invoice_parser::image::text_models {

struct Point {
    float x = 0, y = 0;
};

// A run of text the detector found: its corners clockwise from the top left, in the picture's
// pixels, and the mean text probability inside it.
struct TextBox {
    std::array<Point, 4> corners;
    float score = 0;
};

// The detector's boxes of a picture, top to bottom, then left to right along a line. The
// picture is read at most `max_side` pixels long, both sides multiples of 32.
inline constexpr int DETECTOR_SIDE = 960;
std::vector<TextBox> detect(const GrayImage &picture, int max_side = DETECTOR_SIDE);

// One character a line reads: where it stands along the line (fractions of its length from the
// line's start) and the probability of its class.
struct ReadCharacter {
    char32_t cp = 0;
    float start = 0, end = 0;
    float probability = 0;
};
struct ReadLine {
    std::vector<ReadCharacter> characters;
    float mean_probability = 0; // over its characters; 0 when none
    bool turned = false;        // cut a quarter turn round: the box stood taller than wide
    float extent = 1;           // the share of the line's length read (see `widest`)
    float aspect = 0;           // the line's length over its height, cut out upright
};

// The box cut out upright (a quarter turn where it stands at least 1.5 times taller than wide)
// and read; `half_turn` reads it upside down, to tell a page's orientation. A `widest` above 0
// reads only the line's first part, at most that many pixels at the recogniser's height.
ReadLine recognise(const GrayImage &picture, const TextBox &box, bool half_turn = false,
                   int widest = 0);

// While one lives, this thread holds a set of recognisers: a page is read with one set rather
// than waiting for a set at each line. Waits until a set is free, or until `stop` returns
// true (then it holds none). A lease taken while this thread already holds one is that one.
class RecogniserLease {
public:
    explicit RecogniserLease(const std::function<bool()> &stop = {});
    ~RecogniserLease();
    RecogniserLease(const RecogniserLease &) = delete;
    RecogniserLease &operator=(const RecogniserLease &) = delete;
    bool held() const { return held_; }

private:
    bool held_ = false, owner_ = false;
};

// The sets of recognisers made so far: never more than a few, however many threads read.
std::size_t recogniser_sets();

// Whether both models and the character list load.
bool available();

// The folder the models are read from, or empty when none holds them.
std::string model_directory();

} // namespace invoice_parser::image::text_models
