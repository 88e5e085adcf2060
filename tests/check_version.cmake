# Runs PROGRAM --version and expects exactly "NAME VERSION" and exit status 0.
execute_process(COMMAND ${PROGRAM} --version RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --version exited with ${status}: ${err}")
endif()
if(NOT out STREQUAL "${NAME} ${VERSION}\n")
    message(FATAL_ERROR "${PROGRAM} --version printed '${out}', expected '${NAME} ${VERSION}'")
endif()
