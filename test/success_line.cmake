# check_success_line(OUT EXPECTED): with EXPECTED true, the success line of
# the check programs (ESC[1;32m, check mark, ESC[0m) must end OUT, their
# standard output; otherwise it must stand nowhere in it.
function(check_success_line out expected)
  string(ASCII 27 esc)
  set(success_line "${esc}[1;32m ✓ ${esc}[0m\n")
  string(FIND "${out}" "${success_line}" at REVERSE)
  string(LENGTH "${out}" out_length)
  string(LENGTH "${success_line}" line_length)
  math(EXPR line_start "${out_length} - ${line_length}")
  if(expected AND NOT at EQUAL line_start)
    message(FATAL_ERROR "success line missing at the end of:\n${out}")
  elseif(NOT expected AND NOT at EQUAL -1)
    message(FATAL_ERROR "unexpected success line in:\n${out}")
  endif()
endfunction()
