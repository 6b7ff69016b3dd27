# tools/pictures.cmake -- the picture generator and the build step that writes every picture
# of the show into ${QM_DATA_DIR}.

add_executable(gen_pictures
  gen_pictures.cpp
  gen_pictures_title.cpp
  gen_pictures_strips.cpp
  gen_pictures_textures.cpp
)
target_link_libraries(gen_pictures PRIVATE Freetype::Freetype m)
target_compile_definitions(gen_pictures PRIVATE
  GEN_FONT_PATH="/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")

set(QM_PICTURE_FILES
  titleFull0frame160x100.raw titleFull1frame160x100.raw titleFull2frame160x100.raw
  titleFull3frame160x100.raw titleFull4frame160x100.raw titleFull5frame160x100.raw
  titleFull6frame160x100.raw titleFull7frame160x100.raw
  greetz4353x56.raw credzColor1616x56.raw
  carrot64x64.raw carrot64x64_2.raw bunny64x64.raw bunny64x64_2.raw
  honeyBlue64x64.raw honeyOrange64x64.raw barz32x32_2.raw barz32x32.raw
  flowerYellowGrandMa64x64.raw
)
list(TRANSFORM QM_PICTURE_FILES PREPEND ${QM_DATA_DIR}/ OUTPUT_VARIABLE qm_picture_paths)

add_custom_command(
  OUTPUT ${qm_picture_paths}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_DATA_DIR}
  COMMAND gen_pictures ${QM_DATA_DIR}
  DEPENDS gen_pictures
  COMMENT "Drawing the pictures into ${QM_DATA_DIR}"
  VERBATIM)
add_custom_target(qm_data_pictures ALL DEPENDS ${qm_picture_paths})
