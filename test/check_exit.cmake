# Runs PROGRAM with ARGS (a ;-list) and checks its exit status and whether
# the success line (ESC[1;32m, check mark, ESC[0m) ends its output.
execute_process(COMMAND ${PROGRAM} ${ARGS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL EXPECT_STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${EXPECT_STATUS}\n${out}\n${err}")
endif()
string(ASCII 27 esc)
set(success_line "${esc}[1;32m ✓ ${esc}[0m\n")
string(FIND "${out}" "${success_line}" at REVERSE)
string(LENGTH "${out}" out_length)
string(LENGTH "${success_line}" line_length)
math(EXPR line_start "${out_length} - ${line_length}")
if(EXPECT_SUCCESS_LINE AND NOT at EQUAL line_start)
  message(FATAL_ERROR "success line missing at the end of:\n${out}")
elseif(NOT EXPECT_SUCCESS_LINE AND NOT at EQUAL -1)
  message(FATAL_ERROR "unexpected success line in:\n${out}")
endif()
