# tests/assets.cmake -- checks of the cell-picture library and of the generated pictures and models.

qm_test(test_assets_cellpng SOURCES test_assets_cellpng.cpp LIBS cellpng)

# The generated data: sizes, determinism (both generators run twice into fresh folders), the
# strips' alpha, tileable textures.
qm_test(test_assets_data SOURCES test_assets_data.cpp LIBS)
add_dependencies(test_assets_data qm_data_pictures qm_data_models gen_pictures gen_models)
target_compile_definitions(test_assets_data PRIVATE
  GEN_PICTURES_EXE="$<TARGET_FILE:gen_pictures>" GEN_MODELS_EXE="$<TARGET_FILE:gen_models>")

# The models through the show's own loader and projection.
if(TARGET mesh3d)
  qm_test(test_assets_models SOURCES test_assets_models.cpp LIBS mesh3d fx textmode)
  add_dependencies(test_assets_models qm_data_models)
endif()
