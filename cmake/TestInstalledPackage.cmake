# ctest script: install the built library into a fresh prefix, move the
# installed tree elsewhere (both the CMake package and the pkg-config file must
# find it from where it lies), then build and run the example programs against
# the installed package only, once through find_package(TeskGPS) and once
# through pkg-config. every_header must include every installed header. For
# the shared library, its dynamic symbol table must hold every function the
# installed headers declare (needs python3 and clang++; skipped without them).
#
# A cross build passes its TOOLCHAIN file and its EMULATOR (the elements
# separated by '|'), which runs the programs; on Windows the DLLs a program
# needs are copied beside it, as an application ships them.
file(REMOVE_RECURSE "${WORK_DIR}")
set(installed "${WORK_DIR}/installed")
set(prefix "${WORK_DIR}/prefix")
set(log "${SOURCE_DIR}/examples/drive.nmea")
string(REPLACE "|" ";" emulator "${EMULATOR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_output program pattern)
  run(${emulator} "${program}${EXE_SUFFIX}" "${log}")
  if(NOT last_output MATCHES "${pattern}")
    message(FATAL_ERROR "${program} built against the installed package did not work:\n${last_output}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${installed}" --component Unspecified)
file(RENAME "${installed}" "${prefix}")

# Every installed header is one that every_header.cpp includes.
file(READ "${SOURCE_DIR}/examples/consumer/every_header.cpp" consumer)
file(GLOB_RECURSE headers RELATIVE "${prefix}/include/TeskGPS" "${prefix}/include/TeskGPS/*.h")
foreach(header ${headers})
  string(FIND "${consumer}" "#include \"${header}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${header} is installed, but examples/consumer/every_header.cpp does not use it")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  string(REPLACE ";" "," san "${SANITIZE}")
  set(flags "-fsanitize=${san}")
endif()

# Windows finds a program's DLLs beside it: the library's, and with
# `runtime`, the compiler's run-time DLLs (for a program linked without the
# toolchain file's -static).
function(ship_dlls dir)
  if(WINDOWS)
    file(GLOB dlls "${prefix}/bin/*.dll")
    if(ARGN STREQUAL "runtime")
      foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CXX} -print-file-name=${dll} OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(EXISTS "${found}")
          list(APPEND dlls "${found}")
        endif()
      endforeach()
    endif()
    if(dlls)
      file(COPY ${dlls} DESTINATION "${dir}")
    endif()
  endif()
endfunction()

# 1. CMake package.
set(compiler -DCMAKE_CXX_COMPILER=${CXX})
if(TOOLCHAIN)
  set(compiler "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DTESK_GPS_CROSS_PREFIX=${prefix}")
endif()
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/consumer" -B "${WORK_DIR}/cmake-build" -G "${GENERATOR}"
    ${compiler} "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-build")
ship_dlls("${WORK_DIR}/cmake-build")
expect_output("${WORK_DIR}/cmake-build/quickstart" "replay +[1-9][0-9]* epochs")
expect_output("${WORK_DIR}/cmake-build/every_header" "every header: ok")

# 2. pkg-config, which must report the moved prefix by itself.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  file(GLOB_RECURSE pcfile "${prefix}/*/teskgps.pc")
  get_filename_component(pcdir "${pcfile}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} "${pcdir}")
  execute_process(COMMAND ${PKG_CONFIG} --variable=prefix teskgps OUTPUT_VARIABLE pcprefix RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know teskgps")
  endif()
  get_filename_component(pcprefix "${pcprefix}" REALPATH)
  get_filename_component(realprefix "${prefix}" REALPATH)
  if(NOT pcprefix STREQUAL realprefix)
    message(FATAL_ERROR "pkg-config places the moved package at ${pcprefix}, not ${realprefix}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs teskgps OUTPUT_VARIABLE pc RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(pc UNIX_COMMAND "${pc}")
  separate_arguments(sanflags UNIX_COMMAND "${flags}")
  get_filename_component(libdir "${pcdir}" DIRECTORY)
  set(rpath "-Wl,-rpath,${libdir}")
  if(WINDOWS)
    set(rpath "")
  endif()
  foreach(program quickstart consumer/every_header)
    get_filename_component(name "${program}" NAME)
    run(${CXX} -std=c++17 ${sanflags} "${SOURCE_DIR}/examples/${program}.cpp" ${pc}
        ${rpath} -o "${WORK_DIR}/${name}-pc${EXE_SUFFIX}")
  endforeach()
  ship_dlls("${WORK_DIR}" runtime)
  expect_output("${WORK_DIR}/quickstart-pc" "replay +[1-9][0-9]* epochs")
  expect_output("${WORK_DIR}/every_header-pc" "every header: ok")
endif()

# 3. The shared library exports every function of the installed headers
# (names mangled by the build machine's clang++, so not for a cross build,
# whose size_t may differ).
if(SHARED AND PYTHON AND CLANGXX AND NOT WIN32 AND NOT TOOLCHAIN)
  file(GLOB_RECURSE library "${prefix}/*/libteskgps.so")
  run(${PYTHON} "${SOURCE_DIR}/scripts/check-exports.py" --cxx "${CLANGXX}" "${prefix}/include/TeskGPS" "${library}")
  message(STATUS "${last_output}")
endif()
