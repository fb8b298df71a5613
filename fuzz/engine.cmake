# The scenario document and trace parsers, and sampling what they accept. Seeds: corpus/scenario/,
# the shipped examples (etc/scenarios/).
qelvo_add_fuzzer(scenario SOURCES engine/scenario_fuzzer.cpp LIBS qelvo_engine)
# Device profile documents. Seeds: corpus/profile/, the shipped profiles (etc/profiles/).
qelvo_add_fuzzer(profile SOURCES engine/profile_fuzzer.cpp LIBS qelvo_engine)
# The export readers (Sensor Logger, phyphox, GNSS Logger). Seeds: corpus/trace_format/, the
# shipped samples (etc/traces/) led by the byte that picks their format.
qelvo_add_fuzzer(trace_format SOURCES engine/trace_format_fuzzer.cpp LIBS qelvo_engine)
