# armhf lane: the product (Raspberry Pi). On a PC it is cross-built with
# Debian's cross compiler and the :armhf libraries, and tests run under
# qemu-arm; on a Pi (or any machine that runs armhf programs itself) Debian's
# native compiler has the same name, and tests run directly.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(KW_LANE armhf)
# A Pi's kernel says armv6l, armv7l or, a 64-bit kernel under a 32-bit OS,
# aarch64.
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(arm|aarch64)")
  # Plain qemu-arm: the :armhf libraries are installed multiarch, so the
  # dynamic loader finds them without a -L prefix (which breaks threads).
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
endif()
