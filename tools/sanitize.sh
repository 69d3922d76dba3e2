#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UBSan into its own venv and
# build folder, then runs the whole test suite under it. Any sanitizer report
# fails the run, even one that pytest's capture would have hidden.
# Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out="$top/build/sanitize"
venv="$out/venv"
logs="$out/reports"

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -DCV_SANITIZE"
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip >/dev/null
"$venv/bin/python" -m pip install -q \
  --config-settings=build-dir="$out/cmake" \
  --config-settings=cmake.build-type=RelWithDebInfo \
  --config-settings=cmake.define.CMAKE_CXX_FLAGS="$flags" \
  --config-settings=cmake.define.CORVANTA_STATIC_LIBSTDCXX=OFF \
  --config-settings=cmake.define.CMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  --config-settings=cmake.define.CMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
  ".[test]"

rm -rf "$logs"
mkdir -p "$logs"
gcc -shared -fPIC -O1 -o "$out/asan_pthread_exit.so" tools/asan_pthread_exit.c -ldl
preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so) $out/asan_pthread_exit.so"
status=0
# Run from a folder of its own so that nothing but the installed package is importable.
(cd "$out" && \
  LD_PRELOAD="$preload" PYTHONMALLOC=malloc \
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$logs/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan" \
  "$venv/bin/python" -m pytest -p no:cacheprovider -q --rootdir "$top" -c "$top/pyproject.toml" "$top/tests" "$@") || status=$?

if compgen -G "$logs/*" >/dev/null; then
  echo "sanitizer reports:" >&2
  for f in "$logs"/*; do echo "== $f" >&2; cat "$f" >&2; done
  exit 1
fi
exit $status
