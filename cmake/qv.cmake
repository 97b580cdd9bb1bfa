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

if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# qv_add_area(NAME DIRS dir... [DEPS target...])
# A static library of every .cpp directly inside the given folders.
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
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC qv_flags ${A_DEPS})
endfunction()

# qv_add_test_area(NAME LABEL label DIRS dir... LIBS target...)
# One GoogleTest program of every .cpp directly inside the given folders.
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
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE qv_test_flags qv_test_support ${A_LIBS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${A_LABEL} ENVIRONMENT "SDL_AUDIODRIVER=dummy"
    DISCOVERY_TIMEOUT 60)
endfunction()
