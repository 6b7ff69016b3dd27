# Terminal tests: the frame encoder through libvterm, the keyboard through a pty, and the whole
# show in real terminals (tmux; xterm under Xvfb).

# A small show on the terminal back end, for the tests below and for trying a terminal by hand.
add_executable(term_show term_show.cpp)
target_link_libraries(term_show PRIVATE textmode textmode_term sys_posix)

if(TARGET PkgConfig::VTERM)
  # The encoder's frames through a real terminal emulator, via the memory back end.
  qm_test(test_term_vterm SOURCES test_term_vterm.cpp LIBS textmode textmode_memory PkgConfig::VTERM)
endif()

if(TARGET PkgConfig::VTERM)
  # The terminal back end and the keyboard on a pseudo-terminal, read back through libvterm.
  qm_test(test_term_pty SOURCES test_term_pty.cpp
    LIBS textmode textmode_term sys_posix PkgConfig::VTERM TIMEOUT 120)
endif()

find_program(QM_TMUX tmux)
if(QM_TMUX)
  # The whole show in tmux panes.
  qm_test(test_term_tmux SOURCES test_term_tmux.cpp TIMEOUT 200 SERIAL)
  target_compile_definitions(test_term_tmux PRIVATE
    QM_TEST_SHOW="$<TARGET_FILE:term_show>" QM_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(test_term_tmux term_show)
  if(TARGET quartz-mirage)
    target_compile_definitions(test_term_tmux PRIVATE QM_SHOW_PROGRAM="$<TARGET_FILE:quartz-mirage>")
    add_dependencies(test_term_tmux quartz-mirage)
  endif()
endif()

find_program(QM_XVFB Xvfb)
find_program(QM_XTERM xterm)
if(QM_XVFB AND QM_XTERM)
  # One screenshot of the test show in an xterm on a virtual X server, kept as
  # term_xterm_show.png in the build folder.
  qm_test(test_term_xterm SOURCES test_term_xterm.cpp TIMEOUT 120 SERIAL)
  target_compile_definitions(test_term_xterm PRIVATE
    QM_TEST_SHOW="$<TARGET_FILE:term_show>" QM_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(test_term_xterm term_show)
  if(TARGET quartz-mirage)
    target_compile_definitions(test_term_xterm PRIVATE QM_SHOW_PROGRAM="$<TARGET_FILE:quartz-mirage>")
    add_dependencies(test_term_xterm quartz-mirage)
  endif()
endif()

# The headless clock and keyboard.
qm_test(test_term_sysnull SOURCES test_term_sysnull.cpp LIBS sys_null)
