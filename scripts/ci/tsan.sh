#!/usr/bin/env bash
# The command under ThreadSanitizer: builds it (and the plug-in and the
# render tests) with -fsanitize=thread, then runs the render tests, whose
# renders (among them the interrupted ones: single and double SIGINT and
# SIGTERM, a stop while waiting in open()) each report any data race by
# failing.  FFmpeg's libraries are not instrumented: tools/tsan.supp says
# what is suppressed in them, and why.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=build-tsan
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))

# GCC: its sanitizer runtime is linked into the plug-in (a shared module)
# as well, where clang links it into executables only.
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_SANITIZE=thread -DVELKARO_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target velkaro velkaro_plugin media_test video_side_data_test

# halt_on_error: the first race ends the render with the sanitizer's status
# (66), which every render test sees as a failure.
export TSAN_OPTIONS="suppressions=$root/tools/tsan.supp halt_on_error=1 exitcode=66 second_deadlock_stack=1"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -R '^(MediaRender|RenderSafety|Streams|Pipes|Ranges|SideDataRender)\.'
echo "tsan: no data race in the render tests"
