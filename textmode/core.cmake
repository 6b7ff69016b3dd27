# The portable renderer. Source list kept explicit.
add_library(textmode STATIC
  tm_rand.cpp
  tm_device.cpp
  tm_present.cpp
  tm_surface.cpp
  tm_dither.cpp
  tm_pairs.cpp
  tm_convert.cpp
)
target_include_directories(textmode PUBLIC ${CMAKE_SOURCE_DIR})
qm_show_code(textmode)

# The null console: accepts everything, shows nothing, records every call (tm_con_null.h).
# It carries `textmode` as a link dependency, so the renderer's calls into the seam resolve
# whichever of the two a program names first.
add_library(textmode_null STATIC
  tm_con_null.cpp
)
target_include_directories(textmode_null PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(textmode_null PUBLIC textmode)
qm_show_code(textmode_null)
