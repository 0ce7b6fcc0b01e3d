/*
 * The cross compiler's C++ library was configured for a GNU/Linux C library, and its
 * configuration header asks for that library's <features.h> and version test. The image links
 * newlib instead: give it newlib's feature macros and a version test that no GNU C library
 * version passes, so none of the C++ headers assumes one.
 */
#ifndef CHIP_FEATURES_H
#define CHIP_FEATURES_H

#include <sys/features.h>

#define __GLIBC_PREREQ(major, minor) 0

#endif
