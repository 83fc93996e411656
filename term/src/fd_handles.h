// JNI handles of java/io/FileDescriptor, cached once by JNI_OnLoad and only
// read afterwards, from any Java thread.
#pragma once

#include <jni.h>

extern jclass class_fileDescriptor;
extern jfieldID field_fileDescriptor_descriptor;
extern jmethodID method_fileDescriptor_init;

// The five natives of ravelin/pelquin/Exec, in the order the VM binds them.
extern const JNINativeMethod method_table[5];
