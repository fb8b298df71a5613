# Engine: one motion sample and one parameter draw, each beside the floor it cannot beat.
target_sources(qelvo_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp)
target_link_libraries(qelvo_bench PRIVATE qelvo_engine)
