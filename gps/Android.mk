# gps.corvane: the GPS hardware module, installed as hw/gps.corvane.so. The
# loader enters it through HMI alone, which the version script keeps.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := gps.corvane
LOCAL_MODULE_RELATIVE_PATH := hw
LOCAL_MODULE_TAGS := optional
LOCAL_CPP_EXTENSION := .cc
LOCAL_SRC_FILES := \
    gps_module.cc \
    gps_engine.cc \
    modem_link.cc \
    session_pause.cc \
    nmea/nmea_reader.cc \
    nmea/nmea_number.cc
LOCAL_C_INCLUDES := $(LOCAL_PATH)/nmea
LOCAL_SHARED_LIBRARIES := liblog
LOCAL_CFLAGS := -Wall -Wextra -Werror -fvisibility=hidden
# The x87 unit rounds twice, which breaks the NMEA reader's exact decimal
# conversion; the tablet's CPUs all have SSE2.
LOCAL_CFLAGS_x86 := -msse2 -mfpmath=sse
LOCAL_CPPFLAGS := -std=c++17 -fvisibility-inlines-hidden -fno-exceptions -fno-rtti
LOCAL_LDFLAGS := -Wl,--version-script,$(LOCAL_PATH)/exports.map
LOCAL_ADDITIONAL_DEPENDENCIES := $(LOCAL_PATH)/exports.map
include $(BUILD_SHARED_LIBRARY)
