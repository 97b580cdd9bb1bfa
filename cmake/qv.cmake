# Build rules shared by every area: flags, switches, and the helpers that make
# one library and one test program per area from the sources in its folders.

find_program(QV_CCACHE ccache)
if(QV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE})
endif()

add_library(qv_flags INTERFACE)
target_compile_options(qv_flags INTERFACE -Wall -Wextra -fno-exceptions -fno-rtti)
target_compile_definitions(qv_flags INTERFACE
  QV_LANE_CHECKS=$<IF:$<BOOL:${QV_LANE_CHECKS}>,1,0>
  QV_MEM_AUDIT=$<IF:$<BOOL:${QV_MEM_AUDIT}>,1,0>)
target_include_directories(qv_flags INTERFACE ${PROJECT_SOURCE_DIR})

# Tests and build tools may use exceptions (GoogleTest does); they still see the
# same switches and include root.
add_library(qv_test_flags INTERFACE)
target_compile_options(qv_test_flags INTERFACE -Wall -Wextra)
target_compile_definitions(qv_test_flags INTERFACE
  QV_LANE_CHECKS=$<IF:$<BOOL:${QV_LANE_CHECKS}>,1,0>
  QV_MEM_AUDIT=$<IF:$<BOOL:${QV_MEM_AUDIT}>,1,0>)
target_include_directories(qv_test_flags INTERFACE ${PROJECT_SOURCE_DIR})

# The test programs' own code (not the benches, which measure, nor the fuzz targets): line tables
# only, and light optimisation where the build optimises. Compiling the tests was three quarters of
# an optimised build, and most of that went to full debug information and -O2 on code that mostly
# waits for the engine; line tables still give sanitizer reports and backtraces their lines.
add_library(qv_test_code INTERFACE)
target_compile_options(qv_test_code INTERFACE -g1 $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1> -Wno-subobject-linkage)

# Each test program compiles its sources in units of QV_TEST_UNITY_BATCH (one unit includes them
# in turn), so the headers and the precompiled GoogleTest header are parsed once per unit instead
# of once per source; the sources of one program therefore share their file-local names, and a
# helper or constant that two sources define alike belongs in a header of their folder. 1 compiles
# each source alone; 0 makes one unit of each program, which shows every name its sources share.
# (A fixture in an anonymous namespace of an included source is no fault: -Wno-subobject-linkage.)
set(QV_TEST_UNITY_BATCH 8 CACHE STRING "test sources compiled together in one unit (1: each alone, 0: one unit per program)")

# Crash records walk the stack over frame pointers (the crash path cannot call an unwinder).
add_compile_options(-fno-omit-frame-pointer)

if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Programs are linked at a fixed address: the sanitizers' records hold millions of pointers
  # that a position-independent program relocates at every start, which doubled the start-up of
  # each test process (and every test is a process of its own).
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# Fuzzing: every library carries the fuzzer's coverage instrumentation and the
# sanitizers; the fuzz targets add the libFuzzer main (tests/fuzz).
if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (CC=clang CXX=clang++); scripts/fuzz configures build/fuzz so")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Reflection tables: every area's headers go through tools/reflectgen, which
# emits the records of the declarations marked QV_REFLECT() (an empty table when
# there are none) into one source in the area's build folder. The headers of the
# areas it links against are passed as imports so that fields can name their
# records. Engine areas (qv_*) put their table into the engine's registration.
set(QV_REFLECTGEN ${PROJECT_SOURCE_DIR}/tools/reflectgen/reflectgen.py)

