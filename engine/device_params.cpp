#include "engine/device_params.h"

#include <fcntl.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <system_error>

namespace qelvo {
namespace {

constexpr float kTwoPi = 6.2831855f;

// The seed property's value; nullopt when it reads as length 0 (unset or empty).
std::optional<std::string> read_seed_property() {
    char value[PROP_VALUE_MAX] = {};
    const int length = __system_property_get(kSeedProperty, value);
    if (length <= 0) return std::nullopt;
    return std::string(value, static_cast<size_t>(length));
}

// One unsigned 32-bit value from the kernel random device, read the way the standard library's
// random_device("/dev/urandom") does (one 4-byte read), but with a close-on-exec descriptor,
// which libstdc++'s does not use. Failures throw std::system_error, as random_device's do.
uint32_t read_urandom() {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open /dev/urandom");
    uint32_t value = 0;
    auto* out = reinterpret_cast<unsigned char*>(&value);
    size_t got = 0;
    int error = 0;
    while (got < sizeof(value)) {
        const ssize_t n = ::read(fd, out + got, sizeof(value) - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? errno : EIO;  // 0: the device ended, which it never should
            break;
        }
    }
    ::close(fd);
    if (error != 0) throw std::system_error(error, std::generic_category(), "read /dev/urandom");
    return value;
}

}  // namespace

uint32_t fold_seed(int64_t clock_ns, std::optional<std::string_view> property,
                   const RandomDeviceReader& read_random_device) {
    uint32_t s = static_cast<uint32_t>(static_cast<uint64_t>(clock_ns));
    if (property && !property->empty()) {
        for (const char ch : *property) {
            // Bytes count as 0..255 whatever the signedness of char.
            s = s * 131u + static_cast<unsigned char>(ch);
        }
    } else {
        s ^= read_random_device();
    }
    return s;
}

uint32_t derive_seed() {
    const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    const std::optional<std::string> property = read_seed_property();
    return fold_seed(now_ns, property, read_urandom);
}

float uniform_step(uint32_t d, float a, float b) {
    const float u = static_cast<float>(d) * 0x1p-32f;
    const float span = b - a;
    const float scaled = u * span;  // two statements: no fused multiply-add
    return scaled + a;
}

DeviceParams draw_device_params(uint32_t seed) {
    std::mt19937 gen(seed);
    // Each call consumes the next output; statements keep the draw order explicit.
    auto draw = [&gen](float a, float b) {
        return uniform_step(static_cast<uint32_t>(gen()), a, b);
    };

    DeviceParams p;
    p.yaw_base_deg = draw(0.0f, 360.0f);
    p.pitch_base_deg = draw(-9.0f, 13.0f);
    p.roll_base_deg = draw(-7.0f, 7.0f);
    p.yaw_drift_dps = draw(-0.018f, 0.018f);
    p.pitch_drift_dps = draw(-0.01f, 0.01f);
    p.roll_drift_dps = draw(-0.01f, 0.01f);
    const float hand_scale = draw(0.65f, 1.35f);
    p.wobble_amp_deg = draw(0.1f, 0.32f) * hand_scale;
    p.accel_amp = hand_scale * draw(0.01f, 0.045f);
    for (float& phase : p.phase) phase = draw(0.0f, kTwoPi);
    for (float& f : p.sway_freq) f = draw(0.06f, 0.32f);
    for (float& f : p.wobble_freq) f = draw(1.7f, 4.1f);
    const float field_angle = draw(0.0f, kTwoPi);
    const float field_strength = draw(28.0f, 52.0f);
    float sin_angle = 0.0f;
    float cos_angle = 0.0f;
    ::sincosf(field_angle, &sin_angle, &cos_angle);
    p.mag_base[0] = field_strength * cos_angle;
    p.mag_base[1] = 0.35f * (sin_angle * field_strength);
    p.mag_base[2] = -draw(31.0f, 43.0f);
    return p;
}

}  // namespace qelvo
