# Writes OUTPUT with the version of the sources in SOURCE_DIR: what git
# describe says when SOURCE_DIR is the top of a clone (the project version
# and the commit when no tag is there), else FALLBACK. Rewritten only when
# it changes, so an unchanged version rebuilds nothing.
set(version "${FALLBACK}")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE top_status)
  if(top_status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(top_status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --tags --always --dirty
      OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE described_status)
    if(described_status EQUAL 0 AND NOT described STREQUAL "")
      # Without a tag, describe gives the commit alone.
      if(described MATCHES "^[0-9a-f]+(-dirty)?$")
        set(version "${FALLBACK}-g${described}")
      else()
        set(version "${described}")
      endif()
    endif()
  endif()
endif()
set(content "// Written by cmake/version.cmake at build time.\n#define NPV_VERSION \"${version}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
