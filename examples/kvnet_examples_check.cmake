# Runs one example program end to end on the Baltimore sample and checks what it did:
#
#   cmake -DSTEP=import|open|route|fastest|district -DPROGRAM=<example> -DDATA=<baltimore folder>
#         -DOUT=<output folder> -P kvnet_examples_check.cmake
#
# The import step writes <OUT>/network, which the other steps read. Without the data set (or,
# for the route, without GDAL's ogrinfo) the step prints KVNET_SKIP and the test is skipped;
# under CI (CI=true), where both must be present, it fails instead.
cmake_minimum_required(VERSION 3.25)

function(kvnet_missing text)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "CI=true and this example's check cannot run: ${text}")
  endif()
  message("KVNET_SKIP: ${text}")
endfunction()

if(NOT EXISTS "${DATA}/link.shp" OR NOT EXISTS "${DATA}/link.dbf")
  kvnet_missing("the Baltimore data set is not in ${DATA}; this example's test needs it")
  return()
endif()
set(network "${OUT}/network")

# Runs the program; its standard output goes to `output`.
function(kvnet_example)
  execute_process(COMMAND "${PROGRAM}" ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  string(REPLACE ";" " " arguments "${ARGN}")
  message(STATUS "${PROGRAM} ${arguments}\n${out}${err}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the example failed (${result})")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(kvnet_expect text regex)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "expected '${regex}' in:\n${text}")
  endif()
endfunction()

# A number printed with 3 decimals as an integer count of thousandths.
function(kvnet_thousandths text var)
  string(REPLACE "." "" digits "${text}")
  string(REGEX REPLACE "^0+([0-9])" "\\1" digits "${digits}")
  set(${var} ${digits} PARENT_SCOPE)
endfunction()

# A point from the program or from ogrinfo, to 6 decimals (0.1 m), for comparing the two.
function(kvnet_point x y var)
  foreach(c IN ITEMS x y)
    string(REGEX MATCH "^-?[0-9]+(\\.[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?)?" ${c} "${${c}}")
  endforeach()
  set(${var} "${x} ${y}" PARENT_SCOPE)
endfunction()

# Two coordinates inside the Baltimore sample: the Inner Harbor and Canton.
set(from -76.6100 39.2860)
set(to -76.5750 39.2800)

if(STEP STREQUAL "import")
  file(REMOVE_RECURSE "${OUT}")  # the example creates the folder
  kvnet_example("${DATA}/link.shp" "${network}")
  # The sample's README gives 9777 links.
  kvnet_expect("${output}" "^9777 links, [1-9][0-9]* nodes")
  foreach(file IN ITEMS kvnet_config.ini spatialindex.bin attribute.bin limit1.bin
                        roadname01.bin roadnumber01.bin index1.bin index2.bin network_report.txt)
    if(NOT EXISTS "${network}/${file}")
      message(FATAL_ERROR "the import wrote no ${file}")
    endif()
  endforeach()

elseif(STEP STREQUAL "open")
  # Ids that the sample's README maps to links 3335 and 6987.
  kvnet_example("${network}" 28430400_1)
  kvnet_expect("${output}" "^9777 links, ")
  kvnet_expect("${output}" "\nlink 3335 \\(28430400_1\\): ")
  kvnet_example("${network}" 121787399_1)
  kvnet_expect("${output}" "\nlink 6987 \\(121787399_1\\): ")

