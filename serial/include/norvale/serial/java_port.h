// The raw serial port that the protocol libraries offer a Java host: native methods of
// class com.norvale.device.serial.SerialPort. Unlike SendCommand, these keep the port open
// from open to close; the host writes a command line, then fetches the reply text in two
// steps (getBytesRead, readBytes). The command dispatch library looks these up by name and
// forwards to them, so their declarations live here, where both sides see one signature.
#pragma once
#include <jni.h>

#include "norvale/platform/compiler.h"

#define NV_SERIALPORT_NATIVE(result, method) NV_EXPORT result JNICALL Java_com_norvale_device_serial_SerialPort_##method

NV_SERIALPORT_NATIVE(jboolean, open)(JNIEnv* env, jobject self, jstring port);
NV_SERIALPORT_NATIVE(jboolean, close)(JNIEnv* env, jobject self);
NV_SERIALPORT_NATIVE(jint, getBaudRate)(JNIEnv* env, jobject self);
NV_SERIALPORT_NATIVE(jint, setBaudRate)(JNIEnv* env, jobject self, jint rate);
NV_SERIALPORT_NATIVE(jboolean, setAddr)(JNIEnv* env, jobject self, jint host, jint armband);
NV_SERIALPORT_NATIVE(jboolean, setMedium)(JNIEnv* env, jobject self, jint medium);
NV_SERIALPORT_NATIVE(jboolean, setEncoding)(JNIEnv* env, jobject self, jint encoding);
NV_SERIALPORT_NATIVE(jboolean, setPromiscuous)(JNIEnv* env, jobject self, jboolean on);
NV_SERIALPORT_NATIVE(jboolean, isTimeout)(JNIEnv* env, jobject self);
NV_SERIALPORT_NATIVE(jboolean, writeBytes)(JNIEnv* env, jobject self, jbyteArray line, jint length);
NV_SERIALPORT_NATIVE(jboolean, writeBytesWithProgress)(JNIEnv* env, jobject self, jbyteArray line, jint length);
NV_SERIALPORT_NATIVE(jint, getBytesRead)(JNIEnv* env, jobject self);
NV_SERIALPORT_NATIVE(jbyteArray, readBytes)(JNIEnv* env, jobject self, jint unused);
NV_SERIALPORT_NATIVE(jbyteArray, listen)(JNIEnv* env, jobject self);
