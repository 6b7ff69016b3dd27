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
