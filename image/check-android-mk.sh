#!/usr/bin/env bash
# The device build files and the CMake build agree: evaluating the top-level
# Android.mk with GNU make, the way the platform's make-based build reads it,
# must declare the same modules, kinds and install folders, the same source
# files, platform libraries, version scripts and flags that matter as the
# CMake build wrote to device-modules.txt (cmake/device_build.cmake).
set -euo pipefail
src=$(cd "$1" && pwd -P)
cmake_list=$2
stub=$(mktemp -d)
trap 'rm -rf "$stub"' EXIT

# The flags compared; any other flag may differ between the two builds.
flags=$(sed -n 's/^flag [^ ]* //p' "$cmake_list" | sort -u | tr '\n' ' ')

# Just enough of the platform's build system to list what each module
# declares, one line per fact in the form of device-modules.txt.
cat > "$stub/main.mk" <<'MK'
comma := ,
my-dir = $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))
all-named-subdir-makefiles = $(wildcard $(addsuffix /Android.mk,$(addprefix $(call my-dir)/,$(1))))
CLEAR_VARS := $(STUB)/clear_vars.mk
BUILD_SHARED_LIBRARY := $(STUB)/shared.mk
BUILD_EXECUTABLE := $(STUB)/executable.mk
BUILD_STATIC_LIBRARY := $(STUB)/unsupported.mk
BUILD_HOST_SHARED_LIBRARY := $(STUB)/unsupported.mk
BUILD_HOST_EXECUTABLE := $(STUB)/unsupported.mk
BUILD_PREBUILT := $(STUB)/unsupported.mk
include $(TOP_MK)
.PHONY: all
all: ;
MK
cat > "$stub/clear_vars.mk" <<'MK'
$(foreach v,$(filter LOCAL_%,$(.VARIABLES)),$(if $(filter LOCAL_PATH,$(v)),,$(eval $(v) :=)))
MK
cat > "$stub/shared.mk" <<'MK'
kind := shared
include $(STUB)/record.mk
MK
cat > "$stub/executable.mk" <<'MK'
kind := executable
include $(STUB)/record.mk
MK
cat > "$stub/unsupported.mk" <<'MK'
$(error $(LOCAL_PATH): module $(LOCAL_MODULE) is of a kind the deliverables do not have)
MK
cat > "$stub/record.mk" <<'MK'
$(if $(strip $(LOCAL_MODULE)),,$(error $(LOCAL_PATH): a module without LOCAL_MODULE))
m := $(strip $(LOCAL_MODULE))
here := $(patsubst $(SRC)/%,%,$(LOCAL_PATH))
$(info module $(m) $(kind) $(or $(strip $(LOCAL_MODULE_RELATIVE_PATH)),-))
$(foreach s,$(LOCAL_SRC_FILES),$(info src $(m) $(here)/$(s)))
$(foreach l,$(LOCAL_SHARED_LIBRARIES),$(info lib $(m) $(l)))
$(foreach l,$(LOCAL_STATIC_LIBRARIES) $(LOCAL_WHOLE_STATIC_LIBRARIES),$(info static $(m) $(l)))
$(foreach f,$(filter -Wl$(comma)--version-script$(comma)%,$(LOCAL_LDFLAGS)),\
  $(info version_script $(m) $(patsubst $(SRC)/%,%,$(patsubst -Wl$(comma)--version-script$(comma)%,%,$(f)))))
$(foreach f,$(sort $(filter $(FLAGS),$(LOCAL_CFLAGS) $(LOCAL_CPPFLAGS))),$(info flag $(m) $(f)))
MK

declared=$(make --no-print-directory -s -f "$stub/main.mk" STUB="$stub" SRC="$src" \
           TOP_MK="$src/Android.mk" FLAGS="$flags" 2>&1) || { echo "$declared"; exit 1; }
if diff -u --label "CMake ($cmake_list)" --label "Android.mk" \
     <(sort -u "$cmake_list") <(sort -u <<<"$declared"); then
  echo "ok: the Android.mk files declare what the CMake build makes:"
  grep '^module' <<<"$declared"
else
  echo "The Android.mk files and the CMake build disagree (lines above: - only in CMake, + only in Android.mk)."
  exit 1
fi
