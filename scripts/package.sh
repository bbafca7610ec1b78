#!/usr/bin/env bash
# Set-up, build, and make the Debian package build-package/quitarel_*.deb,
# then check it: its menu entry and metainfo validate, it holds every file the
# install rules put on a machine, and the installed program finds all its
# libraries.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$here/build-package"
"$here/scripts/setup.sh"

cmake -S "$here" -B "$out" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$out" --target quitarel -j"$(nproc)"
rm -f "$out"/quitarel_*.deb
(cd "$out" && cpack -G DEB >/dev/null)
deb=$(ls "$out"/quitarel_*.deb)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

# What the install rules put on a machine, installed by CMake itself ...
DESTDIR="$scratch/installed" cmake --install "$out" >/dev/null
# ... is all in the package, at the same place.
dpkg-deb -x "$deb" "$scratch/root"
(cd "$scratch/installed" && find . -type f -o -type l) | sort >"$scratch/expected"
while read -r f; do
    [ -e "$scratch/root/$f" ] || fail "$f is not in $deb"
done <"$scratch/expected"
for f in ./usr/bin/quitarel ./usr/libexec/quitarel/start-in-documents \
         ./usr/share/applications/org.quitarel.Quitarel.desktop \
         ./usr/share/metainfo/org.quitarel.Quitarel.metainfo.xml \
         ./usr/share/icons/hicolor/{16x16,32x32,48x48,256x256}/apps/org.quitarel.Quitarel.png; do
    grep -qxF "$f" "$scratch/expected" || fail "the install rules do not name $f"
done
[ -x "$scratch/root/usr/bin/quitarel" ] || fail "the program is not executable"
[ -x "$scratch/root/usr/libexec/quitarel/start-in-documents" ] || fail "the menu's start script is not executable"

desktop-file-validate "$scratch/root/usr/share/applications/org.quitarel.Quitarel.desktop"
appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/org.quitarel.Quitarel.metainfo.xml" \
    || fail "the metainfo does not validate"
grep -q '^Exec=/usr/libexec/quitarel/start-in-documents$' \
    "$scratch/root/usr/share/applications/org.quitarel.Quitarel.desktop" || fail "the menu entry starts something else"

if ldd "$scratch/root/usr/bin/quitarel" | grep -q 'not found'; then
    ldd "$scratch/root/usr/bin/quitarel" | grep 'not found' >&2
    fail "libraries of the program are missing"
fi

# The menu entry's start script, run from / as a desktop would, with a
# stand-in program that tells where it was started.
start="$scratch/root/usr/libexec/quitarel/start-in-documents"
mkdir -p "$scratch/bin" "$scratch/home/Documentos"
printf '#!/bin/sh\npwd\n' >"$scratch/bin/quitarel"
printf '#!/bin/sh\necho "$HOME/Documentos"\n' >"$scratch/bin/xdg-user-dir"
chmod +x "$scratch/bin/quitarel" "$scratch/bin/xdg-user-dir"
sed "s|exec \"/usr/bin/quitarel\"|exec \"$scratch/bin/quitarel\"|" "$start" >"$scratch/start"
grep -q "$scratch/bin/quitarel" "$scratch/start" || fail "the start script does not start /usr/bin/quitarel"
started=$(cd / && HOME="$scratch/home" PATH="$scratch/bin:/usr/bin:/bin" sh "$scratch/start")
[ "$started" = "$scratch/home/Documentos/Quitarel" ] || fail "started in $started, not in the documents' Quitarel"
rm "$scratch/bin/xdg-user-dir"
started=$(cd / && HOME="$scratch/home" PATH="$scratch/bin:/usr/bin:/bin" sh "$scratch/start")
[ "$started" = "$scratch/home/Quitarel" ] || fail "without xdg-user-dir started in $started, not in ~/Quitarel"

depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 libqt6sql6 libqt6sql6-sqlite libsqlite3-0 fonts-liberation2 fonts-paratype; do
    [[ ", $depends," == *", $p"[\ ,]* ]] || fail "Depends lacks $p: $depends"
done

echo "package: $deb"
echo "depends: $depends"
