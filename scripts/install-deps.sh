#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, when missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format-14 clang-tidy-14
  libcli11-dev libfmt-dev libpugixml-dev nlohmann-json3-dev
  locales bash-completion
  libeigen3-dev
  g++-mingw-w64-x86-64
  gpsbabel librsvg2-bin socat
  # gpsd and its clients for the tests of the network sources and of serve;
  # the tests start gpsd themselves (Debian's socket unit for port 2947 is
  # not started where systemd does not run, as in a container)
  gpsd gpsd-clients python3-gps tmux
  # the Python package teskgps (python/): its build, tests and benchmark
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas python3-pytest
  python3-dask python3-distributed python3-nmea2
  # the browser test of serve --http: headless Chromium driven by Selenium
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
