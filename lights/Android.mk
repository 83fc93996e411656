# lights.corvane: the backlight lights module, installed as hw/lights.corvane.so.
# Its version script keeps HMI, LCD_FILE and init_g_lock, and nothing else.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := lights.corvane
LOCAL_MODULE_RELATIVE_PATH := hw
LOCAL_MODULE_TAGS := optional
LOCAL_CPP_EXTENSION := .cc
LOCAL_SRC_FILES := lights.cc
LOCAL_SHARED_LIBRARIES := liblog
LOCAL_CFLAGS := -Wall -Wextra -Werror -fvisibility=hidden
LOCAL_CPPFLAGS := -std=c++17 -fvisibility-inlines-hidden -fno-exceptions -fno-rtti
LOCAL_LDFLAGS := -Wl,--version-script,$(LOCAL_PATH)/exports.map
LOCAL_ADDITIONAL_DEPENDENCIES := $(LOCAL_PATH)/exports.map
include $(BUILD_SHARED_LIBRARY)
