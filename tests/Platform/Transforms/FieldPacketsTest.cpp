// Which packets hold single fields, and which pictures were decoded from two of them.
#include "Transforms/FieldPackets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Platform::Transforms::Detail::FieldPacketTracker;
using Platform::Transforms::Detail::Mpeg2PacketPicture;
using Platform::Transforms::Detail::PacketPicture;

// picture_start_code and four bytes of picture header (temporal_reference, picture_coding_type I).
const std::vector<uint8_t> kPictureHeader = {0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0xFF, 0xF8};

// extension_start_code, then a picture coding extension: extension_start_code_identifier 8 and
// f_code[0][0] 15; f_code[0][1] 15, f_code[1][0] 15; f_code[1][1] 15, intra_dc_precision 0,
// picture_structure; top_field_first 1 ... chroma_420_type; progressive_frame 0 ...
std::vector<uint8_t> PictureCodingExtension(uint8_t pictureStructure) {
    return {0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, uint8_t(0xF0 | pictureStructure), 0x80, 0x00};
}

// A field or frame picture: its header and coding extension, then a slice start code.
std::vector<uint8_t> Picture(uint8_t pictureStructure) {
    std::vector<uint8_t> bytes = kPictureHeader;
    const std::vector<uint8_t> extension = PictureCodingExtension(pictureStructure);
    bytes.insert(bytes.end(), extension.begin(), extension.end());
    bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0x01, 0x12, 0x34});
    return bytes;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FieldPackets, Mpeg2PacketsAreReadByTheirPictureStructures) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        PacketPicture picture;
    };
    // A sequence_extension (identifier 1) with the low bits of a field picture.
    const std::vector<uint8_t> sequenceExtension = {0x00, 0x00, 0x01, 0xB5, 0x14,
                                                    0x8A, 0x01, 0x00, 0x01};
    const std::vector<uint8_t> truncated = {0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF};
    const Case cases[] = {
        {"frame picture", Picture(3), PacketPicture::Frame},
        {"top field", Picture(1), PacketPicture::TopField},
        {"bottom field", Picture(2), PacketPicture::BottomField},
        {"both fields", Join(Picture(1), Picture(2)), PacketPicture::Frame},
        {"reserved structure", Picture(0), PacketPicture::None},
        {"MPEG-1 picture", kPictureHeader, PacketPicture::None},
        {"sequence extension", sequenceExtension, PacketPicture::None},
        {"truncated extension", truncated, PacketPicture::None},
        {"empty", {}, PacketPicture::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Mpeg2PacketPicture(c.bytes.data(), c.bytes.size()), c.picture) << c.what;
    }
}

TEST(FieldPackets, APictureOfTwoFieldPacketsCountsTwo) {
    const PacketPicture T = PacketPicture::TopField;
    const PacketPicture B = PacketPicture::BottomField;
    const PacketPicture F = PacketPicture::Frame;
    struct Case {
        const char* what;
        std::vector<PacketPicture> packets;
        std::vector<int> counts;  // of the picture each packet would start
    };
    const Case cases[] = {
        {"frames", {F, F, F}, {1, 1, 1}},
        {"top first pairs", {T, B, T, B}, {2, 1, 2, 1}},
        {"bottom first pairs", {B, T, B, T}, {2, 1, 2, 1}},
        {"an unpaired field, then a pair", {T, T, B}, {1, 2, 1}},
        {"a frame between fields", {T, F, B}, {1, 1, 1}},
        {"a lone last field", {F, T}, {1, 1}},
        {"no picture between fields", {T, PacketPicture::None, B}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        FieldPacketTracker tracker;
        tracker.Open(AV_CODEC_ID_MPEG2VIDEO, {});
        std::vector<int64_t> tags;
        for (const PacketPicture packet : c.packets) {
            tags.push_back(tracker.Tag(packet));
            EXPECT_NE(tags.back(), 0) << c.what;
        }
        std::vector<int> counts;
        for (const int64_t tag : tags) {
            counts.push_back(tracker.PacketCount(tag));
        }
        EXPECT_EQ(counts, c.counts) << c.what;
    }
}

TEST(FieldPackets, ForgottenAndUnknownTagsCountOne) {
    FieldPacketTracker tracker;
    tracker.Open(AV_CODEC_ID_MPEG2VIDEO, {});
    const std::vector<uint8_t> top = Picture(1);
    const std::vector<uint8_t> bottom = Picture(2);
    const int64_t first = tracker.Tag(top.data(), int(top.size()));
    tracker.Tag(bottom.data(), int(bottom.size()));
    EXPECT_EQ(tracker.PacketCount(first), 2);
    EXPECT_EQ(tracker.PacketCount(0), 1);
    EXPECT_EQ(tracker.PacketCount(first + 100), 1);
    // After a flush the fields before it pair with nothing.
    const int64_t beforeFlush = tracker.Tag(top.data(), int(top.size()));
    tracker.Forget();
    const int64_t afterFlush = tracker.Tag(bottom.data(), int(bottom.size()));
    EXPECT_GT(afterFlush, beforeFlush);
    EXPECT_EQ(tracker.PacketCount(beforeFlush), 1);
    const int64_t second = tracker.Tag(top.data(), int(top.size()));
    EXPECT_EQ(tracker.PacketCount(afterFlush), 2);
    EXPECT_EQ(tracker.PacketCount(second), 1);
    // Codecs without field pictures here: every packet is a picture of its own.
    tracker.Open(AV_CODEC_ID_VP9, {});
    const int64_t vp9 = tracker.Tag(top.data(), int(top.size()));
    tracker.Tag(bottom.data(), int(bottom.size()));
    EXPECT_EQ(tracker.PacketCount(vp9), 1);
}

}  // namespace
