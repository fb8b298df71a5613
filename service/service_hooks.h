// What the HAL process does differently on a host and on a device, behind one small interface.
//
// The service's main (qelvo_sensors_service.cpp) is the same code in both builds and uses only
// the platform's published names. Each build adds one implementation of these hooks: the host
// program (CMake) service/host/service_hooks.cpp, the device binary (Android.bp)
// service/device/service_hooks.cpp. Every hook is called from the main thread only, in the order
// declared here, and reports on standard error itself: none returns an error to handle.
#pragma once

namespace qelvo::service {

// Answers an informational command line (the host's lone --help, -h or --version, on standard
// output). True: it was answered and the process exits 0 without starting. False: start; the
// arguments are otherwise ignored.
bool answer_info_options(int argc, char** argv);

// Called first when starting, before any thread exists: arranges how the process is ended (the
// host's SIGTERM and SIGINT end the binder thread pool, so main returns and cleans up). A
// failure is said on standard error and start-up goes on.
void prepare_process_end();

// Called before the first call on the service manager: waits, bounded, for one to answer, as the
// platform's binder library does for its context manager. Silent when one answers at once; else
// one line on standard error, then up to kServiceManagerWaitSeconds. Returns either way: a
// manager that never came shows as a refused registration.
void wait_for_service_manager();
inline constexpr int kServiceManagerWaitSeconds = 10;

// Called when the service manager refused the registration, before the addService log line:
// says on standard error what the build can tell about why (the host names the socket folder
// when no service manager answers there).
void explain_registration_failure();

}  // namespace qelvo::service
