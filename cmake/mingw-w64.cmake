# Cross build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64).
# The -posix compilers carry std::thread and friends; -static puts libstdc++, libgcc and
# winpthread into each .exe, so the programs run on a bare Windows or under Wine as they are.
#
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64.cmake -DKASETRON_BUILD_UI=OFF

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KASETRON_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KASETRON_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KASETRON_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KASETRON_MINGW_TRIPLET}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# A stack protector for every function with an array or an address taken; the link then takes
# in GCC's libssp statically. ASLR with high entropy, DEP and relocation (DYNAMIC_BASE,
# NX_COMPAT, HIGH_ENTROPY_VA) are what this binutils gives a PE program by default.
set(CMAKE_CXX_FLAGS_INIT -fstack-protector-strong)

# Headers and libraries come from the target's tree only; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KASETRON_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
