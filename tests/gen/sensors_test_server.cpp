// Test helper: registers a RecordingSensors under the given name and serves it.
//   gen_sensors_test_server NAME
// Prints "registered" on stdout once the manager has the binder, then serves (or exits 1).
#include "recording_sensors.h"
#include "tests/support/test_server.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto sensors = ndk::SharedRefBase::make<qelvo::testing::RecordingSensors>();
    ndk::SpAIBinder binder = sensors->asBinder();
    return qelvo::testing::register_and_serve(binder.get(), argv[1]);
}
