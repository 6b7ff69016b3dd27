# The portable renderer. Source list kept explicit.
add_library(textmode STATIC
  tm_rand.cpp
)
target_include_directories(textmode PUBLIC ${CMAKE_SOURCE_DIR})
qm_show_code(textmode)
