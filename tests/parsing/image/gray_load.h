#pragma once

#include "image/gray_image.h"

#include <string>

namespace test_support {

// A picture file (PNG, JPEG, ...) as grey bytes, decoded with MuPDF; empty when it cannot be read.
invoice_parser::image::GrayImage load_gray(const std::string &path);

// The first page of a PDF rendered in grey at `dpi`, as a scanner would give it; empty on failure.
invoice_parser::image::GrayImage render_gray(const std::string &pdf_path, int dpi);

} // namespace test_support
