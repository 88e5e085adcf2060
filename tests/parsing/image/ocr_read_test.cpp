#include "gray_load.h"

#include "image/ocr.h"

#include <gtest/gtest.h>

namespace {

TEST(OcrRead, Placeholder) {}

} // namespace
