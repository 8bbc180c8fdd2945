#!/bin/sh
# Builds the Debian package from this build folder, unpacks it into a scratch root and
# checks it as a desktop would see it: files in their places, the desktop entry and
# the AppStream file valid, the trace types known, and the installed programs running.
# Usage: package_test.sh BUILD-DIR
build=$1
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail -5 "$tmp/cpack.log")"
deb=$(ls "$tmp"/out/tarvelo_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no .deb written"

# Dependencies computed from the programs' libraries, and the plugins named, not copied.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libqt6serialbus6 libqcustomplot zlib1g libqt6svg6 qt6-qpa-plugins; do
  echo "$depends" | grep -q "$dep" || fail "Depends lacks $dep: $depends"
done
dpkg-deb -c "$deb" | grep -q "/plugins/" && fail "the package carries Qt plugins"

root="$tmp/root"
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
for f in \
  usr/bin/tarvelo usr/bin/tarvelo-trace usr/bin/tarvelo-bittiming \
  usr/share/applications/org.tarvelo.Tarvelo.desktop \
  usr/share/metainfo/org.tarvelo.Tarvelo.metainfo.xml \
  usr/share/mime/packages/tarvelo.xml \
  usr/share/icons/hicolor/scalable/apps/tarvelo.svg \
  usr/share/icons/hicolor/48x48/apps/tarvelo.png \
  usr/share/icons/hicolor/256x256/apps/tarvelo.png \
  usr/share/man/man1/tarvelo.1.gz usr/share/man/man1/tarvelo-trace.1.gz \
  usr/share/man/man1/tarvelo-bittiming.1.gz \
  usr/share/tarvelo/Update.txt usr/share/tarvelo/doc/README.md usr/share/tarvelo/doc/adapters.md \
  usr/share/tarvelo/translations/tarvelo_en.qm \
  usr/share/doc/tarvelo/copyright; do
  [ -s "$root/$f" ] || fail "missing or empty: /$f"
done
file "$root/usr/share/icons/hicolor/48x48/apps/tarvelo.png" | grep -q "48 x 48" || fail "the 48x48 icon is not 48x48"
grep -q "GPL-3.0-or-later" "$root/usr/share/doc/tarvelo/copyright" || fail "copyright names no licence"

desktop-file-validate "$root/usr/share/applications/org.tarvelo.Tarvelo.desktop" ||
  fail "desktop entry invalid"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.tarvelo.Tarvelo.metainfo.xml" \
  >"$tmp/as.log" 2>&1 || fail "AppStream file invalid: $(cat "$tmp/as.log")"

# The MIME database built from the package's types knows the trace files, by name and
# by content.
update-mime-database "$root/usr/share/mime" || fail "update-mime-database failed"
grep -q "application/x-vector-blf:\*\.blf" "$root/usr/share/mime/globs2" || fail "no glob for .blf"
grep -q "text/x-peak-trc:\*\.trc" "$root/usr/share/mime/globs2" || fail "no glob for .trc"
grep -q "application/x-vector-blf" "$root/usr/share/mime/magic" || fail "no magic for BLF"
for type in application/x-vector-blf text/x-vector-asc text/x-peak-trc text/x-candump-log; do
  grep -q "$type" "$root/usr/share/applications/org.tarvelo.Tarvelo.desktop" ||
    fail "the desktop entry does not open $type"
done

# The installed programs run from there.
"$root/usr/bin/tarvelo" --help >"$tmp/help" 2>&1 || fail "installed tarvelo --help failed: $(cat "$tmp/help")"
grep -q -- "--driver=" "$tmp/help" || fail "installed tarvelo --help lists no options"
# The installed program finds its documents and translations from its own folder: an
# offscreen English start, saved as a picture, is English.
mkdir "$tmp/run"
(cd "$tmp/run" && QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$tmp/config" timeout 60 \
  "$root/usr/bin/tarvelo" --lang=en --screenshot="$tmp/shot.png" >"$tmp/run.log" 2>&1) ||
  fail "the installed program did not run: $(cat "$tmp/run.log")"
[ -s "$tmp/shot.png" ] || fail "the installed program saved no picture"
printf '(1700000000.000000) can0 123#1122\n(1700000000.500000) can1 1ABCDEF0#\n' >"$tmp/t.log"
"$root/usr/bin/tarvelo-trace" info "$tmp/t.log" >"$tmp/info" 2>&1 || fail "installed tarvelo-trace info failed: $(cat "$tmp/info")"
grep -q "2" "$tmp/info" || fail "tarvelo-trace info: $(cat "$tmp/info")"

echo "package checks passed: $(basename "$deb")"
