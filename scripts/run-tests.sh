#!/usr/bin/env bash
# The whole test suite: a normal build, an AddressSanitizer+UBSan build and a
# ThreadSanitizer build of the threaded parts, each with all its tests.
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
  echo "=== tests in $build"
  if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" "${ctest_args[@]}"; then
    status=1
  fi
}

run_suite "$here/build" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite "$here/build-asan" -- -DCMAKE_BUILD_TYPE=Debug -DVK_SANITIZE=address -DVK_BUILD_BENCH=OFF
# ThreadSanitizer: the parts with threads (platform events and graphs, component frame pump).
# FFmpeg's frame-threaded decoders are not instrumented and would report races inside
# libavcodec, so this suite decodes single-threaded; our own threads are all still there.
export VK_DECODER_THREADS=1
run_suite "$here/build-tsan" -L threaded -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_SANITIZE=thread \
  -DVK_BUILD_BENCH=OFF
exit $status
