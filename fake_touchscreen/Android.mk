# fake_touchscreen: registers the "Fake Touchscreen" uinput device.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := fake_touchscreen
LOCAL_MODULE_TAGS := optional
LOCAL_CPP_EXTENSION := .cc
LOCAL_SRC_FILES := fake_touchscreen.cc
LOCAL_CFLAGS := -Wall -Wextra -Werror -fvisibility=hidden
LOCAL_CPPFLAGS := -std=c++17 -fvisibility-inlines-hidden -fno-exceptions -fno-rtti
include $(BUILD_EXECUTABLE)
