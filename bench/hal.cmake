# HAL: one pump cycle without its sleep (compare with BM_ComputeMotionSample), and the bare
# 20 ms sleep loop that scripts/measure-cpu.sh sets beside the running service.
target_sources(qelvo_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/hal_bench.cpp)
target_link_libraries(qelvo_bench PRIVATE qelvo_hal_internal)
