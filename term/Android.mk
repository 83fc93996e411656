# libravelin-pelquin2: the terminal application's native library. The VM
# enters it through JNI_OnLoad alone, which the version script keeps.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := libravelin-pelquin2
LOCAL_MODULE_TAGS := optional
LOCAL_CPP_EXTENSION := .cc
LOCAL_SRC_FILES := \
    src/jni_onload.cc \
    src/exec_natives.cc \
    src/pty_spawn.cc
LOCAL_SHARED_LIBRARIES := liblog
LOCAL_CFLAGS := -Wall -Wextra -Werror -fvisibility=hidden
LOCAL_CPPFLAGS := -std=c++17 -fvisibility-inlines-hidden -fno-exceptions -fno-rtti
LOCAL_LDFLAGS := -Wl,--version-script,$(LOCAL_PATH)/exports.map
LOCAL_ADDITIONAL_DEPENDENCIES := $(LOCAL_PATH)/exports.map
include $(BUILD_SHARED_LIBRARY)
