# Renderer tests: run headless against the null console.
qm_test(test_textmode
  SOURCES
    test_tm_pairs.cpp
    test_tm_dither.cpp
    test_tm_surface.cpp
    test_tm_device.cpp
    test_tm_convert.cpp
  LIBS textmode textmode_null)
