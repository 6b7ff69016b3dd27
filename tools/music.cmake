# tools/music.cmake -- the soundtrack: its composition library (music_tune, also used by the
# tests) and the generator that writes data/quillfen_-_tundrafolk_v1.3k9d.xm at build time.

if(TARGET xmwrite)
  add_library(music_tune STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/music_score.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/music_synth.cpp
  )
  target_include_directories(music_tune PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(music_tune PUBLIC xmwrite)
  # The same bytes on every machine: no fused multiply-adds in the synthesis.
  target_compile_options(music_tune PRIVATE -ffp-contract=off)

  add_executable(gen_music ${CMAKE_CURRENT_SOURCE_DIR}/gen_music.cpp)
  target_link_libraries(gen_music PRIVATE music_tune)

  set(QM_MUSIC_FILE ${QM_DATA_DIR}/quillfen_-_tundrafolk_v1.3k9d.xm)
  add_custom_command(
    OUTPUT ${QM_MUSIC_FILE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_DATA_DIR}
    COMMAND gen_music ${QM_DATA_DIR}
    DEPENDS gen_music
    COMMENT "Composing the soundtrack"
    VERBATIM)
  add_custom_target(qm_data_music ALL DEPENDS ${QM_MUSIC_FILE})
endif()
