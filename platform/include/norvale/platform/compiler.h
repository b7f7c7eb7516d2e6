// Compiler-specific spellings, kept here so that the rest of the tree stays plain C++.
#pragma once

// An entry point that a shared library exports with C linkage. On Windows the library's
// .def file alone says what it exports (a dllexport would add decorated names).
#if defined(_WIN32)
#define NV_EXPORT extern "C"
#else
#define NV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// A printf-like member or function: format_index and first_arg count from 1 (the object
// of a member function is argument 1).
// mingw-w64's C++ library formats with its own C99 printf (%zu, %lld), not the system's.
#if defined(_WIN32) && defined(__MINGW32__)
#define NV_PRINTF(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#elif defined(__GNUC__) || defined(__clang__)
#define NV_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define NV_PRINTF(format_index, first_arg)
#endif

// The standard calling convention of 32-bit Windows (the Java natives'), where it is one
// of its own: a function type spelled with it is a type of its own there.
#if defined(_WIN32) && !defined(_WIN64)
#define NV_DISTINCT_STDCALL 1
#define NV_STDCALL __attribute__((stdcall))
#endif
