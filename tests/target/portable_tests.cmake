# Tests of the portable units, one source for both builds: each runs on the emulated target
# (tests/target/CMakeLists.txt); those marked HOST, which no host test covers, run on the host as
# well (tests/CMakeLists.txt). The calendar, link-table and pH tests have host tests of their own
# that share their case tables.
#   sensorctl_portable_test(NAME [HOST] SOURCES test.cpp [FIRMWARE sources from the root...] [LIBS ...])
sensorctl_portable_test(format HOST SOURCES test_format.cpp)
sensorctl_portable_test(console_rules HOST SOURCES test_console_rules.cpp
  FIRMWARE board/console_io/user_io.cpp)
sensorctl_portable_test(calendar SOURCES test_calendar.cpp LIBS boardtime)
sensorctl_portable_test(link_table SOURCES test_link_table.cpp FIRMWARE link/link_table.cpp)
sensorctl_portable_test(ph_math SOURCES test_ph_math.cpp FIRMWARE sampling/ph_math.cpp)
