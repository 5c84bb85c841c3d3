# Plays each scenario through the Linux simhost and through simhost.exe
# (under the emulator), vanilla and twice in a row, and compares the traces
# byte for byte: the same machine code, the same arithmetic, the same text.
#   cmake -DLINUX_HOST=... -DWINDOWS_HOST=... -DEMULATOR=... -DSCENARIOS=a.csv|b.csv -DWORK=dir -P this
if(NOT EXISTS "${LINUX_HOST}")
  message("Skipped: no Linux simhost at ${LINUX_HOST}; build the Linux tree first (cmake --preset ci)")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(REPLACE "|" ";" scenarios "${SCENARIOS}")
foreach(scenario IN LISTS scenarios)
  get_filename_component(name "${scenario}" NAME_WE)
  foreach(system linux windows)
    if(system STREQUAL "linux")
      set(host "${LINUX_HOST}")
    else()
      set(host ${EMULATOR} "${WINDOWS_HOST}")
    endif()
    execute_process(COMMAND ${host} --scenario "${scenario}" --trace "${name}.${system}.csv" --repeat 2
        WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code ERROR_VARIABLE err)
    if(NOT code EQUAL 0)
      message(FATAL_ERROR "${system} simhost on ${scenario}: exit ${code}\n${err}")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/${name}.linux.csv" "${WORK}/${name}.windows.csv"
      RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${name}: the traces differ (${WORK}/${name}.linux.csv, ${WORK}/${name}.windows.csv)")
  endif()
  file(SIZE "${WORK}/${name}.linux.csv" bytes)
  message("${name}: ${bytes} bytes, identical")
endforeach()
