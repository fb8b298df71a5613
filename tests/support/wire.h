// Parcel bytes written by hand, in the runtime's layout (docs/binder-host-transport.md), so tests
// can state what a record looks like on the wire and feed decoders anything a peer could send.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "qelvo/binder_testing.h"

namespace qelvo::testing {

class Wire {
  public:
    Wire& i32(int32_t v) { return raw(&v, 4); }
    Wire& i64(int64_t v) { return raw(&v, 8); }
    Wire& f32(float v) { return raw(&v, 4); }
    Wire& f64(double v) { return raw(&v, 8); }
    // Non-null string: length, bytes, NUL, zero padding.
    Wire& str(std::string_view s) {
        i32(static_cast<int32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        do bytes.push_back(0);
        while (bytes.size() % 4 != 0);
        return *this;
    }
    // Packed byte array with its count, zero padded.
    Wire& byte_array(const std::vector<int8_t>& v) {
        i32(static_cast<int32_t>(v.size()));
        for (int8_t b : v) bytes.push_back(static_cast<uint8_t>(b));
        while (bytes.size() % 4 != 0) bytes.push_back(0);
        return *this;
    }
    Wire& i32_array(const std::vector<int32_t>& v) {
        i32(static_cast<int32_t>(v.size()));
        for (int32_t x : v) i32(x);
        return *this;
    }
    Wire& f32_array(const std::vector<float>& v) {
        i32(static_cast<int32_t>(v.size()));
        for (float x : v) f32(x);
        return *this;
    }
    // A descriptor or binder reference: kind 1 and a table index, or kind 0 for null.
    Wire& ref(int32_t index) { return i32(1).i32(index); }
    Wire& null_ref() { return i32(0); }

    // A framed record: begin() leaves the size field, end() fills in the bytes since begin().
    Wire& begin() {
        starts_.push_back(bytes.size());
        return i32(0);
    }
    Wire& end() {
        size_t start = starts_.back();
        starts_.pop_back();
        auto size = static_cast<int32_t>(bytes.size() - start);
        std::memcpy(bytes.data() + start, &size, 4);
        return *this;
    }
    // A required record's marker, then its frame.
    Wire& marked() { return i32(1).begin(); }

    ndk::ScopedAParcel parcel(std::vector<ndk::ScopedFileDescriptor> fds = {}) const {
        return qelvo::binder_testing::parcel_from_bytes(bytes, std::move(fds));
    }

    std::vector<uint8_t> bytes;

  private:
    Wire& raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    std::vector<size_t> starts_;
};

// What a record writes, as bytes.
template <typename Record>
std::vector<uint8_t> written(const Record& record, binder_status_t* status = nullptr) {
    ndk::ScopedAParcel parcel(AParcel_create());
    binder_status_t s = record.writeToParcel(parcel.get());
    if (status != nullptr) *status = s;
    return qelvo::binder_testing::parcel_bytes(parcel.get());
}

}  // namespace qelvo::testing
