#!/usr/bin/env bash
# Installs a release build (tests off, fault injection off) into a temporary prefix, checks
# the FHS layout and the versioned libraries, builds a small application against it with
# pkg-config and runs it, and runs the installed vkmult without --component, also after the
# prefix was moved.
#   install_test.sh SOURCE_DIR WORK_DIR MEDIA_DIR
set -euo pipefail
src=${1:?}; work=${2:?}; media=${3:?}
build=$work/build; prefix=$work/prefix
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$prefix" "$work/moved" "$work/app"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_TESTS=OFF \
  -DVK_BUILD_BENCH=OFF -DVK_FAULT_INJECTION=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j 4 >/dev/null
cmake --install "$build" >"$work/install.log"

export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(find "$prefix" -name vkcore.pc -printf '%h\n' | head -1)
[ -n "$PKG_CONFIG_PATH" ] || { echo "FAIL: no vkcore.pc installed"; exit 1; }
libdir=$(pkg-config --variable=libdir vkcore)
plugindir=$(pkg-config --variable=plugindir vkcore)
version=$(pkg-config --modversion vkcore)
major=${version%%.*}

for f in include/vkcore/vkcore.h include/vkcore/vkio.h include/vkcore/image_file.h bin/vkmult; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
[ ! -e "$prefix/include/vkcore/testing.h" ] || fail "test hooks header installed"
[ -e "$plugindir/libvkmultimedia.so" ] || fail "component not in $plugindir"
for lib in vkcore vkplatform; do
  [ "$(readlink "$libdir/lib$lib.so")" = "lib$lib.so.$major" ] || fail "lib$lib.so is not a link to .so.$major"
  [ "$(readlink "$libdir/lib$lib.so.$major")" = "lib$lib.so.$version" ] || fail "lib$lib.so.$major is not a link to .so.$version"
  readelf -d "$libdir/lib$lib.so.$version" | grep -q "SONAME.*lib$lib.so.$major" || fail "lib$lib: soname"
done
if grep -q "VK_FAULT_INJECTION=ON" "$work/install.log"; then fail "install warned of fault injection"; fi

# The fault-injection switch is compiled out: arming reports E_NOTIMPL.
cat >"$work/fault.cpp" <<'CPP'
#include <cstdint>
extern "C" int32_t VkFaultArm(const char*, const void*, int32_t, int, int);
int main() { return VkFaultArm("CreateEventA", nullptr, int32_t(0x80004005u), 0, 1) == int32_t(0x80004001u) ? 0 : 1; }
CPP
g++ -o "$work/fault" "$work/fault.cpp" -L"$libdir" -lvkplatform -Wl,-rpath,"$libdir"
"$work/fault" || fail "installed platform has fault injection on"

# The application, built with what pkg-config says and nothing else.
# shellcheck disable=SC2046
g++ -std=c++20 -o "$work/app" "$here/app.cpp" $(pkg-config --cflags --libs vkcore) \
  -DPLUGIN_DIR="\"$plugindir\"" -Wl,-rpath,"$libdir"
out=$("$work/app" "$media/h264_bframes.avi" "$work/page3.png") || fail "app: status $?"
[ "$out" = "75 frames, page 3 saved" ] || fail "app printed '$out'"
want=$(ffmpeg -v error -i "$media/h264_bframes.avi" -vf "select=eq(n\,2)" -fps_mode passthrough \
  -frames:v 1 -f rawvideo -pix_fmt rgb24 - | md5sum)
got=$(ffmpeg -v error -i "$work/page3.png" -f rawvideo -pix_fmt rgb24 - | md5sum)
[ "$got" = "$want" ] || fail "the app's page 3 is not ffmpeg's frame 2"

# The installed vkmult finds the installed component by itself, also once the tree moved.
cp -a "$prefix" "$work/moved"
for root in "$prefix" "$work/moved"; do
  env -u VK_COMPONENT -u LD_LIBRARY_PATH "$root/bin/vkmult" info "$media/h264_bframes.avi" \
    | grep -q "frames *75" || fail "$root/bin/vkmult info without --component"
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
