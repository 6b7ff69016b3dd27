# install.cmake -- what `cmake --install` puts in place: the renderer library with its headers,
# a CMake package (find_package(textmode) -> textmode::textmode) and textmode.pc; with the show
# also the programs, the generated data and the manual pages.
include(CMakePackageConfigHelpers)

set(TM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/textmode)

install(TARGETS textmode EXPORT textmodeTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/textmode)
install(EXPORT textmodeTargets NAMESPACE textmode:: DESTINATION ${TM_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/textmodeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/textmodeConfig.cmake INSTALL_DESTINATION ${TM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/textmodeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/textmodeConfig.cmake
  ${PROJECT_BINARY_DIR}/textmodeConfigVersion.cmake DESTINATION ${TM_CMAKE_DIR})

# pkg-config: a static libtextmode needs the thread library and the C++ runtime after it.
if(BUILD_SHARED_LIBS)
  set(TM_PC_LIBS_PRIVATE "")
else()
  set(TM_PC_LIBS_PRIVATE "-pthread -lstdc++ -lm")
endif()
# Its prefix is found from where the file lies (${pcfiledir}), so the installed tree can be
# moved, or given its prefix only at install time (cmake --install --prefix).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "textmode.pc needs CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR "
                      "relative to the prefix, not ${CMAKE_INSTALL_LIBDIR} and ${CMAKE_INSTALL_INCLUDEDIR}")
endif()
file(RELATIVE_PATH TM_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/textmode.pc.in ${PROJECT_BINARY_DIR}/textmode.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/textmode.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/docs/library.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(QM_SHOW)
  install(TARGETS quartz-mirage RUNTIME DESTINATION ${QM_INSTALL_SHOW_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/quartz-mirage.6
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  install(DIRECTORY ${QM_DATA_DIR}/ DESTINATION ${QM_INSTALL_DATA_DIR}/data)
endif()
if(QM_CAPTURE)
  install(TARGETS quartz-capture RUNTIME DESTINATION ${QM_INSTALL_SHOW_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/quartz-capture.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
