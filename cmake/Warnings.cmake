# Warnings are errors in our own targets only; third-party headers come in as SYSTEM.
function(project_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
    # GCC 12 at -O3 warns falsely of overlapping copies inside std::string's own code whenever a
    # literal is joined to a string (GCC bug 105329): still shown, no longer an error there.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
endfunction()
