# Cross-compiling for another Linux processor with Debian's g++-TRIPLET,
# the triplet given as TRULY_TRIPLET (the cross presets set it):
#
#   cmake --preset cross-arm64         aarch64-linux-gnu
#   cmake --toolchain cmake/linux-cross.cmake -D TRULY_TRIPLET=... -S . -B ...
#
# The target's libraries come from Debian's multiarch packages
# (/usr/lib/TRIPLET), or from packages unpacked into TRULY_TARGET_ROOT where
# multiarch cannot install them (s390x). The programs built here run under
# qemu-user: CMake runs the tests through TRULY_EMULATOR, a wrapper that
# tests/cross/run.sh writes, or qemu-ARCH-static itself.
set(TRULY_TRIPLET "" CACHE STRING "The target's GNU triplet, as aarch64-linux-gnu")
set(TRULY_TARGET_ROOT "" CACHE PATH
  "A folder the target's Debian packages are unpacked into, where multiarch has none")
set(TRULY_EMULATOR "" CACHE FILEPATH "What runs the target's programs here")
# try_compile() reads this file again in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TRULY_TRIPLET TRULY_TARGET_ROOT TRULY_EMULATOR)
if(TRULY_TRIPLET STREQUAL "")
  message(FATAL_ERROR "cmake/linux-cross.cmake needs TRULY_TRIPLET, as aarch64-linux-gnu")
endif()

string(REGEX MATCH "^[^-]+" processor ${TRULY_TRIPLET})
if(processor STREQUAL "powerpc64le")
  set(processor ppc64le)
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_LIBRARY_ARCHITECTURE ${TRULY_TRIPLET})
set(CMAKE_C_COMPILER ${TRULY_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TRULY_TRIPLET}-g++)
if(TRULY_TARGET_ROOT)
  list(APPEND CMAKE_PREFIX_PATH ${TRULY_TARGET_ROOT}/usr)
endif()
# The qemu-user that runs this processor's programs.
set(qemu ${processor})
if(processor STREQUAL "arm")
  set(qemu arm)
elseif(processor MATCHES "^i[3-6]86$")
  set(qemu i386)
elseif(processor STREQUAL "mips64el")
  set(qemu mips64el)
endif()
if(TRULY_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRULY_EMULATOR})
else()
  find_program(TRULY_QEMU qemu-${qemu}-static qemu-${qemu})
  if(TRULY_QEMU)
    if(TRULY_TARGET_ROOT)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${TRULY_QEMU} -L ${TRULY_TARGET_ROOT})
    else()
      set(CMAKE_CROSSCOMPILING_EMULATOR ${TRULY_QEMU})
    endif()
  endif()
endif()
