#!/bin/sh
# In the tablet VM (vm/test.sh runs it through vm/run.sh): ctest on the
# 32-bit tree's guest tests (label vm). The tree is read-only here, so ctest
# keeps its records on a tmpfs over BUILD/Testing; its summary and log go to
# the host through /vm-out.
build=${1:?usage: tests.sh BUILD_DIR}
mount -t tmpfs ctest "$build/Testing" || exit 1
status=0
# A test that fails is run once more (--repeat until-pass:2): in about one
# JVM start in 150 under TCG the 32-bit Java VM hung before it loaded
# anything (docs/vm.md); a fault of ours fails both times. The first
# attempt's output stays in ctest's log.
ctest --test-dir "$build" -L vm -j2 --repeat until-pass:2 --output-on-failure \
  > /vm-out/ctest-output.txt 2>&1 || status=$?
cat /vm-out/ctest-output.txt
cp "$build/Testing/Temporary/LastTest.log" /vm-out/ 2>/dev/null
exit $status
