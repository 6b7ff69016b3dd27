# Console back ends. A program links `textmode` and then exactly one of them; each back end
# carries `textmode` as a link dependency as well, so that the renderer's calls into the console
# seam resolve whichever order the static libraries end up in.

# The terminal session (controlling terminal, modes, signals, giving the terminal back), shared by
# the terminal back end and the POSIX keyboard (sys_posix).
add_library(textmode_tty STATIC tm_term.cpp)
target_link_libraries(textmode_tty PUBLIC Threads::Threads)
qm_show_code(textmode_tty)

# The frame encoder: cell grids to xterm bytes.
add_library(textmode_ansi STATIC tm_ansi.cpp)
qm_show_code(textmode_ansi)

add_library(textmode_term STATIC tm_con_term.cpp)
target_link_libraries(textmode_term PUBLIC textmode textmode_ansi textmode_tty)
qm_show_code(textmode_term)

add_library(textmode_memory STATIC tm_con_memory.cpp)
target_link_libraries(textmode_memory PUBLIC textmode textmode_ansi)
qm_show_code(textmode_memory)
