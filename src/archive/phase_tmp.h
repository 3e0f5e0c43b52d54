/*
 * Prints labelled elapsed seconds to stderr.
 */
#pragma once
#include <chrono>
#include <cstdio>
inline void phaseMark(const char* what) {
    /* Set by the first call and shared across translation units. */
    static auto t0 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "PHASE %.3f %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), what);
}
