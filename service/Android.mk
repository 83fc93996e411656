# service: the binder service tool.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := service
LOCAL_MODULE_TAGS := optional
LOCAL_SRC_FILES := \
    service.cpp \
    call_arguments.cpp \
    int_conversion.cpp \
    narrow_string16.cpp
LOCAL_SHARED_LIBRARIES := libbinder libutils
LOCAL_CFLAGS := -Wall -Wextra -Werror -fvisibility=hidden
LOCAL_CPPFLAGS := -std=c++17 -fvisibility-inlines-hidden -fno-exceptions -fno-rtti
include $(BUILD_EXECUTABLE)
