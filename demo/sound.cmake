# sound -- the sound layer (libopenmpt decoding, SDL2 or silent device), the soundtrack and the
# sync queue.
add_library(sound STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/snd_xm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/snd_song.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/snd_device_sdl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/snd_device_silent.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/music.cpp
)
target_include_directories(sound PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(sound PUBLIC PkgConfig::OPENMPT PkgConfig::SDL2 Threads::Threads ${CMAKE_DL_LIBS})
qm_show_code(sound)
