# Configure and build steps shared by the scripts (sourced; needs $root).
# A configure that works stays quiet but for the notices of what it leaves
# out; one that fails prints what cmake said. The build shows ninja's
# progress and every compiler message. A failing step ends the script with
# one line naming it.

# The benchmark build: bench/run and bench/soak.sh configure it alike.
bench_cmake_args=(-DCMAKE_BUILD_TYPE=Release -DQUELLTAP_TESTS=OFF)

# configure_step WHO DIR [cmake args...]
configure_step() {
  local who=$1 dir=$2 log
  shift 2
  if ! log=$(cmake -S "$root" -B "$dir" -G Ninja "$@" 2>&1); then
    printf '%s\n' "$log" >&2
    echo "$who: configuring $dir failed (cmake's output above)" >&2
    exit 1
  fi
  grep -E '^-- QUELLTAP_[A-Z]+ off:' <<<"$log" | sed 's/^-- //' >&2 || true
}

# build_step WHO DIR [cmake --build args...]
build_step() {
  local who=$1 dir=$2
  shift 2
  if ! cmake --build "$dir" "$@" >&2; then
    echo "$who: building $dir failed (above)" >&2
    exit 1
  fi
}
