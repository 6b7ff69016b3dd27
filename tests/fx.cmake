# Pixel effects: images and blits, colour filters, warps.
qm_test(test_fx SOURCES test_fx_image.cpp test_fx_filter.cpp test_fx_warp.cpp LIBS fx textmode)
