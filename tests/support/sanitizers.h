#pragma once

// Which sanitizer this test build runs under. GCC names them with __SANITIZE_*__, Clang (14)
// only through __has_feature.

namespace qelvo::testing {

#if defined(__has_feature)
#define QELVO_HAS_FEATURE(x) __has_feature(x)
#else
#define QELVO_HAS_FEATURE(x) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || QELVO_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__) || QELVO_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif

#undef QELVO_HAS_FEATURE

}  // namespace qelvo::testing
