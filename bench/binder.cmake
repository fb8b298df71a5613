# Binder round trips against a bare socket pair between the same two processes.
target_sources(qelvo_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/binder_bench.cpp)
target_link_libraries(qelvo_bench PRIVATE qelvo_binder qelvo_servicemanager_lib)
