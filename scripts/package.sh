#!/usr/bin/env bash
# Set-up, then the Debian source and binary packages of this commit (the
# tracked files as they stand, uncommitted changes included), made by
# dpkg-buildpackage into build-package/ and checked: lintian --pedantic
# finds no error or warning, the program and the admin tool are hardened, a
# second build from the source package gives the same files byte for byte,
# the menu entry and metainfo validate, the package holds every file the
# install rules put on a machine, the installed programs find all their
# libraries, the admin tool answers --help, and the manual pages read in
# English and Portuguese.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$here/build-package"
"$here/scripts/setup.sh"

fail() { echo "package check: $*" >&2; exit 1; }

version=$(dpkg-parsechangelog -l "$here/debian/changelog" -SVersion)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
source="quitarel-$version"
deb="$out/quitarel_${version}_$arch.deb"

rm -rf "$out"
mkdir -p "$out/first" "$out/second"
# A copy of what git tracks, so that no build folder ends up in the source
# package; a new file counts once it is added.
tree=$(git -C "$here" stash create)
git -C "$here" -c tar.umask=022 archive --prefix="$source/" "${tree:-HEAD}" | tar -x -C "$out/first"

# Every test file taken from elsewhere (the old Access files) has a stanza
# of its own in the copyright file, with its origin and licence, rather than
# falling under the project's own "Files: *".
set -f   # the patterns are globs of the copyright file, not of this folder
patterns=($(awk '/^[^ ]/ { files = 0 } /^Files:/ { files = 1; sub(/^Files:/, "") } files' \
    "$out/first/$source/debian/copyright"))
set +f
while read -r f; do
    named=""
    for p in "${patterns[@]}"; do
        # shellcheck disable=SC2053 # p is a glob
        if [ "$p" != "*" ] && [[ $f == $p ]]; then named=yes; fi
    done
    [ -n "$named" ] || fail "debian/copyright has no stanza for the fixture $f"
done < <(cd "$out/first/$source" && find tests -name '*.mdb' | sort)

# The tests have their own run (scripts/test.sh), so the package is built
# without them.
export DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)"
build() {
    local dir=$1 log=$2
    if ! (cd "$dir" && dpkg-buildpackage -us -uc) >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        fail "dpkg-buildpackage failed in $dir (whole log: $log)"
    fi
}
build "$out/first/$source" "$out/first.log"

# The second build from the first one's source package, in another folder,
# as a distribution would build it: it must give the same files.
dpkg-source -x "$out/first/quitarel_$version.dsc" "$out/second/$source" >"$out/second.log" 2>&1 \
    || { cat "$out/second.log" >&2; fail "the source package does not unpack"; }
build "$out/second/$source" "$out/second.log"
products=(quitarel_$version.dsc quitarel_$version.tar.xz
          quitarel_${version}_$arch.deb quitarel-dbgsym_${version}_$arch.deb)
for f in "${products[@]}"; do
    [ -e "$out/first/$f" ] || fail "the build made no $f"
    if ! cmp -s "$out/first/$f" "$out/second/$f"; then
        if [[ $f == *.deb ]]; then
            for n in first second; do dpkg-deb -R "$out/$n/$f" "$out/$n/unpacked-$f"; done
            diff -rq "$out/first/unpacked-$f" "$out/second/unpacked-$f" >&2 || true
        fi
        fail "two builds of one commit differ: $f (in $out/first and $out/second)"
    fi
done
cp "$out/first"/quitarel*_"$version"[._]* "$out/"

lintian --pedantic --fail-on error,warning "$out/quitarel_${version}_$arch.changes" \
    || fail "lintian reports an error or a warning (above)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"

# Debian 12's C start files (crt1.o, crti.o) carry no CET mark, so no
# program linked there can be marked for control-flow protection.
hardening-check --nocfprotection "$scratch/root/usr/bin/quitarel" || fail "the program is not hardened"
# hardening-check's list of the functions _FORTIFY_SOURCE guards predates
# explicit_bzero, the admin tool's one guarded call (it wipes a password):
# there its own calls to the guarded forms show it was built fortified. awk
# reads the whole list, where grep -q would stop early and, under pipefail,
# fail the pipe by the signal it leaves its writer.
tool="$scratch/root/usr/bin/quitarel-servidor"
hardening-check --nocfprotection --nofortify "$tool" || fail "quitarel-servidor is not hardened"
objdump -T "$tool" | awk '$NF ~ /^__[a-z0-9_]+_chk$/ && $NF != "__stack_chk_fail" { found = 1 } END { exit !found }' \
    || fail "quitarel-servidor was not built with _FORTIFY_SOURCE"

