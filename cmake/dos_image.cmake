# The DOS build, with cmake/toolchains/dos.cmake: DARTOLK.COM from the program's own modules
# and the DOS system layer, with sizes that fit one 64 KiB segment (blocks of 2 KiB, a report
# buffer of 512 bytes, and the binary search of the sorted index in place of the hash table),
# and for the tests the helpers that run beside it on DOSBox and on the real kernels. Each program's link map is kept
# beside it as NAME.map.
add_compile_options(-Os ${DARTOLK_WARNINGS})
add_compile_definitions(DARTOLK_TEXT_BLOCK_SIZE=2048 DARTOLK_REPORT_BLOCK_SIZE=512)
include_directories(${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
find_program(DARTOLK_OBJCOPY NAMES i686-linux-gnu-objcopy objcopy REQUIRED)
# The C library's names that the runtime defines must keep their plain loops.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/system/dos_runtime.cpp PROPERTIES
                            COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)

# A .COM program NAME.COM from the sources given and the runtime.
function(dos_program name)
  add_executable(${name} ${ARGN} ${PROJECT_SOURCE_DIR}/src/system/dos_runtime.cpp)
  target_link_options(${name} PRIVATE -Wl,-Map,${PROJECT_BINARY_DIR}/${name}.map)
  add_custom_command(TARGET ${name} POST_BUILD
                     COMMAND ${DARTOLK_OBJCOPY} -O binary $<TARGET_FILE:${name}>
                             ${PROJECT_BINARY_DIR}/${name}.COM
                     VERBATIM)
endfunction()

add_library(dartolk_dos_core STATIC ${DARTOLK_MODULES}
            ${PROJECT_SOURCE_DIR}/src/private/name_search.cpp
            ${PROJECT_SOURCE_DIR}/src/system/dos.cpp)
target_compile_definitions(dartolk_dos_core PUBLIC DARTOLK_MAX_PRIVATE_LINES=${DARTOLK_MAX_PRIVATE_LINES})
dos_program(DARTOLK ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(DARTOLK PRIVATE dartolk_dos_core)

if(NOT DARTOLK_TESTS STREQUAL OFF)
  dos_program(DOSRUN ${PROJECT_SOURCE_DIR}/tests/dos_run.cpp)
  dos_program(DOSCHECK ${PROJECT_SOURCE_DIR}/tests/dos_check.cpp)
  target_link_libraries(DOSCHECK PRIVATE dartolk_dos_core)
  dos_program(DOSFLOOR ${PROJECT_SOURCE_DIR}/bench/dos_floor_copy.cpp)
  target_link_libraries(DOSFLOOR PRIVATE dartolk_dos_core)
  # It runs the cases on real kernels, also on one that says it is DOS 3.20.
  dos_program(DOSBATCH ${PROJECT_SOURCE_DIR}/tests/dos_batch.cpp)
  target_link_options(DOSBATCH PRIVATE -Wl,--defsym,dos_least_version=0x0200)
endif()