# qv_reflect_sources(OUT_VAR NAME DIRS dir... DEPS target... [ENGINE] [TABLE_SYMBOL sym])
# Sets OUT_VAR to the generated source; records the headers (own and imported)
# in the global property QV_REFLECT_HEADERS_<NAME> for the areas that link it.
function(qv_reflect_sources out_var name)
  cmake_parse_arguments(R "ENGINE" "TABLE_SYMBOL" "DIRS;DEPS" ${ARGN})
  set(hdrs)
  foreach(d ${R_DIRS})
    file(GLOB h CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.h)
    list(APPEND hdrs ${h})
  endforeach()
  set(imports)
  foreach(dep ${R_DEPS})
    get_property(dh GLOBAL PROPERTY QV_REFLECT_HEADERS_${dep})
    list(APPEND imports ${dh})
  endforeach()
  list(REMOVE_DUPLICATES imports)
  set(all ${hdrs} ${imports})
  list(REMOVE_DUPLICATES all)
  set_property(GLOBAL PROPERTY QV_REFLECT_HEADERS_${name} ${all})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/reflect/${name}.reflect.cpp)
  set(rsp ${CMAKE_CURRENT_BINARY_DIR}/reflect/${name}.reflect.rsp)
  set(args --area ${name} --root ${PROJECT_SOURCE_DIR} --out ${out})
  if(R_ENGINE)
    list(APPEND args --engine)
  endif()
  if(R_TABLE_SYMBOL)
    list(APPEND args --table-symbol ${R_TABLE_SYMBOL})
  endif()
  list(APPEND args --headers ${hdrs} --imports ${imports})
  list(JOIN args "\n" rsp_text)
  file(CONFIGURE OUTPUT ${rsp} CONTENT "${rsp_text}\n")
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${QV_REFLECTGEN} @${rsp}
    DEPENDS ${QV_REFLECTGEN} ${rsp} ${all}
    COMMENT "reflectgen ${name}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# qv_add_area(NAME DIRS dir... [DEPS target...])
