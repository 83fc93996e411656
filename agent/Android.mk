# agent: the Bluetooth pairing agent program.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := agent
LOCAL_MODULE_TAGS := optional
LOCAL_CPP_EXTENSION := .cc
LOCAL_SRC_FILES := \
    agent_main.cc \
    agent_handler.cc \
    agent_watch.cc
LOCAL_SHARED_LIBRARIES := libdbus
LOCAL_CFLAGS := -Wall -Wextra -Werror -fvisibility=hidden
LOCAL_CPPFLAGS := -std=c++17 -fvisibility-inlines-hidden -fno-exceptions -fno-rtti
include $(BUILD_EXECUTABLE)
