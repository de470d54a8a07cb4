#!/usr/bin/env bash
# The installed workbench as a desktop sees it: the desktop entry and the metainfo pass their
# validators, and the Debian package CPack makes from this build holds the program, the entry,
# the metainfo and the theme's icons, and depends on the libraries the program links.
# Usage: package_test.sh <build dir> <source dir>. Skipped (77) where a tool is missing,
# except under CI.
set -euo pipefail
build=$1
source=$2
id=ua.tarvelin.Tarvelin
for tool in desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "missing $tool (scripts/deps test installs it)"
    [ "${CI:-}" = true ] && exit 1 || exit 77
  fi
done
fail() { echo "FAIL: $*"; exit 1; }

desktop-file-validate "$source/packaging/$id.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$build/packaging/$id.metainfo.xml" || fail "metainfo"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/tarvelin_*.deb)

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for path in ./usr/bin/tarvelin ./usr/share/applications/$id.desktop \
  ./usr/share/metainfo/$id.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/$id.svg \
  ./usr/share/icons/hicolor/48x48/apps/$id.png ./usr/share/icons/hicolor/256x256/apps/$id.png; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for library in libqt6widgets6 libqt6gui6 libsqlite3-0 libsodium23 libpq5 libicu fonts-liberation; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library"
done
[ "$(dpkg-deb --field "$deb" Package)" = tarvelin ] || fail "package name"

# The entry as installed names the installed program and icon.
dpkg-deb --extract "$deb" "$work/root"
entry="$work/root/usr/share/applications/$id.desktop"
desktop-file-validate "$entry" || fail "installed desktop entry"
grep -qx "Exec=tarvelin" "$entry" || fail "the entry does not start the installed program"
grep -qx "Icon=$id" "$entry" || fail "the entry does not name the installed icon"
echo "package ok: $(basename "$deb")"
