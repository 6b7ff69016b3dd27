# compare_frames.cmake -- runs frame_hashes and compares its listing with the one kept in the tree.
#   cmake -DPROGRAM=path/frame_hashes -DEXPECTED=frames_25.txt -DACTUAL=out.txt -P compare_frames.cmake
# Fails naming the first frame whose line differs, so a change to any frame of the show (its
# scene, the generator's state or the cells) shows where it began.
execute_process(COMMAND "${PROGRAM}" 25 --state
  OUTPUT_FILE "${ACTUAL}" ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "frame_hashes failed (${rc}): ${err}")
endif()
file(STRINGS "${EXPECTED}" want)
file(STRINGS "${ACTUAL}" got)
list(LENGTH want n_want)
list(LENGTH got n_got)
set(i 0)
foreach(line IN LISTS want)
  if(i EQUAL n_got)
    message(FATAL_ERROR "the show ended after ${n_got} frames; ${n_want} expected")
  endif()
  list(GET got ${i} other)
  if(NOT line STREQUAL other)
    message(FATAL_ERROR "frame line ${i} differs:\n  expected ${line}\n  got      ${other}")
  endif()
  math(EXPR i "${i} + 1")
endforeach()
if(NOT n_got EQUAL n_want)
  message(FATAL_ERROR "the show gave ${n_got} frames; ${n_want} expected")
endif()
message(STATUS "all ${n_want} frames as kept")
