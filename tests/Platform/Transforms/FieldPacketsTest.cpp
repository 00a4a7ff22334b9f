// Which packets hold single fields, and which pictures were decoded from two of them.
#include "Transforms/FieldPackets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TransformHarness.h"

namespace {

using Platform::Transforms::Detail::FieldPacketTracker;
using Platform::Transforms::Detail::Mpeg2PacketPicture;
using Platform::Transforms::Detail::PacketPicture;
using Platform::Transforms::Detail::ParsedPicture;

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

using Platform::Transforms::Detail::H264FirstSliceParsePrefix;

// A NAL unit with a three-byte start code: its header byte, then the payload.
std::vector<uint8_t> Nal(uint8_t header, size_t payload, uint8_t fill = 0x55) {
    std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, header};
    bytes.resize(bytes.size() + payload, fill);
    return bytes;
}

TEST(FieldPackets, H264ParsePrefixEndsAThousandBytesIntoTheFirstSlice) {
    const std::vector<uint8_t> sps = Nal(0x67, 20);
    const std::vector<uint8_t> pps = Nal(0x68, 5);
    const std::vector<uint8_t> sei = Nal(0x06, 3000);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t prefix;
    };
    const Case cases[] = {
        {"parameter sets, then an IDR slice", Join(Join(sps, pps), Nal(0x65, 5000)),
         sps.size() + pps.size() + 3 + 1000},
        {"a long SEI before a non-IDR slice", Join(Join(sps, sei), Nal(0x41, 5000)),
         sps.size() + sei.size() + 3 + 1000},
        {"a four-byte start code", Join({0x00}, Nal(0x01, 4000)), 1 + 3 + 1000},
        {"a slice shorter than what the parser reads", Join(sps, Nal(0x25, 10)), sps.size() + 14},
        {"no slice", Join(Join(sps, pps), sei), sps.size() + pps.size() + sei.size()},
        {"a slice extension is no slice", Join(Nal(0x14, 2000), Nal(0x01, 2000)), 2004 + 3 + 1000},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(H264FirstSliceParsePrefix(c.bytes.data(), c.bytes.size()), c.prefix) << c.what;
    }
}

