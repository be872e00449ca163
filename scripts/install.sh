#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (skips what is already there).
set -euo pipefail
need=()
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix mingw-w64-i686-dev)
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
{ command -v wine >/dev/null && dpkg -s wine32:i386 >/dev/null 2>&1; } || need+=(wine wine32:i386)
command -v python3 >/dev/null || need+=(python3)
# The multicast test gives a private network namespace's loopback interface a route.
command -v ip >/dev/null || need+=(iproute2)
# The format check of .ci/run; Debian 12's clang-format is version 14.
command -v clang-format-14 >/dev/null || need+=(clang-format)
# The native fuzz targets (scripts/fuzz.sh): clang 14 with libFuzzer and the sanitizers.
command -v clang++-14 >/dev/null || need+=(clang)
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
# Function names and lines in the sanitizers' stack traces.
command -v llvm-symbolizer-14 >/dev/null || need+=(llvm-14)
# The window tests run under a virtual X display; the README's pictures of the windows are
# taken with xwd and made PNG with convert (scripts/pictures.sh).
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xwd >/dev/null || need+=(x11-apps)
command -v convert >/dev/null || need+=(imagemagick)
# The capture tests read the server's pcapng files back with tshark.
command -v tshark >/dev/null || need+=(tshark)
[ ${#need[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# tshark's package asks whether non-root users may capture: answered no beforehand, so the
# install never stops for it.
echo "wireshark-common wireshark-common/install-setuid boolean false" |
  $SUDO debconf-set-selections
# 32-bit programs need the i386 architecture for wine32.
dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends \
  "${need[@]}" ca-certificates
