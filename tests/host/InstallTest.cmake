# Installs the build into a scratch prefix, then configures, builds and runs a
# tiny outside host against it with find_package(brickvis) (it must catch the
# importer's Exception by that name), and runs the
# installed brickvis on its installed plug-ins.
#   cmake -DBUILD=<build dir> -DWORK=<scratch dir> -DSOURCE=<outside project> -DFLAGS=<compile flags> -P InstallTest.cmake

# The programs this script runs keep every sanitizer check but LeakSanitizer,
# as the tests' other child processes do (BrickvisCommand): its tracer fails
# now and then on a loaded machine. Under memcheck they are checked for leaks.
if(DEFINED ENV{ASAN_OPTIONS} AND NOT "$ENV{ASAN_OPTIONS}" STREQUAL "")
  set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
else()
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
foreach(file bin/brickvis bin/brickvis-reader include/brickvis/environment/Environment.h include/brickvis/plugin/Plugin.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE configs ${prefix}/*/brickvisConfig.cmake)
file(GLOB_RECURSE plugins ${prefix}/*/brickvis/plugins/*.so)
list(LENGTH configs config_count)
list(LENGTH plugins plugin_count)
if(NOT config_count EQUAL 1 OR NOT plugin_count EQUAL 7)
  message(FATAL_ERROR "expected one package config and seven plug-ins, found: ${configs} ${plugins}")
endif()

run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/outside -G Ninja -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/outside)
run(${WORK}/outside/outside_host ${WORK})
string(CONCAT expected "ImporterDataVolumeBrk reads head.datavolume.brk\n"
                     "Loading file: ${WORK}/malformed.datavolume.brk ... \n"
                     "caught Exception: Found invalid entity reference: a&b.\n")
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "outside host said: ${out}")
endif()

run(${prefix}/bin/brickvis plugins)
string(REGEX MATCHALL "[^\n]+\n" lines "${out}")
list(LENGTH lines line_count)
if(NOT line_count EQUAL 7)
  message(FATAL_ERROR "the installed brickvis found other plug-ins:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})
