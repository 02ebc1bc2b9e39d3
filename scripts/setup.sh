#!/usr/bin/env bash
# Installs the build and test dependencies from Debian 12's packages.
# "setup.sh demo" installs only what building the program and running the
# demonstration need (about half as many packages: the first command's apt
# time is most of a fresh machine's wait).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
build=(build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools libglib2.0-dev libx11-dev libssl-dev
  libpcsclite-dev libp11-kit-dev)
demo=(xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core
  openssl ca-certificates python3 dpkg-dev unzip)
tests=(libglib2.0-bin curl time fakeroot rpm pacman-package-manager makepkg
  libarchive-tools zstd tar findutils sudo lintian appstream pkexec desktop-file-utils
  pcscd vsmartcard-vpcd vsmartcard-vpicc polkitd dbus dbus-x11
  python3-pycryptodome softhsm2 libengine-gost-openssl
  ansible-core python3-jsonschema debootstrap systemd-container openssh-client strace
  python3-apt python3-voluptuous yamllint pycodestyle tinyproxy prometheus-node-exporter
  chromium firefox-esr at-spi2-core gir1.2-atspi-2.0 python3-gi)
wanted=("${build[@]}" "${demo[@]}")
if [ "${1:-}" != demo ]; then
  wanted+=("${tests[@]}")
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${wanted[@]}" >/dev/null