# A static library of every .cpp directly inside the given folders, plus the
# reflection tables of its headers (symbol reflect_table_<NAME>).
function(qv_add_area name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(d ${A_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE qv_flags ${A_DEPS})
    return()
  endif()
  set(engine)
  if(name MATCHES "^qv_")
    set(engine ENGINE)
  endif()
  qv_reflect_sources(reflect_src ${name} DIRS ${A_DIRS} DEPS ${A_DEPS} ${engine})
  add_library(${name} STATIC ${srcs} ${reflect_src})
  target_link_libraries(${name} PUBLIC qv_flags ${A_DEPS})
  # Nothing refers to a table by symbol before start-up looks for it: keep it in every link.
  target_link_options(${name} INTERFACE "LINKER:--undefined=reflect_table_${name}")
endfunction()

# qv_test_pch(TARGET [REUSE]): the target's sources parse GoogleTest's header from one
# precompiled copy (made by qv_test_pch in tests/; REUSE takes it from there), since parsing it was a
# good part of compiling each test source. ccache caches such compiles only when told to overlook
# the defines and time macros it cannot see through a precompiled header.
function(qv_test_pch target)
  cmake_parse_arguments(P "REUSE" "" "" ${ARGN})
  if(P_REUSE)
    target_precompile_headers(${target} REUSE_FROM qv_test_pch)
  else()
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  endif()
  if(QV_CCACHE)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${QV_CCACHE})
  endif()
endfunction()

# qv_add_test_area(NAME LABEL label DIRS dir... LIBS target...)
# One GoogleTest program of every .cpp directly inside the given folders.
# Its tests read the fonts of the configuration QV_TEST_FONTCONFIG (tests/CMakeLists.txt).
function(qv_add_test_area name)
  cmake_parse_arguments(A "" "LABEL" "DIRS;LIBS" ${ARGN})
  set(srcs)
  foreach(d ${A_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  # Records declared in the test folders' headers: table symbol reflect_test_types.
  qv_reflect_sources(reflect_src ${name} DIRS ${A_DIRS} DEPS ${A_LIBS} TABLE_SYMBOL reflect_test_types)
  # The table compiles alone: test_reflect_types.h looks for it through a weak reference, which a
  # unit that also holds the definition would see as always there.
  set_source_files_properties(${reflect_src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  add_executable(${name} ${srcs} ${reflect_src})
  target_link_libraries(${name} PRIVATE qv_test_flags qv_test_code qv_test_support ${A_LIBS} GTest::gtest GTest::gmock)
  qv_test_pch(${name} REUSE)
  if(NOT QV_TEST_UNITY_BATCH EQUAL 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_TEST_UNITY_BATCH})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${A_LABEL} ENVIRONMENT "SDL_AUDIODRIVER=dummy"
               ENVIRONMENT_MODIFICATION "FONTCONFIG_FILE=set:${QV_TEST_FONTCONFIG}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# qv_embed_shaders(TARGET target NAME name DIR dir)
# Compiles every <base>.<stage>.hlsl in dir (stage cs, vs or ps) with glslc to SPIR-V, wraps each
# module in the shader container and adds the generated table to the target: the header
# "<name>.h" under the build's generated/ folder declares <name>_<base>_<stage> (the container)
# and the table <name>_shaders with <name>_shader_count entries. Register space = descriptor set,
# binding bases b 0, t 32, s 64, u 96.
function(qv_embed_shaders)
  cmake_parse_arguments(S "" "TARGET;NAME;DIR" "" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${S_DIR}/*.hlsl)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/shaders/${S_NAME})
  set(spvs)
  set(entries)
  foreach(src ${sources})
    get_filename_component(file ${src} NAME)
    if(NOT file MATCHES "^([A-Za-z0-9_]+)\\.(cs|vs|ps)\\.hlsl$")
      message(FATAL_ERROR "shader ${src}: name it <base>.<cs|vs|ps>.hlsl")
    endif()
    set(base ${CMAKE_MATCH_1})
    set(stage ${CMAKE_MATCH_2})
    if(stage STREQUAL "cs")
      set(glslc_stage compute)
      set(stage_id 4)
    elseif(stage STREQUAL "vs")
      set(glslc_stage vertex)
      set(stage_id 1)
    else()
      set(glslc_stage fragment)
      set(stage_id 2)
    endif()
    set(spv ${out_dir}/${base}_${stage}.spv)
    add_custom_command(OUTPUT ${spv}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${QV_GLSLC} -x hlsl -fhlsl-iomap -fshader-stage=${glslc_stage} -fentry-point=main
              --target-env=vulkan1.1 -fcbuffer-binding-base 0 -ftexture-binding-base 32
              -fsampler-binding-base 64 -fuav-binding-base 96 -Werror
              -MD -MF ${spv}.d -o ${spv} ${src}
      DEPENDS ${src}
      DEPFILE ${spv}.d
      COMMENT "glslc ${file}"
      VERBATIM)
    list(APPEND spvs ${spv})
    list(APPEND entries "${base}_${stage}:${stage_id}:${spv}")
  endforeach()
  set(gen_cpp ${CMAKE_BINARY_DIR}/generated/${S_NAME}.cpp)
  set(gen_h ${CMAKE_BINARY_DIR}/generated/${S_NAME}.h)
  string(REPLACE ";" "|" entry_arg "${entries}")
  add_custom_command(OUTPUT ${gen_cpp} ${gen_h}
    COMMAND ${CMAKE_COMMAND} -DNAME=${S_NAME} "-DENTRIES=${entry_arg}" -DOUT_CPP=${gen_cpp} -DOUT_H=${gen_h}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_shaders.cmake
    DEPENDS ${spvs} ${PROJECT_SOURCE_DIR}/cmake/embed_shaders.cmake
    COMMENT "embedding shaders ${S_NAME}"
    VERBATIM)
  target_sources(${S_TARGET} PRIVATE ${gen_cpp} ${gen_h})
  target_include_directories(${S_TARGET} PUBLIC ${CMAKE_BINARY_DIR}/generated)
endfunction()
