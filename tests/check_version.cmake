# Runs PROGRAM --version (through EMULATOR when cross-built) and expects exactly "NAME VERSION"
# and exit status 0; a Windows line end counts as a line end.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --version RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --version exited with ${status}: ${err}")
endif()
if(NOT out STREQUAL "${NAME} ${VERSION}\n")
    message(FATAL_ERROR "${PROGRAM} --version printed '${out}', expected '${NAME} ${VERSION}'")
endif()
