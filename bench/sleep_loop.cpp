// The CPU-use baseline for the pump: a program that does nothing but sleep 20 ms in a loop.
// scripts/measure-cpu.sh measures it the same way as the service, in the same run.
#include <chrono>
#include <thread>

int main() {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
