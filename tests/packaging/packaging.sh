#!/usr/bin/env bash
# Checks of the installed toolkit, run by ctest one step at a time:
#   packaging.sh install | layout | find_package | pkg_config | headers | deb
# Settings come from the environment (see CMakeLists.txt beside this file):
#   TYR_SOURCE_DIR, TYR_BUILD_DIR, TYR_WORK_DIR, TYR_CXX, TYR_SANITIZE_FLAGS
set -euo pipefail

step=$1
src=$TYR_SOURCE_DIR
build=$TYR_BUILD_DIR
work=$TYR_WORK_DIR
prefix=$work/prefix
cxx=${TYR_CXX:-c++}
san=${TYR_SANITIZE_FLAGS:-}
export QT_QPA_PLATFORM=offscreen

fail() { echo "FAILED: $*" >&2; exit 1; }

case $step in
install)
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >"$work/install.log"
    ;;

layout)
    cd "$prefix"
    libdir=$(dirname "$(find . -name 'libtyrImaging.so' | head -1)")
    [[ $libdir != . ]] || fail "libtyrImaging.so not installed"
    for lib in tyrCommon tyrImaging tyrCapLib; do
        [[ -L $libdir/lib$lib.so && -L $libdir/lib$lib.so.0 ]] || fail "lib$lib.so links missing"
        real=$(readlink -f "$libdir/lib$lib.so")
        [[ $real == */lib$lib.so.[0-9]*.[0-9]*.[0-9]* && -f $real ]] || fail "lib$lib.so is not a versioned file: $real"
        soname=$(objdump -p "$real" | awk '$1 == "SONAME" {print $2}')
        [[ $soname == "lib$lib.so.0" ]] || fail "lib$lib SONAME is '$soname'"
        # FFmpeg and libv4l2 are the library's own business: nothing of theirs in the package files.
        grep -q -- "-l$lib" "$libdir/pkgconfig/$lib.pc" || fail "$lib.pc does not link -l$lib"
        ! grep -Eq 'avformat|swscale|v4l2' "$libdir/pkgconfig/$lib.pc" "$libdir/cmake/tyr/"*.cmake || fail "private dependencies leak into $lib's package files"
    done
    [[ -x bin/tyrSwitchBoard ]] || fail "bin/tyrSwitchBoard not installed"
    [[ -x bin/tyr ]] || fail "bin/tyr not installed"
    bin/tyr devices | grep -q 'Source: testpattern' || fail "the installed tyr does not list the test pattern"
    [[ -f $libdir/cmake/tyr/tyrConfig.cmake && -f $libdir/cmake/tyr/tyrConfigVersion.cmake ]] || fail "CMake package missing"

    # The installed headers are exactly the umbrella headers and what they include.
    inc=include/tyr
    installed=$(cd "$inc" && find . -type f | sed 's|^\./||' | sort)
    expected=$("$src/docs/public-headers.sh" --installed "$src")
    missing=$(comm -13 <(echo "$installed") <(echo "$expected"))
    extra=$(comm -23 <(echo "$installed") <(echo "$expected"))
    [[ -z $missing ]] || fail "headers the public ones include are not installed: $missing"
    [[ -z $extra ]] || fail "headers installed that no public header includes: $extra"
    for internal in cROIInternal.h basRoutines.h CaptureWindow.h Kernels.h ViewToolbar.h QtDrawingSurface.h; do
        [[ ! -e $inc/$internal ]] || fail "library-internal header installed: $internal"
    done
    [[ -z $(find "$inc" -mindepth 1 -type d) ]] || fail "headers installed in subfolders of include/tyr"
    # No public header names a type of the libraries' internals.
    ! grep -En '\b(service|kernels|basRoutines)::|\b(QtDrawingSurface|ViewToolbar|DrawingSurface|cROIInternal|CaptureWindow)\b' \
        "$inc"/*.h || fail "public headers name internal types"
    echo "layout ok: $(echo "$installed" | wc -l) headers"
    ;;

find_package)
    # The embedding example from its own folder, and the check program: both
    # with nothing but the prefix to go on.
    for project in "$src/examples/host" "$src/tests/packaging/consumer"; do
        out=$work/cmake-$(basename "$project")
        rm -rf "$out"
        cmake -S "$project" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$prefix" \
            -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" >"$out.log"
        cmake --build "$out" >>"$out.log" || { cat "$out.log"; fail "building $project"; }
    done
    "$work/cmake-consumer/host_check"
    # by_name names nothing of the libraries: its link keeps only tyrCommon.
    ! readelf -d "$work/cmake-consumer/by_name" | grep -Eq 'NEEDED.*libtyr(Imaging|CapLib)' ||
        fail "by_name was meant to be linked without the two libraries"
    "$work/cmake-consumer/by_name"

    # The example runs until closed: it must start, show frames and keep running.
    set +e
    timeout 3 "$work/cmake-host/tyrHost" >"$work/host.out" 2>"$work/host.err"
    rc=$?
    set -e
    [[ $rc == 124 ]] || { cat "$work/host.err"; fail "tyrHost ended by itself with status $rc"; }
    grep -q '^frames: ' "$work/host.out" || fail "tyrHost showed no frames"
    cat "$work/host.out"
    ;;

python)
    # The installed package imports with only its folder on the path: the
    # module finds the libraries beside the prefix's own.
    init=$(find "$prefix" -path '*/tyr/__init__.py' | head -1)
    [[ -n $init ]] || fail "the Python package is not installed"
    [[ -f $(dirname "$init")/__init__.pyi && -f $(dirname "$init")/py.typed ]] || fail "the type stubs are not installed"
    site=$(dirname "$(dirname "$init")")
    (cd "$work" && PYTHONPATH=$site /usr/bin/python3 -c '
import numpy as np, tyr
img = tyr.Image.from_array(np.arange(12, dtype=np.uint8).reshape(3, 4))
assert img.histogram()[:12].tolist() == [1] * 12, img.histogram()
print("installed package:", tyr.__file__)
') || fail "the installed Python package does not work"
    ;;

pkg_config)
    export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name tyrImaging.pc)")
    pkg-config --exists --print-errors tyrImaging tyrCapLib
    [[ $(pkg-config --modversion tyrImaging) == "$(pkg-config --modversion tyrCapLib)" ]] || fail "versions differ"
    libdir=$(pkg-config --variable=libdir tyrImaging)
    # Qt is built with -reduce-relocations: its users compile position-independent code.
    # shellcheck disable=SC2046
    "$cxx" -std=c++20 -fPIC -Wall -Wextra -Werror $san -o "$work/host_check_pc" \
        "$src/tests/packaging/consumer/host_check.cpp" \
        $(pkg-config --cflags tyrImaging tyrCapLib) $(pkg-config --libs tyrImaging tyrCapLib) -Wl,-rpath,"$libdir"
    "$work/host_check_pc"
    ;;

