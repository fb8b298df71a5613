/*
 * Converts an Error, or the exception currently being handled, into a binder status that carries a
 * message and the caller's exception code.
 */
#include "hal/internal/control_status.h"

#include <exception>
#include <new>

namespace qelvo {

::ndk::ScopedAStatus status_of(const Error& error) {
    return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(error.exception_code,
                                                              error.message.c_str());
}

::ndk::ScopedAStatus status_of_caught(int32_t exception_code) {
    try {
        // Rethrows the exception being handled, so this function must only be called from inside a
        // catch handler. With no exception active, std::terminate runs.
        throw;
    } catch (const std::bad_alloc&) {
        return status_of(Error{"out of memory", exception_code});
    } catch (const std::exception& e) {
        return status_of(Error{e.what(), exception_code});
    } catch (...) {
        return status_of(Error{"an unknown exception", exception_code});
    }
}

}  // namespace qelvo
