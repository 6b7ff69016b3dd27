# tests/music.cmake -- the soundtrack: its timeline read back from the generated module, the
# file and its sound, and (with the sound layer) its events delivered through the show's queue.

if(TARGET music_tune AND TARGET qm_data_music)
  qm_test(test_music_timeline SOURCES test_music_timeline.cpp LIBS music_tune)
  add_dependencies(test_music_timeline qm_data_music)

  qm_test(test_music_audio SOURCES test_music_audio.cpp LIBS music_tune PkgConfig::OPENMPT TIMEOUT 600)
  add_dependencies(test_music_audio qm_data_music)

  if(TARGET sound AND EXISTS ${CMAKE_SOURCE_DIR}/demo/music.h)
    qm_test(test_music_playback SOURCES test_music_playback.cpp LIBS music_tune sound)
    add_dependencies(test_music_playback qm_data_music)
  endif()
endif()
