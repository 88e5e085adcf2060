/*
 * Copies XML files embedded in an open PDF into memory, using the context and document that
 * PdfDocument owns. The name tree is loaded once and its entries are read one by one, each under
 * its own fz_try, so an entry that fails costs that entry and not the rest.
 */
#include "pdf/pdf_attachments.h"

#include "pdf/pdf_document.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace invoice_parser {

namespace {

// Compares the last four characters with ASCII letters lowered, so DATA.XML passes.
bool xml_name(const std::string &name) {
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return tail == ".xml";
}

} // namespace

std::vector<PdfAttachment> xml_attachments(PdfDocument &document) {
    fz_context *ctx = document.mupdf_context();
    pdf_document *doc = document.mupdf_document();
    std::vector<PdfAttachment> out;
    if (ctx == nullptr || doc == nullptr)
        return out;
    pdf_obj *tree = nullptr;
    // Variables changed inside fz_try need fz_var, or their values may be lost when an error jumps
    // out.
    fz_var(tree);
    fz_try(ctx) {
        tree = pdf_load_name_tree(ctx, doc, PDF_NAME(EmbeddedFiles));
    }
    fz_catch(ctx) {
        return out;
    }
    const int n = tree != nullptr ? pdf_dict_len(ctx, tree) : 0;
    // The limit counts files kept, so skipped entries do not use it up.
    for (int i = 0; i < n && out.size() < PDF_MAX_ATTACHMENTS; ++i) {
        fz_stream *stm = nullptr;
        PdfAttachment a;
        bool ok = false;
        fz_var(stm);
        fz_var(ok);
        fz_try(ctx) {
            pdf_obj *fs = pdf_dict_get_val(ctx, tree, i);
            if (pdf_is_embedded_file(ctx, fs)) {
                pdf_embedded_file_params params{};
                pdf_get_embedded_file_params(ctx, fs, &params);
                a.name = params.filename != nullptr ? params.filename : "";
                pdf_obj *stream =
                    pdf_dict_get(ctx, pdf_dict_get(ctx, fs, PDF_NAME(EF)), PDF_NAME(F));
                if (xml_name(a.name) && pdf_is_stream(ctx, stream)) {
                    stm = pdf_open_stream(ctx, stream);
                    unsigned char buf[8192];
                    // Set before reading, so an empty stream still counts as a file; an overrun or
                    // a read error clears it again.
                    ok = true;
                    for (size_t got; (got = fz_read(ctx, stm, buf, sizeof buf)) > 0;) {
                        // Tested before appending: exactly 1,048,576 bytes still pass, and one
                        // more rejects the file.
                        if (a.bytes.size() + got > PDF_ATTACHMENT_MAX_BYTES) {
                            ok = false;
                            break;
                        }
                        a.bytes.append(reinterpret_cast<const char *>(buf), got);
                    }
                }
            }
        }
        fz_always(ctx) {
            fz_drop_stream(ctx, stm);
        }
        fz_catch(ctx) {
            ok = false;
        }
        if (ok)
            out.push_back(std::move(a));
    }
    pdf_drop_obj(ctx, tree);
    return out;
}

} // namespace invoice_parser
