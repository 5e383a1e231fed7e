# One library per wing of the station, linking only the wings below it, and a check in the build
# that every header and source of the wing includes only what the wing may reach:
#
#   orvex_station_wing(NAME REACH lower wings... SOURCES files... [PURE files...] [LINKS libs...])
#
# REACH names the wings below (their own reach comes with them). The check fails the build on an
# include of a wing that is not reached (one that runs back up, or across), of a top-level file of
# orvex/station/ from a wing, of anything outside orvex/station/ but acquisition/live_sink.h at
# the top, of libmseed.h outside mseed/, and, in the PURE files, of the headers of files, sockets,
# threads and clocks.
set(ORVEX_STATION_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)

function(orvex_station_wing name)
  cmake_parse_arguments(PARSE_ARGV 1 wing "" "" "REACH;SOURCES;PURE;LINKS")
  set(reach ${wing_REACH})
  foreach(lower ${wing_REACH})
    get_property(below GLOBAL PROPERTY ORVEX_STATION_REACH_${lower})
    list(APPEND reach ${below})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL PROPERTY ORVEX_STATION_REACH_${name} ${reach})

  if(name STREQUAL "station")
    set(target orvex_station)
  else()
    set(target orvex_station_${name})
  endif()
  add_library(${target} STATIC ${wing_SOURCES})
  foreach(lower ${wing_REACH})
    target_link_libraries(${target} PUBLIC orvex_station_${lower})
  endforeach()
  if(wing_LINKS)
    target_link_libraries(${target} ${wing_LINKS})
  endif()

  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(TRANSFORM wing_PURE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}-includes.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DWING=${name}" "-DREACH=${reach}" "-DFILES=${files}"
            "-DPURE=${wing_PURE}" "-DSTAMP=${stamp}" -P ${ORVEX_STATION_CHECK}
    DEPENDS ${files} ${ORVEX_STATION_CHECK}
    COMMENT "Checking the includes of the station's ${name} wing"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()
