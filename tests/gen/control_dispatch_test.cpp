// The IQelvoControl stub's transaction function and its proxy against it in one process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "qelvo/mutex.h"
#include "tests/support/dispatch_table.h"
#include "tests/support/fd_util.h"
#include "vendor/qelvo/sensors/BnQelvoControl.h"
#include "vendor/qelvo/sensors/BpQelvoControl.h"
#include "tests/support/wire.h"

namespace qelvo::testing {
namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::qelvo::sensors::_aidl_vendor_qelvo_sensors_IQelvoControl_onTransact;
using aidl::vendor::qelvo::sensors::BnQelvoControl;
using aidl::vendor::qelvo::sensors::BpQelvoControl;
using aidl::vendor::qelvo::sensors::IQelvoControl;
using ndk::ScopedAStatus;
using ndk::SharedRefBase;

// Each descriptor's content, read during the call (the descriptors close when it returns).
std::string contents(const NativeHandle& handle) {
    // Each descriptor adds its content followed by one comma, so two descriptors holding "one" and
    // "two" give "one,two,".
    std::string out;
    for (const auto& fd : handle.fds) {
        char buf[64] = {};
        // pread at offset 0 reads from the start without moving the descriptor's offset; a failure
        // returns -1, which the next line turns into an empty content.
        ssize_t n = pread(fd.get(), buf, sizeof buf, 0);
        out += std::string(buf, n > 0 ? static_cast<size_t>(n) : 0) + ",";
    }
    return out;
}

// Records each call as one line; answers with `fail_with` when it is set.
class RecordingControl : public BnQelvoControl {
  public:
    // Set between calls; every method records its call first and then answers with this, so a
    // refused call still appears in calls().
    binder_exception_t fail_with = EX_NONE;

    // On failure the string put in *out is not sent; the refused case expects only the exception
    // header and "no".
    ScopedAStatus describe(std::string* out) override {
        record("describe");
        *out = "{\"seed\": 7}";
        return status();
    }
    // Records the text, the names separated by spaces, each descriptor's content and the count of
    // ints, as in "loadScenario {} | a.csv b.csv | fds=one,two, ints=0".
    ScopedAStatus loadScenario(const std::string& text, const std::vector<std::string>& names,
                               const NativeHandle& traces) override {
        std::ostringstream line;
        line << "loadScenario " << text << " |";
        for (const auto& n : names) line << " " << n;
        line << " | fds=" << contents(traces) << " ints=" << traces.ints.size();
        record(line.str());
        return status();
    }
    // The stream's default format prints 90 as "90" and -45.5 as "-45.5", the text the cases
    // expect.
    ScopedAStatus setPose(double a, double p, double r, double s) override {
        std::ostringstream line;
        line << "setPose " << a << " " << p << " " << r << " " << s;
        record(line.str());
        return status();
    }
    ScopedAStatus useHandheld() override {
        record("useHandheld");
        return status();
    }
    ScopedAStatus setDynamicSensorConnected(const std::string& name, bool connected) override {
        record("setDynamicSensorConnected " + name + (connected ? " true" : " false"));
        return status();
    }
    ScopedAStatus playGesture(const std::string& kind, double d, double intensity) override {
        std::ostringstream line;
        line << "playGesture " << kind << " " << d << " " << intensity;
        record(line.str());
        return status();
    }

    // Copies the list under the lock, so the caller gets a snapshot that later calls do not
    // change.
    std::vector<std::string> calls() {
        MutexLock lock(mutex_);
        return calls_;
    }

