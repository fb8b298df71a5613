// The framing every parcelable of this package uses around its fields.
//
// Wire: an int32 size (counting itself), then the fields in order, then anything a newer writer
// appended. A reader stops reading fields once the bytes consumed reach the size (later fields
// keep their values) and always ends at start + size, so records of another length can be read.
// The size comes from the peer: below 4, or one that would move past the largest int32
// position, fails with STATUS_BAD_VALUE before any field is read.
#pragma once

#include <android/binder_parcel.h>

#include <cstdint>
#include <limits>

#include "qelvo/gen/parcel_fields.h"

namespace qelvo::gen {

// Reads one framed record: begin(), then has_more() before each field, then end().
class FrameReader {
  public:
    explicit FrameReader(const AParcel* parcel) : parcel_(parcel) {}

    binder_status_t begin() {
        start_ = AParcel_getDataPosition(parcel_);
        binder_status_t status = AParcel_readInt32(parcel_, &size_);
        if (status != STATUS_OK) return status;
        if (size_ < 4 || start_ > std::numeric_limits<int32_t>::max() - size_) {
            return STATUS_BAD_VALUE;
        }
        return STATUS_OK;
    }

    // Whether the declared size still covers the next field.
    bool has_more() const {
        int64_t consumed = int64_t{AParcel_getDataPosition(parcel_)} - start_;
        return consumed < size_;
    }

    // Skips to the end of the record, past anything it did not read.
    binder_status_t end() { return AParcel_setDataPosition(parcel_, start_ + size_); }

  private:
    const AParcel* parcel_;
    int32_t start_ = 0;
    int32_t size_ = 0;
};

// Writes one framed record: begin() leaves a placeholder size, end() fills it in.
class FrameWriter {
  public:
    explicit FrameWriter(AParcel* parcel) : parcel_(parcel) {}

    binder_status_t begin() {
        start_ = AParcel_getDataPosition(parcel_);
        return AParcel_writeInt32(parcel_, 0);
    }

    binder_status_t end() {
        int32_t end = AParcel_getDataPosition(parcel_);
        binder_status_t status = AParcel_setDataPosition(parcel_, start_);
        if (status == STATUS_OK) status = AParcel_writeInt32(parcel_, end - start_);
        if (status == STATUS_OK) status = AParcel_setDataPosition(parcel_, end);
        return status;
    }

  private:
    AParcel* parcel_;
    int32_t start_ = 0;
};

// readFromParcel of a record whose fields are `fields`, in wire order.
template <typename... Fields>
binder_status_t read_framed(const AParcel* parcel, Fields*... fields) {
    FrameReader frame(parcel);
    binder_status_t status = frame.begin();
    if (status != STATUS_OK) return status;
    bool covered = true;
    auto one = [&](auto* field) {
        if (status != STATUS_OK || !covered) return;
        covered = frame.has_more();
        if (covered) status = read_field(parcel, field);
    };
    (one(fields), ...);
    if (status != STATUS_OK) return status;
    return frame.end();
}

// writeToParcel of a record whose fields are `fields`, in wire order.
template <typename... Fields>
binder_status_t write_framed(AParcel* parcel, const Fields&... fields) {
    FrameWriter frame(parcel);
    binder_status_t status = frame.begin();
    auto one = [&](const auto& field) {
        if (status == STATUS_OK) status = write_field(parcel, field);
    };
    (one(fields), ...);
    if (status != STATUS_OK) return status;
    return frame.end();
}

}  // namespace qelvo::gen
