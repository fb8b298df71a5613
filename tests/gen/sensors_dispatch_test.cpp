// The ISensors stub's transaction function, the proxies against it in one process, interface
// references and default implementations.
#include <gtest/gtest.h>

#include "android/hardware/sensors/BnSensors.h"
#include "android/hardware/sensors/BpSensors.h"
#include "android/hardware/sensors/BpSensorsCallback.h"
#include "every_operation.h"
#include "tests/support/dispatch_table.h"
#include "tests/support/fd_util.h"
#include "qelvo/gen/binder_calls.h"
#include "recording_sensors.h"
#include "tests/support/wire.h"

namespace qelvo::testing {
namespace {

using aidl::android::hardware::sensors::_aidl_android_hardware_sensors_ISensors_onTransact;
using aidl::android::hardware::sensors::_aidl_android_hardware_sensors_ISensorsCallback_onTransact;
using aidl::android::hardware::sensors::BpSensors;
using aidl::android::hardware::sensors::BpSensorsCallback;
using ndk::SharedRefBase;

// A binder of another interface, which knows no transaction.
ndk::SpAIBinder foreign_binder() {
    // Defined once per process through the static. Its create hook passes the user data through,
    // destroy does nothing, and each transaction answers STATUS_UNKNOWN_TRANSACTION, so no
    // ISensors code is understood.
    static AIBinder_Class* const clazz = AIBinder_Class_define(
        "qelvo.test.IOther", [](void* args) { return args; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_UNKNOWN_TRANSACTION;
        });
    return ndk::SpAIBinder(AIBinder_new(clazz, nullptr));
}

// A queue descriptor whose handle holds the descriptor at `fd_index` of the parcel's table.
Wire& queue_wire(Wire& w, int32_t quantum, int32_t fd_index) {
    w.marked().i32(3);
    for (int32_t offset : {0, 8, 16}) w.marked().i32(0).i32(offset).i64(8).end();
    return w.marked().i32(1).ref(fd_index).i32_array({}).end().i32(quantum).i32(1).end();
}

// Reply header alone: exception code EX_NONE, with no result following.
const Wire kOk = Wire().i32(EX_NONE);
// A refused reply: exception code plus an empty message string, with no result.
const Wire kRefused = Wire().i32(EX_UNSUPPORTED_OPERATION).str("");

// Codes 1 to 10 are the operations in declaration order, and 0, 11 and the version and hash
// queries are unknown. The table's descriptors "ring" and "wake" sit at indexes 0 and 1. A failed
// decode records no call and leaves the reply empty, and a refused operation replies with the
// header alone.
TEST(SensorsStub, DecodesInTableOrderCallsOnlyOnSuccessAndRepliesAfterTheHeader) {
    Wire initialize_null_cb;
    // Two descriptors referencing table entries 0 and 1, then a null binder for the callback.
    queue_wire(queue_wire(initialize_null_cb, 96, 0), 4, 1).null_ref();
    Wire second_marker_0;
    // A valid first descriptor, then marker 0 where the second should start.
    queue_wire(second_marker_0, 96, 0).i32(0);
    // Event: timestamp 5, handle 1, type 1, payload marker 1, tag 4 (scalar) 0.5, which the
    // service logs as "injectSensorData 1 5 tag=4".
    Wire event = Wire().marked().i64(5).i32(1).i32(1).i32(1).i32(4).f32(0.5f).end();
    // References table entry 1, so the service reads "wake" through the descriptor it received.
    Wire mem = Wire().marked().i32(1).i32(1).i32(4096).marked().i32(1).ref(1).i32_array({});
    mem.end().end();

    const std::vector<DispatchCase> cases = {
        {"code 0", 0, Wire().i32(3).i32(1), EX_NONE, STATUS_UNKNOWN_TRANSACTION, {}, {}},
        {"code 11", 11, Wire().i32(3).i32(1), EX_NONE, STATUS_UNKNOWN_TRANSACTION, {}, {}},
        {"interface version query", 0x00fffffe, {}, EX_NONE, STATUS_UNKNOWN_TRANSACTION, {}, {}},
        {"interface hash query", 0x00fffffd, {}, EX_NONE, STATUS_UNKNOWN_TRANSACTION, {}, {}},
        {"activate", 1, Wire().i32(3).i32(1), EX_NONE, STATUS_OK, {"activate 3 1"}, kOk},
        {"activate cut short", 1, Wire().i32(3), EX_NONE, STATUS_NOT_ENOUGH_DATA, {}, {}},
        {"batch",
         2,
         Wire().i32(2).i64(20'000'000).i64(0),
         EX_NONE,
         STATUS_OK,
         {"batch 2 20000000 0"},
         kOk},
        {"configDirectReport",
         3,
         Wire().i32(1).i32(4).i32(2),
         EX_NONE,
         STATUS_OK,
         {"configDirectReport 1 4 2"},
         Wire().i32(EX_NONE).i32(42)},
        {"configDirectReport refused: header alone",
         3,
         Wire().i32(1).i32(4).i32(2),
         EX_UNSUPPORTED_OPERATION,
         STATUS_OK,
         {"configDirectReport 1 4 2"},
         kRefused},
        {"flush", 4, Wire().i32(8), EX_NONE, STATUS_OK, {"flush 8"}, kOk},
        {"getSensorsList",
         5,
         {},
         EX_NONE,
         STATUS_OK,
         {"getSensorsList"},
         Wire().i32(EX_NONE).i32(0)},
        {"getSensorsList refused: header alone",
         5,
         {},
         EX_UNSUPPORTED_OPERATION,
         STATUS_OK,
         {"getSensorsList"},
         kRefused},
        {"initialize, first marker 0",
         6,
         Wire().i32(0).i32(1),
         EX_NONE,
         STATUS_UNEXPECTED_NULL,
         {},
         {}},
        {"initialize, second marker 0",
         6,
         second_marker_0,
         EX_NONE,
         STATUS_UNEXPECTED_NULL,
         {},
         {}},
        {"initialize, null callback",
         6,
         initialize_null_cb,
         EX_NONE,
         STATUS_OK,
         {"initialize q=96 f=1 g=3 fds=ring, | q=4 f=1 g=3 fds=wake, | cb=none"},
         kOk},
        {"injectSensorData, marker 0", 7, Wire().i32(0), EX_NONE, STATUS_UNEXPECTED_NULL, {}, {}},
        {"injectSensorData, tag 15",
         7,
         Wire().marked().i64(5).i32(1).i32(1).i32(1).i32(15).f32(0.5f).end(),
         EX_NONE,
         STATUS_BAD_VALUE,
         {},
         {}},
        {"injectSensorData refused by the operation",
         7,
         event,
         EX_NONE,
         STATUS_OK,
         {"injectSensorData 1 5 tag=4"},
         kRefused},
        {"registerDirectChannel",
         8,
         mem,
         EX_NONE,
         STATUS_OK,
         {"registerDirectChannel 1 1 4096 fds=wake,"},
         Wire().i32(EX_NONE).i32(4096)},
        {"setOperationMode", 9, Wire().i32(1), EX_NONE, STATUS_OK, {"setOperationMode 1"}, kOk},
        {"unregisterDirectChannel",
         10,
         Wire().i32(9),
         EX_NONE,
         STATUS_OK,
         {"unregisterDirectChannel 9"},
         kOk},
    };
    run_dispatch_table<RecordingSensors>(
        cases, {"ring", "wake"}, _aidl_android_hardware_sensors_ISensors_onTransact,
        [](const DispatchCase& c, const AParcel* in) {
            // After marker 0 the stub must stop decoding, with the position just past those 4
            // bytes.
            if (std::string(c.name) == "initialize, first marker 0") {
                EXPECT_EQ(AParcel_getDataPosition(in), 4) << "read past the first marker";
            }
        });
}

// The stub owns the descriptors it decodes. The operation can still read them, and none stay open
// once the transaction returns.
TEST(SensorsStub, DecodedDescriptorsAreOpenDuringTheCallAndClosedAfterIt) {
    auto sensors = SharedRefBase::make<RecordingSensors>();
    ndk::SpAIBinder binder = sensors->asBinder();
    Wire request;
    queue_wire(queue_wire(request, 96, 0), 4, 1).null_ref();
    std::vector<ndk::ScopedFileDescriptor> fds;
    fds.push_back(memfd_with("ring"));
    fds.push_back(memfd_with("wake"));
    ndk::ScopedAParcel in = request.parcel(std::move(fds));
    ndk::ScopedAParcel out(AParcel_create());
    // Taken after the request parcel holds its descriptors, so any descriptor left after the call
    // would show as an extra entry.
    std::set<std::string> before = open_fds();
    ASSERT_EQ(
        _aidl_android_hardware_sensors_ISensors_onTransact(binder.get(), 6, in.get(), out.get()),
        STATUS_OK);
    // The operation could read both files through the descriptors it received.
    EXPECT_EQ(sensors->calls(), std::vector<std::string>{"initialize q=96 f=1 g=3 fds=ring, | "
                                                         "q=4 f=1 g=3 fds=wake, | cb=none"});
    EXPECT_EQ(open_fds(), before);
}

// Writes an initialize request by hand so that any binder can stand in the callback's place.
std::string initialize_with_callback_binder(AIBinder* callback) {
    auto sensors = SharedRefBase::make<RecordingSensors>();
    ndk::SpAIBinder binder = sensors->asBinder();
    ndk::ScopedAParcel in;
    EXPECT_EQ(AIBinder_prepareTransaction(binder.get(), in.getR()), STATUS_OK);
    auto events = queue_descriptor<ISensors::EventQueueDescriptor>(96, {"e"});
    auto wake = queue_descriptor<ISensors::WakeLockQueueDescriptor>(4, {"w"});
    EXPECT_EQ(gen::write_args(events, wake)(in.get()), STATUS_OK);
    EXPECT_EQ(AParcel_writeStrongBinder(in.get(), callback), STATUS_OK);
    ndk::ScopedAParcel out;
    EXPECT_EQ(
        AIBinder_transact(binder.get(), ISensors::TRANSACTION_initialize, in.getR(), out.getR(), 0),
        STATUS_OK);
    std::vector<std::string> calls = sensors->calls();
    // Returns only the "cb=" suffix of the recorded line, or "" if nothing was recorded.
    return calls.empty() ? "" : calls[0].substr(calls[0].rfind("cb="));
}

// A binder of another interface, even ISensors itself, reaches the operation as a null callback
// instead of failing the transaction.
TEST(SensorsStub, CallbackThatIsNotAnISensorsCallbackArrivesEmpty) {
    auto callback = SharedRefBase::make<RecordingCallback>();
    auto sensors = SharedRefBase::make<RecordingSensors>();
    EXPECT_EQ(initialize_with_callback_binder(callback->asBinder().get()), "cb=set");
    EXPECT_EQ(initialize_with_callback_binder(foreign_binder().get()), "cb=none");
    EXPECT_EQ(initialize_with_callback_binder(sensors->asBinder().get()), "cb=none");
}

// The proxy wraps a local binder, so every call still goes through the proxy's writing and the
// stub's reading, and the callback passed in arrives as the same object.
TEST(SensorsProxy, EveryOperationRoundTripsThroughTheStub) {
    auto service = SharedRefBase::make<RecordingSensors>();
    auto proxy = SharedRefBase::make<BpSensors>(service->asBinder());
    auto callback = SharedRefBase::make<RecordingCallback>();
    std::set<std::string> before = open_fds();
    run_every_operation(*proxy, callback);
    EXPECT_EQ(open_fds(), before);
    EXPECT_EQ(service->last_callback(), callback) << "a local callback is the object itself";
}

// Codes 1 and 2 are the two operations, and 0 and 3 are unknown. Count 1 followed by marker 0 is a
// null element, and count -1 is a null vector, which the non-nullable argument rejects.
TEST(SensorsCallbackStub, BothOperationsArriveAndOtherCodesAreUnknown) {
    auto callback = SharedRefBase::make<RecordingCallback>();
    ndk::SpAIBinder binder = callback->asBinder();
    auto proxy = SharedRefBase::make<BpSensorsCallback>(binder);
    SensorInfo info;
    info.sensorHandle = 40;
    info.name = "hinge";
    EXPECT_TRUE(proxy->onDynamicSensorsConnected({info, info}).isOk());
    EXPECT_TRUE(proxy->onDynamicSensorsDisconnected({40, -1}).isOk());
    EXPECT_EQ(callback->calls(),
              (std::vector<std::string>{"connected 40:hinge 40:hinge", "disconnected 40 -1"}));

    for (auto [code, request, status] : std::vector<std::tuple<int, Wire, binder_status_t>>{
             {0, Wire(), STATUS_UNKNOWN_TRANSACTION},
             {3, Wire(), STATUS_UNKNOWN_TRANSACTION},
             {1, Wire().i32(1).i32(0), STATUS_UNEXPECTED_NULL},
             {2, Wire().i32(-1), STATUS_UNEXPECTED_NULL},
         }) {
        SCOPED_TRACE(code);
        ndk::ScopedAParcel in = request.parcel();
        ndk::ScopedAParcel out(AParcel_create());
        EXPECT_EQ(_aidl_android_hardware_sensors_ISensorsCallback_onTransact(
                      binder.get(), static_cast<transaction_code_t>(code), in.get(), out.get()),
                  status);
        // A failed transaction writes nothing into the reply.
        EXPECT_EQ(AParcel_getDataSize(out.get()), 0);
    }
    EXPECT_EQ(callback->calls().size(), 2u);
}

// asBinder gives the same binder while one is alive, and fromBinder on it gives back the local
// object. A null binder, a foreign binder or a binder of the other interface gives null.
TEST(SensorsBinder, OneLiveBinderKeepsItsObjectAndLocalLookupsGiveTheObject) {
    auto sensors = SharedRefBase::make<RecordingSensors>();
    ndk::SpAIBinder first = sensors->asBinder();
    EXPECT_EQ(sensors->asBinder(), first);
    EXPECT_EQ(ISensors::fromBinder(first), sensors);
    EXPECT_EQ(ISensors::fromBinder(ndk::SpAIBinder()), nullptr);
    EXPECT_EQ(ISensors::fromBinder(foreign_binder()), nullptr);
    EXPECT_EQ(ISensorsCallback::fromBinder(first), nullptr);

    ndk::ScopedFileDescriptor sink = memfd_with("");
    // AIBinder_dump on the stub succeeds; the check below requires that it writes nothing.
    EXPECT_EQ(AIBinder_dump(first.get(), sink.get(), nullptr, 0), STATUS_OK);
    EXPECT_EQ(lseek(sink.get(), 0, SEEK_END), 0) << "dump writes nothing";

    // The live binder keeps the object alive after the last shared_ptr is gone, and releasing the
    // binder frees it.
    std::weak_ptr<RecordingSensors> weak = sensors;
    sensors.reset();
    EXPECT_FALSE(weak.expired()) << "the binder holds its object";
    first = nullptr;
    EXPECT_TRUE(weak.expired());
}

// Through a binder that knows no code, calls fail with UNKNOWN_TRANSACTION. Once a default is set,
// the proxy calls it instead: rate NORMAL (1) on channel 2 gives 2 * 10 + 1 = 21.
TEST(DefaultImplementation, UnknownTransactionFallsBackOnceOneIsSet) {
    auto sensors_proxy = SharedRefBase::make<BpSensors>(foreign_binder());
    auto callback_proxy = SharedRefBase::make<BpSensorsCallback>(foreign_binder());
    EXPECT_EQ(sensors_proxy->flush(1).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(callback_proxy->onDynamicSensorsDisconnected({}).getStatus(),
              STATUS_UNKNOWN_TRANSACTION);

    // A null default is refused and leaves none set.
    EXPECT_FALSE(ISensors::setDefaultImpl(nullptr));
    auto sensors_default = SharedRefBase::make<RecordingSensors>();
    EXPECT_TRUE(ISensors::setDefaultImpl(sensors_default));
    EXPECT_EQ(ISensors::getDefaultImpl(), sensors_default);
    int32_t report = 0;
    EXPECT_TRUE(
        sensors_proxy->configDirectReport(1, 2, ISensors::RateLevel::NORMAL, &report).isOk());
    EXPECT_EQ(report, 21);
    EXPECT_EQ(sensors_default->calls(), std::vector<std::string>{"configDirectReport 1 2 1"});
    // A second setDefaultImpl aborts rather than replacing the first.
    EXPECT_DEATH(ISensors::setDefaultImpl(SharedRefBase::make<RecordingSensors>()),
                 "!ISensors::default_impl");

    auto callback_default = SharedRefBase::make<RecordingCallback>();
    EXPECT_TRUE(ISensorsCallback::setDefaultImpl(callback_default));
    EXPECT_TRUE(callback_proxy->onDynamicSensorsDisconnected({3}).isOk());
    EXPECT_EQ(callback_default->calls(), std::vector<std::string>{"disconnected 3"});
    // Setting the same object again also aborts.
    EXPECT_DEATH(ISensorsCallback::setDefaultImpl(callback_default),
                 "!ISensorsCallback::default_impl");
}

}  // namespace
}  // namespace qelvo::testing
