# The Corvane tablet's device-support modules, with the files that give them
# their devices and start its programs. Inherit it from the product makefile:
#   $(call inherit-product, device/<vendor>/corvane/corvane.mk)
# The hardware modules are found by the board word in their names, so the
# board's ro.hardware (androidboot.hardware=) must be "corvane".

CORVANE_DEVICE_DIR := $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))

PRODUCT_PACKAGES += \
    gps.corvane \
    lights.corvane \
    libravelin-pelquin2 \
    agent \
    service \
    fake_touchscreen

# ueventd reads /ueventd.<ro.hardware>.rc after its own rules; init imports
# /init.<ro.hardware>.rc from its init.rc. The system bus reads the policy
# files of its system.d folder after its own configuration
# (docs/porting.md).
PRODUCT_COPY_FILES += \
    $(CORVANE_DEVICE_DIR)/ueventd.corvane.rc:root/ueventd.corvane.rc \
    $(CORVANE_DEVICE_DIR)/init.corvane.rc:root/init.corvane.rc \
    $(CORVANE_DEVICE_DIR)/corvane-agent-bus.conf:system/etc/dbus-1/system.d/corvane-agent-bus.conf
