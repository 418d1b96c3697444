# Installs the build BUILD into a fresh prefix PREFIX, as a user would with
# cmake --install, and checks that the program and its manual page arrive,
# the page with the version of the build (VERSION).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(f bin/vorlix share/man/man1/vorlix.1)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(READ ${PREFIX}/share/man/man1/vorlix.1 page)
if(NOT page MATCHES "\\.TH VORLIX 1 [^\n]*\"vorlix ${VERSION}\"")
  message(FATAL_ERROR "vorlix.1 is not the manual page of vorlix ${VERSION}")
endif()
file(REMOVE_RECURSE ${PREFIX})
