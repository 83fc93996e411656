// Service and interface names for display. Units below 128 are copied as
// they are; other text comes out as UTF-8, a surrogate pair as the one
// character it encodes and a lone surrogate as U+FFFD.
#pragma once

#include <utils/String16.h>
#include <utils/String8.h>

android::String8 narrow_string16(const android::String16& str);
