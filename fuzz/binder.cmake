# The binder runtime's message decoding: framing, references, descriptors, then parcel reads.
# Inputs: binder/wire_input.h; seeds: corpus/binder_wire/, made by binder_wire_seeds (build it
# with this preset and run it with that folder).
qelvo_add_fuzzer(binder_wire SOURCES binder/binder_wire_fuzzer.cpp LIBS qelvo_binder)
target_include_directories(fuzz_binder_wire PRIVATE ${PROJECT_SOURCE_DIR}/platform/binder/src gen)

add_executable(binder_wire_seeds binder/make_seeds.cpp)
qelvo_target_defaults(binder_wire_seeds)
target_include_directories(binder_wire_seeds PRIVATE ${PROJECT_SOURCE_DIR}/platform/binder/src)
target_link_libraries(binder_wire_seeds PRIVATE qelvo_binder)
