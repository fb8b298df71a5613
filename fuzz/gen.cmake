# Fuzzers of the binder interface layer (gen/): the ISensors transaction function and every
# record's decoder. Inputs: fuzz/gen/fuzz_input.h; seeds: corpus/<name>/, made by
# gen_fuzz_seeds (build it with this preset and run it with the corpus folder).
qelvo_add_fuzzer(sensors_transact
  SOURCES gen/sensors_transact_fuzzer.cpp gen/fuzz_sensors_service.cpp LIBS qelvo_hal_internal)
qelvo_add_fuzzer(parcelables SOURCES gen/parcelables_fuzzer.cpp LIBS qelvo_gen)

add_executable(gen_fuzz_seeds gen/make_seeds.cpp)
qelvo_target_defaults(gen_fuzz_seeds)
target_link_libraries(gen_fuzz_seeds PRIVATE qelvo_gen)
