# HAL: one pump cycle without its sleep (compare with BM_ComputeMotionSample), and the bare
# 20 ms sleep loop that scripts/measure-cpu.sh sets beside the running service.
target_sources(qelvo_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/hal_bench.cpp)
target_link_libraries(qelvo_bench PRIVATE qelvo_hal_internal)

add_executable(qelvo-sleep-loop ${CMAKE_CURRENT_LIST_DIR}/sleep_loop.cpp)
qelvo_target_defaults(qelvo-sleep-loop)

# The platform-mode pump's floor: sleeps to absolute deadlines and makes one futex wake at each
# (scripts/measure-platform.sh).
add_executable(qelvo-deadline-loop ${CMAKE_CURRENT_LIST_DIR}/deadline_loop.cpp)
qelvo_target_defaults(qelvo-deadline-loop)
