// The service manager's rules, driven through its binder's transactions in this process (the
// same parcels a remote client sends). Cross-process behaviour (death, stability marks of
// remote binders) is covered by tests/binder.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <android/binder_parcel_utils.h>

#include "qelvo/service_manager_protocol.h"
#include "service_registry.h"

namespace qelvo::testing {

using namespace ::qelvo::sm;
namespace {

// Defined once and cached in a static; every transaction on it answers STATUS_OK, so its objects
// serve only as distinct binders to register and compare.
const AIBinder_Class* object_class() {
    static const AIBinder_Class* c = AIBinder_Class_define(
        "qelvo.test.IObject", [](void* a) { return a; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
    return c;
}
ndk::SpAIBinder new_object() { return ndk::SpAIBinder(AIBinder_new(object_class(), nullptr)); }

class ServiceRegistryTest : public ::testing::Test {
  protected:
    // Four declared instances: "a.b.IFoo" has "default" and "x", while "a.b.IFooBar/y" shares the
    // "a.b.IFoo" prefix but not the whole interface name, which
    // DeclaredInstancesMatchWholeInterfaceNames relies on.
    ServiceRegistryTest()
        : registry_({"a.b.IFoo/default", "a.b.IFoo/x", "a.b.IFooBar/y", "a.b.IBar/default"}) {
        // AIBinder_prepareTransaction in call() needs a class associated with the registry's
        // binder; this class carries kServiceManagerDescriptor.
        AIBinder_associateClass(registry_.binder().get(), client_class());
    }

    static const AIBinder_Class* client_class() {
        static const AIBinder_Class* c = AIBinder_Class_define(
            kServiceManagerDescriptor, [](void* a) { return a; }, [](void*) {},
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                return STATUS_UNKNOWN_TRANSACTION;
            });
        return c;
    }

    // One transaction; the reply positioned after an ok status header, or null with *status
    // (transport) or *exception (status header) saying why.
    ndk::ScopedAParcel call(transaction_code_t code, const std::function<void(AParcel*)>& fill,
                            binder_status_t* status = nullptr,
                            binder_exception_t* exception = nullptr) {
        AParcel* in = nullptr;
        // A failed prepare is only recorded by the expectation; fill and transact still run.
        EXPECT_EQ(AIBinder_prepareTransaction(registry_.binder().get(), &in), STATUS_OK);
        fill(in);
        AParcel* out = nullptr;
        // AIBinder_transact takes ownership of `in` whatever the outcome; `out` is owned here only
        // when the status is STATUS_OK.
        binder_status_t s = AIBinder_transact(registry_.binder().get(), code, &in, &out, 0);
        if (status != nullptr) *status = s;
        // On a transport failure *exception is left as the caller set it, which is why add()
        // presets its value.
        if (s != STATUS_OK) return ndk::ScopedAParcel();
        ndk::ScopedAParcel reply(out);
        AStatus* st = nullptr;
        EXPECT_EQ(AParcel_readStatusHeader(reply.get(), &st), STATUS_OK);
        ndk::ScopedAStatus header(st);
        if (exception != nullptr) *exception = header.getExceptionCode();
        // A reply whose header holds an exception also comes back null, so callers tell transport
        // failures from refusals by *status or *exception.
        return header.isOk() ? std::move(reply) : ndk::ScopedAParcel();
    }

    binder_exception_t add(const std::string& name, AIBinder* binder) {
        // Preset so a transport failure, where call() never writes the exception, reports a
        // failure rather than EX_NONE.
        binder_exception_t e = EX_TRANSACTION_FAILED;
        call(
            kAddService,
            [&](AParcel* in) {
                ndk::AParcel_writeString(in, name);
                AParcel_writeStrongBinder(in, binder);
            },
            nullptr, &e);
        return e;
    }
    ndk::SpAIBinder check(const std::string& name) {
        ndk::ScopedAParcel r =
            call(kCheckService, [&](AParcel* in) { ndk::AParcel_writeString(in, name); });
        ndk::SpAIBinder b;
        // An unknown name reads back as a null binder, so b stays empty both then and when the
        // call failed.
        if (r.get() != nullptr) ndk::AParcel_readNullableStrongBinder(r.get(), &b);
        return b;
    }
    std::vector<std::string> strings(transaction_code_t code, const std::string& arg) {
        ndk::ScopedAParcel r = call(code, [&](AParcel* in) {
            // kListServices takes no argument; every other code used here takes one string.
            if (code != kListServices) ndk::AParcel_writeString(in, arg);
        });
        std::vector<std::string> v;
        if (r.get() != nullptr) {
            EXPECT_EQ(ndk::AParcel_readVector(r.get(), &v), STATUS_OK);
        }
        return v;
    }

    ServiceRegistry registry_;
};

TEST_F(ServiceRegistryTest, RefusesBadNamesAndNullBinders) {
    ndk::SpAIBinder object = new_object();
    struct Case {
        std::string name;
        AIBinder* binder;
    };
    const std::vector<Case> cases = {
        {"", object.get()},
        {"has space", object.get()},
        {"tab\tin", object.get()},
        {"del\x7f", object.get()},
        {"high\xc3\xa9", object.get()},
        {std::string(257, 'n'), object.get()},
        {"a.b.IFoo/null", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each refused case must leave the registry empty, which the listing below checks.
        EXPECT_EQ(add(c.name, c.binder), EX_ILLEGAL_ARGUMENT);
    }
    // 256 characters is accepted while 257 is refused, so 256 is the longest allowed name.
    EXPECT_EQ(add(std::string(256, 'n'), object.get()), EX_NONE);
    // Only the 256-character name appears, proving no refused case was stored.
    EXPECT_EQ(strings(kListServices, ""), std::vector<std::string>{std::string(256, 'n')});
}

TEST_F(ServiceRegistryTest, ASecondRegistrationReplacesAndReleasesTheFirst) {
    ndk::SpAIBinder first = new_object();
    // The weak reference does not keep the first binder alive, so its promote shows whether anyone
    // else still holds it.
    ndk::ScopedAIBinder_Weak weak_first(AIBinder_Weak_new(first.get()));
    ndk::SpAIBinder second = new_object();
    ASSERT_EQ(add("a.b.IFoo/default", first.get()), EX_NONE);
    ASSERT_EQ(add("a.b.IFoo/default", second.get()), EX_NONE);
    EXPECT_EQ(check("a.b.IFoo/default"), second);
    // With the test's strong reference dropped, the first binder can only survive if the registry
    // kept it after the replacement.
    first.set(nullptr);
    EXPECT_EQ(weak_first.promote().get(), nullptr) << "the manager still holds the old binder";
}

TEST_F(ServiceRegistryTest, ListsSortedAndAnswersUnknownNamesWithNull) {
    ndk::SpAIBinder object = new_object();
    for (const char* name : {"z.IFoo/default", "a.IFoo/default", "m.IFoo/x"}) {
        ASSERT_EQ(add(name, object.get()), EX_NONE);
    }
    EXPECT_EQ(strings(kListServices, ""),
              (std::vector<std::string>{"a.IFoo/default", "m.IFoo/x", "z.IFoo/default"}));
    EXPECT_EQ(check("a.IFoo/default"), object);
    // An unknown name is not an exception: the reply is ok and carries a null binder.
    EXPECT_EQ(check("a.IFoo/none").get(), nullptr);
}

TEST_F(ServiceRegistryTest, DeclaredInstancesMatchWholeInterfaceNames) {
    EXPECT_EQ(strings(kDeclaredInstances, "a.b.IFoo"), (std::vector<std::string>{"default", "x"}));
    // "a.b.IFo" is a prefix of declared names but matches none, as "a.b.IFooBar/y" is absent from
    // the "a.b.IFoo" answer above.
    EXPECT_EQ(strings(kDeclaredInstances, "a.b.IFo"), std::vector<std::string>{});
    for (const auto& [instance, declared] : std::vector<std::pair<std::string, bool>>{
             {"a.b.IFoo/x", true}, {"a.b.IFoo/y", false}, {"a.b.IFoo", false}}) {
        SCOPED_TRACE(instance);
        ndk::ScopedAParcel r = call(
            kIsDeclared, [&name = instance](AParcel* in) { ndk::AParcel_writeString(in, name); });
        // Starts opposite to the expected answer, so a read that leaves it unchanged fails the
        // check.
        bool answer = !declared;
        ASSERT_NE(r.get(), nullptr);
        ASSERT_EQ(AParcel_readBool(r.get(), &answer), STATUS_OK);
        EXPECT_EQ(answer, declared);
    }
}

TEST_F(ServiceRegistryTest, MalformedRequestsFailTheTransactionAndChangeNothing) {
    struct Case {
        const char* name;
        transaction_code_t code;
        std::function<void(AParcel*)> fill;
    };
    const std::vector<Case> cases = {
        {"add without a binder", kAddService,
         [](AParcel* in) { ndk::AParcel_writeString(in, std::string("a.b.IFoo/default")); }},
        {"add with a null name", kAddService,
         [](AParcel* in) { AParcel_writeString(in, nullptr, -1); }},
        {"check without a name", kCheckService, [](AParcel*) {}},
        {"unknown code", kDeclaredInstances + 1, [](AParcel*) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        binder_status_t status = STATUS_OK;
        // A malformed parcel must fail at the transport level, not with an exception in the status
        // header.
        EXPECT_EQ(call(c.code, c.fill, &status).get(), nullptr);
        EXPECT_NE(status, STATUS_OK);
    }
    // None of the cases registered anything, including the add that carried a name but no binder.
    EXPECT_TRUE(strings(kListServices, "").empty());
}

}  // namespace
}  // namespace qelvo::testing
