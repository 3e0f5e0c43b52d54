#pragma once

// Brackets a statement that GCC 12 warns about with -Wrestrict although it is sound: optimising,
// it sees an overlapping copy inside the standard library's operator+ of a literal and a
// temporary string (GCC bug 105329). The warning is silenced for that statement alone, so that
// the rest of the build keeps it. Tests and benchmarks put a single character before a temporary
// string as a char ('/' + text), which GCC 12 reads right.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define WENDLOW_GCC12_RESTRICT_FALSE_POSITIVE_BEGIN                                                \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define WENDLOW_GCC12_RESTRICT_FALSE_POSITIVE_END _Pragma("GCC diagnostic pop")
#else
#define WENDLOW_GCC12_RESTRICT_FALSE_POSITIVE_BEGIN
#define WENDLOW_GCC12_RESTRICT_FALSE_POSITIVE_END
#endif
