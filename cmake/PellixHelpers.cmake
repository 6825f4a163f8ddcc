# Build helpers shared by every area, test and benchmark.

set(PELLIX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(PELLIX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PELLIX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Unoptimised code keeps Qt 6's inline functions as symbols of the executable; libtorch loads
# OpenCV and with it Qt 5, whose calls would bind to those and crash before main. An executable
# exports nothing, so each library keeps its own Qt.
if(PELLIX_SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/executable-symbols.map>")
endif()

# pellix_add_area(<name> SOURCES ... [DEPENDS <area>...] [PRIVATE_DEPENDS <area>...] [LIBS <target>...])
# Makes the static library pellix_<name> (alias Pellix::<name>). DEPENDS names the areas whose
# headers this area's own headers include (its users see them too); PRIVATE_DEPENDS the areas
# only its sources include. An area exposes exactly the headers in its SOURCES, under their
# paths below PellixCore (or below the top folder for libraries beside it), through a folder of
# links in the build tree: an include of an area that is not declared does not compile.
function(pellix_add_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS;LIBS" ${ARGN})
  set(target pellix_${name})
  add_library(${target} STATIC ${A_SOURCES})
  add_library(Pellix::${name} ALIAS ${target})

  set(headers ${CMAKE_BINARY_DIR}/areaheaders/${name})
  set(core_dir ${PROJECT_SOURCE_DIR}/PellixCore)
  file(REMOVE_RECURSE ${headers})
  foreach(src IN LISTS A_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT abs MATCHES "\\.(h|hpp)$")
      continue()
    endif()
    cmake_path(IS_PREFIX core_dir ${abs} NORMALIZE in_core)
    if(in_core)
      file(RELATIVE_PATH rel ${core_dir} ${abs})
    else()
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    endif()
    get_filename_component(dir ${headers}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${abs} ${headers}/${rel} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${headers})

  target_compile_options(${target} PRIVATE ${PELLIX_WARNINGS})
  target_compile_definitions(${target} PUBLIC
    QT_NO_KEYWORDS PELLIX_BUNDLE_ID="${PELLIX_BUNDLE_ID}")
  foreach(dep IN LISTS A_DEPENDS)
    target_link_libraries(${target} PUBLIC pellix_${dep})
  endforeach()
  foreach(dep IN LISTS A_PRIVATE_DEPENDS)
    target_link_libraries(${target} PRIVATE pellix_${dep})
  endforeach()
  target_link_libraries(${target} PUBLIC Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json ${A_LIBS})
endfunction()

# pellix_add_test(<name> SOURCES ... [LIBS ...] [GUI] [SERIAL] [DECIMAL_COMMA_SHARDS n])
# One GoogleTest binary with the shared main (a Qt application object and helpers). SERIAL runs
# its tests with no other test beside them. DECIMAL_COMMA_SHARDS splits the decimal-comma run
# of a long binary into n processes, so it does not hold up the end of a parallel run.
# PELLIX_TEST_LABELS, set in a test folder, labels the tests of its binaries (not their
# decimal-comma runs) and gathers the binaries in a target tests_<label> for each label, so a
# tree can build and run only those (`--target tests_sanitized`, `ctest -L sanitized`).
function(pellix_add_test name)
  cmake_parse_arguments(T "GUI;SERIAL" "DECIMAL_COMMA_SHARDS" "SOURCES;LIBS;ENV" ${ARGN})
  # GUI tests link pellix_testsupport_gui (a QGuiApplication main), made by the first GUI area.
  set(target test_${name})
  add_executable(${target} ${T_SOURCES})
  target_compile_options(${target} PRIVATE ${PELLIX_WARNINGS})
  if(T_GUI)
    target_link_libraries(${target} PRIVATE pellix_testsupport_gui)
  else()
    target_link_libraries(${target} PRIVATE pellix_testsupport)
  endif()
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  # Parameterised tests are named by their generators (or their index), never by the printed
  # bytes of their parameter, so a test keeps its name from build to build.
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    NO_PRETTY_VALUES)
  # The discovered tests' environment is set by a script read after the discovery's own:
  # handed through the discovery's PROPERTIES, a list of variables keeps only its first.
  # In-process models run on one thread unless a test names more: ggml's workers wait for one
  # another at spinning barriers, which a parallel run on busy cores turns into minutes a reply.
  set(test_env QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software PELLIX_DATA_ROOT=${CMAKE_BINARY_DIR}/testdata/${name}
    PELLIX_LLAMA_THREADS=1 ${T_ENV})
  # Thread-sanitized: children get a copy of the test's memory, not a share (tests/CMakeLists.txt).
  if(PELLIX_SANITIZE STREQUAL "thread")
    add_dependencies(${target} pellix_separatespawn)
    list(APPEND test_env LD_PRELOAD=${CMAKE_BINARY_DIR}/lib/libpellix_separatespawn.so)
  endif()
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  set(more_properties "")
  if(T_SERIAL)
    set(more_properties " RUN_SERIAL TRUE")
  endif()
  if(PELLIX_TEST_LABELS)
    string(APPEND more_properties " LABELS \"${PELLIX_TEST_LABELS}\"")
    foreach(label IN LISTS PELLIX_TEST_LABELS)
      if(NOT TARGET tests_${label})
        add_custom_target(tests_${label})
      endif()
      add_dependencies(tests_${label} ${target})
    endforeach()
  endif()
  file(WRITE ${env_script} "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${test_env}\"${more_properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
  # The whole binary once more in one process under a decimal-comma locale: numbers read from
  # the wire and from files, and written for machines, must not follow the process locale.
  set(comma_env "${test_env};LC_ALL=de_DE.UTF-8;PELLIX_EXPECT_DECIMAL_COMMA=1")
  if(NOT T_DECIMAL_COMMA_SHARDS OR T_DECIMAL_COMMA_SHARDS LESS 2)
    set(comma_tests ${name}.DecimalComma)
    add_test(NAME ${name}.DecimalComma COMMAND ${target})
    set_tests_properties(${name}.DecimalComma PROPERTIES ENVIRONMENT "${comma_env}")
  else()
    set(comma_tests "")
    math(EXPR last "${T_DECIMAL_COMMA_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}.DecimalComma.${shard} COMMAND ${target})
      set_tests_properties(${name}.DecimalComma.${shard} PROPERTIES ENVIRONMENT
        "${comma_env};GTEST_TOTAL_SHARDS=${T_DECIMAL_COMMA_SHARDS};GTEST_SHARD_INDEX=${shard}")
      list(APPEND comma_tests ${name}.DecimalComma.${shard})
    endforeach()
  endif()
  set_tests_properties(${comma_tests} PROPERTIES LABELS decimal-comma TIMEOUT 600)
  if(T_SERIAL)
    set_tests_properties(${comma_tests} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# pellix_add_bench(<name> SOURCES ... [LIBS ...] [GUI])
# One Google Benchmark binary with the shared main (bench/support/benchmain.cpp); GUI gives it a
# QGuiApplication.
function(pellix_add_bench name)
  cmake_parse_arguments(B "GUI" "" "SOURCES;LIBS" ${ARGN})
  set(target bench_${name})
  add_executable(${target} ${B_SOURCES})
  if(B_GUI)
    target_link_libraries(${target} PRIVATE pellix_benchmain_gui)
  else()
    target_link_libraries(${target} PRIVATE pellix_benchmain)
  endif()
  target_link_libraries(${target} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# pellix_add_fuzz(<name> SOURCES ... [INCLUDES ...] [LIBS ...])
# An optional libFuzzer target fuzz_<name>, made only when the compiler offers -fsanitize=fuzzer
# (clang; the "fuzz" preset). The code under test goes into SOURCES, so it is instrumented too.
# Answers PELLIX_HAVE_LIBFUZZER for callers that add more to the target.
function(pellix_add_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  if(NOT DEFINED CACHE{PELLIX_HAVE_LIBFUZZER})
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
    check_cxx_source_compiles("
#include <cstddef>
#include <cstdint>
extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }" PELLIX_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
  endif()
  if(NOT PELLIX_HAVE_LIBFUZZER)
    return()
  endif()
  set(target fuzz_${name})
  add_executable(${target} ${F_SOURCES})
  target_include_directories(${target} PRIVATE ${F_INCLUDES})
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${target} PRIVATE Qt6::Core ${F_LIBS})
endfunction()
