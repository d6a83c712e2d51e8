# Writes the build identity source (quillon/src/service/build_identity.cpp.in) with the project's version
# and the commit the source tree is checked out at. Run as a script at every build by the target
# quillon_build_identity:
#
#   cmake -DSOURCE_DIR=<tree> -DVERSION=<x.y.z> -DTEMPLATE=<.cpp.in> -DOUTPUT=<.cpp> -P <this>
#
# configure_file leaves the output untouched while its text stays the same, so only a new commit
# or version recompiles it. A tree that is not the top of a git checkout (an unpacked source
# archive, even one inside another repository), or a machine without git, gives "unknown".
set(QUILLON_VERSION "${VERSION}")
set(QUILLON_REVISION unknown)
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel HEAD
                  RESULT_VARIABLE status OUTPUT_VARIABLE answer ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    string(REPLACE "\n" ";" answer "${answer}")
    list(GET answer 0 top)
    list(GET answer 1 commit)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source AND commit MATCHES "^[0-9a-f]+$")
      set(QUILLON_REVISION "${commit}")
    endif()
  endif()
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
