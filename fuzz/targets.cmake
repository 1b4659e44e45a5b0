# The fuzz targets: name and source. Included by fuzz/CMakeLists.txt (the
# libFuzzer builds) and by tests/CMakeLists.txt (the plain-main replays).
set(TARVOK_FUZZ_TARGETS split open_file index_file decoder)
set(TARVOK_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)

# Sets up one target executable: its source, the media it may read, and
# the libraries.
function(tarvok_fuzz_executable executable target)
  target_sources(${executable} PRIVATE ${TARVOK_FUZZ_DIR}/fuzz_${target}.cpp)
  target_include_directories(${executable} PRIVATE ${TARVOK_FUZZ_DIR})
  target_compile_definitions(${executable} PRIVATE
    TARVOK_FUZZ_MEDIA_DIR="${TARVOK_FUZZ_DIR}/media")
  target_link_libraries(${executable} PRIVATE tarvok_static qorvatek)
endfunction()
