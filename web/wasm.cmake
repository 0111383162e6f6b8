# The WebAssembly build of the plug-in for the page (web/), under emscripten:
#   emcmake cmake -S . -B build-wasm -G Ninja && cmake --build build-wasm
# Only the plug-in's floors (host/, compose/, inputs/), the Windows stand-in,
# the pixels and the page's host: build-wasm/web/velkaro.js, the module and
# its glue in one file.  Bulk memory, so that a block copy is one
# instruction rather than a call out to JavaScript, and SIMD for the
# vectoriser.
add_compile_options("$<${velkaro_c_cxx}:-msimd128;-mbulk-memory>")
add_link_options(-msimd128 -mbulk-memory)
set(VELKARO_TESTS OFF)
set(VELKARO_BENCHMARKS OFF)
set(VELKARO_LIBDIR lib/velkaro)

add_subdirectory(winapi)
add_subdirectory(compose)
add_subdirectory(inputs)
add_subdirectory(host)
# The native plug-in module has no meaning here; its objects go into the
# page's module instead.
set_target_properties(velkaro_plugin PROPERTIES EXCLUDE_FROM_ALL ON)
add_subdirectory(pixels)
add_subdirectory(web)
