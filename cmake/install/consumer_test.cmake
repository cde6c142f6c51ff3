# Installs the build into a fresh prefix, then builds and runs the consumer programs against that
# prefix alone: once through the CMake packages, once through pkg-config with a plain compiler call.
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR C_COMPILER CXX_COMPILER SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 240)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Nothing of the test support is installed.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(f IN LISTS installed)
  if(f MATCHES "standin|jxsim|PCANBasic|ControlCAN|fake_controller|_tests$|_bench$")
    message(FATAL_ERROR "test support installed: ${f}")
  endif()
endforeach()
foreach(f include/JxhandLib.h include/armclient/armclient.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "missing from the installed tree: ${f}")
  endif()
endforeach()

# Every public header is installed, and each compiles alone: as the first include of a C11 and
# of a C++17 unit, with the installed folder as the only include path.
file(GLOB public RELATIVE ${SOURCE_DIR}/arm ${SOURCE_DIR}/arm/*/include/*.h)
list(FILTER public EXCLUDE REGEX "^sim/")
set(headers include/JxhandLib.h)
foreach(h IN LISTS public)
  get_filename_component(name ${h} NAME)
  list(APPEND headers include/armclient/${name})
endforeach()
file(GLOB installed_arm RELATIVE ${prefix} ${prefix}/include/armclient/*.h)
list(SORT headers)
list(SORT installed_arm)
set(expected_arm ${headers})
list(FILTER expected_arm INCLUDE REGEX "^include/armclient/")
if(NOT installed_arm STREQUAL expected_arm)
  message(FATAL_ERROR "installed arm headers differ from the public ones:\n"
                      "${installed_arm}\n${expected_arm}")
endif()
set(units ${WORK_DIR}/header-units)
file(MAKE_DIRECTORY ${units})
foreach(h IN LISTS headers)
  get_filename_component(name ${h} NAME)
  get_filename_component(dir ${prefix}/${h} DIRECTORY)
  # A declaration after the include: a header of macros alone still makes a valid unit.
  file(WRITE ${units}/${name}.c "#include \"${name}\"\nint header_alone(void);\n")
  file(WRITE ${units}/${name}.cpp "#include \"${name}\"\nint header_alone();\n")
  run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror -pedantic -fsyntax-only -I${dir}
      ${units}/${name}.c)
  run(${CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror -pedantic -fsyntax-only -I${dir}
      ${units}/${name}.cpp)
endforeach()

# 1. CMake packages.
set(build ${WORK_DIR}/consumer-cmake)
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${build})
run(${build}/hand_consumer)
run(${build}/arm_consumer)

# 2. pkg-config, with the libraries found at run time through the installed tree only.
file(GLOB pcdir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
if(NOT pcdir)
  message(FATAL_ERROR "no pkgconfig folder under ${prefix}")
endif()
list(GET pcdir 0 pcdir)
get_filename_component(libdir ${pcdir} DIRECTORY)
foreach(pair "JxhandLib;hand_consumer" "armclient;arm_consumer")
  list(GET pair 0 package)
  list(GET pair 1 program)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} PKG_CONFIG_LIBDIR=${pcdir}
                          pkg-config --cflags --libs ${package}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${package} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(exe ${WORK_DIR}/${program}-pc)
  run(${C_COMPILER} ${CONSUMER_DIR}/${program}.c ${flags} -o ${exe})
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${exe})
endforeach()

# 3. The installed console finds the hand library in the installed tree (no adapter is reachable
#    here, so it stops at the bus; the library loads first).
file(WRITE ${WORK_DIR}/enter.txt "\n")
execute_process(COMMAND ${prefix}/bin/hand_console INPUT_FILE ${WORK_DIR}/enter.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT out MATCHES "DLL loaded successfully")
  message(FATAL_ERROR "the installed console did not load the hand library:\n${out}\n${err}")
endif()
