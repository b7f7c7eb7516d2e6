// Compiler-specific spellings, kept here so that the rest of the tree stays plain C++.
#pragma once

// An entry point that a shared library exports with C linkage.
#if defined(_WIN32)
#define NV_EXPORT extern "C" __declspec(dllexport)
#else
#define NV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// A printf-like member or function: format_index and first_arg count from 1 (the object
// of a member function is argument 1).
#if defined(__GNUC__) || defined(__clang__)
#define NV_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define NV_PRINTF(format_index, first_arg)
#endif
