// AStatus: an operation's result.
#include <cstdio>
#include <cstring>
#include <string>

#include <android/binder_status.h>

// The object behind the C API's opaque AStatus handle; each constructor below allocates one with
// new, and AStatus_delete frees it.
struct AStatus {
    binder_exception_t exception = EX_NONE;
    binder_status_t status = STATUS_OK;  // meaningful only for EX_TRANSACTION_FAILED
    int32_t service_specific = 0;        // meaningful only for EX_SERVICE_SPECIFIC
    std::string message;
};

namespace {

// Maps the exception codes it knows to their names for AStatus_getDescription; any other code
// reads as "EX_UNKNOWN".
const char* exception_name(binder_exception_t e) {
    switch (e) {
        case EX_NONE:
            return "EX_NONE";
        case EX_SECURITY:
            return "EX_SECURITY";
        case EX_BAD_PARCELABLE:
            return "EX_BAD_PARCELABLE";
        case EX_ILLEGAL_ARGUMENT:
            return "EX_ILLEGAL_ARGUMENT";
        case EX_NULL_POINTER:
            return "EX_NULL_POINTER";
        case EX_ILLEGAL_STATE:
            return "EX_ILLEGAL_STATE";
        case EX_NETWORK_MAIN_THREAD:
            return "EX_NETWORK_MAIN_THREAD";
        case EX_UNSUPPORTED_OPERATION:
            return "EX_UNSUPPORTED_OPERATION";
        case EX_SERVICE_SPECIFIC:
            return "EX_SERVICE_SPECIFIC";
        case EX_PARCELABLE:
            return "EX_PARCELABLE";
        case EX_TRANSACTION_FAILED:
            return "EX_TRANSACTION_FAILED";
        default:
            return "EX_UNKNOWN";
    }
}

// The message is copied into the status, so the caller's string need not outlive the call; only
// EX_TRANSACTION_FAILED gets a status code, STATUS_FAILED_TRANSACTION.
AStatus* make(binder_exception_t e, const char* message) {
    auto* s = new AStatus;
    s->exception = e;
    if (e == EX_TRANSACTION_FAILED) s->status = STATUS_FAILED_TRANSACTION;
    if (message != nullptr) s->message = message;
    return s;
}

}  // namespace

extern "C" {

AStatus* AStatus_newOk() { return new AStatus; }
AStatus* AStatus_fromExceptionCode(binder_exception_t exception) {
    return make(exception, nullptr);
}
AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message) {
    return make(exception, message);
}
AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
    return AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, nullptr);
}
AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message) {
    AStatus* s = make(EX_SERVICE_SPECIFIC, message);
    s->service_specific = serviceSpecific;
    return s;
}
// STATUS_OK gives an ok status; any other value becomes EX_TRANSACTION_FAILED carrying that value.
AStatus* AStatus_fromStatus(binder_status_t status) {
    auto* s = new AStatus;
    if (status != STATUS_OK) {
        s->exception = EX_TRANSACTION_FAILED;
        s->status = status;
    }
    return s;
}

bool AStatus_isOk(const AStatus* status) { return status->exception == EX_NONE; }
binder_exception_t AStatus_getExceptionCode(const AStatus* status) { return status->exception; }
// Like AStatus_getStatus, answers the neutral value (0 or STATUS_OK) when the exception is not the
// one its field belongs to.
int32_t AStatus_getServiceSpecificError(const AStatus* status) {
    return status->exception == EX_SERVICE_SPECIFIC ? status->service_specific : 0;
}
binder_status_t AStatus_getStatus(const AStatus* status) {
    return status->exception == EX_TRANSACTION_FAILED ? status->status : STATUS_OK;
}
// The pointer is owned by the status and lives until AStatus_delete; it is an empty string when no
// message was given.
const char* AStatus_getMessage(const AStatus* status) { return status->message.c_str(); }

// Built into a new[] buffer that the caller owns and frees with AStatus_deleteDescription; a
// service-specific error 5 with message "bad" gives "Status(-8, EX_SERVICE_SPECIFIC): 5: 'bad'".
const char* AStatus_getDescription(const AStatus* status) {
    std::string d;
    if (status->exception == EX_NONE) {
        d = "Status(0, EX_NONE): ''";
    } else {
        d = "Status(" + std::to_string(status->exception) + ", " +
            exception_name(status->exception) + "): ";
        if (status->exception == EX_SERVICE_SPECIFIC) {
            d += std::to_string(status->service_specific) + ": ";
        } else if (status->exception == EX_TRANSACTION_FAILED) {
            // A failed transaction also shows its status number and the system's error text for
            // that number negated.
            d += std::to_string(status->status) + " (" + std::strerror(-status->status) + "): ";
        }
        d += "'" + status->message + "'";
    }
    char* out = new char[d.size() + 1];
    std::memcpy(out, d.c_str(), d.size() + 1);
    return out;
}
void AStatus_deleteDescription(const char* description) { delete[] description; }
// Pairs with the new in make, AStatus_newOk and AStatus_fromStatus.
void AStatus_delete(AStatus* status) { delete status; }

}  // extern "C"
