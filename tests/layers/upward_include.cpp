// Built only by the layer checks, against one library that must not expose this header.
#include QELVO_PROBE_HEADER
