# The floors the measurement scripts set beside the running service: plain programs, built in
# every configuration that builds this folder (their short runs are tests, also under the
# sanitizers), unlike the benchmark program.
add_executable(qelvo-sleep-loop ${CMAKE_CURRENT_LIST_DIR}/sleep_loop.cpp)
qelvo_target_defaults(qelvo-sleep-loop)

# The platform-mode pump's floor: sleeps to absolute deadlines and makes one futex wake at each
# (scripts/measure-platform.sh).
add_executable(qelvo-deadline-loop ${CMAKE_CURRENT_LIST_DIR}/deadline_loop.cpp)
qelvo_target_defaults(qelvo-deadline-loop)

# The profile pump's floor: the same deadlines, events and queue writes with their wakes as the
# service serving `phone` at 400 Hz (scripts/measure-profile.sh). A short run must write every
# event it fills: 40 wakes of the 2.5 ms grid carry 10 × 4 + 10 × 10 + 10 × 9 + 10 × 4 events.
add_executable(qelvo-profile-floor ${CMAKE_CURRENT_LIST_DIR}/profile_floor.cpp)
qelvo_target_defaults(qelvo-profile-floor)
target_link_libraries(qelvo-profile-floor PRIVATE qelvo_transport)
if(BUILD_TESTING)
  add_test(NAME profile_floor_writes_every_event COMMAND qelvo-profile-floor 0.1)
  set_tests_properties(profile_floor_writes_every_event PROPERTIES LABELS bench TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^wakes 40, events 270, written 270\n$")
endif()

# A direct channel's floor: the same 1.25 ms deadlines and the same two records per deadline
# written into a sealed memfd ring as the service at VERY_FAST on two sensors
# (scripts/measure-direct.sh). A short run writes every record: 80 wakes of two records each.
add_executable(qelvo-direct-floor ${CMAKE_CURRENT_LIST_DIR}/direct_floor.cpp)
qelvo_target_defaults(qelvo-direct-floor)
target_link_libraries(qelvo-direct-floor PRIVATE qelvo_transport)
if(BUILD_TESTING)
  add_test(NAME direct_floor_writes_every_record COMMAND qelvo-direct-floor 0.1)
  set_tests_properties(direct_floor_writes_every_record PROPERTIES LABELS bench TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^wakes 80, records 160, last counter 160\n$")
endif()
