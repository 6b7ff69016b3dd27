# xmwrite -- a small XM module writer (build-time tool code, also used by tests and benchmarks).
add_library(xmwrite STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/xm_write.cpp
)
target_include_directories(xmwrite PUBLIC ${CMAKE_SOURCE_DIR})
