# tools/preview.cmake -- the cell-picture library (cellpng) and the preview tool that renders
# every picture and model through the real renderer into PNG files (run by hand, not by the build).

add_library(cellpng STATIC cell_png.cpp)
target_include_directories(cellpng PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(cellpng PUBLIC PNG::PNG ZLIB::ZLIB)

# The preview tool needs the renderer with its null console, the effects and the mesh renderer.
if(TARGET textmode AND TARGET textmode_null AND TARGET fx AND TARGET mesh3d)
  add_executable(preview preview.cpp)
  target_link_libraries(preview PRIVATE cellpng mesh3d fx textmode textmode_null)
endif()

# `cmake --build <dir> --target qm_preview` renders the previews into <dir>/previews.
if(TARGET preview)
  add_custom_target(qm_preview
    COMMAND preview ${QM_DATA_DIR} ${CMAKE_BINARY_DIR}/previews
    DEPENDS preview qm_data_pictures qm_data_models
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Rendering previews into ${CMAKE_BINARY_DIR}/previews"
    VERBATIM)
endif()
