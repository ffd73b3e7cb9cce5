# Runs raster_tile_check (PROGRAM) in a scratch copy (SCRATCH) of the
# repository's data and fixtures (SOURCE_DIR), after changing one input as
# SCENARIO says, and checks the outcome: a failure that says what went
# wrong, never a crash; the success line exactly when every check passed;
# and each image the run writes, and only those, holding what the run made.
# MOVE_CHANNEL is the tool that spoils a picture by a known amount.
include(${CMAKE_CURRENT_LIST_DIR}/success_line.cmake)
set(fixtures ${SCRATCH}/test/fixtures)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/test)
file(COPY ${SOURCE_DIR}/test/data ${SOURCE_DIR}/test/fixtures DESTINATION ${SCRATCH}/test)
file(GLOB stale ${fixtures}/actual-*)
if(stale)
  file(REMOVE ${stale})
endif()

# move_channel(IN OUT CHANNEL DISTANCE [X Y]): writes to OUT the picture IN
# with a channel moved (see move_channel.cpp), as png32 or jpeg by OUT's ending.
function(move_channel in out channel distance)
  if(out MATCHES "\\.png$")
    set(format png32)
  else()
    set(format jpeg)
  endif()
  execute_process(COMMAND ${MOVE_CHANNEL} ${in} ${out} ${format} ${channel} ${distance} ${ARGN}
    RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "move_channel ${in}: ${err}")
  endif()
endfunction()

# What the run is to write under each name, from the committed expected
# images, which hold the run's output: a missing expected JPEG receives the
# tile's raster bytes themselves; every other image is the picture written
# by mapnik, the decoded raster of an actual JPEG included.
set(made ${SCRATCH}/made)
file(MAKE_DIRECTORY ${made})
configure_file(${fixtures}/expected-2.jpeg ${made}/expected-2.jpeg COPYONLY)
foreach(name 2.jpeg 2.png 3.png)
  move_channel(${fixtures}/expected-${name} ${made}/actual-${name} 0 0)
endforeach()
foreach(name 2.png 3.png)
  configure_file(${made}/actual-${name} ${made}/expected-${name} COPYONLY)
endforeach()

set(expect_status 1)
if(SCENARIO STREQUAL "expected_missing")
  # A first run writes the expected images, then compares against them.
  file(REMOVE ${fixtures}/expected-2.jpeg ${fixtures}/expected-2.png ${fixtures}/expected-3.png)
  set(expect_status 0)
  set(expect_text "All tests passed")
  set(expect_files expected-2.jpeg expected-2.png expected-3.png)
elseif(SCENARIO STREQUAL "expected_differs")
  # Same size, other picture.
  configure_file(${SOURCE_DIR}/test/data/256x256.png ${fixtures}/expected-3.png COPYONLY)
  set(expect_text "0 == diff")
  set(expect_files actual-3.png)
elseif(SCENARIO MATCHES "^expected_(2_jpeg|2_png)_differs$")
  # The zoom-1 case's pictures, each spoiled in turn: green far off everywhere.
  string(REPLACE "_" "." name ${CMAKE_MATCH_1})
  move_channel(${fixtures}/expected-${name} ${fixtures}/expected-${name} 1 100)
  set(expect_text "0 == diff")
  set(expect_files actual-${name})
elseif(SCENARIO STREQUAL "expected_wrong_size")
  # The 512 x 512 picture of zoom 1 where the 256 x 256 one of zoom 2 belongs.
  configure_file(${SOURCE_DIR}/test/fixtures/expected-2.png ${fixtures}/expected-3.png COPYONLY)
  set(expect_text "0 == diff")
  set(expect_files actual-3.png)
elseif(SCENARIO MATCHES "^(red|alpha)_moved_([0-9]+)$")
  # One pixel of an expected picture moved in one channel: within 16 of the
  # render it matches, further off it does not.
  if(CMAKE_MATCH_1 STREQUAL "red")
    set(channel 0)
  else()
    set(channel 3)
  endif()
  set(distance ${CMAKE_MATCH_2})
  move_channel(${fixtures}/expected-3.png ${fixtures}/expected-3.png ${channel} ${distance} 128 128)
  if(distance GREATER 16)
    set(expect_text "0 == diff")
    set(expect_files actual-3.png)
  else()
    set(expect_status 0)
    set(expect_text "All tests passed")
  endif()
elseif(SCENARIO STREQUAL "expected_unreadable")
  # mapnik's own words, as they are, for a file that is not what its name says.
  file(WRITE ${fixtures}/expected-2.png "not an image")
  set(expect_text "with message:\n  File or stream is not a png\n")
elseif(SCENARIO STREQUAL "data_missing")
  file(REMOVE ${SCRATCH}/test/data/natural_earth.tif)
  set(expect_text "test/data/natural_earth.tif")
elseif(SCENARIO STREQUAL "style_missing")
  file(READ ${SCRATCH}/test/data/raster_style.xml style)
  string(REPLACE "name=\"style\"" "name=\"other\"" style "${style}")
  file(WRITE ${SCRATCH}/test/data/raster_style.xml "${style}")
  set(expect_status 2)
  set(expect_text "test/data/raster_style.xml defines no style \"style\"")
else()
  message(FATAL_ERROR "unknown scenario ${SCENARIO}")
endif()

execute_process(COMMAND ${PROGRAM} WORKING_DIRECTORY ${SCRATCH}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "${expect_status}")
  message(FATAL_ERROR "exit status ${status}, expected ${expect_status}\n${out}\n${err}")
endif()
string(FIND "${out}" "${expect_text}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "\"${expect_text}\" missing from:\n${out}")
endif()
if(expect_status EQUAL 0)
  check_success_line("${out}" ON)
else()
  check_success_line("${out}" OFF)
endif()
file(GLOB written RELATIVE ${fixtures} ${fixtures}/actual-*)
foreach(name IN LISTS expect_files)
  if(NOT EXISTS ${fixtures}/${name})
    message(FATAL_ERROR "${name} was not written")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${fixtures}/${name} ${made}/${name}
    RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${name} does not hold what the run made")
  endif()
  list(REMOVE_ITEM written ${name})
endforeach()
if(written)
  message(FATAL_ERROR "unexpected actual images: ${written}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
