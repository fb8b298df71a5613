# Event transport: queue write against memcpy, the wake, and the cross-process wake latency
# against a bare futex ping.
target_sources(qelvo_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/transport_bench.cpp)
# The wake benchmarks call the futex shim directly (transport/internal/).
target_link_libraries(qelvo_bench PRIVATE qelvo_transport_internal)
