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
# The real-time cases compare with the wall clock: they run alone, so that other tests do not
# take their processor time.
if(TARGET sound AND TARGET xmwrite)
  add_executable(test_sound_realtime ${CMAKE_CURRENT_SOURCE_DIR}/test_sound_realtime.cpp)
  target_link_libraries(test_sound_realtime PRIVATE sound xmwrite GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(test_sound_realtime
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
if(TARGET sound AND TARGET xmwrite)
  qm_test(test_sound_device SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_sound_device.cpp LIBS sound xmwrite)
endif()
