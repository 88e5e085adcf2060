# Sourced: the environment in which Wine runs the cross-built programs.
#   source scripts/windows-env.sh PREFIX WINEPREFIX
# PREFIX is the library prefix of scripts/windows-deps.sh: the Qt DLLs and plugins are found
# there, the C++ runtime's DLLs in the compiler's folders, as the installed program finds them
# beside itself.
windows_dir() { echo "Z:${1//\//\\}"; }
# Debian's wine64 package keeps wine64 and wineserver there.
export PATH="/usr/lib/wine:$PATH"
export WINEPREFIX=$2
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made: the programs need neither.
export WINEDLLOVERRIDES="mscoree=;mshtml="
WINEPATH="$(windows_dir "$1/bin")"
for dll in libstdc++-6.dll libwinpthread-1.dll; do
    dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")
    WINEPATH+=";$(windows_dir "$dir")"
done
export WINEPATH
# Wine hands no QT_ variable of Linux on to Windows programs; WINEQT_X reaches them as QT_X.
export WINEQT_PLUGIN_PATH
WINEQT_PLUGIN_PATH=$(windows_dir "$1/plugins")
mkdir -p "$WINEPREFIX"

# The one optimised build of both programs and the suites: scripts/test-windows.sh tests it,
# scripts/package-windows.sh packages it.
WINDOWS_BUILD=build/windows
configure_windows_build() {
    # -O2 as the libraries: CMake's -O3 costs more compiling and buys nothing we measured.
    cmake -S . -B "$WINDOWS_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
        -DINVOICE_WINDOWS_PREFIX="$1" >/dev/null
}
