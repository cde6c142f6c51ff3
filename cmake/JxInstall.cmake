# Install rules of the Linux build: the public headers, the two hand libraries, armclient and the
# programs in the GNUInstallDirs places, with CMake package files (find_package(JxhandLib),
# find_package(armclient)) and pkg-config files. The simulated devices and the stand-in adapter
# libraries are test support and stay out.
#
# The package files are written here rather than generated from the build targets: armclient is
# linked from object libraries whose include paths point into the source tree, and a consumer
# needs nothing of that, only the installed library and its headers.

if(WIN32 OR JX_HAND_LIB_ONLY)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(JX_PACKAGE_DIR ${CMAKE_CURRENT_LIST_DIR}/install)
set(JX_ARM_INCLUDE_SUBDIR armclient)

# The hand library: one C header, the Linux export set and the Windows 64-bit set the console binds.
install(FILES ${PROJECT_SOURCE_DIR}/hand/lib/include/JxhandLib.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS JxhandLib JxhandLibx64
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# armclient: its public headers include each other by plain name, so they share one folder.
if(TARGET armclient)
  file(GLOB _arm_public_headers ${PROJECT_SOURCE_DIR}/arm/*/include/*.h)
  list(FILTER _arm_public_headers EXCLUDE REGEX "/arm/sim/")
  install(FILES ${_arm_public_headers}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${JX_ARM_INCLUDE_SUBDIR})
  install(TARGETS armclient LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

foreach(_program hand_console fdprobe nic_list)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

set(_packages JxhandLib)
if(TARGET armclient)
  list(APPEND _packages armclient)
endif()
foreach(_package IN LISTS _packages)
  set(_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${_package})
  configure_package_config_file(${JX_PACKAGE_DIR}/${_package}Config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/package/${_package}Config.cmake
    INSTALL_DESTINATION ${_config_dir}
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/${_package}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${_package}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/package/${_package}ConfigVersion.cmake
          DESTINATION ${_config_dir})
  # pkg-config takes paths relative to its own prefix variable, so the tree can be moved.
  file(RELATIVE_PATH JX_PC_PREFIX_REL ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  file(RELATIVE_PATH JX_PC_LIBDIR_REL ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
  file(RELATIVE_PATH JX_PC_INCLUDEDIR_REL ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
  configure_file(${JX_PACKAGE_DIR}/${_package}.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/package/${_package}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${_package}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# Installs into a temporary prefix, then builds and runs a small C consumer of each library
# against the installed tree only (CMake package and pkg-config). Sanitizer and fuzz builds are
# left out: their libraries need the sanitizer runtime in the consumer as well.
if(JX_BUILD_TESTS AND JX_SANITIZE STREQUAL "" AND NOT JX_FUZZ AND NOT CMAKE_CROSSCOMPILING
   AND TARGET armclient)
  add_test(NAME install.consumers
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${CMAKE_BINARY_DIR}
      -DWORK_DIR=${CMAKE_BINARY_DIR}/install-test
      -DCONSUMER_DIR=${JX_PACKAGE_DIR}/consumer
      -DGENERATOR=${CMAKE_GENERATOR}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -P ${JX_PACKAGE_DIR}/consumer_test.cmake)
  set_tests_properties(install.consumers PROPERTIES TIMEOUT 300 LABELS "install" RUN_SERIAL ON)
endif()
