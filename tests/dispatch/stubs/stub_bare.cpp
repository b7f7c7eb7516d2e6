// A loadable library that lacks every entry point a dispatch library looks for.
extern "C" __attribute__((visibility("default"))) int nvtest_nothing_here() { return 0; }
