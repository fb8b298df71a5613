# Cross build for 64-bit Arm Linux with Debian's aarch64 cross compiler (g++-aarch64-linux-gnu).
# The target's libraries and headers are Debian's own arm64 packages, installed beside the host's
# through multiarch (dpkg --add-architecture arm64), so no separate sysroot is needed: the cross
# compiler already searches /usr/include/aarch64-linux-gnu and /usr/lib/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Never pick a host (x86_64) library or package config by accident; programs (ninja, pkg-config)
# stay the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake
  /usr/lib/x86_64-linux-gnu/android)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Tests run through user-mode QEMU; their child processes (the service manager, the service)
# reach it through the kernel's binfmt_misc entry that scripts/arm64.sh checks.
find_program(QELVO_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QELVO_QEMU_AARCH64})
