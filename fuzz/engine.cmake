# The scenario document and trace parsers, and sampling what they accept. Seeds: corpus/scenario/,
# the shipped examples (etc/scenarios/).
qelvo_add_fuzzer(scenario SOURCES engine/scenario_fuzzer.cpp LIBS qelvo_engine)
# Device profile documents. Seeds: corpus/profile/, the shipped profiles (etc/profiles/).
qelvo_add_fuzzer(profile SOURCES engine/profile_fuzzer.cpp LIBS qelvo_engine)
