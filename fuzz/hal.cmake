# Direct report channels of the profile mode: registerDirectChannel / configDirectReport /
# unregisterDirectChannel with untrusted arguments, the pump stepped between them. Seeds:
# corpus/direct_channel/.
qelvo_add_fuzzer(direct_channel SOURCES hal/direct_channel_fuzzer.cpp LIBS qelvo_hal_internal)
target_compile_definitions(fuzz_direct_channel PRIVATE
  QELVO_PROFILE_DIR="${PROJECT_SOURCE_DIR}/etc/profiles")
target_include_directories(fuzz_direct_channel PRIVATE ${PROJECT_SOURCE_DIR})
