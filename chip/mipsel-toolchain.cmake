# Cross compiling for the PIC32MX220F032B (an M4K core: MIPS32 release 2, little endian, no FPU)
# with Debian's MIPS cross GCC, used bare-metal: no operating system, no position-independent
# code, no small-data section (-G0, so nothing depends on gp), every function and object in a
# section of its own so that the link drops what nobody uses.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CHIP_TOOL_PREFIX mipsel-linux-gnu-)
set(CMAKE_C_COMPILER ${CHIP_TOOL_PREFIX}gcc-12)
set(CMAKE_CXX_COMPILER ${CHIP_TOOL_PREFIX}g++-12)
set(CMAKE_ASM_COMPILER ${CHIP_TOOL_PREFIX}gcc-12)
set(CMAKE_AR ${CHIP_TOOL_PREFIX}ar)
set(CMAKE_RANLIB ${CHIP_TOOL_PREFIX}ranlib)
set(CMAKE_OBJCOPY ${CHIP_TOOL_PREFIX}objcopy)
set(CMAKE_OBJDUMP ${CHIP_TOOL_PREFIX}objdump)
set(CMAKE_NM ${CHIP_TOOL_PREFIX}nm)

# There is no C library to link a test program against until the image's own is built.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The compiler is configured for GNU/Linux: take that back, so that no header (the C library's
# included) picks its Linux variant, and no stack protector asks for a guard nobody provides.
set(CHIP_TARGET_FLAGS
    -march=mips32r2 -EL -msoft-float -mno-abicalls -fno-pic -G0 -fno-stack-protector
    -U__linux__ -U__linux -Ulinux -U__gnu_linux__ -U__unix__ -U__unix -Uunix)
list(JOIN CHIP_TARGET_FLAGS " " chip_target_flags)

set(CMAKE_C_FLAGS_INIT "${chip_target_flags}")
set(CMAKE_CXX_FLAGS_INIT "${chip_target_flags}")
set(CMAKE_ASM_FLAGS_INIT "${chip_target_flags}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
