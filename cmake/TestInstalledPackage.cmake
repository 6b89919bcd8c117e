# ctest script: install the built library into a fresh prefix, then build and
# run examples/quickstart.cpp against the installed package only, once through
# find_package(TeskGPS) and once through pkg-config.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --component Unspecified)

set(flags "")
if(SANITIZE)
  string(REPLACE ";" "," san "${SANITIZE}")
  set(flags "-fsanitize=${san}")
endif()

# 1. CMake package.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/consumer" -B "${WORK_DIR}/cmake-build" -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-build")
run("${WORK_DIR}/cmake-build/quickstart" "${SOURCE_DIR}/examples/drive.nmea")
if(NOT last_output MATCHES "replay +[1-9][0-9]* epochs")
  message(FATAL_ERROR "the example built against the CMake package did not replay the log:\n${last_output}")
endif()

# 2. pkg-config.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  file(GLOB_RECURSE pcfile "${prefix}/*/teskgps.pc")
  get_filename_component(pcdir "${pcfile}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} "${pcdir}")
  execute_process(COMMAND ${PKG_CONFIG} "--define-variable=prefix=${prefix}" --cflags --libs teskgps OUTPUT_VARIABLE pc RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know teskgps")
  endif()
  separate_arguments(pc UNIX_COMMAND "${pc}")
  separate_arguments(sanflags UNIX_COMMAND "${flags}")
  get_filename_component(libdir "${pcdir}" DIRECTORY)
  run(${CXX} -std=c++17 ${sanflags} "${SOURCE_DIR}/examples/quickstart.cpp" ${pc} -pthread
      "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/quickstart-pc")
  run("${WORK_DIR}/quickstart-pc" "${SOURCE_DIR}/examples/drive.nmea")
endif()
