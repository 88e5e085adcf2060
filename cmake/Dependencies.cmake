find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# MuPDF ships only a static library on Debian; its own dependencies come from pkg-config --static.
pkg_check_modules(MUPDF REQUIRED IMPORTED_TARGET GLOBAL mupdf)
execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs mupdf
                OUTPUT_VARIABLE MUPDF_STATIC_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(MUPDF_STATIC_LIBS UNIX_COMMAND "${MUPDF_STATIC_LIBS}")
add_library(mupdf_static INTERFACE)
target_include_directories(mupdf_static SYSTEM INTERFACE ${MUPDF_INCLUDE_DIRS})
target_link_libraries(mupdf_static INTERFACE ${MUPDF_STATIC_LIBS} -lharfbuzz -lm Threads::Threads)

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET GLOBAL libpcre2-8)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET GLOBAL xlsxwriter)
# XML invoices and the data files inside PDFs and OFDs (Debian: libpugixml-dev): a real parser
# that expands no entity of a document's own and fetches nothing.
find_package(pugixml CONFIG REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
# zbar decodes the QR code printed on every invoice (Debian: libzbar-dev); its source is in the
# package registry, so the Windows build can decode with the same library. A build without it
# leaves codes unread (the text's values stand).
option(INVOICE_QR "Decode the invoices' QR codes" ON)
if(INVOICE_QR)
    pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET GLOBAL zbar)
else()
    add_library(PkgConfig::ZBAR INTERFACE IMPORTED)
    set_target_properties(PkgConfig::ZBAR PROPERTIES INTERFACE_COMPILE_DEFINITIONS
                                                     INVOICE_NO_QR_DECODER)
endif()
# Tesseract reads the printed text of photographed and scanned invoices (Debian: libtesseract-dev,
# libleptonica-dev and the tesseract-ocr-chi-sim model); a build without it reads their QR code only.
pkg_check_modules(TESSERACT IMPORTED_TARGET GLOBAL tesseract lept)
option(INVOICE_OCR "Read the printed text of invoice pictures with Tesseract" ${TESSERACT_FOUND})
if(INVOICE_OCR AND NOT TESSERACT_FOUND)
    message(FATAL_ERROR "INVOICE_OCR needs Tesseract and Leptonica (libtesseract-dev libleptonica-dev)")
endif()
