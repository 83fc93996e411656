# The six deliverables for a make-based platform tree. Each folder's
# Android.mk builds one module; platform/, sim/, bench/, fuzz/ and the tests
# are for the PC only and stay out of the device build.
include $(call all-named-subdir-makefiles,gps lights term agent service fake_touchscreen)
