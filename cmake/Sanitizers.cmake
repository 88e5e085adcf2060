# INVOICE_SANITIZE: empty, "address;undefined" or "thread". Applied to every target of the tree.
set(INVOICE_SANITIZE "" CACHE STRING "Sanitizers to build with (address;undefined or thread)")
if(INVOICE_SANITIZE)
    list(JOIN INVOICE_SANITIZE "," _san)
    add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_san})
endif()
