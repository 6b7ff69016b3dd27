# tests/assets.cmake -- checks of the cell-picture library and of the generated pictures and models.

qm_test(test_assets_cellpng SOURCES test_assets_cellpng.cpp LIBS cellpng)
