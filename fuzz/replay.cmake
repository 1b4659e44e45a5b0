# Plain-main builds of the fuzz targets, and one CTest test per target
# (regress.fuzz_<target>_replay, labelled regress) that replays its seed
# corpus and its regression inputs (tests/regress/<target>/).
include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)
foreach(target ${TARVOK_FUZZ_TARGETS})
  add_executable(fuzz_${target}_replay ${TARVOK_FUZZ_DIR}/replay_main.cpp)
  tarvok_fuzz_executable(fuzz_${target}_replay ${target})
  add_test(NAME regress.fuzz_${target}_replay
    COMMAND fuzz_${target}_replay ${TARVOK_FUZZ_DIR}/corpus/${target}
            ${PROJECT_SOURCE_DIR}/tests/regress/${target})
  set_tests_properties(regress.fuzz_${target}_replay PROPERTIES LABELS regress)
endforeach()
