// The machine types of the Java native interface on Windows, for the JDK's portable jni.h
// when a Windows library is cross-built: natives use the system's standard calling
// convention (decorated "_Name@N" on 32-bit), jint is 32 bits and jlong 64 bits on both
// architectures (long is 32 bits there).
#pragma once
// What a library exports is its .def file's to say, not the declarations'.
#define JNIEXPORT
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall
typedef int jint;
typedef long long jlong;
typedef signed char jbyte;
