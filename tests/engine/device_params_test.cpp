/*
 * Tests the seeded generation of simulated device parameters and the seed derivation feeding it.
 * draw_device_params is expected to be a pure function of a 32-bit seed over std::mt19937, with
 * uniform_step turning each 32-bit draw into a float within [a, b]. fold_seed combines the low 32
 * clock bits with the seed property's bytes, and calls the random reader only when that property
 * is unset or empty. derive_seed reads the property from the file named by QELVO_PROPERTIES and
 * folds it into the steady clock; its test brackets the call with clock readings to check it.
 */
#include "engine/device_params.h"

#include <sys/system_properties.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/printed_digits.h"

namespace qelvo::testing {
namespace {

// Golden values: each field must round to the digits printed beside it, so any change in draw
// order or arithmetic that moves a field fails here.
TEST(DrawDeviceParams, Seed5489GivesTheReferenceDevice) {
    // The generator underneath is MT19937 with standard seeding.
    std::mt19937 gen(5489u);
    // Pinning the library generator's first outputs for this seed separates a generator mismatch
    // from a fault in the parameter drawing.
    EXPECT_EQ(gen(), 3499211612u);
    EXPECT_EQ(gen(), 581869302u);
    EXPECT_EQ(gen(), 3890346734u);

    const DeviceParams p = draw_device_params(5489u);
    const struct {
        const char* name;
        float value;
        const char* printed;
    } kFields[] = {
        {"yaw_base_deg", p.yaw_base_deg, "293.3005"},
        {"pitch_base_deg", p.pitch_base_deg, "-6.019506"},
        {"roll_base_deg", p.roll_base_deg, "5.681087"},
        {"yaw_drift_dps", p.yaw_drift_dps, "0.01206031"},
        {"pitch_drift_dps", p.pitch_drift_dps, "-0.007460264"},
        {"roll_drift_dps", p.roll_drift_dps, "0.009377355"},
        {"wobble_amp_deg", p.wobble_amp_deg, "0.1916348"},
        {"accel_amp", p.accel_amp, "0.04143056"},
        {"phase[0]", p.phase[0], "1.936271"},
        {"phase[11]", p.phase[11], "0.9903122"},
        {"sway_freq[0]", p.sway_freq[0], "0.2487181"},
        {"sway_freq[5]", p.sway_freq[5], "0.1861977"},
        {"wobble_freq[0]", p.wobble_freq[0], "3.615454"},
        {"wobble_freq[5]", p.wobble_freq[5], "2.712227"},
        {"mag_base[0]", p.mag_base[0], "38.01054"},
        {"mag_base[1]", p.mag_base[1], "11.35730"},
        {"mag_base[2]", p.mag_base[2], "-38.67716"},
    };
    for (const auto& f : kFields) {
        SCOPED_TRACE(f.name);
        EXPECT_ROUNDS_TO(f.value, f.printed);
    }
    // A second draw from the same seed must compare equal, so the draw keeps no state between
    // calls.
    EXPECT_EQ(draw_device_params(5489u), p);  // a pure function of the seed
}

TEST(DrawDeviceParams, InvariantsHoldAcrossSeeds) {
    // For 0xffffffffu, seed + 1 wraps to 0, so the neighbour check also covers the wrap.
    for (uint32_t seed : {0u, 1u, 5489u, 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(seed);
        const DeviceParams p = draw_device_params(seed);
        EXPECT_GE(p.yaw_base_deg, 0.0f);
        EXPECT_LE(p.yaw_base_deg, 360.0f);
        for (float f : p.sway_freq) EXPECT_GT(f, 0.0f);
        for (float f : p.wobble_freq) EXPECT_GT(f, 0.0f);
        EXPECT_LT(p.mag_base[2], 0.0f);
        EXPECT_NE(draw_device_params(seed + 1), p);
    }
}

// The expected values imply u = float(d) * 2^-32 and a result of u * (b - a) + a, all in float.
// 4294967168 is 2^32 - 128, a tie between the floats 2^32 - 256 and 2^32 that rounds to even,
// giving 2^32: u is then 1 and the result is exactly b.
TEST(UniformStep, SinglePrecisionSteps) {
    const struct {
        uint32_t d;
        float a, b, want;
    } kCases[] = {
        {0u, -9.0f, 13.0f, -9.0f},
        // From 4294967168 up, float(d) is 2^32: u is 1 and the value is exactly b.
        {4294967168u, 0.0f, 360.0f, 360.0f},
        {4294967295u, 0.0f, 360.0f, 360.0f},
        // The largest d below that: float(d) is 2^32 - 256, just under b.
        {4294967167u, 0.0f, 360.0f, (0x1p32f - 256.0f) * 0x1p-32f * 360.0f},
        // Half way; the span is rounded to float before the multiply.
        {0x80000000u, 0.65f, 1.35f, 0.5f * (1.35f - 0.65f) + 0.65f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.d);
        EXPECT_EQ(uniform_step(c.d, c.a, c.b), c.want);
    }
    // The spans are not exact as floats; 0.70000005f is why the half-way case computes its
    // expectation in float rather than writing 1.0.
    EXPECT_EQ(1.35f - 0.65f, 0.70000005f);
    EXPECT_EQ(4.1f - 1.7f, 2.3999999f);
}

// Shows that the upper bound 360 is reachable, which is why the invariant test allows yaw_base_deg
// to equal 360.
TEST(DrawDeviceParams, TopOutputOnFirstDrawGivesExactly360) {
    // A seed whose first output is at least 4294967168, where float(d) rounds up to 2^32.
    constexpr uint32_t kSeed = 14784396u;
    std::mt19937 gen(kSeed);
    ASSERT_EQ(gen(), 4294967279u);
    EXPECT_EQ(draw_device_params(kSeed).yaw_base_deg, 360.0f);
}

// A reader that records its calls and returns a fixed value.
struct FakeRandomDevice {
    uint32_t value = 0;
    int calls = 0;
    // The returned reader captures this, so the FakeRandomDevice must outlive it.
    RandomDeviceReader reader() {
        return [this] {
            ++calls;
            return value;
        };
    }
};

// Fold: s starts as the low 32 bits of the clock, then s = s * 131 + byte for each unsigned byte,
// mod 2^32. '4' is 52 and '2' is 50. With a non-empty property the reader must not be called.
TEST(FoldSeed, FoldsPropertyBytesIntoTheClock) {
    const struct {
        const char* label;
        int64_t clock_ns;
        std::string property;
        uint32_t want;
    } kCases[] = {
        {"42 over clock 0", 0, "42", 6862u},  // 0*131+52 = 52, 52*131+50 = 6862
        {"clock stays in the seed", 1, "42", (131u + 52u) * 131u + 50u},
        {"only the low 32 clock bits", 0x500000000 + 7, "4", 7u * 131u + 52u},
        {"bytes above 127 are unsigned", 0, "\x80\xff", 128u * 131u + 255u},
        {"wraps mod 2^32", 0xffffffff, "\xff", 0xffffffffu * 131u + 255u},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        FakeRandomDevice random;
        EXPECT_EQ(fold_seed(c.clock_ns, c.property, random.reader()), c.want);
        EXPECT_EQ(random.calls, 0);
    }
}

// Unset and empty are treated alike: the low 32 clock bits are XORed with one reader value.
// 0x100000123 keeps 0x123, giving 0x123 ^ 0xdeadbeef.
TEST(FoldSeed, UnsetOrEmptyPropertyMixesInOneRandomValue) {
    for (const std::optional<std::string_view> property :
         {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
        FakeRandomDevice random{0xdeadbeefu};
        EXPECT_EQ(fold_seed(0x100000123, property, random.reader()), 0x123u ^ 0xdeadbeefu);
        EXPECT_EQ(random.calls, 1);
    }
    // The random device's failure reaches the caller.
    const RandomDeviceReader failing = []() -> uint32_t { throw std::runtime_error("no device"); };
    // The reader's exception is not caught or replaced by fold_seed.
    EXPECT_THROW(fold_seed(0, std::nullopt, failing), std::runtime_error);
}

TEST(DeriveSeed, FoldsTheSeedPropertyIntoTheSteadyClock) {
    const std::string path =
        ::testing::TempDir() + "qelvo_seed_" + std::to_string(::getpid()) + ".prop";
    // The spaces around '=' and the line before it check that the key is still found and its value
    // read as "42".
    std::ofstream(path) << "other=1\npersist.qelvo.sensor.seed = 42\n";
    ::setenv("QELVO_PROPERTIES", path.c_str(), 1);
    auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const int64_t before = now();
    const uint32_t seed = derive_seed();
    const int64_t after = now();
    ::unsetenv("QELVO_PROPERTIES");
    std::remove(path.c_str());

    // Some clock reading between the two must explain the seed (the fold never calls the
    // reader here, so any reader will do).
    const RandomDeviceReader unused = [] { return 0u; };
    bool explained = false;
    // Trying every nanosecond between the two readings is bounded by how long derive_seed took.
    for (int64_t c = before; c <= after && !explained; ++c) {
        explained = fold_seed(c, "42", unused) == seed;
    }
    EXPECT_TRUE(explained) << "seed " << seed << " from no clock reading in [" << before << ", "
                           << after << "]";
}

}  // namespace
}  // namespace qelvo::testing
