# Runs PROGRAM --help (through EMULATOR when cross-built) and expects its usage in Chinese, no
# window, and exit status 0.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --help RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help exited with ${status}: ${err}")
endif()
if(NOT out MATCHES "用法" OR NOT out MATCHES "--version")
    message(FATAL_ERROR "${PROGRAM} --help printed '${out}'")
endif()
