# armhf lane: the product (Raspberry Pi), cross-built; tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(KW_LANE armhf)
# Plain qemu-arm: the :armhf libraries are installed multiarch, so the
# dynamic loader finds them without a -L prefix (which breaks threads).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