// libavcodec's parser on the whole packet, as the tracker used to ask it.
class WholePacketParser {
  public:
    explicit WholePacketParser(const AVCodecParameters& parameters)
        : m_parser(av_parser_init(AV_CODEC_ID_H264)), m_context(avcodec_alloc_context3(nullptr)) {
        m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        m_context->extradata = static_cast<uint8_t*>(av_mallocz(
            static_cast<size_t>(parameters.extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy_n(parameters.extradata, parameters.extradata_size, m_context->extradata);
        m_context->extradata_size = parameters.extradata_size;
    }
    ~WholePacketParser() {
        av_parser_close(m_parser);
        avcodec_free_context(&m_context);
    }
    WholePacketParser(const WholePacketParser&) = delete;
    WholePacketParser& operator=(const WholePacketParser&) = delete;

    PacketPicture Classify(const std::vector<uint8_t>& packet) {
        uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(m_parser, m_context, &out, &outSize, packet.data(),
                         static_cast<int>(packet.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        return ParsedPicture(*m_parser);
    }

  private:
    AVCodecParserContext* m_parser;
    AVCodecContext* m_context;
};

// Where the header of the packet's first slice starts (the byte after its NAL header), or 0.
size_t FirstSliceHeader(const std::vector<uint8_t>& packet) {
    for (size_t i = 0; i + 4 < packet.size(); ++i) {
        if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1 &&
            ((packet[i + 3] & 0x1F) == 1 || (packet[i + 3] & 0x1F) == 5)) {
            return i + 4;
        }
    }
    return 0;
}

// The fixtures' encoders code interlaced frames as frames (MBAFF), whose slice headers carry a
// field_pic_flag of 0. Setting it, and the bit after it (bottom_field_flag), turns the packet
// into what a single field's packet looks like to the parser; the bit is found by asking a fresh
// parser about each candidate. The rest of the header is then off by one bit, which the parser,
// done once it has the structure, does not mind. Empty when no candidate reads as that field.
std::vector<uint8_t> AsField(const std::vector<uint8_t>& packet,
                             const AVCodecParameters& parameters, bool bottom) {
    const size_t header = FirstSliceHeader(packet);
    if (header == 0) {
        return {};
    }
    const auto setBit = [](std::vector<uint8_t>& bytes, size_t bit, bool on) {
        const auto mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        bytes[bit / 8] = on ? (bytes[bit / 8] | mask) : (bytes[bit / 8] & ~mask);
    };
    for (size_t bit = header * 8; bit < (header + 6) * 8 && bit / 8 + 1 < packet.size(); ++bit) {
        if ((packet[bit / 8] & (0x80 >> (bit % 8))) != 0) {
            continue;
        }
        std::vector<uint8_t> field = packet;
        setBit(field, bit, true);
        setBit(field, bit + 1, bottom);
        WholePacketParser parser(parameters);
        if (parser.Classify(field) ==
            (bottom ? PacketPicture::BottomField : PacketPicture::TopField)) {
            return field;
        }
    }
    return {};
}

// An SEI of unregistered user data (payload type 5) with `size` bytes of payload, the kind of
// SEI an encoder writes before the first slice (x264 its settings, ~600 bytes).
std::vector<uint8_t> UserDataSei(size_t size) {
    std::vector<uint8_t> sei = {0x00, 0x00, 0x01, 0x06, 0x05};
    size_t left = size;
    for (; left >= 255; left -= 255) {
        sei.push_back(0xFF);
    }
    sei.push_back(static_cast<uint8_t>(left));
    sei.resize(sei.size() + size, 0x42);
    sei.push_back(0x80);  // rbsp trailing bits
    return sei;
}

// The tracker reads only a prefix of each packet; it must still see what the parser sees in the
// whole packet, for single-field packets too and when a long SEI comes before the first slice.
TEST(FieldPackets, H264PacketsAreReadAsTheParserReadsTheWholePacket) {
    for (const char* fixture : {"h264_interlaced.ts", "h264_tff.ts", "h264_bff_x264.264"}) {
        SCOPED_TRACE(fixture);
        const TransformTests::Stream stream =
            TransformTests::Demux(fixture, AVMEDIA_TYPE_VIDEO, /*annexB=*/true);
        ASSERT_FALSE(stream.packets.empty());
        const std::vector<uint8_t> extradata(
            stream.parameters->extradata,
            stream.parameters->extradata + stream.parameters->extradata_size);
        // Whole frames, then single fields in pairs, some with a long SEI before the slice.
        std::vector<std::vector<uint8_t>> packets;
        for (size_t i = 0; i < stream.packets.size(); ++i) {
            const std::vector<uint8_t>& frame = stream.packets[i].data;
            std::vector<uint8_t> packet =
                i < 4 ? frame : AsField(frame, *stream.parameters, /*bottom=*/i % 2 == 1);
            if (packet.empty()) {
                continue;
            }
            if (i % 3 == 0) {
                const std::vector<uint8_t> sei = UserDataSei(4000);
                packet.insert(packet.begin(), sei.begin(), sei.end());
            }
            packets.push_back(std::move(packet));
        }
        FieldPacketTracker tracker;
        tracker.Open(AV_CODEC_ID_H264, extradata);
        FieldPacketTracker expected;
        expected.Open(AV_CODEC_ID_MPEG2VIDEO, {});  // fed the whole-packet parser's answers
        WholePacketParser parser(*stream.parameters);
        std::vector<int64_t> tags;
        std::vector<int64_t> expectedTags;
        int fields = 0;
        for (std::vector<uint8_t>& packet : packets) {
            const size_t size = packet.size();
            packet.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            const PacketPicture picture = parser.Classify(std::vector<uint8_t>(
                packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size)));
            fields += picture != PacketPicture::Frame ? 1 : 0;
            expectedTags.push_back(expected.Tag(picture));
            tags.push_back(tracker.Tag(packet.data(), static_cast<int>(size)));
        }
        std::vector<int> counts;
        std::vector<int> expectedCounts;
        for (size_t i = 0; i < tags.size(); ++i) {
            counts.push_back(tracker.PacketCount(tags[i]));
            expectedCounts.push_back(expected.PacketCount(expectedTags[i]));
        }
        EXPECT_EQ(counts, expectedCounts);
        EXPECT_GE(fields, 10) << "too few field packets to tell";
    }
}

}  // namespace
