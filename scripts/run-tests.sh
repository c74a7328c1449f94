#!/usr/bin/env bash
# The whole test suite: a normal build, a valgrind memcheck pass over the odd-width frame
# tests, an AddressSanitizer+UBSan build, two ThreadSanitizer passes over the threaded parts,
# Clang's thread-safety analysis of the platform's locks, and the Windows build under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
status=0

run_suite() {  # run_suite BUILD_DIR CTEST_ARGS... -- CMAKE_ARGS...
  local build=$1; shift
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  "$here/scripts/setup.sh" "$build" "$@"
  echo "=== tests in $build ${ctest_args[*]}"
  if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" "${ctest_args[@]}"; then
    status=1
  fi
}

run_tests() {  # run_tests BUILD_DIR CTEST_ARGS...: an already configured and built tree
  local build=$1; shift
  echo "=== tests in $build $*"
  if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"; then
    status=1
  fi
}

run_suite "$here/build" -LE memcheck -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
# valgrind memcheck sees the writes FFmpeg's uninstrumented code makes into our buffers
# (AddressSanitizer cannot): odd-width files, single- and frame-threaded, both placements.
run_tests "$here/build" -L memcheck
run_suite "$here/build-asan" -- -DCMAKE_BUILD_TYPE=Debug -DVK_SANITIZE=address -DVK_BUILD_BENCH=OFF
# ThreadSanitizer, first pass: the parts with threads (platform events and graphs, component
# frame pump) with single-threaded decoding, so that the reports are about our own threads.
tsan_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_SANITIZE=thread -DVK_BUILD_BENCH=OFF)
export VK_DECODER_THREADS=1
run_suite "$here/build-tsan" -L threaded -- "${tsan_args[@]}" -DVK_TSAN_DECODER_THREADS=1
# Second pass: frame-threaded decoding (2 threads) with each conversion placement, the modes
# the product runs on other machines. tests/tsan.supp keeps out what FFmpeg's uninstrumented
# libraries do among their own threads.
export VK_DECODER_THREADS=2
"$here/scripts/setup.sh" "$here/build-tsan" "${tsan_args[@]}" -DVK_TSAN_DECODER_THREADS=2
for placement in delivery ahead; do
  VK_CONVERT_PLACEMENT=$placement run_tests "$here/build-tsan" -L threaded
done
unset VK_DECODER_THREADS
# Clang's thread-safety analysis of the platform library (compile only).
echo "=== thread-safety analysis in $here/build-tsa"
if ! { cmake -S "$here" -B "$here/build-tsa" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVK_THREAD_SAFETY_ANALYSIS=ON \
         -DVK_BUILD_BENCH=OFF >/dev/null &&
       cmake --build "$here/build-tsa" -j "$jobs" --target vkplatform; }; then
  status=1
fi
# The same component sources cross-built for Windows and checked under Wine's DirectShow.
echo "=== Windows build under Wine in $here/build-win"
if ! bash "$here/scripts/test-windows" "$here/build-win"; then
  status=1
fi
exit $status
