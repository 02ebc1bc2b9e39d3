#!/usr/bin/env bash
# Installs every build and test dependency from Debian 12's packages.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  qtbase5-dev qtbase5-dev-tools \
  libglib2.0-dev libglib2.0-bin libx11-dev \
  xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core \
  openssl libssl-dev ca-certificates python3 curl time \
  dpkg-dev fakeroot rpm pacman-package-manager makepkg libarchive-tools zstd \
  unzip tar findutils sudo lintian appstream pkexec desktop-file-utils \
  libpcsclite-dev libp11-kit-dev pcscd vsmartcard-vpcd vsmartcard-vpicc \
  polkitd dbus dbus-x11 \
  python3-pycryptodome softhsm2 libengine-gost-openssl \
  ansible-core python3-jsonschema debootstrap systemd-container openssh-client strace \
  python3-apt python3-voluptuous yamllint pycodestyle tinyproxy \
  >/dev/null