elseif(STEP STREQUAL "route")
  execute_process(COMMAND ogrinfo --version RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    kvnet_missing("GDAL's ogrinfo (Debian's gdal-bin) is not installed")
    return()
  endif()
  file(REMOVE "${OUT}/route.shp" "${OUT}/route.shx" "${OUT}/route.dbf")
  kvnet_example("${network}" ${from} ${to} "${OUT}/route")
  if(NOT output MATCHES "\n([0-9]+) links from ([-0-9.]+) ([-0-9.]+) to ([-0-9.]+) ([-0-9.]+)\n")
    message(FATAL_ERROR "no route summary in:\n${output}")
  endif()
  set(links ${CMAKE_MATCH_1})
  kvnet_point(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} start)
  kvnet_point(${CMAKE_MATCH_4} ${CMAKE_MATCH_5} end)

  # GDAL reads the layer: one line from the start node to the end node, with its fields.
  execute_process(COMMAND ogrinfo -ro -al "${OUT}/route.shp" RESULT_VARIABLE result
                  OUTPUT_VARIABLE info ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "ogrinfo cannot read the route (${result}):\n${errors}")
  endif()
  kvnet_expect("${info}" "\nGeometry: Line String\n")
  kvnet_expect("${info}" "\nFeature Count: 1\n")
  kvnet_expect("${info}" "\n  Links \\(Integer(64)?\\) = ${links}\n")
  kvnet_expect("${info}" "\n  Km \\(Real\\) = [0-9]")
  set(point "([-0-9.]+) ([-0-9.]+)")
  if(NOT info MATCHES "\n  LINESTRING \\(${point}(,[^)]*)?,${point}\\)")
    message(FATAL_ERROR "no line in:\n${info}")
  endif()
  kvnet_point(${CMAKE_MATCH_1} ${CMAKE_MATCH_2} first)
  kvnet_point(${CMAKE_MATCH_4} ${CMAKE_MATCH_5} last)
  message(STATUS "ogrinfo: a line of ${links} links from ${first} to ${last}")
  if(NOT first STREQUAL start OR NOT last STREQUAL end)
    message(FATAL_ERROR "the line runs from ${first} to ${last}, "
                        "not from the start node (${start}) to the end node (${end})")
  endif()

elseif(STEP STREQUAL "fastest")
  kvnet_example("${network}" "${DATA}/link.dbf" ${from} ${to})
  set(number "([0-9]+\\.[0-9][0-9][0-9])")
  foreach(route IN ITEMS "fastest, class speeds" "fastest, speed column"
                         "shortest, speed column")
    kvnet_expect("${output}" "${route}: ${number} min, ${number} km, [1-9][0-9]* links\n")
  endforeach()
  # Under the speed column the fastest route takes no longer than the shortest one, and the
  # shortest route is no longer than the fastest one.
  string(REGEX MATCH "fastest, speed column: ${number} min, ${number} km" line "${output}")
  kvnet_thousandths(${CMAKE_MATCH_1} fastMinutes)
  kvnet_thousandths(${CMAKE_MATCH_2} fastKm)
  string(REGEX MATCH "shortest, speed column: ${number} min, ${number} km" line "${output}")
  kvnet_thousandths(${CMAKE_MATCH_1} shortMinutes)
  kvnet_thousandths(${CMAKE_MATCH_2} shortKm)
  if(fastMinutes GREATER shortMinutes OR shortKm GREATER fastKm)
    message(FATAL_ERROR "the fastest route is slower than the shortest, or shorter")
  endif()

elseif(STEP STREQUAL "district")
  kvnet_example("${network}" 5 500)
  if(NOT output MATCHES "\n([0-9]+) customers, ([0-9]+) unassigned, ([0-9]+) left out, [0-9]+\\.[0-9][0-9][0-9] km\n")
    message(FATAL_ERROR "no districting summary in:\n${output}")
  endif()
  set(customers ${CMAKE_MATCH_1})
  set(unassigned ${CMAKE_MATCH_2})
  math(EXPR drawn "${CMAKE_MATCH_1} + ${CMAKE_MATCH_3}")
  if(NOT drawn EQUAL 500 OR customers LESS 400)
    message(FATAL_ERROR "${customers} of the 500 customers were districted")
  endif()
  # Every depot within its capacity; the depots' customers and the unassigned ones add up.
  string(REGEX MATCHALL "depot [0-9] at node [0-9]+: capacity [0-9]+, customers [0-9]+" depots
         "${output}")
  list(LENGTH depots count)
  if(NOT count EQUAL 5)
    message(FATAL_ERROR "expected 5 depot lines in:\n${output}")
  endif()
  set(sum ${unassigned})
  foreach(depot IN LISTS depots)
    string(REGEX MATCH "capacity ([0-9]+), customers ([0-9]+)" pair "${depot}")
    if(CMAKE_MATCH_2 GREATER CMAKE_MATCH_1)
      message(FATAL_ERROR "over capacity: ${depot}")
    endif()
    math(EXPR sum "${sum} + ${CMAKE_MATCH_2}")
  endforeach()
  if(NOT sum EQUAL customers)
    message(FATAL_ERROR "the depots hold ${sum} customers with the unassigned, not ${customers}")
  endif()

else()
  message(FATAL_ERROR "STEP must be import, open, route, fastest or district, not '${STEP}'")
endif()
