# Every third-party dependency is found here, once. All come from Debian
# packages that scripts/setup installs.
find_package(Threads REQUIRED)
# Build scripts (the reflection table generator) run on Debian's python3.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(QV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
# Benchmark peers: what the benchmarks compare against in the same run (bench/CMakeLists.txt
# names them per program). mimalloc (libmimalloc-dev) for the heaps, simdjson
# (libsimdjson-dev; rapidjson-dev is header-only) for JSON; OpenSSL, zstd, libsodium and
# astcenc below serve the engine too.
if(QV_BUILD_BENCH)
  find_package(mimalloc CONFIG REQUIRED)
  find_package(simdjson REQUIRED)
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(zstd REQUIRED IMPORTED_TARGET libzstd)
# OpenSSL (libssl-dev): TLS under the network layer's client and server (qv_net), and the peer that
# the digest and base64 benchmarks compare with.
pkg_check_modules(openssl REQUIRED IMPORTED_TARGET openssl)
# ASTC encoder (libastcenc-dev); stb is header-only under /usr/include/stb (libstb-dev).
find_package(astcenc CONFIG REQUIRED)
find_path(QV_STB_INCLUDE_DIR stb/stb_image.h REQUIRED)
# GPU layer: the Vulkan loader and headers (libvulkan-dev); SDL2 (libsdl2-dev) for windows and their surfaces.
find_package(Vulkan REQUIRED)
find_package(SDL2 REQUIRED)
# Desktop services (qv_desktop): fontconfig (libfontconfig-dev) for system fonts, the session bus
# (libdbus-1-dev) for the tray icon; SDL2 above serves the clipboard.
pkg_check_modules(fontconfig REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(dbus REQUIRED IMPORTED_TARGET dbus-1)
# Xlib (libx11-dev) for the window's drag hover: the drag-and-drop messages SDL2 passes through.
pkg_check_modules(x11 REQUIRED IMPORTED_TARGET x11)
# Video decoding (qv_gpu's back end): libavcodec and libavutil (libavcodec-dev) decode H.264 on the CPU.
pkg_check_modules(avcodec REQUIRED IMPORTED_TARGET libavcodec libavutil)
# QR codes (libqrencode-dev): the identity stand-in encodes its sign-in address (tools/standins).
pkg_check_modules(qrencode REQUIRED IMPORTED_TARGET libqrencode)
# zbar's zbarimg (zbar-tools) reads the game's picture of that code back in its test.
find_program(QV_ZBARIMG zbarimg)
# Shader compiler (glslc): HLSL sources become SPIR-V at build time.
find_program(QV_GLSLC glslc REQUIRED)
