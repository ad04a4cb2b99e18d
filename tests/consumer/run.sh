#!/usr/bin/env bash
# Takes the library as an application developer and a user do: installs the
# build into a fresh prefix, checks what lands there, builds and runs
# consumer.c once through find_package and once through pkg-config, moves
# the tree and runs it again, and runs the moved tree's `quelltap demo` with
# the source and build trees out of sight. With "packages", also builds the
# .tar.gz and the .deb packages with CPack, checks their files, fields and
# lintian's findings (lintian-accepted lists the ones left), installs the
# three .deb packages with dpkg into a fresh root (the machine's package
# database copied, so that dependencies are checked as on the machine), lays
# that root over /usr in a private mount namespace with the source and build
# trees hidden, and there runs `quelltap demo --speed 0` and the consumer
# built against the installed -dev package.
#   run.sh BUILD_DIR WORK_DIR VERSION sim|vendor C_COMPILER [packages]
set -euo pipefail
build=$1 work=$2 version=$3 chips=$4 cc=$5 packages=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$build" && pwd)
major=${version%%.*}

fail() { echo "consumer: $*" >&2; exit 1; }

[ -n "${CONSUMER_KEEP:-}" ] || rm -rf "$work"
mkdir -p "$work"
# What runs with the trees hidden lies outside both.
aside=$(mktemp -d "${TMPDIR:-/tmp}/quelltap-consumer.XXXXXX")
case $aside/ in "$build"/* | "$source_dir"/*) fail "TMPDIR $aside is inside the trees" ;; esac
[ -n "${CONSUMER_KEEP:-}" ] || trap 'rm -rf "$aside"' EXIT
cp "$here/consumer.c" "$here/CMakeLists.txt" "$aside/"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
# Installed where the build was configured for (DESTDIR staging it), the
# .pc names that prefix plainly.
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$work/staged cmake --install "$build" --component pkgconfig >/dev/null
staged_pc=$(find "$work/staged" -name quelltap.pc)
grep -qx "prefix=$configured" "$staged_pc" || fail "the .pc of the configured prefix does not say prefix=$configured: $(head -1 "$staged_pc")"
! grep -q pcfiledir "$staged_pc" || fail "the .pc of the configured prefix is relative to its place"
rm -rf "$work/staged"

# ---- Nothing of the building machine in what is installed ------------------------------
# Text files, and the strings of every program and library (their debug
# information aside, which the packages strip).
check_no_tree_paths() {  # root
  local f
  if grep -rIl -e "$build" -e "$source_dir/" "$1" | grep -q .; then
    fail "installed files name the build or source tree: $(grep -rIl -e "$build" -e "$source_dir/" "$1" | head -3)"
  fi
  while IFS= read -r -d '' f; do
    if head -c 4 "$f" | grep -q "ELF"; then
      objcopy --strip-debug "$f" "$aside/stripped"
      if strings -a "$aside/stripped" | grep -q -e "$build" -e "$source_dir/"; then
        fail "$f names the build or source tree: $(strings -a "$aside/stripped" | grep -e "$build" -e "$source_dir/" | head -2)"
      fi
    fi
  done < <(find "$1" -type f -print0)
}

# Every relative link of the Markdown pages under DIR leads to a file there.
check_links() {  # dir
  local page target
  while IFS= read -r -d '' page; do
    while IFS= read -r target; do
      target=${target%%#*}
      [ -n "$target" ] || continue
      [ -e "$(dirname "$page")/$target" ] || fail "${page#"$1"/} links to $target, which is not installed"
    done < <(grep -o '\]([^)]*)' "$page" | sed 's/^](//; s/)$//' | grep -v -e '^[a-z]*:' -e '^#' || true)
  done < <(find "$1" -name '*.md' -print0)
}

# ---- The installed tree ---------------------------------------------------------
check_tree() {  # prefix docdir-relative-to-prefix
  local p=$1 lib pc
  local docs=$p/$2
  pc=$(find "$p" -name quelltap.pc -path '*/pkgconfig/*' | head -1)
  [ -n "$pc" ] || fail "no quelltap.pc in $p"
  lib=$(dirname "$pc")/..
  [ -f "$p/include/quelltap/quelltap.h" ] || fail "no include/quelltap/quelltap.h in $p"
  [ -f "$lib/libquelltap.so.$version" ] || fail "no libquelltap.so.$version"
  [ -L "$lib/libquelltap.so.$major" ] || fail "no soname link"
  [ -L "$lib/libquelltap.so" ] || fail "no development link libquelltap.so"
  readelf -d "$lib/libquelltap.so.$version" | grep -q "SONAME.*\[libquelltap.so.$major\]" ||
    fail "soname is not libquelltap.so.$major"
  [ -f "$lib/cmake/quelltap/quelltapConfig.cmake" ] || fail "no CMake package"
  for f in README.md LICENSE THIRD-PARTY-NOTICES; do
    [ -f "$docs/$f" ] || fail "no $f in $docs"
  done
  # Every page of docs/, where the README's links lead.
  for f in "$source_dir"/docs/*; do
    cmp -s "$f" "$docs/docs/$(basename "$f")" || fail "no docs/$(basename "$f") in $docs"
  done
  check_links "$docs"
  grep -q "Jutta Degener" "$docs/THIRD-PARTY-NOTICES" || fail "THIRD-PARTY-NOTICES lacks libgsm's notice"
  local sims
  sims=$(find "$p/include/quelltap" -name 'sim*.h' | wc -l)
  if [ "$chips" = sim ]; then
    [ "$sims" -gt 0 ] || fail "the simulated build installs no simulator headers"
    for n in 1 2 3; do
      [ -s "$p/share/quelltap/speech/speech-$n.wav" ] || fail "no share/quelltap/speech/speech-$n.wav"
    done
    [ -x "$p/share/quelltap/make-speech.sh" ] || fail "no share/quelltap/make-speech.sh"
  else
    [ "$sims" -eq 0 ] || fail "simulator headers installed with a hardware build"
  fi
  check_no_tree_paths "$p"
  local shown
  shown=$("$p/bin/quelltap" --version)
  [ "$shown" = "quelltap $version" ] || fail "quelltap --version says '$shown', not 'quelltap $version'"
}

# ---- The two ways of building against it -------------------------------------------
run_cmake_consumer() {  # prefix dir
  cmake -S "$aside" -B "$2" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$1" \
    -DQUELLTAP_EXPECTED_VERSION="$version" >/dev/null
  cmake --build "$2" >/dev/null
  (cd "$2" && ./consumer) || fail "consumer built with find_package failed"
}

run_pkgconfig_consumer() {  # prefix dir
  local pcdir
  pcdir=$(dirname "$(find "$1" -name quelltap.pc | head -1)")
  mkdir -p "$2"
  export PKG_CONFIG_PATH=$pcdir
  [ "$(pkg-config --modversion quelltap)" = "$version" ] || fail "pkg-config gives another version"
  # shellcheck disable=SC2046
  "$cc" -std=c99 -Wall -Wextra -pedantic -Werror $(pkg-config --cflags quelltap) \
    "$aside/consumer.c" -o "$2/consumer" $(pkg-config --libs quelltap) \
    -Wl,-rpath,"$(pkg-config --variable=libdir quelltap)"
  unset PKG_CONFIG_PATH
  (cd "$2" && ./consumer) || fail "consumer built with pkg-config failed"
}

# ---- With the source and build trees out of sight -------------------------------------
# Runs "$@" in a private mount namespace where both trees are empty and, with
# OVER=ROOT, ROOT/usr lies over /usr (as if installed there).
hidden() {
  local u=(unshare --mount --propagation private)
  [ "$(id -u)" = 0 ] || u=(unshare --map-root-user --mount --propagation private)
  SRC=$source_dir BUILD=$build OVER=${OVER:-} "${u[@]}" bash -c '
    set -e
    [ -z "$OVER" ] || mount -t overlay overlay -o "lowerdir=$OVER/usr:/usr" /usr
    mount -t tmpfs none "$BUILD"
    mount -t tmpfs none "$SRC"
    if [ -e "$SRC/CMakeLists.txt" ] || [ -e "$BUILD/CMakeCache.txt" ]; then
      echo "consumer: the trees are still in sight" >&2
      exit 1
    fi
    "$@"' hidden "$@"
}

# The demo, and a run of the installed example with a box plugged in.
check_demo() {  # quelltap-command run-dir
  local out=$2/demo-out example
  example=$(dirname "$1")/../share/quelltap/examples/calls.json
  mkdir -p "$2"
  hidden bash -c 'cd "$1" && "$2" demo --speed 0 --no-table --out "$3" >"$1/demo.log" 2>&1 &&
                  "$2" run "$4" --speed 0 --no-table --out "$3-run" >"$1/run.log" 2>&1' \
    demo "$2" "$1" "$out" "$example" ||
    { cat "$2/demo.log" "$2/run.log" >&2; fail "$1 demo or run failed without the trees"; }
  grep -q "4 recorded" "$2/demo.log" || { cat "$2/demo.log" >&2; fail "$1 demo recorded no 4 calls"; }
  [ "$(find "$out" -name 'call-*.wav' | wc -l)" -eq 4 ] || fail "$1 demo wrote no 4 WAV files"
  [ "$(find "$out-run" -name 'call-*.wav' | wc -l)" -eq 3 ] || { cat "$2/run.log" >&2; fail "$1 run of calls.json wrote no 3 WAV files"; }
}

check_tree "$prefix" share/doc/quelltap
run_cmake_consumer "$prefix" "$work/by-cmake"
run_pkgconfig_consumer "$prefix" "$work/by-pkgconfig"

# A relocated tree still works: the package files find their prefix and the
# command its data and library from their own places.
mv "$prefix" "$aside/moved"
check_tree "$aside/moved" share/doc/quelltap
run_cmake_consumer "$aside/moved" "$work/by-cmake-moved"
run_pkgconfig_consumer "$aside/moved" "$work/by-pkgconfig-moved"
[ "$chips" != sim ] || check_demo "$aside/moved/bin/quelltap" "$aside/demo-moved"

# ---- CPack ---------------------------------------------------------------------------
if [ "$packages" = packages ]; then
  multiarch=$("$cc" -print-multiarch)
  [ -n "$multiarch" ] || fail "$cc names no multiarch folder"
  cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null
  deb() { find "$work/packages" -maxdepth 1 -name "$1_*.deb" | head -1; }
  lib0=$(deb "libquelltap$major") dev=$(deb libquelltap-dev) tools=$(deb quelltap-tools)
  tgz=$(find "$work/packages" -maxdepth 1 -name 'quelltap-*.tar.gz' | head -1)
  [ -n "$lib0" ] || fail "cpack made no libquelltap$major .deb"
  [ -n "$dev" ] || fail "cpack made no libquelltap-dev .deb"
  [ -n "$tools" ] || fail "cpack made no quelltap-tools .deb"
  [ -n "$tgz" ] || fail "cpack made no .tar.gz"
  [ "$(find "$work/packages" -maxdepth 1 -name '*.deb' | wc -l)" -eq 3 ] || fail "cpack made other .deb packages"
  for d in "$lib0" "$dev" "$tools"; do
    [ "$(dpkg-deb -f "$d" Version)" = "$version" ] || fail "$(basename "$d") is not version $version"
  done

  # Each package holds its own part.
  contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
  expect_in() {  # deb pattern...
    local d=$1 pattern
    shift
    for pattern in "$@"; do
      contents "$d" | grep -qx -- "$pattern" || fail "$(basename "$d") has no $pattern"
    done
  }
  expect_not_in() {  # deb pattern...
    local d=$1 pattern
    shift
    for pattern in "$@"; do
      ! contents "$d" | grep -qx -- "$pattern" || fail "$(basename "$d") holds $pattern"
    done
  }
  libdir=/usr/lib/$multiarch
  expect_in "$lib0" "$libdir/libquelltap.so.$version" "$libdir/libquelltap.so.$major" \
    "/usr/share/doc/libquelltap$major/copyright"
  expect_not_in "$lib0" "$libdir/libquelltap.so" "/usr/include/.*" "/usr/bin/.*"
  expect_in "$dev" "/usr/include/quelltap/quelltap.h" "$libdir/libquelltap.so" \
    "$libdir/cmake/quelltap/quelltapConfig.cmake" "$libdir/pkgconfig/quelltap.pc" \
    "/usr/share/doc/libquelltap-dev/copyright"
  expect_not_in "$dev" "$libdir/libquelltap.so.$version" "/usr/bin/.*"
  expect_in "$tools" /usr/bin/quelltap /usr/share/quelltap/speech/speech-1.wav \
    /usr/share/doc/quelltap-tools/copyright /usr/share/doc/quelltap-tools/scenario.schema.json \
    /usr/share/doc/quelltap-tools/demo.md /usr/share/doc/quelltap-tools/scenarios.md \
    /usr/share/man/man1/quelltap.1.gz /usr/share/man/man1/quelltap-demo.1.gz
  expect_not_in "$tools" "$libdir/.*" "/usr/include/.*"
  # Every page of docs/ in exactly one package; no README, whose links lead
  # to the source tree's layout.
  for f in "$source_dir"/docs/*; do
    n=0
    for d in "$lib0" "$dev" "$tools"; do
      if contents "$d" | grep -qx "/usr/share/doc/[^/]*/$(basename "$f")"; then n=$((n + 1)); fi
    done
    [ "$n" -eq 1 ] || fail "docs/$(basename "$f") is in $n .deb packages, not in one"
  done
  for d in "$lib0" "$dev" "$tools"; do
    expect_not_in "$d" "/usr/share/doc/.*/README.*"
  done
  # The machine-readable copyright with libgsm's notice, in every package.
  for d in "$lib0" "$dev" "$tools"; do
    rm -rf "$aside/x" && dpkg-deb -x "$d" "$aside/x"
    c=$(find "$aside/x/usr/share/doc" -name copyright)
    head -1 "$c" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
      fail "$(basename "$d")'s copyright is not in the machine-readable format"
    grep -q "Jutta Degener" "$c" || fail "$(basename "$d")'s copyright lacks libgsm's notice"
    # What THIRD-PARTY-NOTICES says of the Linux build's code of others.
    for notice in "Steve Underwood" "GCC Runtime Library Exception" "Niels Lohmann" "University of Cincinnati"; do
      grep -q "$notice" "$c" || fail "$(basename "$d")'s copyright lacks \"$notice\" of THIRD-PARTY-NOTICES"
    done
    check_links "$aside/x/usr/share/doc"
  done
  # Its Files: name the source tree's files.
  copyright=$source_dir/cmake/templates/debian/copyright
  while IFS= read -r pattern; do
    # shellcheck disable=SC2086
    (cd "$source_dir" && compgen -G "$pattern" >/dev/null) || fail "copyright's Files: $pattern matches nothing in the source tree"
  done < <(awk '/^Files:/ {sub(/^Files: */, ""); f = 1} /^[A-Z][A-Za-z-]*:/ && !/^Files:/ {f = 0}
                f { n = split($0, w, " "); for (i = 1; i <= n; i++) print w[i] }' "$copyright")
  rm -rf "$aside/x" && dpkg-deb -x "$dev" "$aside/x"
  grep -qx "prefix=/usr" "$aside/x/$libdir/pkgconfig/quelltap.pc" || fail "the -dev package's quelltap.pc is not of prefix=/usr"
  dpkg-deb -I "$lib0" triggers 2>/dev/null | grep -qx "activate-noawait ldconfig" ||
    fail "libquelltap$major does not trigger ldconfig"
  dpkg-deb -I "$lib0" shlibs 2>/dev/null | grep -qx "libquelltap $major libquelltap$major (= $version)" ||
    fail "libquelltap$major has no shlibs entry"

  # Dependencies between the three, and on what the binaries link.
  depends() { dpkg-deb -f "$1" Depends; }
  depends "$dev" | grep -q "libquelltap$major (= $version)" || fail "libquelltap-dev does not depend on libquelltap$major"
  depends "$tools" | grep -q "libquelltap$major (= $version)" || fail "quelltap-tools does not depend on libquelltap$major"
  depends "$tools" | grep -q "libspandsp2" || fail "quelltap-tools does not depend on libspandsp2"
  depends "$lib0" | grep -q libstdc++6 || fail "libquelltap$major does not depend on libstdc++6"
  ! depends "$lib0" | grep -q libquelltap || fail "libquelltap$major depends on its own kind"
  rm -rf "$aside/x" && dpkg-deb -x "$lib0" "$aside/x"
  if readelf -d "$aside/x/$libdir/libquelltap.so.$version" | grep -q 'NEEDED.*libgsm'; then
    depends "$lib0" | grep -q libgsm1 || fail "libquelltap$major does not depend on libgsm1"
  else
    ! depends "$lib0" | grep -q libgsm1 || fail "libquelltap$major depends on libgsm1 it does not use"
  fi

  # lintian: every finding must be one listed in lintian-accepted.
  command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup installs it)"
  # --fail-on none: a non-zero exit is lintian's own failure, not a finding.
  lintian --fail-on none --pedantic --display-info "$lib0" "$dev" "$tools" >"$work/lintian.out" 2>"$work/lintian.err" ||
    { cat "$work/lintian.err" >&2; fail "lintian failed"; }
  { grep -E '^[EWIPX]: ' "$work/lintian.out" || true; } | sort >"$work/lintian.txt"
  sed -n 's/^\([EWIPX]: [^ ]*: [^ ]*\).*/\1/p' "$work/lintian.txt" | sort -u >"$work/lintian-tags.txt"
  grep -v '^#' "$here/lintian-accepted" | sed '/^$/d' | sort -u >"$work/lintian-accepted.txt"
  if unexpected=$(comm -23 "$work/lintian-tags.txt" "$work/lintian-accepted.txt") && [ -n "$unexpected" ]; then
    cat "$work/lintian.txt" >&2
    fail "lintian findings not in lintian-accepted: $unexpected"
  fi
  echo "consumer: lintian's findings (all accepted):"
  sed 's/^/  /' "$work/lintian.txt"

  # dpkg refuses the -dev package without the library, and installs the three.
  install_debs() {  # admin-dir root deb...
    local admin=$1 root=$2
    shift 2
    rm -rf "$admin" "$root"
    mkdir -p "$admin" "$root"
    cp -a /var/lib/dpkg/. "$admin/"
    dpkg --force-not-root --instdir="$root" --admindir="$admin" --no-triggers -i "$@"
  }
  if install_debs "$aside/admin-dev" "$aside/root-dev" "$dev" >"$work/dpkg-dev-alone.log" 2>&1; then
    fail "dpkg installed libquelltap-dev without libquelltap$major"
  fi
  grep -q "libquelltap-dev depends on libquelltap$major (= $version)" "$work/dpkg-dev-alone.log" ||
    { cat "$work/dpkg-dev-alone.log" >&2; fail "dpkg refused libquelltap-dev for another reason"; }
  rm -rf "$aside/admin-dev" "$aside/root-dev"
  install_debs "$aside/admin" "$aside/root" "$lib0" "$dev" "$tools" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
  for p in "libquelltap$major" libquelltap-dev quelltap-tools; do
    dpkg-query --admindir="$aside/admin" -W -f='${Status}' "$p" | grep -q "install ok installed" ||
      fail "$p is not installed after dpkg -i"
  done
  check_no_tree_paths "$aside/root"
  ! readelf -d "$aside/root/usr/bin/quelltap" | grep -q 'R.*PATH' || fail "/usr/bin/quelltap has a RUNPATH"
  # The root moved elsewhere, laid over /usr, both trees hidden.
  mv "$aside/root" "$aside/deb-root"
  export OVER=$aside/deb-root
  check_demo /usr/bin/quelltap "$aside/demo-deb"
  hidden bash -c '
    set -e
    cd "$1"
    pkg-config --exact-version="$2" quelltap
    flags=$(echo $(pkg-config --cflags --libs quelltap))
    [ "$flags" = "-lquelltap" ] || { echo "pkg-config gives the system folders: $flags"; exit 1; }
    "$3" -std=c99 -Wall -Wextra -pedantic -Werror consumer.c -o consumer-deb $(pkg-config --cflags --libs quelltap)
    ./consumer-deb
    cmake -S . -B by-cmake-deb -G Ninja -DCMAKE_C_COMPILER="$3" -DQUELLTAP_EXPECTED_VERSION="$2" >/dev/null
    cmake --build by-cmake-deb >/dev/null
    ./by-cmake-deb/consumer' client "$aside" "$version" "$cc" >"$work/client-deb.log" 2>&1 ||
    { cat "$work/client-deb.log" >&2; fail "the consumer built against the installed -dev package failed"; }
  unset OVER

  # The .tar.gz: the whole tree, also moved, with its docs and notices.
  mkdir -p "$aside/tgz-root"
  tar -xzf "$tgz" -C "$aside/tgz-root"
  top=$(find "$aside/tgz-root" -mindepth 1 -maxdepth 1 -type d | head -1)
  check_tree "$top" share/doc/quelltap
  check_demo "$top/bin/quelltap" "$aside/demo-tgz"
fi
[ -n "${CONSUMER_KEEP:-}" ] || rm -rf "$work"
echo "consumer: find_package and pkg-config builds ran against the installed library ($version)"
