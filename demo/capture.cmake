# The offline renderer: demo_capture (the run and its writers) and the program quartz-capture.
if(TARGET demo_core AND TARGET textmode_memory AND TARGET cellpng)
  add_library(demo_capture STATIC
    capture_run.cpp
    capture_files.cpp
  )
  target_include_directories(demo_capture PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(demo_capture PUBLIC demo_core cellpng textmode textmode_memory)

  add_executable(quartz-capture capture_main.cpp)
  target_link_libraries(quartz-capture PRIVATE demo_capture demo_core textmode textmode_memory)
  foreach(gen qm_data_pictures qm_data_models qm_data_music)
    if(TARGET ${gen})
      add_dependencies(quartz-capture ${gen})
    endif()
  endforeach()
endif()
