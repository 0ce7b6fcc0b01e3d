# The image's C library: newlib's nano variant, built once from Debian's newlib-source archive
# with the image's own target flags and kept in the build tree. Configured for the little the
# firmware asks of it (formatted output of integers and strings, memory and string functions):
# nano formatted I/O without floating point, small reentrancy data, single thread, and no
# system calls of its own (the few it needs are in syscalls.cpp).
#
# Sets NEWLIB_INCLUDE_DIR and NEWLIB_LIBC, and the target newlib_nano that builds them.

include(ExternalProject)

file(GLOB newlib_archives /usr/src/newlib/newlib-*.tar.*)
list(SORT newlib_archives)
list(POP_BACK newlib_archives newlib_default_archive)
set(NEWLIB_ARCHIVE "${newlib_default_archive}" CACHE FILEPATH "newlib source archive")
if(NOT EXISTS "${NEWLIB_ARCHIVE}")
    message(FATAL_ERROR "no newlib source archive in /usr/src/newlib (Debian package newlib-source); "
                        "set NEWLIB_ARCHIVE")
endif()

# Loop-pattern recognition off: it would turn the library's own copy and fill loops into calls
# of memcpy and memset, which inside memset is a call to itself.
set(newlib_cflags ${CHIP_TARGET_FLAGS} -Os -g -ffunction-sections -fdata-sections
                  -fno-tree-loop-distribute-patterns)
list(JOIN newlib_cflags " " newlib_cflags)

cmake_host_system_information(RESULT newlib_jobs QUERY NUMBER_OF_LOGICAL_CORES)
set(newlib_dir ${CMAKE_BINARY_DIR}/newlib)
set(newlib_install_dir ${newlib_dir}/install)
set(NEWLIB_INCLUDE_DIR ${newlib_install_dir}/mipsel-elf/include)
set(NEWLIB_LIBC ${newlib_install_dir}/mipsel-elf/lib/libc.a)

ExternalProject_Add(newlib_nano
    # tar keeps the archive's file times, without which make would try to rebuild configure.
    DOWNLOAD_COMMAND tar -xf ${NEWLIB_ARCHIVE} --strip-components=1 -C <SOURCE_DIR>
    PREFIX ${newlib_dir}
    INSTALL_DIR ${newlib_install_dir}
    # A configure with new flags starts over: the library's own configure refuses to run on
    # the cache of the old ones.
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -E rm -rf <BINARY_DIR>/mipsel-elf <INSTALL_DIR>
    COMMAND <SOURCE_DIR>/configure
        --target=mipsel-elf --prefix=<INSTALL_DIR> --disable-multilib --disable-nls
        --enable-newlib-nano-formatted-io --disable-newlib-io-float --disable-newlib-io-long-long
        --enable-newlib-reent-small --disable-newlib-supplied-syscalls
        --disable-newlib-multithread --enable-newlib-nano-malloc --enable-lite-exit
        --enable-newlib-global-atexit --disable-newlib-wide-orient
        --enable-newlib-unbuf-stream-opt
        "CC_FOR_TARGET=${CMAKE_C_COMPILER}"
        "CFLAGS_FOR_TARGET=${newlib_cflags}"
        "AR_FOR_TARGET=${CMAKE_AR}"
        "RANLIB_FOR_TARGET=${CMAKE_RANLIB}"
        "AS_FOR_TARGET=${CHIP_TOOL_PREFIX}as"
        "LD_FOR_TARGET=${CHIP_TOOL_PREFIX}ld"
        "NM_FOR_TARGET=${CMAKE_NM}"
    BUILD_COMMAND make -j${newlib_jobs} all-target-newlib
    INSTALL_COMMAND make install-target-newlib
    BUILD_BYPRODUCTS ${NEWLIB_LIBC}
    LOG_CONFIGURE TRUE
    LOG_BUILD TRUE
    LOG_INSTALL TRUE
    LOG_OUTPUT_ON_FAILURE TRUE)
