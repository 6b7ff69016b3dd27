# The system seam: clock and keyboard. sys_posix reads the controlling terminal (it shares the
# terminal session with the textmode_term back end); sys_null is headless.
add_library(sys_posix STATIC sys_posix.cpp)
target_link_libraries(sys_posix PUBLIC textmode_tty)
qm_show_code(sys_posix)

add_library(sys_null STATIC sys_null.cpp)
qm_show_code(sys_null)
