# Fails when a compile of the Windows build sees the stand-in, the simulated machine or the host's
# /usr/include as a whole.   cmake -DCOMMANDS=compile_commands.json -DSOURCE=<source dir> -P ...
file(READ ${COMMANDS} commands)
foreach(forbidden "${SOURCE}/platform" "${SOURCE}/sim/" "-I/usr/include " "-isystem /usr/include ")
  string(FIND "${commands}" "${forbidden}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "a Windows compile has \"${forbidden}\" on its include path")
  endif()
endforeach()
string(FIND "${commands}" "third_party/include" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no compile in ${COMMANDS}")
endif()
