# Engine: one motion sample, every sensor of a profile and one parameter draw, each beside the
# floor it cannot beat. The shipped profiles are read from the source tree.
target_sources(qelvo_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp)
target_link_libraries(qelvo_bench PRIVATE qelvo_engine)
target_compile_definitions(qelvo_bench PRIVATE QELVO_PROFILE_DIR="${PROJECT_SOURCE_DIR}/etc/profiles")
