# The event-queue writer's attach from a descriptor and its writes into what it attached.
# Inputs: transport/queue_input.h; seeds: corpus/queue_attach/, made by queue_attach_seeds (build
# it with this preset and run it with that folder).
qelvo_add_fuzzer(queue_attach SOURCES transport/queue_attach_fuzzer.cpp LIBS qelvo_transport)
target_include_directories(fuzz_queue_attach PRIVATE gen)

add_executable(queue_attach_seeds transport/make_seeds.cpp)
qelvo_target_defaults(queue_attach_seeds)
target_link_libraries(queue_attach_seeds PRIVATE qelvo_transport)
