#include "image/image_parser.h"

#include "diagnostics.h"
#include "pdf/qr_fallback.h"

#if INVOICE_HAVE_OCR
#include "image/ocr.h"
#include "image/ocr_cache.h"
#include "image/picture_file.h"
#include "image/text_models.h"
#include "path_rules.h"
#endif

#include <exception>
#include <optional>
#include <utility>

namespace invoice_parser::image {

InvoiceData invoice_from_images(const InvoiceImages &images, const std::string &file_name) {
    InvoiceData data;
    data.original_filename = file_name;
    if (images.qr) {
        // The code is the issuer's machine-written record; the recogniser can misread a digit.
        // Its values are in the record before the text is read, which is checked against them
        // and locates them where they are printed.
        apply_qr_payload(data, *images.qr);
    } else {
        diagnostic("[图像] 未找到发票二维码 (" + file_name + ")");
    }
    if (!images.pages.empty()) {
        const GrayImage &page = images.pages.front();
        RecognisedPage &shown = data.recognised_page;
        shown.quarter_turns = images.quarter_turns % 4;
        shown.width = page.width;
        shown.height = page.height;
#if INVOICE_HAVE_OCR
        // Without a code the page's orientation is unknown: the recogniser's own detection
        // turns it upright before it is read.
        const std::optional<int> turns =
            images.qr_texts.empty() ? upright_quarter_turns(page) : std::nullopt;
        if (turns && *turns % 4 != 0) {
            shown.quarter_turns = (shown.quarter_turns + *turns) % 4;
            if (*turns % 2 != 0)
                std::swap(shown.width, shown.height);
            read_printed_fields(turned(page, *turns), data);
        } else {
            read_printed_fields(page, data);
        }
#endif
    }
    // A picture nothing was read from has no boxes to show.
    if (!images.qr && data.recognised.empty())
        data.recognised_page = {};
    return data;
}

InvoiceData parse_image_invoice(const std::string &path) {
    const std::string name = last_component(path);
    try {
#if INVOICE_HAVE_OCR
        // Recognition takes seconds a page: a picture already read is not read again.
        if (auto cached = RecognitionCache::shared().find(path))
            return *cached;
        // The recognisers are few: a picture is decoded only once this thread holds a set, so
        // that threads waiting their turn do not each hold a decoded picture.
        // A file refused by its size takes no set: the first set loads the models from disk.
        if (is_larger_than(path, MAX_PICTURE_FILE_BYTES))
            return invoice_from_images(read_invoice_images(path), name);
        const text_models::RecogniserLease lease([] { return ocr_cancel_requested(); });
        InvoiceData data = invoice_from_images(read_invoice_images(path), name);
        // A reading cut short by a cancel, or made without the text model, is not the file's
        // record.
        if (!ocr_cancel_requested() && ocr_available())
            RecognitionCache::shared().store(path, data);
        return data;
#else
        return invoice_from_images(read_invoice_images(path), name);
#endif
    } catch (const std::exception &e) {
        diagnostic("[图像] 解析错误 (" + name + "): " + e.what());
    } catch (...) {
        diagnostic("[图像] 解析错误 (" + name + "): 未知错误");
    }
    InvoiceData data;
    data.original_filename = name;
    return data;
}

} // namespace invoice_parser::image
