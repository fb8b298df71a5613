// The service the transaction fuzzer talks to: the real QelvoSensors with fixed device
// parameters, made afresh for each input and destroyed with it, so no input sees another's
// state. It is made without a pump thread (PumpStart::kStepped): nothing runs
// between or across inputs, and the pump is stepped here instead, after the transaction, into
// whatever queue the service holds then.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <memory>

#include "hal/internal/default_mode.h"
#include "hal/qelvo_sensors.h"

namespace qelvo::fuzz {

// What the service is like before the input's transaction; bits of one input byte.
struct ServiceSetup {
    bool platform = false;   // HalMode::kPlatform instead of the default mode
    bool prepared = false;   // a valid queue of our own attached and every sensor enabled
    bool injecting = false;  // DATA_INJECTION set (platform mode only)

    static ServiceSetup from_bits(uint8_t bits) {
        return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
    }
};

class FuzzService {
  public:
    explicit FuzzService(ServiceSetup setup);
    ~FuzzService();  // the binder first, then the service; no thread to join
    FuzzService(const FuzzService&) = delete;
    FuzzService& operator=(const FuzzService&) = delete;

    AIBinder* binder() const { return binder_.get(); }
    // Every sensor enabled, one pump cycle with all of them due, one flush: writes into the
    // queue the service holds, which the input may have replaced.
    void step_pump();

  private:
    std::shared_ptr<QelvoSensors> service_;
    ndk::SpAIBinder binder_;
    DefaultMode::Cycle cycle_;  // the default mode's pump state between steps
};

}  // namespace qelvo::fuzz
