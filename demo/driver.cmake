# The driver: demo_core (catalogue, scene director, head sequence, window set-up) and the
# program quartz-mirage (entry point and frame loop). Built once the libraries it calls exist.
if(TARGET fx AND TARGET mesh3d AND TARGET sound AND TARGET textmode)
  add_library(demo_core STATIC
    assets.cpp
    scene.cpp
    heads.cpp
    console_window.cpp
  )
  target_include_directories(demo_core PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(demo_core PUBLIC fx mesh3d sound textmode)
  qm_show_code(demo_core)

  # The data the show reads from data/ beside the program.
  set(QM_DATA_TARGETS "")
  foreach(gen qm_data_pictures qm_data_models qm_data_music)
    if(TARGET ${gen})
      list(APPEND QM_DATA_TARGETS ${gen})
    endif()
  endforeach()

  if(TARGET textmode_term AND TARGET sys_posix)
    add_executable(quartz-mirage main.cpp)
    target_link_libraries(quartz-mirage PRIVATE demo_core textmode textmode_term sys_posix)
    qm_show_code(quartz-mirage)
    if(QM_DATA_TARGETS)
      add_dependencies(quartz-mirage ${QM_DATA_TARGETS})
    endif()
  endif()
endif()
