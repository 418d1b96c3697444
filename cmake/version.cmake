# base/version.h in the build tree: the version of project() and, when the
# source is a git checkout, the commit it was built from. The header is
# written at configure time; a new commit (or a checkout of another) makes
# the next build configure again, so the commit it names is the one built.
# A source without git (an unpacked archive) names no commit.
set(VORLIX_COMMIT "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE VORLIX_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
  if(NOT git_result EQUAL 0)
    set(VORLIX_COMMIT "")
  endif()
  # The files that change with HEAD: HEAD itself, the branch it is on and
  # the packed references. (Only those that exist: a missing one would make
  # every build configure again.)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --symbolic-full-name HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE git_ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(git_paths HEAD packed-refs)
  if(git_ref MATCHES "^refs/")
    list(APPEND git_paths ${git_ref})
  endif()
  foreach(path ${git_paths})
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path ${path}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(file AND EXISTS ${file})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    endif()
  endforeach()
endif()

configure_file(${PROJECT_SOURCE_DIR}/src/base/version.h.in
               ${PROJECT_BINARY_DIR}/generated/base/version.h @ONLY)
target_include_directories(vorlix_base PUBLIC ${PROJECT_BINARY_DIR}/generated)

# As --version says it, for the version resource of vorlix.exe.
set(VORLIX_PRODUCT_VERSION ${PROJECT_VERSION})
if(VORLIX_COMMIT)
  string(APPEND VORLIX_PRODUCT_VERSION " (commit ${VORLIX_COMMIT})")
endif()
