# Driver tests: the scene director and the head sequence on the null console, the catalogue
# with the generated data, and the whole show in the offline renderer.
if(TARGET demo_core AND TARGET textmode_null)
  qm_test(test_demo_director
    SOURCES test_demo_scene.cpp test_demo_heads.cpp
    LIBS demo_core textmode textmode_null)
endif()

if(TARGET demo_core AND TARGET textmode_null)
  qm_test(test_demo_assets
    SOURCES test_demo_assets.cpp
    LIBS demo_core textmode textmode_null)
endif()

if(TARGET demo_capture AND TARGET xmwrite)
  qm_test(test_demo_show
    SOURCES test_demo_show.cpp
    LIBS demo_capture demo_core cellpng xmwrite textmode textmode_memory
    TIMEOUT 900)
endif()

# The tests read the generated data.
foreach(t test_demo_assets test_demo_show)
  foreach(gen qm_data_pictures qm_data_models qm_data_music)
    if(TARGET ${t} AND TARGET ${gen})
      add_dependencies(${t} ${gen})
    endif()
  endforeach()
endforeach()

# The entry point and frame loop: main.cpp built in under another name, on the null console,
# the null clock and keyboard.
if(TARGET demo_core AND TARGET textmode_null AND TARGET sys_null)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/demo/main.cpp
    PROPERTIES COMPILE_DEFINITIONS "main=quartz_main")
  qm_test(test_demo_main
    SOURCES test_demo_main.cpp ${CMAKE_SOURCE_DIR}/demo/main.cpp
    LIBS demo_core textmode textmode_null sys_null)
  foreach(gen qm_data_pictures qm_data_models qm_data_music)
    if(TARGET ${gen})
      add_dependencies(test_demo_main ${gen})
    endif()
  endforeach()
endif()
