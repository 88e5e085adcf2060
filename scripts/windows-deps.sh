#!/usr/bin/env bash
# Builds every library the Windows programs link, for x86_64-w64-mingw32 with Debian's MinGW-w64,
# from the source packages Debian ships (apt-get source, with a package list of its own so that
# the machine's lists stay as they are). The result is a prefix outside the clone, keyed by the
# compiler, the toolchain file and this script's shared helpers:
#   ~/.cache/zazirov-windows/<key>
# Each library is a step of its own whose stamp in the prefix holds its fingerprint: the step's
# own text, its source versions and the fingerprints of the steps it links. A step is built
# again only when its fingerprint changes, so a library added or changed builds that library
# (and what links it) alone, not Qt again; a second run only checks and prints the prefix, and a
# run that failed at one step starts again there. Only the installed prefix is kept; build trees
# go once all steps are done.
# The prefix is printed last, alone on its line; with --prefix it is only printed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

CACHE=${ZAZIROV_WINDOWS_CACHE:-$HOME/.cache/zazirov-windows}
JOBS=${JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32
# Libraries built from Debian's sources; zlib comes built (libz-mingw-w64-dev), CLI11 and
# nlohmann-json are headers only.
SOURCES=(jbig2dec mujs freetype harfbuzz openjpeg2 libjpeg-turbo pcre2 libzip libxlsxwriter zbar
    pugixml mupdf qt6-base qrencode sqlite3 protobuf opencv)

log() { echo "windows-deps: $*" >&2; }

# Package lists of our own: Debian 12's sources, downloaded into the cache.
APT_DIR=$CACHE/apt
mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
cat >"$APT_DIR/sources.list" <<'EOF'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
EOF
APT_OPTS=(-o "Dir::Etc::SourceList=$APT_DIR/sources.list" -o "Dir::Etc::SourceParts=$APT_DIR/none"
    -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR/cache"
    -o "Debug::NoDropPrivs=true" -o "APT::Sandbox::User=root")
apt-get "${APT_OPTS[@]}" -q update >/dev/null

# The newest version of each whose files the registry serves (a security update may be listed
# before its sources are there).
declare -A VERSION
for src in "${SOURCES[@]}"; do
    while IFS= read -r version; do
        dsc=$(apt-get "${APT_OPTS[@]}" source --print-uris "$src=$version" 2>/dev/null |
            sed -n "s/^'\([^']*\.dsc\)'.*/\1/p")
        if [ -n "$dsc" ] && curl -sfI "$dsc" >/dev/null; then
            VERSION[$src]=$version
            break
        fi
    done < <(apt-cache "${APT_OPTS[@]}" showsrc --only-source "$src" | sed -n 's/^Version: //p' |
        sort -uVr)
    [ -n "${VERSION[$src]:-}" ] || { log "no source package $src is served"; exit 1; }
done

# What every step is built with: the compiler, MinGW's zlib, the toolchain file and this script's
# shared helpers (every other line of it is in the fingerprint of the step it belongs to, or
# only prints).
ZLIB_VERSION=$(dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev 2>/dev/null || true)
KEY=$({
    echo "$ZLIB_VERSION"
    $HOST-g++-posix --version | head -n 1
    cat cmake/mingw-w64-x86_64.cmake
    sed -n '/^fetch() {$/,/^}$/p; /^cmake_lib() {$/,/^}$/p; /^UPSTREAM_ONLY=/p; /^cat >"$TOOLCHAIN.new"/,/^EOF$/p' "$0"
} | sha256sum | cut -c1-16)
# While this script itself is being changed, a fixed key keeps the steps already built.
KEY=${ZAZIROV_WINDOWS_KEY:-$KEY}
PREFIX=$CACHE/$KEY
# --prefix: only where the libraries are or would be.
if [ "${1:-}" = --prefix ]; then
    echo "$PREFIX"
    exit 0
fi

WORK=$CACHE/build-$KEY
STAMPS=$PREFIX/.steps
mkdir -p "$PREFIX/lib/pkgconfig" "$PREFIX/include" "$PREFIX/bin" "$STAMPS" "$WORK/src"

# The libraries' own CMake builds use this; written only when it changes, so that a build tree
# that goes on is not configured again.
TOOLCHAIN=$WORK/toolchain.cmake
cat >"$TOOLCHAIN.new" <<EOF
include($ROOT/cmake/mingw-w64-x86_64.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
set(CMAKE_FIND_ROOT_PATH $PREFIX /usr/$HOST)
EOF
if cmp -s "$TOOLCHAIN.new" "$TOOLCHAIN"; then rm "$TOOLCHAIN.new"; else mv "$TOOLCHAIN.new" "$TOOLCHAIN"; fi
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig
export PKG_CONFIG_PATH=
export PKG_CONFIG_SYSROOT_DIR=

# Unpacks a source package (with Debian's patches) and prints its folder. Packages named in
# UPSTREAM_ONLY are the registry's upstream tarball alone: for qrencode (only the tests link it)
# the registry serves the .dsc and the upstream source but not Debian's packaging files.
UPSTREAM_ONLY=(qrencode)
fetch() {
    local src=$1 dir=$WORK/src/$1
    if [ ! -d "$dir" ]; then
        rm -rf "$WORK/dl-$src"
        mkdir -p "$WORK/dl-$src"
        if ! (cd "$WORK/dl-$src" && apt-get "${APT_OPTS[@]}" -q source "$src=${VERSION[$src]}" >/dev/null 2>&1); then
            local orig
            orig=$(find "$WORK/dl-$src" -maxdepth 1 -name "${src}_*.orig.tar.*" | head -n 1)
            if [[ " ${UPSTREAM_ONLY[*]} " == *" $src "* ]] && [ -n "$orig" ]; then
                tar -xf "$orig" -C "$WORK/dl-$src"
            else
                log "apt-get source $src=${VERSION[$src]} failed"
                exit 1
            fi
        fi
        mv "$(find "$WORK/dl-$src" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$dir"
        rm -rf "$WORK/dl-$src"
    fi
    echo "$dir"
}

# One static CMake library: source package, then its options.
cmake_lib() {
    local src=$1
    shift
    local dir
    dir=$(fetch "$src")
    rm -rf "$WORK/b-$src"
    cmake -S "$dir" -B "$WORK/b-$src" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >>"$LOG" 2>&1
    nice -n 15 cmake --build "$WORK/b-$src" -j "$JOBS" >>"$LOG" 2>&1
    cmake --install "$WORK/b-$src" >>"$LOG" 2>&1
}

# A step's output goes to its log; a failing command ends the script (set -e, also inside the
# steps' subshells) and the log's end is shown.
# Each step's wall time and processor time (user and system, of all its processes) are logged
# and kept in the prefix (share/zazirov-build-times.txt).
cpu_seconds() {
    # The second line of `times`: the finished child processes' user and system time (in this
    # shell, not a subshell, which would count its own children only).
    times >"$WORK/times"
    CPU=$(sed -n 2p "$WORK/times" | tr 'ms' '  ' | awk '{ printf "%d", $1 * 60 + $2 + $3 * 60 + $4 }')
}
step() {
    local name=$1
    if [ "$(cat "$STAMPS/$name" 2>/dev/null)" = "${FINGERPRINT[$name]}" ]; then return; fi
    log "building $name"
    local t0=$SECONDS c0
    cpu_seconds
    c0=$CPU
    LOG=$WORK/$name.log
    STEP=$name
    : >"$LOG"
    trap 'log "$STEP failed; the end of $LOG:"; tail -n 40 "$LOG" >&2' EXIT
    "step_$name"
    trap - EXIT
    cpu_seconds
    local line="$name: $((SECONDS - t0)) s wall, $((CPU - c0)) s processor, $JOBS jobs"
    echo "$line" >>"$STAMPS/times"
    echo "${FINGERPRINT[$name]}" >"$STAMPS/$name"
    log "$line"
}

step_zlib() {
    # Only the static library: an import library beside it would make -lz need zlib1.dll.
    cp /usr/$HOST/include/zlib.h /usr/$HOST/include/zconf.h "$PREFIX/include/"
    cp /usr/$HOST/lib/libz.a "$PREFIX/lib/"
    cat >"$PREFIX/lib/pkgconfig/zlib.pc" <<EOF
prefix=$PREFIX
Name: zlib
Description: zlib compression library
Version: 1.2.13
Libs: -L\${prefix}/lib -lz
Cflags: -I\${prefix}/include
EOF
}

step_headers() {
    # Header-only libraries, copied from Debian's packages of them with their CMake files.
    cp -r /usr/include/CLI /usr/include/nlohmann "$PREFIX/include/"
    mkdir -p "$PREFIX/lib/cmake"
    cp -r /usr/share/cmake/CLI11 "$PREFIX/lib/cmake/" 2>/dev/null ||
        cp -r /usr/lib/cmake/CLI11 "$PREFIX/lib/cmake/"
    cp -r /usr/share/cmake/nlohmann_json "$PREFIX/lib/cmake/"
    sed -i "s|/usr/include|$PREFIX/include|g" "$PREFIX"/lib/cmake/*/*.cmake
}

step_freetype() {
    cmake_lib freetype -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
        -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON
}

step_harfbuzz() {
    cmake_lib harfbuzz -DHB_HAVE_FREETYPE=ON -DHB_BUILD_SUBSET=OFF -DHB_BUILD_UTILS=OFF
}

step_openjpeg2() {
    cmake_lib openjpeg2 -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_STATIC_LIBS=ON
}

step_libjpeg_turbo() {
    cmake_lib libjpeg-turbo -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
}

step_pcre2() {
    cmake_lib pcre2 -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=OFF
    # A static PCRE2 must be told so, or its header declares the functions as imported.
    sed -i 's/^Cflags:.*/& -DPCRE2_STATIC/' "$PREFIX/lib/pkgconfig/libpcre2-8.pc"
}

step_libzip() {
    cmake_lib libzip -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
        -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
    sed -i 's/^Libs:.*/& -lbcrypt -ladvapi32 -lz/' "$PREFIX/lib/pkgconfig/libzip.pc"
}

step_libxlsxwriter() {
    # Its workbook is opened through minizip's ANSI fopen under MinGW (it hides _WIN32 there),
    # which turns a Chinese file name into another: the Windows wide-character path it takes
    # with Microsoft's compiler is taken here too.
    local dir
    dir=$(fetch libxlsxwriter)
    sed -i '/^#ifdef __MINGW32__$/{N;N;/#undef _WIN32/d}' "$dir/src/packager.c"
    grep -q '^#undef _WIN32' "$dir/src/packager.c" && { log "libxlsxwriter: packager.c not as expected"; exit 1; }
    sed -i 's/^    if(MSVC)$/    if(WIN32)/' "$dir/CMakeLists.txt"
    cmake_lib libxlsxwriter -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_SYSTEM_MINIZIP=OFF
}

step_pugixml() {
    # The XML invoices' parser: one static library and its CMake package files.
    cmake_lib pugixml -DPUGIXML_BUILD_TESTS=OFF
}

step_qrencode() {
    # Only the tests draw QR codes; the programs do not link it.
    cmake_lib qrencode -DWITH_TOOLS=OFF -DWITH_TESTS=OFF -DWITHOUT_PNG=ON
}

step_zbar() {
    # The decoding library alone: no video, window, toolkit or image-file support. Its QR text
    # decoding needs iconv, which MinGW lacks: a small one on Windows' code pages goes into the
    # library (scripts/windows-deps/iconv.c).
    local dir shim=$WORK/iconv
    dir=$(fetch zbar)
    rm -rf "$WORK/b-zbar" "$shim"
    mkdir -p "$WORK/b-zbar" "$shim"
    cp "$ROOT"/scripts/windows-deps/iconv.[ch] "$shim/"
    $HOST-gcc-posix -O2 -c "$shim/iconv.c" -o "$shim/iconv.o"
    (
        cd "$dir"
        [ -x configure ] || autoreconf -fi >>"$LOG" 2>&1
        cd "$WORK/b-zbar"
        "$dir/configure" --host=$HOST --prefix="$PREFIX" --enable-static --disable-shared \
            --disable-video --without-x --without-xshm --without-xv --without-qt --without-qt5 \
            --without-gtk --without-python --without-imagemagick --without-graphicsmagick \
            --without-jpeg --without-java --without-dbus --disable-doc --disable-nls \
            --disable-pthread CC=$HOST-gcc-posix CXX=$HOST-g++-posix \
            CPPFLAGS="-I$shim" CFLAGS=-O2 CXXFLAGS=-O2 >>"$LOG" 2>&1
        nice -n 15 make -j "$JOBS" -C zbar >>"$LOG" 2>&1
        make -C zbar install >>"$LOG" 2>&1
        make install-pkgconfigDATA install-zincludeHEADERS >>"$LOG" 2>&1
    )
    $HOST-ar r "$PREFIX/lib/libzbar.a" "$shim/iconv.o"
    cp "$dir/include/zbar.h" "$PREFIX/include/"
}

step_sqlite3() {
    # SQLite's one-file amalgamation is made by its own tools (tclsh and lemon, run here, so
    # built for this machine), then compiled alone for Windows, as SQLite's own Windows builds
    # are. Loadable extensions are left out: the register never loads code.
    local dir
    dir=$(fetch sqlite3)
    rm -rf "$WORK/b-sqlite3"
    mkdir -p "$WORK/b-sqlite3"
    (
        cd "$WORK/b-sqlite3"
        "$dir/configure" --disable-tcl >>"$LOG" 2>&1
        nice -n 15 make sqlite3.c >>"$LOG" 2>&1
        $HOST-gcc-posix -O2 -DNDEBUG -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
            -DSQLITE_DQS=0 -c sqlite3.c -o sqlite3.o >>"$LOG" 2>&1
        rm -f "$PREFIX/lib/libsqlite3.a"
        $HOST-ar rcs "$PREFIX/lib/libsqlite3.a" sqlite3.o
        cp sqlite3.h sqlite3ext.h "$PREFIX/include/"
    )
    cat >"$PREFIX/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$PREFIX
Name: SQLite
Description: SQL database engine
Version: ${VERSION[sqlite3]%%-*}
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
EOF
}

step_mupdf() {
    local dir jbig2 mujs
    rm -rf "$WORK/src/mupdf" # unpacked afresh: the step edits it
    dir=$(fetch mupdf)
    jbig2=$(fetch jbig2dec)
    mujs=$(fetch mujs)
    (
        cd "$dir"
        rm -rf thirdparty/jbig2dec thirdparty/mujs build generated
        cp -r "$jbig2" thirdparty/jbig2dec
        cp -r "$mujs" thirdparty/mujs
        # Only the fonts invoices need: the Base 14 fonts (URW, turned into CFF as Debian does)
        # and Droid Sans Fallback for Chinese text without embedded fonts.
        rm -f resources/fonts/droid/*.ttf resources/fonts/urw/*.cff
        ln -sf /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf resources/fonts/droid/
        (
            cd resources/fonts/urw
            rm -rf input
            mkdir input
            for f in /usr/share/fonts/type1/urw-base35/*; do ln -s "$f" "input/$(basename "$f")"; done
            mv input/D050000L.afm input/Dingbats.afm
            mv input/D050000L.t1 input/Dingbats.t1
            PATH=$PATH:/usr/libexec/afdko bash tocff.sh
            mv D050000L.cff Dingbats.cff
            rm -rf input
        )
        # HTML parsing needs gumbo, whose source the registry does not serve: without HTML, its
        # one caller in the XML code throws. Gumbo and lcms2 (no ICC) then count as "system"
        # libraries that add nothing.
        awk '/^#include <gumbo.h>/ { print "#if FZ_ENABLE_HTML"; print; print "#endif"; next }
            /^struct mem_gumbo/ && !seen { print "#if FZ_ENABLE_HTML"; seen = 1 }
            seen == 1 && /^fz_parse_xml_from_html5\(/ { in_fn = 1 }
            { print }
            in_fn && /^}/ {
                print "#else"
                print "fz_xml *fz_parse_xml_from_html5(fz_context *ctx, fz_buffer *buf)"
                print "{"
                print "\tfz_throw(ctx, FZ_ERROR_GENERIC, \"HTML is not built in\");"
                print "}"
                print "#endif"
                in_fn = 0
                seen = 2
            }' source/fitz/xml.c >source/fitz/xml.c.new
        mv source/fitz/xml.c.new source/fitz/xml.c
        mkdir -p source/pdf/cmaps
        sh scripts/runcmapdump.sh
        local flags="-O2 -DFZ_ENABLE_ICC=0 -DFZ_ENABLE_HTML=0 -DFZ_ENABLE_EPUB=0 -DTOFU"
        flags+=" -DTOFU_CJK_LANG -Dinline=__inline"
        nice -n 15 make -j "$JOBS" OS=mingw64-cross build=release \
            CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar \
            LD=$HOST-gcc-posix USE_SYSTEM_LIBS=yes USE_SYSTEM_JBIG2DEC=no USE_SYSTEM_MUJS=no \
            USE_SYSTEM_LCMS2=yes \
            HAVE_TESSERACT=no HAVE_LEPTONICA=no HAVE_CURL=no HAVE_GLUT=no HAVE_X11=no \
            SYS_FREETYPE_CFLAGS="$(pkg-config --cflags freetype2)" \
            SYS_HARFBUZZ_CFLAGS="$(pkg-config --cflags harfbuzz)" \
            SYS_LIBJPEG_CFLAGS="$(pkg-config --cflags libjpeg)" \
            SYS_OPENJPEG_CFLAGS="$(pkg-config --cflags libopenjp2) -DOPJ_STATIC" \
            SYS_ZLIB_CFLAGS="$(pkg-config --cflags zlib)" XCFLAGS="$flags" libs
        mkdir -p "$PREFIX/include"
        cp -r include/mupdf "$PREFIX/include/"
        cp build/mingw64-cross/release/libmupdf.a build/mingw64-cross/release/libmupdf-third.a "$PREFIX/lib/"
    ) >>"$LOG" 2>&1
    cat >"$PREFIX/lib/pkgconfig/mupdf.pc" <<EOF
prefix=$PREFIX
Name: mupdf
Description: MuPDF (fonts for invoices only, no ICC, no HTML)
Version: ${VERSION[mupdf]%%+*}
Requires.private: freetype2 harfbuzz libopenjp2 libjpeg zlib
Libs: -L\${prefix}/lib -lmupdf
Libs.private: -lmupdf-third
Cflags: -I\${prefix}/include
EOF
}

step_qtbase() {
    local dir
    dir=$(fetch qt6-base)
    # A configured tree is built on where it stopped: Qt is the long step.
    if [ -f "$WORK/b-qtbase/build.ninja" ]; then
        nice -n 15 cmake --build "$WORK/b-qtbase" -j "$JOBS" >>"$LOG" 2>&1
        cmake --install "$WORK/b-qtbase" >>"$LOG" 2>&1
        return
    fi
    rm -rf "$WORK/b-qtbase"
    # What the programs do not use is not built: the Direct2D platform plugin (the windows one
    # draws), image formats other than PNG, BMP and XPM (the styles' own pictures), PDF and
    # document writers, and widgets and dialogs that no window of ours shows.
    local QT_UNUSED=()
    local f
    for f in gif ico jpeg movie pdf textodfwriter textmarkdownreader textmarkdownwriter \
        sessionmanager tuiotouch imageformat_ppm imageformat_xbm systemtrayicon \
        graphicsview graphicseffect mdiarea calendarwidget datetimeedit colordialog fontdialog \
        wizard dial lcdnumber undoview syntaxhighlighter columnview keysequenceedit fontcombobox \
        splashscreen commandlinkbutton datawidgetmapper toolbox sharedmemory systemsemaphore; do
        QT_UNUSED+=("-DFEATURE_$f=OFF")
    done
    # Debian's own Qt 6 tools (moc, rcc, uic) run on the build machine. FreeType and HarfBuzz
    # are the prefix's (built for MuPDF already: Qt's bundled HarfBuzz alone was a tenth of
    # Qt's build), the other small dependencies Qt's bundled copies (its PCRE2 is the 16-bit
    # one). Debian's source lacks the tablet library's header, so tablet events are off;
    # OpenGL off leaves the software rasteriser.
    cmake -S "$dir" -B "$WORK/b-qtbase" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF -DQT_GENERATE_SBOM=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
        -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_sql_sqlite=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=ON \
        -DFEATURE_system_harfbuzz=ON -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
        -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF \
        -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DFEATURE_testlib_selfcover=OFF \
        -DFEATURE_direct2d1_1=OFF "${QT_UNUSED[@]}" \
        >>"$LOG" 2>&1
    nice -n 15 cmake --build "$WORK/b-qtbase" -j "$JOBS" >>"$LOG" 2>&1
    cmake --install "$WORK/b-qtbase" >>"$LOG" 2>&1
}

step_protobuf() {
    # Only the runtime library that OpenCV's dnn reads its models with: Debian's protoc of the
    # same version (protobuf-compiler) generates the code on the build machine.
    local want
    want=$(protoc --version | sed -n 's/^libprotoc //p')
    [ "$want" = "${VERSION[protobuf]%%-*}" ] ||
        { log "protoc $want is not protobuf ${VERSION[protobuf]%%-*}"; exit 1; }
    cmake_lib protobuf -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
        -Dprotobuf_BUILD_LIBPROTOC=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF \
        -Dprotobuf_BUILD_EXAMPLES=OFF -Dprotobuf_INSTALL=ON
}

step_opencv() {
    # Core, imgproc and dnn alone, static, on the prefix's protobuf and zlib (Debian's source has
    # no 3rdparty/ and nothing is downloaded). No SIMD dispatch beyond the SSE baseline: GCC for
    # 64-bit Windows does not align the stack for AVX's 32-byte spills. No parallel framework
    # (the recogniser runs single-threaded, pages spread over the program's own threads), no
    # TBB, OpenMP, BLAS or OpenCL.
    cmake_lib opencv -DBUILD_LIST=core,imgproc,dnn -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
        -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF \
        -DBUILD_opencv_python2=OFF -DBUILD_ZLIB=OFF -DBUILD_PROTOBUF=OFF -DWITH_PROTOBUF=ON \
        -DPROTOBUF_UPDATE_FILES=ON -DProtobuf_PROTOC_EXECUTABLE=/usr/bin/protoc \
        -DProtobuf_INCLUDE_DIR="$PREFIX/include" -DProtobuf_LIBRARY="$PREFIX/lib/libprotobuf.a" \
        -DZLIB_INCLUDE_DIR="$PREFIX/include" -DZLIB_LIBRARY="$PREFIX/lib/libz.a" \
        -DCPU_BASELINE=SSE3 -DCPU_DISPATCH= -DENABLE_PRECOMPILED_HEADERS=OFF \
        -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_TBB=OFF -DWITH_OPENMP=OFF -DWITH_OPENCL=OFF \
        -DWITH_LAPACK=OFF -DWITH_EIGEN=OFF -DWITH_ADE=OFF -DWITH_VTK=OFF -DWITH_GTK=OFF \
        -DWITH_WIN32UI=OFF -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_DSHOW=OFF \
        -DWITH_MSMF=OFF -DWITH_DIRECTX=OFF -DWITH_VA=OFF -DWITH_JPEG=OFF -DWITH_PNG=OFF \
        -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF \
        -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF \
        -DWITH_IMGCODEC_PFM=OFF -DWITH_QUIRC=OFF -DWITH_1394=OFF -DWITH_VULKAN=OFF \
        -DWITH_HALIDE=OFF -DWITH_INF_ENGINE=OFF -DWITH_NGRAPH=OFF -DWITH_CUDA=OFF \
        -DOPENCV_DNN_OPENCL=OFF -DWITH_OBSENSOR=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF \
        -DOPENCV_LIB_INSTALL_PATH=lib -DOPENCV_3P_LIB_INSTALL_PATH=lib \
        -DOPENCV_CONFIG_INSTALL_PATH=lib/cmake/opencv4 -DOPENCV_BIN_INSTALL_PATH=bin \
        -DOPENCV_INCLUDE_INSTALL_PATH=include/opencv4 -DOPENCV_OTHER_INSTALL_PATH=share/opencv4 \
        -DOPENCV_LICENSES_INSTALL_PATH=share/licenses/opencv4 -DINSTALL_CREATE_DISTRIB=OFF
    # Its package names protobuf's CMake target, which only protobuf's own package defines: the
    # library itself instead, so that finding OpenCV is enough.
    sed -i "s|protobuf::libprotobuf|$PREFIX/lib/libprotobuf.a|g" \
        "$PREFIX/lib/cmake/opencv4/OpenCVModules.cmake"
    grep -q "$PREFIX/lib/libprotobuf.a" "$PREFIX/lib/cmake/opencv4/OpenCVModules.cmake" ||
        { log "opencv: OpenCVModules.cmake not as expected"; exit 1; }
}

# Qt after FreeType and HarfBuzz, which it links. Steps named as arguments run alone (while
# iterating).
ALL=(zlib headers freetype harfbuzz qtbase openjpeg2 libjpeg_turbo pcre2 libzip libxlsxwriter zbar
    pugixml qrencode mupdf sqlite3 protobuf opencv)
# The steps whose libraries a step links (built before it, and built again when they change).
declare -A LINKS=(
    [freetype]=zlib [harfbuzz]=freetype [qtbase]="freetype harfbuzz" [libzip]=zlib
    [libxlsxwriter]=zlib [mupdf]="zlib freetype harfbuzz openjpeg2 libjpeg_turbo"
    [opencv]="zlib protobuf"
)
# A step's fingerprint: its text, the versions of the sources it fetches, the helper files it
# names, the fingerprints of the steps it links.
declare -A FINGERPRINT
for s in "${ALL[@]}"; do
    FINGERPRINT[$s]=$({
        body=$(declare -f "step_$s")
        echo "$body"
        for src in $(echo "$body" | grep -oE '(fetch|cmake_lib) [a-z0-9.+-]+' | cut -d' ' -f2 | sort -u); do
            echo "$src ${VERSION[$src]}"
        done
        if [[ $body == *windows-deps/* ]]; then cat scripts/windows-deps/*; fi
        for dep in ${LINKS[$s]:-}; do echo "${FINGERPRINT[$dep]}"; done
    } | sha256sum | cut -c1-16)
done
for s in "${@:-${ALL[@]}}"; do
    step "$s"
done
for s in "${ALL[@]}"; do
    [ "$(cat "$STAMPS/$s" 2>/dev/null)" = "${FINGERPRINT[$s]}" ] || exit 0
done

# What the Windows package states as its libraries' sources (qrencode only draws the tests' codes).
mkdir -p "$PREFIX/share"
for src in "${SOURCES[@]}"; do
    [ "$src" = qrencode ] || echo "  $src ${VERSION[$src]}"
done >"$PREFIX/share/zazirov-sources.txt"
# The times of the steps built by this run replace theirs of an earlier one.
if [ -f "$STAMPS/times" ]; then
    times_file=$PREFIX/share/zazirov-build-times.txt
    touch "$times_file"
    { grep -v -F -f <(sed 's/:.*/:/' "$STAMPS/times") "$times_file" || true; cat "$STAMPS/times"; } \
        >"$times_file.new"
    mv "$times_file.new" "$times_file"
    rm "$STAMPS/times"
    cat "$times_file" >&2
    du -sh "$PREFIX" >&2
fi
rm -rf "$WORK"
echo "$PREFIX"
