// Helpers shared by the AAC bit-stream tests: byte vectors written as hex text, blobs and packets
// made from them, and the description and site of a thrown Quorlen::Exception.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include "Proc/CodecParsers/AACCodecParser.h"
#include "Quorlen/Exception.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/BlobFF.h"
#include "Quorlen/Proc/DataPacketFF.h"

namespace Quorlen::Proc::CodecParsers::Test {

using Bytes = std::vector<uint8_t>;

// "FF F1 50" -> {0xFF, 0xF1, 0x50}; spaces are ignored.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string ToHex(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) {
            out += ' ';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline Bytes ToBytes(const boost::intrusive_ptr<IBlob>& blob) {
    if (!blob) {
        return {};
    }
    return Bytes(blob->GetData(), blob->GetData() + blob->GetSize());
}

inline Bytes ToBytes(const uint8_t* data, size_t size) {
    return Bytes(data, data + size);
}

inline boost::intrusive_ptr<IBlob> ToBlob(const Bytes& bytes) {
    return BlobFF::Create(bytes.data(), bytes.size());
}

// What a call threw: nothing, or a Quorlen::Exception with its description and site name.
struct Thrown {
    bool threw = false;
    std::string description;
    std::string site;
};

inline Thrown Catch(const std::function<void()>& call) {
    Thrown result;
    try {
        call();
    } catch (const Quorlen::Exception& e) {
        result.threw = true;
        if (const std::string* d = boost::get_error_info<TagDescription>(e)) {
            result.description = *d;
        }
        if (const char* const* f = boost::get_error_info<boost::throw_function>(e)) {
            result.site = *f;
        }
        EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr) << result.description;
    }
    return result;
}

#define EXPECT_QUORLEN_THROW(call, expectedDescription)                                         \
    do {                                                                                        \
        const auto thrown_ = ::Quorlen::Proc::CodecParsers::Test::Catch([&] { (void)(call); }); \
        EXPECT_TRUE(thrown_.threw) << #call << " did not throw";                                \
        EXPECT_EQ(thrown_.description, expectedDescription) << #call;                           \
    } while (0)

// A packet with the payload, times in microseconds, the key flag and one side-data entry, so
// that copying of properties can be seen.
inline boost::intrusive_ptr<IDataPacket> MakePacket(const Bytes& payload, int64_t time = 1000,
                                                    int64_t decodeTime = 900,
                                                    int64_t duration = 21333) {
    AVPacket* packet = FFmpeg::CreatePacket(payload.size());
    if (!payload.empty()) {
        std::memcpy(packet->data, payload.data(), payload.size());
    }
    packet->pts = 48;
    packet->dts = 43;
    packet->duration = 1024;
    packet->flags |= AV_PKT_FLAG_KEY;
    uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
    for (uint8_t i = 0; i < 10; ++i) {
        side[i] = i + 1;
    }
    return DataPacketFF::Create(packet, MediaType::Audio, time, decodeTime, duration);
}

inline Bytes PayloadOf(const boost::intrusive_ptr<IDataPacket>& packet) {
    return ToBytes(packet->GetBlob());
}

// Program config elements used across the tests, as ReadPCE makes them (fill counted from their
// own first bit, no element id).
//
// PCE A, a 5.1 layout: element_instance_tag 0, object_type 1 (LC), sampling_frequency_index 3,
// front 2 (SCE 0, CPE 0), side 0, back 1 (CPE 1), lfe 1 (tag 0), assoc 0, cc 0, no mixdowns;
// 53 bits of fields, 3 fill bits, comment_field_bytes 0.
inline const char* const kPceA = "04 C8 05 00 01 08 80 00";
// PCE B, every branch: tag 1, object_type 1, index 4, front 1 (CPE 0), side 1 (SCE 1), back 0,
// lfe 0, assoc 1 (tag 2), cc 2 (ind_sw 1 tag 0; ind_sw 0 tag 3), mono mixdown 0, stereo mixdown 1,
// matrix_mixdown_idx 2 with pseudo surround; 69 bits, 3 fill bits, comment "hi".
inline const char* const kPceB = "15 04 40 25 08 EC 02 50 18 02 68 69";

}  // namespace Quorlen::Proc::CodecParsers::Test
