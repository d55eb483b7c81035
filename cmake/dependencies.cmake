# Every third-party library the project links, found once so that each
# subsystem only names the imported target it needs. The Debian packages
# behind them are installed by scripts/install-deps.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(RENDER REQUIRED IMPORTED_TARGET pangocairo pangoft2 fontconfig harfbuzz cairo)
pkg_check_modules(SDL2   REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
pkg_check_modules(QUIC   REQUIRED IMPORTED_TARGET libngtcp2>=0.12 libngtcp2_crypto_gnutls gnutls)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(H264   REQUIRED IMPORTED_TARGET openh264)
pkg_check_modules(GST    REQUIRED IMPORTED_TARGET gstreamer-1.0>=1.22 gstreamer-app-1.0 gstreamer-audio-1.0 gstreamer-video-1.0)
pkg_check_modules(GLIB   REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gio-unix-2.0)
pkg_check_modules(ATK    REQUIRED IMPORTED_TARGET atk atk-bridge-2.0)
pkg_check_modules(IMG    REQUIRED IMPORTED_TARGET libpng libjpeg libwebp libwebpdemux libgif)
pkg_check_modules(RSVG   REQUIRED IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(X11    REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(UUID   REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(ZSTD   REQUIRED IMPORTED_TARGET libzstd)
find_library(YUV_LIB yuv REQUIRED)   # libyuv-dev ships no .pc file
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# Standalone Asio is header-only.
add_library(kivo_asio INTERFACE)
target_compile_definitions(kivo_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(kivo_asio INTERFACE Threads::Threads)
