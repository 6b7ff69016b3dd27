# Terminal tests: the frame encoder through libvterm, the keyboard through a pty, and the whole
# show in real terminals (tmux; xterm under Xvfb).

# A small show on the terminal back end, for the tests below and for trying a terminal by hand.
add_executable(term_show term_show.cpp)
target_link_libraries(term_show PRIVATE textmode textmode_term sys_posix)

if(TARGET PkgConfig::VTERM)
  # The encoder's frames through a real terminal emulator, via the memory back end.
  qm_test(test_term_vterm SOURCES test_term_vterm.cpp LIBS textmode textmode_memory PkgConfig::VTERM)
endif()