headers)
    # Each installed header compiles on its own, with the prefix and Qt only.
    inc=$prefix/include
    # shellcheck disable=SC2046
    qt=$(pkg-config --cflags Qt6Widgets)
    n=0
    while IFS= read -r h; do
        # The OpenCV adapter needs what its hosts have: OpenCV's headers too.
        extra=
        if [[ $h == */OpenCvAdapter.h ]]; then
            if ! pkg-config --exists opencv4; then
                echo "skipped ${h#"$inc"/}: OpenCV is not installed"
                continue
            fi
            # OpenCV 4.6's own headers warn under C++20: they are system headers
            # to their hosts, as CMake's imported OpenCV targets make them.
            extra=$(pkg-config --cflags opencv4 | sed 's/-I/-isystem /g')
        fi
        echo "#include <${h#"$inc"/}>" >"$work/one_header.cpp"
        # shellcheck disable=SC2086
        "$cxx" -std=c++20 -fPIC -fsyntax-only -Wall -Wextra -Werror -I"$inc" $qt $extra "$work/one_header.cpp" ||
            fail "${h#"$inc"/} does not compile on its own"
        n=$((n + 1))
    done < <(find "$inc/tyr" -name '*.h' | sort)
    echo "$n headers compile on their own"
    ;;

exports)
    # What the shared libraries export is their public interface: members of
    # the classes the installed headers declare with TYR_EXPORT, their type
    # information, and the registration entries; nothing internal.
    public=$(cd "$src" && docs/public-headers.sh | xargs sed -nE \
        -e 's/^(class|struct) TYR_EXPORT ([A-Za-z_0-9]+).*/\2/p' \
        -e 's/^TYR_EXPORT [^(]*[ *&]([A-Za-z_0-9]+)\(.*/\1/p' | sort -u)
    [[ -n $public ]] || fail "no exported class found in the public headers"
    for lib in tyrCommon tyrImaging tyrCapLib; do
        so=$build/lib/lib$lib.so
        [[ -f $so ]] || fail "$so not built"
        symbols=$(nm -DC --defined-only "$so" | cut -d' ' -f3- |
            sed -E 's/^(typeinfo name for |typeinfo for |vtable for |VTT for |non-virtual thunk to )//')
        [[ -n $symbols ]] || fail "$lib exports nothing"
        while IFS= read -r sym; do
            case $sym in
            tyrImagingRegisterControls | tyrCapLibRegisterControls) continue ;;
            esac
            head=${sym%%[(<]*}
            IFS=: read -r ns _ cls _ rest <<<"$head"
            [[ $ns == tyr || $ns == tyrImaging || $ns == tyrCamControls ]] || fail "$lib exports $sym"
            grep -qx "$cls" <<<"$public" || fail "$lib exports $sym: $cls is not a public class"
            [[ $rest != Internal* ]] || fail "$lib exports $sym"
        done <<<"$symbols"
        echo "$lib: $(wc -l <<<"$symbols") exported symbols, all public"
    done
    ;;

deb)
    out=$work/deb
    rm -rf "$out"
    mkdir -p "$out"
    (cd "$build" && cpack -G DEB -B "$out" >"$out.log") || { cat "$out.log"; fail "cpack"; }
    deb=$(find "$out" -maxdepth 1 -name 'tyr_*.deb' | head -1)
    [[ -n $deb ]] || fail "no tyr_*.deb made"
    "$src/tests/packaging/check_deb.sh" "$deb"
    ;;

*)
    fail "unknown step $step"
    ;;
esac
