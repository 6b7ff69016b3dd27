# tools/models.cmake -- the model generator and the build step that writes the six .r3d models
# into ${QM_DATA_DIR}.

add_executable(gen_models gen_models.cpp)
target_link_libraries(gen_models PRIVATE m)

set(QM_MODEL_FILES hed_A.r3d hed_B.r3d fox_A.r3d fox_B.r3d jaw_A.r3d jaw_B.r3d)
list(TRANSFORM QM_MODEL_FILES PREPEND ${QM_DATA_DIR}/ OUTPUT_VARIABLE qm_model_paths)

add_custom_command(
  OUTPUT ${qm_model_paths}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_DATA_DIR}
  COMMAND gen_models ${QM_DATA_DIR}
  DEPENDS gen_models
  COMMENT "Building the models into ${QM_DATA_DIR}"
  VERBATIM)
add_custom_target(qm_data_models ALL DEPENDS ${qm_model_paths})
