# The build type the configure used must be the one its cache holds.
file(STRINGS ${BUILD}/CMakeCache.txt line REGEX "^CMAKE_BUILD_TYPE:")
if(NOT line MATCHES "^CMAKE_BUILD_TYPE:STRING=(.+)$" OR NOT CMAKE_MATCH_1 STREQUAL EXPECTED)
  message(FATAL_ERROR "the cache holds '${line}', the build uses '${EXPECTED}'")
endif()
