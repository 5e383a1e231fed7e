# The include check of the station's wings (orvex/station/check_includes.cmake) run on small
# files: each case is a wing, what it reaches, one file's includes, whether the file is one of
# the pure ones, and the fault expected ("" when the file is to pass).
#   cmake -DCHECK=.../check_includes.cmake -DSCRATCH=DIR -P wing_includes_test.cmake
cmake_policy(SET CMP0007 NEW)
set(cases
  "ring|mseed,common|#include \"station/mseed/record.h\"|0|"
  "ring|mseed,common|#include \"station/archive/sds_reader.h\"|0|the ring wing does not reach archive/"
  "seedlink|ring,mseed,common|#include \"station/fdsn/fdsn_request.h\"|0|does not reach fdsn/"
  "archive|ring,mseed,common|#include \"station/stream_codes.h\"|0|nothing of the station's top level"
  "station|common,mseed,ring,archive|#include \"acquisition/live_sink.h\"|0|"
  "archive|ring,mseed,common|#include \"acquisition/live_sink.h\"|0|nothing outside orvex/station/"
  "station|common,mseed,ring,archive|#include \"shell/program.h\"|0|nothing outside orvex/station/"
  "fdsn|archive,ring,mseed,common|#include <libmseed.h>|0|read and written in mseed/ alone"
  "mseed|common|#include <libmseed.h>|1|"
  "fdsn|archive,ring,mseed,common|#  include <chrono>|1|touches no file, socket, thread or clock"
  "seedlink|ring,mseed,common|#include <sys/socket.h>|1|touches no file, socket, thread or clock"
  "seedlink|ring,mseed,common|#include <sys/socket.h>|0|"
  "common||#include \"station/nowhere/x.h\"|0|is in no wing")
set(failures "")
set(n 0)
foreach(case ${cases})
  math(EXPR n "${n} + 1")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 wing)
  list(GET fields 1 reach)
  list(GET fields 2 include)
  list(GET fields 3 pure)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 4)
    list(GET fields 4 expected)
  endif()
  string(REPLACE "," ";" reach "${reach}")
  set(file ${SCRATCH}/case${n}.cpp)
  file(WRITE ${file} "// case ${n}\n${include}\n")
  set(pureFiles "")
  if(pure)
    set(pureFiles ${file})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DWING=${wing} "-DREACH=${reach}" -DFILES=${file}
                          -DPURE=${pureFiles} -DSTAMP=${SCRATCH}/case${n}.stamp -P ${CHECK}
                  RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_QUIET)
  string(REPLACE "\n" " " output "${output}")
  string(REGEX REPLACE " +" " " output "${output}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND failures "case ${n} (${include} in ${wing}) was refused: ${output}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "case ${n} (${include} in ${wing}) passed; expected: ${expected}")
  else()
    string(FIND "${output}" "${expected}" at)
    if(at LESS 0)
      list(APPEND failures "case ${n} (${include} in ${wing}) refused for another reason: ${output}")
    endif()
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${n} cases as expected")
