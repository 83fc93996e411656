// Every message of the module goes to the platform log under one tag, at
// error priority, because the platform's log filters on that pair.
#pragma once

#include <android/log.h>
#include <string.h>

#define GPS_LOG_TAG "gps_huawei"
#define GPS_LOG(...) __android_log_print(ANDROID_LOG_ERROR, GPS_LOG_TAG, __VA_ARGS__)

// The system's text for an error; safe to call from any of the module's
// threads (plain strerror may share one buffer between them).
struct GpsErrorText {
    char buffer[96];
    const char* text;
    explicit GpsErrorText(int error) : text(strerror_r(error, buffer, sizeof buffer)) {}
};
#define GPS_ERRNO_TEXT(err) (GpsErrorText(err).text)
