#!/usr/bin/env bash
# Builds the library, the tool, the examples and the tests for other targets
# and runs the tests there, on an x86-64 Debian 12 machine:
#   armhf    32-bit ARM Linux, under qemu-arm
#   aarch64  64-bit ARM Linux, under qemu-aarch64
#   mingw    64-bit Windows (mingw-w64), under Wine
#
#   bash scripts/test-cross.sh [TARGET...]      (all three when none is named)
#
# Every target's tests include the comparison of its tool's outputs on the
# corpus with those of the x86-64 tool of build/dev (built here when missing).
#
# What the cross builds need comes from Debian: the cross compilers, qemu-user
# and Wine as packages; GoogleTest from the sources in /usr/src/googletest;
# {fmt}, pugixml, CLI11 and nlohmann-json from Debian's source packages of the versions
# installed on this machine (apt-get source, after adding deb-src entries for
# the suites the machine already uses). They are built once per target into
# build/cross-deps/TARGET and never leave the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
jobs=${TESK_GPS_JOBS:-6}

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(armhf aarch64 mingw)
for t in "${targets[@]}"; do
  case "$t" in
    armhf | aarch64 | mingw) ;;
    *)
      echo "unknown target '$t' (armhf, aarch64 or mingw)" >&2
      exit 2
      ;;
  esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# ---- packages ------------------------------------------------------------------
install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

packages=(cmake ninja-build dpkg-dev googletest libfmt-dev libpugixml-dev libcli11-dev nlohmann-json3-dev)
for t in "${targets[@]}"; do
  case "$t" in
    armhf) packages+=(g++-arm-linux-gnueabihf qemu-user) ;;
    aarch64) packages+=(g++-aarch64-linux-gnu qemu-user) ;;
    mingw) packages+=(g++-mingw-w64-x86-64 wine wine64 socat) ;;
  esac
done
install_missing "${packages[@]}"

# ---- Debian source packages of {fmt}, pugixml and CLI11 --------------------------
deps=$repo/build/cross-deps
src=$deps/src

# deb-src twins of the enabled Debian entries for this release's suites, from
# the deb822 files in /etc/apt/sources.list.d and the classic sources.list.
add_source_entries() {
  local dir=/etc/apt/sources.list.d code stanzas classic
  [ -f "$dir/tesk-gps-deb-src.sources" ] || [ -f "$dir/tesk-gps-deb-src.list" ] && return 0
  code=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$code" ] || { echo "cannot tell the code name of this Debian release" >&2; return 1; }
  stanzas=$(cat /dev/null "$dir"/*.sources 2>/dev/null | awk -v code="$code" '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && types !~ /deb-src/ && enabled != "no" &&
          suites ~ ("(^| )" code "([- ]|$)")) { print "Types: deb-src"; printf "%s\n", body }
      types = ""; suites = ""; body = ""; enabled = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0; next }
    /^Enabled:/ { enabled = tolower($2) }
    /^Suites:/ { s = $0; sub(/^Suites:[ \t]*/, "", s); suites = s }
    { body = body $0 "\n" }
    END { flush() }')
  classic=$(cat /dev/null /etc/apt/sources.list 2>/dev/null |
    awk -v code="$code" '$1 == "deb" && $0 ~ (" " code "([- ]|$)") { $1 = "deb-src"; print }')
  if [ -z "$stanzas" ] && [ -z "$classic" ]; then
    echo "no apt entry for '$code' to add deb-src entries beside" >&2
    return 1
  fi
  echo "Adding deb-src entries for '$code' to $dir"
  [ -z "$stanzas" ] || printf '%s\n' "$stanzas" | $sudo tee "$dir/tesk-gps-deb-src.sources" >/dev/null
  [ -z "$classic" ] || printf '%s\n' "$classic" | $sudo tee "$dir/tesk-gps-deb-src.list" >/dev/null
  $sudo apt-get update -qq
}

