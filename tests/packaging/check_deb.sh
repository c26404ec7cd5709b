#!/usr/bin/env bash
# Checks a tyr Debian package: its fields, dependencies and file list, and that
# what it installs points only into itself.   check_deb.sh tyr_<version>_<arch>.deb
set -euo pipefail
deb=$1
fail() { echo "FAILED: $*" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tyr ]] || fail "Package is '$(field Package)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
[[ $(basename "$deb") == "tyr_$(field Version)_$(field Architecture).deb" ]] || fail "file name does not match the fields"
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "Maintainer or Description missing"

# Dependencies: what the binaries link (from dpkg-shlibdeps) and Qt's
# development files for building against the headers.
depends=$(field Depends)
echo "Depends: $depends"
for dep in libc6 'libstdc\+\+6' libqt6core6 libqt6gui6 libqt6widgets6 'libavformat[0-9]+' 'libavcodec[0-9]+' \
    'libavutil[0-9]+' 'libswscale[0-9]+' 'libv4lconvert[0-9]+' 'libtbb[0-9]+' qt6-base-dev; do
    grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep"
done

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
want=(
    '/usr/bin/tyrSwitchBoard'
    '/usr/bin/tyr'
    '/usr/share/tyr/tyr-watch\.service'
    '/usr/lib/(.*/)?libtyrCommon\.so\.[0-9]+\.[0-9]+\.[0-9]+'
    '/usr/lib/(.*/)?libtyrCommon\.so\.0'
    '/usr/lib/(.*/)?libtyrCommon\.so'
    '/usr/lib/(.*/)?libtyrImaging\.so\.[0-9]+\.[0-9]+\.[0-9]+'
    '/usr/lib/(.*/)?libtyrCapLib\.so\.[0-9]+\.[0-9]+\.[0-9]+'
    '/usr/lib/(.*/)?libtyrImaging\.so\.0'
    '/usr/lib/(.*/)?libtyrCapLib\.so\.0'
    '/usr/lib/(.*/)?libtyrImaging\.so'
    '/usr/lib/(.*/)?libtyrCapLib\.so'
    '/usr/include/tyr/tyrImaging\.h'
    '/usr/include/tyr/tyrCapLib\.h'
    '/usr/include/tyr/Variant\.h'
    '/usr/lib/(.*/)?cmake/tyr/tyrConfig\.cmake'
    '/usr/lib/(.*/)?cmake/tyr/tyrTargets\.cmake'
    '/usr/lib/(.*/)?pkgconfig/tyrCommon\.pc'
    '/usr/lib/(.*/)?pkgconfig/tyrImaging\.pc'
    '/usr/lib/(.*/)?pkgconfig/tyrCapLib\.pc'
    '/usr/lib/python3/dist-packages/tyr/__init__\.py'
    '/usr/lib/python3/dist-packages/tyr/_tyr\..*\.so'
)
for w in "${want[@]}"; do
    grep -Eqx "$w" <<<"$files" || fail "package lacks $w"
done
for unwanted in 'cROIInternal\.h' 'basRoutines\.h' '/service/' 'gtest|gmock|test_' 'tyrSwitchBoardShots|view_screenshot|tyrHost' \
    '^/usr/local/'; do
    ! grep -Eq "$unwanted" <<<"$files" || fail "package holds $(grep -E "$unwanted" <<<"$files" | head -1)"
done

# Unpacked, the package's pkg-config and binaries point at themselves.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
pcdir=$(dirname "$(find "$tmp" -name tyrImaging.pc)")
include=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=includedir tyrImaging)
[[ -f $include/tyr/tyrImaging.h ]] || fail "tyrImaging.pc names include dir $include"
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir tyrCapLib)
[[ -e $libdir/libtyrCapLib.so ]] || fail "tyrCapLib.pc names lib dir $libdir"
while IFS= read -r elf; do
    if readelf -d "$elf" | grep -E 'R(UN)?PATH' | grep -Eq '/(work|build|tmp)'; then
        fail "$elf keeps a build-tree search path"
    fi
done < <(find "$tmp/usr/bin" -type f; find "$tmp/usr/lib" -type f -name 'lib*.so.*')
echo "$(basename "$deb"): $(wc -l <<<"$files") entries, dependencies and files as expected"
