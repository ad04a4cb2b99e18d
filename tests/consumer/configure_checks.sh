#!/usr/bin/env bash
# Configure-time answers to impossible choices: each must stop cmake with a
# message naming the choice, before anything is compiled; a machine without
# GoogleTest configures with the suites left out and says so.
#   configure_checks.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
status=0

expect_rejected() {  # name, expected text, cmake arguments...
  local name=$1 text=$2
  shift 2
  local out
  if out=$(cmake -S "$source_dir" -B "$work/$name" -G Ninja "$@" 2>&1); then
    echo "configure_checks: $name: cmake accepted $*" >&2
    status=1
  elif ! grep -q -- "$text" <<<"$out"; then
    echo "configure_checks: $name: no message '$text' in:" >&2
    echo "$out" >&2
    status=1
  fi
  [ ! -f "$work/$name/build.ninja" ] || { echo "configure_checks: $name: wrote build.ninja" >&2; status=1; }
}

expect_rejected unknown-os "QUELLTAP_OS=bogus is not a backend" -DQUELLTAP_OS=bogus
expect_rejected unknown-chips "QUELLTAP_CHIPS=real is not a backend" -DQUELLTAP_CHIPS=real
expect_rejected vendor-on-linux "QUELLTAP_CHIPS=vendor needs" -DQUELLTAP_CHIPS=vendor
expect_rejected win32-on-linux "QUELLTAP_OS=win32 builds for Windows only" -DQUELLTAP_OS=win32

# No GoogleTest: the library still configures, without the suites.
out=$(cmake -S "$source_dir" -B "$work/no-gtest" -G Ninja -DQUELLTAP_BENCH=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1) || { echo "$out" >&2; status=1; }
grep -q "QUELLTAP_TESTS off: GoogleTest not found" <<<"$out" ||
  { echo "configure_checks: no notice without GoogleTest" >&2; status=1; }
if grep -q "test_api" "$work/no-gtest/build.ninja" 2>/dev/null; then
  echo "configure_checks: test suites configured without GoogleTest" >&2
  status=1
fi
grep -q "libquelltap" "$work/no-gtest/build.ninja" 2>/dev/null ||
  { echo "configure_checks: no library without GoogleTest" >&2; status=1; }

[ $status -ne 0 ] || rm -rf "$work"
exit $status
