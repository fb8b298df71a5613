#include "hal/pump_thread.h"

#include <system_error>

namespace qelvo {

bool PumpThread::start() {
    running_.store(true);
    if (stepped_ || thread_.joinable()) return true;
    try {
        thread_ = std::thread([this] { mode_.pump_loop(running_); });
    } catch (const std::system_error&) {
        // No thread: the queue stays attached and a later initialize tries again.
        return false;
    }
    return true;
}

void PumpThread::stop() {
    {
        MutexLock lock(outlet_.control_mutex);
        running_.store(false);
    }
    mode_.wake_pump();
    if (thread_.joinable()) thread_.join();
}

}  // namespace qelvo
