#!/usr/bin/env bash
# packaging_test.sh SOURCE_DIR WORK_DIR [BUILD_DIR]: builds the .deb and .rpm
# (from BUILD_DIR when it installs under /usr), checks their contents and
# dependencies, and (as root) installs and removes the .deb.
set -uo pipefail
src=$1
work=$2
reuse=${3:-}
failed=0
passed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@" >"$work/check.log" 2>&1; then
    passed=$((passed + 1)); echo "PASS: $name"
  else
    failed=$((failed + 1)); echo "FAIL: $name"; sed 's/^/    /' "$work/check.log" | head -20
  fi
}
mkdir -p "$work"
# The suite's own build is packaged when it installs under /usr (as
# scripts/test.sh configures it): a second full build would only repeat it.
if [ -n "$reuse" ] && grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$reuse/CMakeCache.txt" 2>/dev/null; then
  echo "packaging the suite's build in $reuse"
  config=$reuse/CPackConfig.cmake
else
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF >/dev/null || exit 1
  cmake --build "$work/build" >/dev/null || exit 1
  config=$work/build/CPackConfig.cmake
fi
rm -rf "$work/out"
(cpack --config "$config" -B "$work/out" -G DEB >/dev/null &&
  cpack --config "$config" -B "$work/out" -G RPM >/dev/null) || exit 1
deb=$(ls "$work"/out/*.deb)
rpm=$(ls "$work"/out/*.rpm)

deps=$(dpkg-deb -f "$deb" Depends)
for want in libqt5widgets5 libqt5network5 libssl3 libglib2.0-0 libpcsclite1 sudo unzip pkexec; do
  check "deb depends on $want" grep -q "$want" <<<"$deps"
done
check "deb recommends xrdb's package" bash -c "dpkg-deb -f '$deb' Recommends | grep -qw x11-xserver-utils"
check "rpm suggests xrdb" bash -c "rpm -qp --suggests '$rpm' 2>/dev/null | grep -qx xrdb"
check "deb marks the settings file a conffile" bash -c \
  "dpkg-deb --ctrl-tarfile '$deb' | tar -xOf - ./conffiles | grep -qx /etc/orvant-installer/settings.conf"
check "deb ships the readiness timer, enabled by nobody" bash -c \
  "dpkg-deb -c '$deb' | grep -q ' ./usr/lib/systemd/system/orvant-installer-readiness.timer$' &&
   ! dpkg-deb --ctrl-tarfile '$deb' | tar -tf - | grep -q 'postinst'"
check "lintian reports no errors" bash -c "! lintian '$deb' 2>/dev/null | grep '^E:'"
check "lintian: the Ansible modules' interpreter is overridden" \
  bash -c "! lintian '$deb' 2>/dev/null | grep unusual-interpreter"

files=$(rpm -qpl "$rpm" 2>/dev/null)
for want in /usr/bin/orvant-installer /usr/bin/orvant-installer-launcher \
    /usr/share/applications/ru.orvant.installer.desktop \
    /usr/share/metainfo/ru.orvant.installer.metainfo.xml \
    /usr/share/polkit-1/actions/ru.orvant.installer.policy \
    /usr/share/icons/hicolor/48x48/apps/ru.orvant.installer.png \
    /usr/share/icons/hicolor/scalable/apps/ru.orvant.installer.svg \
    /usr/share/doc/orvant-installer/copyright \
    /usr/share/orvant-installer/report.schema.json \
    /usr/lib/systemd/system/orvant-installer-readiness.service \
    /usr/lib/systemd/system/orvant-installer-readiness.timer \
    /usr/share/ansible/collections/ansible_collections/orvant/installer/MANIFEST.json \
    /usr/share/ansible/collections/ansible_collections/orvant/installer/FILES.json \
    /usr/share/ansible/collections/ansible_collections/orvant/installer/plugins/modules/orvant_kit.py \
    /usr/share/ansible/collections/ansible_collections/orvant/installer/roles/kit/tasks/main.yml; do
  check "rpm lists $want" grep -qx "$want" <<<"$files"
done
check "rpm keeps an edited settings file" bash -c \
  "rpm -qp --qf '[%{FILENAMES} %{FILEFLAGS:fflags}\\n]' '$rpm' 2>/dev/null | grep -qx '/etc/orvant-installer/settings.conf cn'"
check "rpm owns no system directories" bash -c "! grep -qxE '/usr/share/(applications|icons|metainfo|doc|ansible|ansible/collections|ansible/collections/ansible_collections)' <<<'$files'"
check "rpm leaves lintian's overrides out" bash -c "! grep -q lintian <<<'$files'"
check "no compiled Python in the packages" bash -c "! grep -q '__pycache__\|\.pyc$' <<<'$files'"
reqs=$(rpm -qpR "$rpm" 2>/dev/null)
for want in qt5-qtbase-gui openssl-libs glib2 pcsc-lite-libs sudo unzip polkit; do
  check "rpm requires $want" grep -q "^$want" <<<"$reqs"
done

check "desktop entry is valid" desktop-file-validate "$src/packaging/linux/ru.orvant.installer.desktop"
check "metainfo is valid" appstreamcli validate --no-net "$src/packaging/linux/ru.orvant.installer.metainfo.xml"

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  check "apt installs the .deb" apt-get install -y -q "$deb"
  check "program installed" test -x /usr/bin/orvant-installer
  check "polkit action names the program" grep -q '>/usr/bin/orvant-installer<' \
    /usr/share/polkit-1/actions/ru.orvant.installer.policy
  check "installed program: check --help" bash -c '/usr/bin/orvant-installer check --help | grep -q -- "--kit KIT"'
  if command -v ansible-doc >/dev/null; then
    check "ansible finds the installed collection" bash -c \
      'env -u ANSIBLE_COLLECTIONS_PATH ansible-doc orvant.installer.orvant_kit | grep -q "OPTIONS"'
    check "the installed collection verifies against its MANIFEST.json and FILES.json" \
      env ANSIBLE_COLLECTIONS_PATH=/usr/share/ansible/collections \
      ansible-galaxy collection verify --offline orvant.installer
  fi
  check "launcher refuses without a display" bash -c \
    'out=$(env -i PATH=/usr/bin:/bin /usr/bin/orvant-installer-launcher 2>&1); rc=$?; [ $rc -eq 2 ] && grep -q "графический сеанс" <<<"$out"'
  check "the shipped settings file is root's, 0644, and sets nothing" bash -c \
    '[ "$(stat -c %U:%a /etc/orvant-installer/settings.conf)" = root:644 ] && ! grep -v "^#" /etc/orvant-installer/settings.conf | grep -q "[^[:space:]]"'
  check "apt removes it" apt-get remove -y -q orvant-installer
  check "program gone" test ! -e /usr/bin/orvant-installer
  check "apt purges the settings file" bash -c \
    'apt-get purge -y -q orvant-installer && test ! -e /etc/orvant-installer/settings.conf'
else
  echo "SKIP: installing the .deb needs root"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
