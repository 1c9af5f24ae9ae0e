# The package's version, and the release the upstream NEWS tells of first,
# must be the one the build states:
#   cmake -DVERSION=1.0.0 -DDATE=2026-12-18 -DCHANGELOG=debian/changelog -DNEWS=NEWS -P changelog_version.cmake
file(STRINGS ${CHANGELOG} first LIMIT_COUNT 1)
if(NOT first MATCHES "^quobrel \\(([^)-]+)-[^)]+\\) ")
  message(FATAL_ERROR "${CHANGELOG}: cannot read the version from \"${first}\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG} says ${CMAKE_MATCH_1}, CMakeLists.txt says ${VERSION}")
endif()
file(STRINGS ${NEWS} first LIMIT_COUNT 1)
if(NOT first STREQUAL "Quobrel ${VERSION} (${DATE})")
  message(FATAL_ERROR "${NEWS} begins \"${first}\", not \"Quobrel ${VERSION} (${DATE})\" as CMakeLists.txt says")
endif()
