# Driver tests: the scene director and the head sequence on the null console, the catalogue
# with the generated data, and the whole show in the offline renderer.
if(TARGET demo_core AND TARGET textmode_null)
  qm_test(test_demo_director
    SOURCES test_demo_scene.cpp test_demo_heads.cpp
    LIBS demo_core textmode textmode_null)
endif()
