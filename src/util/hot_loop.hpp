// The loops over every observation are built twice, for baseline x86-64 and
// for AVX2 + FMA (x86-64-v3), and the dynamic loader binds the build the CPU
// can run, once. A PELUN_HOT_LOOP function is the only place this happens:
// what it calls inline (PELUN_INLINE) is built with it, what it calls out of
// line is not.
#pragma once

#include <cstddef>  // defines __GLIBC__ on glibc, whose loader resolves the builds

#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GNUC__) && !defined(__clang__)
#define PELUN_HOT_LOOP [[gnu::target_clones("arch=x86-64-v3", "default")]]
#else
#define PELUN_HOT_LOOP
#endif

#define PELUN_INLINE [[gnu::always_inline]] inline
#define PELUN_INLINE_LAMBDA __attribute__((always_inline))
