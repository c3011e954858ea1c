# Cross build for the boards: Debian's arm-linux-gnueabihf compiler and the armhf multiarch
# libraries (installed by scripts/install-deps.sh armhf), the programs run through qemu's user
# mode.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The oldest core the build supports: ARMv7-A with VFPv3-D16 and the hard-float calling
# convention, the floor of Debian's armhf libraries. NEON is left to the libraries that probe
# for it at run time.
# -Wno-psabi: GCC notes that GCC 7.1 changed how some arguments are passed on ARM, which
# matters only for code built by a compiler older than that.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a+fp -mfloat-abi=hard -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a+fp -mfloat-abi=hard -Wno-psabi")

# Headers and libraries come from the multiarch directories of the host's own root.
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The programs run on the armhf multiarch C library, the one the linked libraries (RE2,
# utf8proc, OpenSSL) come with, so the loader's root is the host's own. The cross compiler's
# copy under /usr/arm-linux-gnueabihf may be another release of the same C library: its loader
# with the multiarch libc.so crashes in the first thread a program starts.
set(ORVEK_ARMHF_SYSROOT /)
find_program(ORVEK_QEMU_ARM qemu-arm)
if(ORVEK_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVEK_QEMU_ARM} -L ${ORVEK_ARMHF_SYSROOT})
endif()