  private:
    // Appends under the same lock calls() takes, so calls_ is never read while being written.
    void record(std::string line) {
        MutexLock lock(mutex_);
        calls_.push_back(std::move(line));
    }
    // Any exception other than EX_NONE is sent with the message "no", which the replies and the
    // proxy test expect.
    ScopedAStatus status() const {
        if (fail_with == EX_NONE) return ScopedAStatus::ok();
        return ScopedAStatus::fromExceptionCodeWithMessage(fail_with, "no");
    }
    Mutex mutex_;
    std::vector<std::string> calls_ GUARDED_BY(mutex_);
};

TEST(ControlStub, DecodesArgumentsCallsOnlyOnSuccessAndRepliesAfterTheHeader) {
    // loadScenario arguments: text "{}", a name count of 2 and the two names, then a present
    // handle whose two descriptors refer to table entries 0 and 1, with an empty ints array.
    Wire load = Wire().str("{}").i32(2).str("a.csv").str("b.csv");
    load.marked().i32(2).ref(0).ref(1).i32_array({}).end();
    // After a name count of 0, a 0 where the handle's marker stands reads as a null handle,
    // refused with STATUS_UNEXPECTED_NULL before the method runs.
    Wire load_null_handle = Wire().str("{}").i32(0).i32(0);
    // A successful void method replies with the EX_NONE header alone.
    const Wire kOk = Wire().i32(EX_NONE);

    // Each case reads as name, transaction code, arguments, the fail_with to set, expected status,
    // expected calls and expected reply; codes 1 to 6 reach the six methods, while 0, 7 and
    // 0x00fffffe are unknown, and no case whose arguments fail to decode records a call.
    const std::vector<DispatchCase> cases = {
        {"code 0", 0, {}, EX_NONE, STATUS_UNKNOWN_TRANSACTION, {}, {}},
        {"code 7", 7, {}, EX_NONE, STATUS_UNKNOWN_TRANSACTION, {}, {}},
        {"interface version query", 0x00fffffe, {}, EX_NONE, STATUS_UNKNOWN_TRANSACTION, {}, {}},
        {"describe",
         1,
         {},
         EX_NONE,
         STATUS_OK,
         {"describe"},
         Wire().i32(EX_NONE).str("{\"seed\": 7}")},
        {"describe refused: header alone",
         1,
         {},
         EX_SECURITY,
         STATUS_OK,
         {"describe"},
         Wire().i32(EX_SECURITY).str("no")},
        {"loadScenario",
         2,
         load,
         EX_NONE,
         STATUS_OK,
         {"loadScenario {} | a.csv b.csv | fds=one,two, ints=0"},
         kOk},
        {"loadScenario refused",
         2,
         load,
         EX_ILLEGAL_ARGUMENT,
         STATUS_OK,
         {"loadScenario {} | a.csv b.csv | fds=one,two, ints=0"},
         Wire().i32(EX_ILLEGAL_ARGUMENT).str("no")},
        {"loadScenario, null handle", 2, load_null_handle, EX_NONE, STATUS_UNEXPECTED_NULL, {}, {}},
        {"loadScenario, name count past the data",
         2,
         Wire().str("{}").i32(3).str("a"),
         EX_NONE,
         STATUS_BAD_VALUE,
         {},
         {}},
        {"setPose",
         3,
         Wire().f64(90).f64(-45.5).f64(180).f64(2),
         EX_NONE,
         STATUS_OK,
         {"setPose 90 -45.5 180 2"},
         kOk},
        {"setPose cut short",
         3,
         Wire().f64(90).f64(0).f64(0),
         EX_NONE,
         STATUS_NOT_ENOUGH_DATA,
         {},
         {}},
        {"useHandheld", 4, {}, EX_NONE, STATUS_OK, {"useHandheld"}, kOk},
        {"setDynamicSensorConnected",
         5,
         Wire().str("LIS2DW12").i32(1),
         EX_NONE,
         STATUS_OK,
         {"setDynamicSensorConnected LIS2DW12 true"},
         kOk},
        {"setDynamicSensorConnected, disconnect by handle refused",
         5,
         Wire().str("20").i32(0),
         EX_ILLEGAL_ARGUMENT,
         STATUS_OK,
         {"setDynamicSensorConnected 20 false"},
         Wire().i32(EX_ILLEGAL_ARGUMENT).str("no")},
        {"setDynamicSensorConnected without its flag",
         5,
         Wire().str("20"),
         EX_NONE,
         STATUS_NOT_ENOUGH_DATA,
         {},
         {}},
        {"playGesture",
         6,
         Wire().str("shake").f64(1.25).f64(0.5),
         EX_NONE,
         STATUS_OK,
         {"playGesture shake 1.25 0.5"},
         kOk},
        {"playGesture without its intensity",
         6,
         Wire().str("tilt").f64(2),
         EX_NONE,
         STATUS_NOT_ENOUGH_DATA,
         {},
         {}},
    };
    // The descriptor table holds "one" and "two", the contents the loadScenario cases expect; the
    // last argument adds no check of its own.
    run_dispatch_table<RecordingControl>(
        cases, {"one", "two"}, _aidl_vendor_qelvo_sensors_IQelvoControl_onTransact,
        [](const DispatchCase&, const AParcel*) {});
}

TEST(ControlProxy, EveryOperationRoundTripsAndLocalLookupsGiveTheObject) {
    auto control = SharedRefBase::make<RecordingControl>();
    ndk::SpAIBinder binder = control->asBinder();
    // fromBinder on the object's own binder gives back that object, and on an empty binder gives
    // null.
    EXPECT_EQ(IQelvoControl::fromBinder(binder), control);
    EXPECT_EQ(IQelvoControl::fromBinder(ndk::SpAIBinder()), nullptr);

    auto proxy = SharedRefBase::make<BpQelvoControl>(binder);
    // The set of open descriptors before any call, compared after the last one to show the calls
    // leave none open.
    std::set<std::string> before = open_fds();
    std::string json;
    EXPECT_TRUE(proxy->describe(&json).isOk());
    EXPECT_EQ(json, "{\"seed\": 7}");
    NativeHandle traces;
    traces.fds.push_back(memfd_with("walk"));
    EXPECT_TRUE(proxy->loadScenario("{\"x\":1}", {"walk.csv"}, traces).isOk());
    // Dropping the handle closes the test's own memfd, which would otherwise still be open when
    // the sets are compared.
    traces = NativeHandle();
    // Values beyond the usual angle ranges pass unchanged through proxy and stub, as the recorded
    // line shows.
    EXPECT_TRUE(proxy->setPose(-370.25, 90, -180, 3600).isOk());
    EXPECT_TRUE(proxy->useHandheld().isOk());
    EXPECT_TRUE(proxy->setDynamicSensorConnected("20", false).isOk());
    EXPECT_TRUE(proxy->playGesture("flip", 3, 2).isOk());
    // Set only after the successful calls; the refused setPose still ends up last in calls().
    control->fail_with = EX_ILLEGAL_ARGUMENT;
    ScopedAStatus refused = proxy->setPose(0, 0, 0, 0);
    EXPECT_EQ(refused.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
    EXPECT_STREQ(refused.getMessage(), "no");
    EXPECT_EQ(open_fds(), before);
    EXPECT_EQ(
        control->calls(),
        (std::vector<std::string>{
            "describe", "loadScenario {\"x\":1} | walk.csv | fds=walk, ints=0",
            "setPose -370.25 90 -180 3600", "useHandheld", "setDynamicSensorConnected 20 false",
            "playGesture flip 3 2", "setPose 0 0 0 0"}));
}

}  // namespace
}  // namespace qelvo::testing
