# The version that the packages of a tree carry, so that one version names one tree: the
# release's own (DARTOLK_VERSION) at the commit that set it; at any later commit the
# distance from that commit and the commit itself, as git describe gives them, in a form that
# dpkg and rpm both order after the release (2.2.0+6.ga4eb61c); in a source release, which
# has no git, the version that its file VERSION records.
#   include(): with DARTOLK_VERSION set, sets DARTOLK_PACKAGE_VERSION for the tree at
#              PROJECT_SOURCE_DIR;
#   cmake -DSOURCE_DIR=TREE -P cmake/package_version.cmake: prints it for TREE.

function(dartolk_package_version source_dir release result)
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${source_dir}/.git")
    # The last commit whose change adds or removes the line that sets the version.
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%H
                            "-G^set\\(DARTOLK_VERSION " -- CMakeLists.txt
                    WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE setter
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR setter STREQUAL "")
      message(FATAL_ERROR "git names no commit that set DARTOLK_VERSION in ${source_dir}")
    endif()
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count "${setter}..HEAD"
                    WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE distance
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=7 HEAD
                    WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE commit
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(distance EQUAL 0)
      set(version "${release}")
    else()
      set(version "${release}+${distance}.g${commit}")
    endif()
  elseif(EXISTS "${source_dir}/VERSION")
    file(STRINGS "${source_dir}/VERSION" version LIMIT_COUNT 1)
  else()
    set(version "${release}")
  endif()
  string(REPLACE "." "\\." release_pattern "${release}")
  if(NOT version MATCHES "^${release_pattern}(\\+[0-9]+\\.g[0-9a-f]+)?$")
    message(FATAL_ERROR "the version ${version} of ${source_dir} is not of the release ${release}")
  endif()
  set(${result} "${version}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(STRINGS "${SOURCE_DIR}/CMakeLists.txt" release REGEX "^set\\(DARTOLK_VERSION ")
  string(REGEX REPLACE "^set\\(DARTOLK_VERSION ([^)]+)\\)$" "\\1" release "${release}")
  dartolk_package_version("${SOURCE_DIR}" "${release}" version)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${version}")
else()
  dartolk_package_version("${PROJECT_SOURCE_DIR}" "${DARTOLK_VERSION}" DARTOLK_PACKAGE_VERSION)
endif()
