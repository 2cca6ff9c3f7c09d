#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
# Says nothing when everything is there.
set -euo pipefail
# strace: the benchmarks count a drawing's system calls with it.
# lintian: the package test holds the packages to Debian's rules.
# clang-format: make test checks the style with it.
# systemd: its systemd-analyze reviews the server's unit. chromium, chromium-driver,
# python3-selenium: the browser test of the server's page; tmux: that test's view of the viewer's
# cells and colours. wrk, nginx: the server's benchmarks.
# libmicrohttpd-dev, nlohmann-json3-dev: orvane-web; prometheus: its tests check the metrics.
# libsimdjson-dev: the web fuzz targets' check that each document is JSON.
packages=(g++ clang libclang-rt-14-dev cmake make pkg-config libncurses-dev libgtest-dev
          libgmock-dev libbenchmark-dev libvterm-dev dpkg-dev strace
          lintian
          clang-format
          systemd
          chromium chromium-driver python3-selenium tmux wrk nginx
          libmicrohttpd-dev nlohmann-json3-dev prometheus libsimdjson-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
