#pragma once

#include "image/gray_image.h"

#include <string>

namespace test_support {

// A picture file (PNG, JPEG, ...) as grey bytes, decoded with MuPDF; empty when it cannot be read.
invoice_parser::image::GrayImage load_gray(const std::string &path);

} // namespace test_support
