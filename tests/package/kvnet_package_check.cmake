# Builds and runs a small program of another project against this build of the library:
#
#   MODE=package       installs the build tree into <work>/prefix and builds find_package/
#                      against that prefix, with the compiler and flags of this build
#   MODE=subdirectory  builds subdirectory/, which adds the project root with add_subdirectory
#                      (same compiler, default flags: only the CMake wiring is under test there,
#                      and a plain build of the library takes a fraction of a sanitized one)
#
# SETTINGS names the file that tests/CMakeLists.txt wrote with this build's settings.
cmake_minimum_required(VERSION 3.25)
include("${SETTINGS}")

function(kvnet_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
  endif()
  set(kvnet_output "${output}" PARENT_SCOPE)
endfunction()

set(work "${KVNET_WORK_DIR}/${MODE}")
set(build "${work}/build")
set(generator -G "${KVNET_GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${KVNET_MAKE_PROGRAM}"
              "-DCMAKE_CXX_COMPILER=${KVNET_CXX_COMPILER}")

if(MODE STREQUAL "package")
  set(prefix "${work}/prefix")
  file(REMOVE_RECURSE "${prefix}" "${build}")
  kvnet_run("${CMAKE_COMMAND}" --install "${KVNET_BUILD_DIR}" --prefix "${prefix}")
  foreach(file IN ITEMS include/kvnet/kvnet.h include/kvnet/store/kvnet_network.h
                        include/kvnet/routes/kvnet_routecalc.h)
    if(NOT EXISTS "${prefix}/${file}")
      message(FATAL_ERROR "the installation lacks ${file}")
    endif()
  endforeach()
  kvnet_run("${CMAKE_COMMAND}" -S "${KVNET_SOURCE_DIR}/tests/package/find_package" -B "${build}"
            ${generator} "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"
            "-DKVNET_EXPECTED_VERSION=${KVNET_VERSION}"
            "-DCMAKE_BUILD_TYPE=${KVNET_BUILD_TYPE}"
            "-DCMAKE_CXX_FLAGS=${KVNET_CXX_FLAGS}"
            "-DCMAKE_CXX_FLAGS_${KVNET_CONFIG}=${KVNET_CXX_FLAGS_CONFIG}"
            "-DCMAKE_EXE_LINKER_FLAGS=${KVNET_EXE_LINKER_FLAGS}")
  # The package found must be the one just installed.
  file(STRINGS "${build}/CMakeCache.txt" found REGEX "^kvnet_DIR:")
  if(NOT found MATCHES "=${prefix}/")
    message(FATAL_ERROR "the consumer found another kvnet package: ${found}")
  endif()
elseif(MODE STREQUAL "subdirectory")
  # Object files are kept between runs; --fresh configures anew from an empty cache.
  kvnet_run("${CMAKE_COMMAND}" --fresh -S "${KVNET_SOURCE_DIR}/tests/package/subdirectory"
            -B "${build}" ${generator} "-DKVNET_ROOT=${KVNET_SOURCE_DIR}"
            # A parent's cache may hold the project's switches; they must not take effect.
            -DKVNET_BUILD_TESTS=ON -DKVNET_BUILD_BENCH=ON)
else()
  message(FATAL_ERROR "MODE must be package or subdirectory, not '${MODE}'")
endif()

kvnet_run("${CMAKE_COMMAND}" --build "${build}" --parallel 2)
file(REMOVE_RECURSE "${work}/run")
file(MAKE_DIRECTORY "${work}/run")
kvnet_run("${build}/kvnet_consumer" "${work}/run")
message(STATUS "${kvnet_output}")