# What the install rules put on a machine (installed by CMake itself into
# debian/tmp) is all in the package, at the same place, manual pages
# compressed.
(cd "$out/first/$source/debian/tmp" && find . -type f -o -type l) | sort >"$scratch/expected"
while read -r f; do
    case $f in ./usr/share/man/*) f="$f.gz" ;; esac
    [ -e "$scratch/root/$f" ] || fail "$f is not in $deb"
done <"$scratch/expected"
for f in ./usr/bin/quitarel ./usr/bin/quitarel-servidor ./usr/libexec/quitarel/start-in-documents \
         ./usr/share/applications/org.quitarel.Quitarel.desktop \
         ./usr/share/metainfo/org.quitarel.Quitarel.metainfo.xml \
         ./usr/share/icons/hicolor/{16x16,32x32,48x48,256x256}/apps/org.quitarel.Quitarel.png \
         ./usr/share/man/man1/quitarel.1 ./usr/share/man/pt_BR/man1/quitarel.1 \
         ./usr/share/man/man1/quitarel-servidor.1 ./usr/share/man/pt_BR/man1/quitarel-servidor.1; do
    grep -qxF "$f" "$scratch/expected" || fail "the install rules do not name $f"
done
[ -x "$scratch/root/usr/bin/quitarel" ] || fail "the program is not executable"
[ -x "$scratch/root/usr/bin/quitarel-servidor" ] || fail "the admin tool is not executable"
[ -x "$scratch/root/usr/libexec/quitarel/start-in-documents" ] || fail "the menu's start script is not executable"

# Each manual page, found by man in its language.
for program in quitarel quitarel-servidor; do
    for lang in C:NAME pt_BR:NOME; do
        page=$(MANPATH="$scratch/root/usr/share/man" man -L "${lang%%:*}" -P cat "$program" 2>&1) \
            || fail "man $program (${lang%%:*}): $page"
        grep -qx "${lang#*:}" <<<"$page" || fail "man $program (${lang%%:*}) is not in its language"
    done
done

desktop-file-validate "$scratch/root/usr/share/applications/org.quitarel.Quitarel.desktop"
appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/org.quitarel.Quitarel.metainfo.xml" \
    || fail "the metainfo does not validate"
grep -q '^Exec=/usr/libexec/quitarel/start-in-documents$' \
    "$scratch/root/usr/share/applications/org.quitarel.Quitarel.desktop" || fail "the menu entry starts something else"

for program in quitarel quitarel-servidor; do
    if ldd "$scratch/root/usr/bin/$program" | grep -q 'not found'; then
        ldd "$scratch/root/usr/bin/$program" | grep 'not found' >&2
        fail "libraries of $program are missing"
    fi
done
help=$("$tool" --help) || fail "quitarel-servidor --help fails"
grep -q '^Uso: quitarel-servidor' <<<"$help" || fail "quitarel-servidor --help says nothing"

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
for p in libqt6widgets6 libsqlite3-0 libpq5 fonts-liberation2 fonts-paratype \
         qt6-translations-l10n; do
    [[ ", $depends," == *", $p"[\ ,]* ]] || fail "Depends lacks $p: $depends"
done
# The grid's row marks, ▶ and ✎, are in neither of the windows' faces: a
# face the package depends on draws them, or a fresh machine shows boxes.
faces=$(sed 's/, */\n/g' <<<"$depends" | awk '/^fonts-/ { print $1 }')
# shellcheck disable=SC2086 # one package a word
dpkg -L $faces | grep -xFf <(fc-list ':charset=25b6 270e' file | sed 's/: *$//') >/dev/null \
    || fail "no face the package depends on ($faces) draws the grid's marks"

echo "package: $deb"
echo "depends: $depends"
