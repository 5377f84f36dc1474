#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant is a finding like a crash: abort, so libFuzzer saves the input and the
// replay test fails.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
