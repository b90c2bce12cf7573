# The software pipeline's hot code, and its instruction set levels (see platform/shader/isa.h).

# Every path must compute the same bits: no fused multiply-add contraction. Without errno the maths
# functions become plain instructions that vectorise; results are unchanged. Eight-lane values pass
# between inline helpers only: the note that their ABI differs without AVX is moot. No -march: the build
# runs on any x86-64, and the levels below give the processors that have more their own code.
set(PLATFORM_FAST_OPTIONS -O3 -ffp-contract=off -fno-math-errno -Wno-psabi)

# sse2 is the baseline; the others are switched on inside their translation units (GCC's target pragma).
# AVX-512 is the AVX2 code with the AVX-512 instructions allowed: on Zen 5 it drew the viewer's frames no
# faster than AVX2, so it is built only when asked for.
option(PLATFORM_ISA_AVX512 "Also build the pipeline's hot code for AVX-512 (x86-64-v4)" OFF)
set(PLATFORM_ISA_LEVELS sse2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  list(APPEND PLATFORM_ISA_LEVELS avx2)
  if(PLATFORM_ISA_AVX512)
    list(APPEND PLATFORM_ISA_LEVELS avx512)
  endif()
endif()
set(PLATFORM_ISA_NUMBER_sse2 0)
set(PLATFORM_ISA_NUMBER_avx2 1)
set(PLATFORM_ISA_NUMBER_avx512 2)
# Code for processors with 32-byte loads of their own: the generic tuning splits every unaligned 32-byte
# load and store in two. For the whole unit, so that its inline functions keep one tuning.
set(PLATFORM_ISA_OPTIONS_avx2 -mno-avx256-split-unaligned-load -mno-avx256-split-unaligned-store)
set(PLATFORM_ISA_OPTIONS_avx512 ${PLATFORM_ISA_OPTIONS_avx2})

# What the dispatchers of `target` need to know: the levels there are.
function(platform_isa_dispatch target)
  foreach(level IN LISTS PLATFORM_ISA_LEVELS)
    if(NOT level STREQUAL "sse2")
      string(TOUPPER ${level} upper)
      target_compile_definitions(${target} PRIVATE PLATFORM_ISA_WITH_${upper})
    endif()
  endforeach()
endfunction()

# platform_isa_levels(TARGET SOURCES ...): compiles the sources once per level, with the target's include
# directories, definitions and options, into object libraries whose objects join the target.
function(platform_isa_levels target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  foreach(level IN LISTS PLATFORM_ISA_LEVELS)
    set(objects ${target}_${level})
    add_library(${objects} OBJECT ${arg_SOURCES})
    target_include_directories(${objects} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${objects} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>
                               PLATFORM_ISA=${level} PLATFORM_ISA_LEVEL=${PLATFORM_ISA_NUMBER_${level}})
    target_compile_options(${objects} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS> ${PLATFORM_FAST_OPTIONS}
                           ${PLATFORM_ISA_OPTIONS_${level}})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objects}>)
  endforeach()
  platform_isa_dispatch(${target})
endfunction()
