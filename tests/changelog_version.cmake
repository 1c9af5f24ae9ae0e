# The package's version must be the one the build states:
#   cmake -DVERSION=1.0.0 -DCHANGELOG=debian/changelog -P changelog_version.cmake
file(STRINGS ${CHANGELOG} first LIMIT_COUNT 1)
if(NOT first MATCHES "^quobrel \\(([^)-]+)-[^)]+\\) ")
  message(FATAL_ERROR "${CHANGELOG}: cannot read the version from \"${first}\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG} says ${CMAKE_MATCH_1}, CMakeLists.txt says ${VERSION}")
endif()
