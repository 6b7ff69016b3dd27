# Tests of the sound layer, the soundtrack and the sync queue (suites Sync*, Music*, Sound*).
if(TARGET sound AND TARGET xmwrite)
  qm_test(test_sound_offline SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_sound_offline.cpp LIBS sound xmwrite)
endif()
