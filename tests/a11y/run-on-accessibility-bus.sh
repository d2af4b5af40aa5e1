#!/usr/bin/env bash
# Runs a test program on a private X server with a private session bus: the accessibility bus
# that the session bus starts for it (at-spi-bus-launcher, at-spi2-registryd), the program under
# test and the test's own reader see nobody else's, and all of it ends with the session.
set -euo pipefail
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