# fetch_source BINARY-PACKAGE: the source of the installed version, unpacked
# under $src; prints its folder.
fetch_source() {
  local binary=$1 name version dir
  name=$(dpkg-query -W -f='${source:Package}' "$binary")
  version=$(dpkg-query -W -f='${source:Version}' "$binary")
  dir=$src/$name-$version
  if [ ! -f "$dir/.unpacked" ]; then
    add_source_entries >&2
    rm -rf "$dir.tmp" && mkdir -p "$dir.tmp"
    (cd "$dir.tmp" && apt-get source -qq "$name=$version" >&2)
    rm -rf "$dir"
    mv "$(find "$dir.tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$dir"
    rm -rf "$dir.tmp"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

toolchain_of() {
  case "$1" in
    armhf) echo "$repo/cmake/arm-linux-gnueabihf.cmake" ;;
    aarch64) echo "$repo/cmake/aarch64-linux-gnu.cmake" ;;
    mingw) echo "$repo/cmake/mingw-w64-x86_64.cmake" ;;
  esac
}

# build_dep TARGET NAME SOURCE-DIR [CMAKE-ARG...]: static libraries into
# build/cross-deps/TARGET, once per source version and toolchain.
build_dep() {
  local target=$1 name=$2 dir=$3
  shift 3
  local prefix=$deps/$target stamp
  stamp="$dir $(sha1sum "$(toolchain_of "$target")" | cut -c1-12) $*"
  [ "$(cat "$prefix/.$name" 2>/dev/null)" = "$stamp" ] && return 0
  echo "Building $name for $target"
  rm -rf "$deps/build/$target/$name"
  cmake -S "$dir" -B "$deps/build/$target/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$(toolchain_of "$target")" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$deps/build/$target/$name.log" 2>&1 ||
    { cat "$deps/build/$target/$name.log"; return 1; }
  cmake --build "$deps/build/$target/$name" -j "$jobs" >>"$deps/build/$target/$name.log" 2>&1 ||
    { tail -n 40 "$deps/build/$target/$name.log"; return 1; }
  cmake --install "$deps/build/$target/$name" >>"$deps/build/$target/$name.log" 2>&1
  echo "$stamp" >"$prefix/.$name"
}

mkdir -p "$src" "$deps/build"
fmt_src=$(fetch_source libfmt-dev)
pugixml_src=$(fetch_source libpugixml-dev)
cli11_src=$(fetch_source libcli11-dev)
json_src=$(fetch_source nlohmann-json3-dev)

# ---- the x86-64 tool whose outputs the cross builds must give ------------------------
[ -f build/dev/CMakeCache.txt ] || cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs" --target tesk-gps >/dev/null

# Wine's server outlives the programs for a while: stop it when done, however
# this script ends.
stop_wine() {
  if [ -d "$repo/build/mingw/wine" ]; then
    WINEPREFIX=$repo/build/mingw/wine wineserver -k 2>/dev/null || true
  fi
}
trap stop_wine EXIT

status=0
times=()
for t in "${targets[@]}"; do
  start=$(date +%s)
  mkdir -p "$deps/build/$t"
  build_dep "$t" googletest /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
  build_dep "$t" fmt "$fmt_src" -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON
  build_dep "$t" pugixml "$pugixml_src" -DPUGIXML_BUILD_TESTS=OFF
  build_dep "$t" cli11 "$cli11_src" -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF \
    -DCLI11_INSTALL=ON
  build_dep "$t" nlohmann_json "$json_src" -DJSON_BuildTests=OFF -DJSON_Install=ON

  # A build folder configured with another toolchain file keeps that file's
  # settings (CMake reads a toolchain's initial flags only when it makes the
  # cache, e.g. the static linking of the Windows programs): configure anew.
  fresh=()
  toolchain_stamp=$(sha1sum "$(toolchain_of "$t")" cmake/cross-*.cmake | sha1sum | cut -c1-12)
  [ "$(cat "build/$t/.toolchain" 2>/dev/null)" = "$toolchain_stamp" ] || fresh=(--fresh)
  cmake --preset "$t" "${fresh[@]}" >/dev/null
  echo "$toolchain_stamp" >"build/$t/.toolchain"
  cmake --build --preset "$t" -j "$jobs"
  built=$(date +%s)
  if ! ctest --preset "$t"; then
    status=1
  fi
  [ "$t" != mingw ] || stop_wine
  end=$(date +%s)
  times+=("$t: $((end - start)) s ($((built - start)) s to build, $((end - built)) s of tests)")
done
printf 'cross target %s\n' "${times[@]}"
exit $status
