# Runs PROGRAM with ARGS (a ;-list) and checks its exit status and whether
# the success line ends its output (EXPECT_SUCCESS_LINE).
include(${CMAKE_CURRENT_LIST_DIR}/success_line.cmake)
execute_process(COMMAND ${PROGRAM} ${ARGS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL EXPECT_STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${EXPECT_STATUS}\n${out}\n${err}")
endif()
check_success_line("${out}" "${EXPECT_SUCCESS_LINE}")
