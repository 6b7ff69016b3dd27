# Tests of the sound layer, the soundtrack and the sync queue (suites Sync*, Music*, Sound*).
if(TARGET sound AND TARGET xmwrite)
  qm_test(test_sound_offline SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_sound_offline.cpp LIBS sound xmwrite)
endif()
if(TARGET sound)
  qm_test(test_sound_queue SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_sound_queue.cpp LIBS sound)
endif()
if(TARGET sound AND TARGET xmwrite)
  qm_test(test_sound_xm SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_sound_xm.cpp LIBS sound xmwrite)
endif()
# The real-time cases compare with the wall clock, and the SDL case keeps a processor busy (ALSA's
# null output takes audio as fast as it comes): they run alone.
function(sound_serial_test name)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE sound xmwrite GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endfunction()
if(TARGET sound AND TARGET xmwrite)
  sound_serial_test(test_sound_realtime)
  sound_serial_test(test_sound_device)
endif()
