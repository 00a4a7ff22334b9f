/*
 * Exercises a filter that sits on a parent raw stream and rewrites its packets, turning
 * length-prefixed H.264/H.265 into start-code form and raw AAC into ADTS frames. Packets come from
 * media fixtures or from parents scripted in memory, are pulled through the filter with
 * ReadPacket, and are compared with the input. For fixtures the input is read from a second
 * opening of the same file, because the filter and its parent share one read position. Small
 * parsers here take the output apart independently of the filter. The remaining tests cover
 * refused configurations, formats that get no filter, and the calls forwarded to the parent.
 */
#include "Quorlen/Proc/FilterBitStream.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/Conf/FormatCodecVideoFF.h"
#include "Quorlen/Exception.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/BlobFF.h"
#include "Quorlen/Proc/DataPacketFF.h"
#include "Quorlen/Proc/IDataPacket.h"
#include "Quorlen/Proc/SettingsFilterBitStream.h"
#include "Quorlen/Proc/StreamRawFile.h"
#include "Quorlen/Proc/Visitors.h"
#include "ScriptedRawStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using Quorlen::Conf::FormatCodecAudioFF;
using Quorlen::Conf::FormatCodecVideoFF;
using Quorlen::Conf::IFormatCodec;
using Quorlen::Proc::BlobFF;
using Quorlen::Proc::DataPacketFF;
using Quorlen::Proc::FilterBitStream;
using Quorlen::Proc::IDataPacket;
using Quorlen::Proc::IStreamRaw;
using Quorlen::Proc::IStreamRawEx;
using Quorlen::Proc::MediaType;
using Quorlen::Proc::NO_TIME;
using Quorlen::Proc::SettingsFilterBitStream;
using Quorlen::Proc::StreamRawFile;
using Quorlen::Test::ScriptedRawStream;
using Bytes = std::vector<uint8_t>;

std::string Media(const std::string& name) {
    return std::string(QUORLEN_FIXTURES_DIR) + "/media/" + name;
}

const SettingsFilterBitStream ANNEX_B(SettingsFilterBitStream::STREAM_FORMAT_ANNEX_B);
const SettingsFilterBitStream ADTS(SettingsFilterBitStream::STREAM_FORMAT_ADTS);

Bytes BytesOf(const IDataPacket& packet) {
    return Bytes(packet.GetData(), packet.GetData() + packet.GetSize());
}

// A missing blob and an empty one both come out as no bytes, so a test that needs to tell them
// apart has to look at the pointer itself.
Bytes BytesOf(const boost::intrusive_ptr<Quorlen::Proc::IBlob>& blob) {
    return blob == nullptr ? Bytes() : Bytes(blob->GetData(), blob->GetData() + blob->GetSize());
}

// Reading ends at the first null packet. A filter that drops a packet must therefore go on to the
// next one inside ReadPacket; returning null for it would cut the list short here.
std::vector<boost::intrusive_ptr<IDataPacket>> ReadAll(IStreamRaw& stream) {
    std::vector<boost::intrusive_ptr<IDataPacket>> packets;
    while (auto packet = stream.ReadPacket()) {
        packets.push_back(packet);
    }
    return packets;
}

// A parent that plays packets with the given payloads, one every 20 ms, all key packets.
class PayloadStream final : public Quorlen::RefCounted<IStreamRaw> {
  public:
    PayloadStream(boost::intrusive_ptr<IFormatCodec> format, std::vector<Bytes> payloads)
        : m_format(std::move(format)), m_payloads(std::move(payloads)) {}
    void Initialize() override {}
    Quorlen::Core::Property GetInfo() const override { return {}; }
    int64_t GetDuration() const override { return NO_TIME; }
    int64_t GetPosition() override { return NO_TIME; }
    void Seek(int64_t, const boost::intrusive_ptr<Quorlen::Proc::IStream>&) override {}
    int64_t GetSeekPosition() override { return NO_TIME; }
    bool CheckSeek() override { return true; }
    Quorlen::Core::Property GetStatistic() const override { return {}; }
    void Stop() override {}
    bool IsStopped() const override { return false; }
    void Reset() override {}
    void Accept(Quorlen::Proc::IStreamVisitor&) override {}
    // Returns null once the payloads run out, and again on each later call. The time is the
    // payload's index times 20000, so it identifies a packet downstream: if the second of three is
    // dropped, the survivors carry 0 and 40000.
    boost::intrusive_ptr<IDataPacket> ReadPacket() override {
        if (m_next == m_payloads.size()) {
            return {};
        }
        const Bytes& payload = m_payloads[m_next];
        // CreatePacket adds the zeroed padding that FFmpeg's bitstream readers expect behind the
        // payload.
        AVPacket* packet = Quorlen::FFmpeg::CreatePacket(payload.size());
        std::memcpy(packet->data, payload.data(), payload.size());
        packet->flags |= AV_PKT_FLAG_KEY;
        const int64_t time = static_cast<int64_t>(m_next++) * 20000;
        return DataPacketFF::Create(packet, m_format->GetMediaType(), time, time, 20000);
    }
    MediaType GetMediaType() const override { return m_format->GetMediaType(); }
    boost::intrusive_ptr<IFormatCodec> GetFormatCodec() const override { return m_format; }

  private:
    boost::intrusive_ptr<IFormatCodec> m_format;
    std::vector<Bytes> m_payloads;
    size_t m_next = 0;
};

// An empty config leaves the extradata unset instead of storing an empty blob. The format says
// 44100 Hz whatever the config encodes, so the two can disagree, as with the 48000 Hz entry in the
// table of AudioSpecificConfigs.
boost::intrusive_ptr<IFormatCodec> AacFormat(const Bytes& config) {
    auto format = FormatCodecAudioFF::Create();
    format->SetCodecID("aac");
    format->SetSampleRate(44100);
    if (!config.empty()) {
        format->SetExtraData(BlobFF::Create(config.data(), config.size()));
    }
    return format;
}

boost::intrusive_ptr<IFormatCodec> H264Format(const Bytes& config) {
    auto format = FormatCodecVideoFF::Create();
    format->SetCodecID("h264");
    format->SetExtraData(BlobFF::Create(config.data(), config.size()));
    return format;
}

// ---- H.264 / H.265 to start codes -------------------------------------------------------------

// NAL units of a length-prefixed packet.
std::vector<Bytes> SplitLengthPrefixed(const Bytes& data, size_t lengthSize) {
    // Lengths are big-endian and do not count themselves. With a 4-byte prefix, 00 00 00 02 41 9A
    // gives length 2 and the single unit 41 9A, after which the position is 6 and the loop ends. A
    // tail shorter than a prefix is ignored.
    std::vector<Bytes> units;
    size_t at = 0;
    while (at + lengthSize <= data.size()) {
        size_t length = 0;
        for (size_t i = 0; i < lengthSize; ++i) {
            length = (length << 8) | data[at + i];
        }
        at += lengthSize;
        EXPECT_LE(at + length, data.size());
        units.emplace_back(data.begin() + at, data.begin() + at + length);
        at += length;
    }
    return units;
}

// NAL units of a start-code packet; empty when it does not begin with a start code.
std::vector<Bytes> SplitStartCodes(const Bytes& data) {
    // starts[n] is the first byte after start code n, and ends[n] is where that code begins, which
    // is also where the unit before it stops. Unit n thus runs from starts[n] to ends[n + 1]. For
    // 00 00 00 01 67 00 00 01 68 starts is {4, 8} and ends is {0, 5}, completed below with the
    // size 9, giving the units 67 and 68.
    std::vector<size_t> starts, ends;
    for (size_t i = 0; i + 3 <= data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // A zero just before 00 00 01 belongs to the four-byte form of the start code; without
            // this it would be counted as the last byte of the preceding unit.
            ends.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
            starts.push_back(i + 3);
            // Together with the loop's own increment this moves past the three bytes just matched.
            i += 2;
        }
    }
    std::vector<Bytes> units;
    // Bytes in front of the first start code mean the data is not in start-code form, or not from
    // its beginning.
    if (starts.empty() || ends[0] != 0) {
        return units;
    }
    // The last unit has no start code after it, so the end of the data closes it.
    ends.push_back(data.size());
    for (size_t n = 0; n < starts.size(); ++n) {
        units.emplace_back(data.begin() + starts[n], data.begin() + ends[n + 1]);
    }
    return units;
}

// Whether every element of `part` appears in `whole`, in the same order.
bool IsSubsequence(const std::vector<Bytes>& part, const std::vector<Bytes>& whole) {
    // Taking the earliest match for each element is enough: a later match could not leave more of
    // `whole` for the rest. {A, C} in {A, B, C} moves the index 0, 1, 1, 2 and succeeds, while {C,
    // A} stops at 1. An empty `part` succeeds at once.
    size_t at = 0;
    for (const Bytes& unit : whole) {
        if (at < part.size() && unit == part[at]) {
            ++at;
        }
    }
    return at == part.size();
}

// One fixture and what its codec's layout needs. The types are those of the sequence and picture
// parameter sets, 7 and 8 in H.264, 33 and 34 in H.265. `hevc` selects how the type is read from a
// unit's first byte.
struct AnnexBCase {
    const char* file;
    size_t lengthSizeOffset;   // byte of the configuration record holding lengthSizeMinusOne
    int parameterSetTypes[2];  // two NAL unit types that must appear in the new extradata
    bool hevc;
};

class FilterBitStreamAnnexB : public ::testing::TestWithParam<AnnexBCase> {};

// Checks three things for each codec: the filter's format carries the parameter sets behind start
// codes, each input packet yields one output packet with the same times and key flag, and no input
// unit is lost or reordered. The parent's record is copied before the filter exists, so that a
// change made to it in place would show.
TEST_P(FilterBitStreamAnnexB, LengthPrefixedUnitsGetStartCodes) {
    const AnnexBCase& c = GetParam();
    auto source = StreamRawFile::Create(Media(c.file), MediaType::Video);
    const Bytes record = BytesOf(source->GetFormatCodec()->GetExtraData());
    ASSERT_GT(record.size(), c.lengthSizeOffset);
    // The field holds the size minus one in its low two bits: 0xFF gives 3 + 1 = 4 bytes per
    // length.
    const size_t lengthSize = (record[c.lengthSizeOffset] & 3) + 1;
    // Read from its own stream, since draining `source` here would leave the filter nothing to
    // read.
    auto reference = ReadAll(*StreamRawFile::Create(Media(c.file), MediaType::Video));

    auto filter = FilterBitStream::Create(source, ANNEX_B);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(FilterBitStream::GetParent(filter), source);
    EXPECT_EQ(filter->GetMediaType(), MediaType::Video);
    EXPECT_EQ(filter->GetDuration(), source->GetDuration());
    EXPECT_EQ(filter->GetStreamIndex(), source->GetStreamIndex());
    EXPECT_EQ(filter->GetContainerName(), source->GetContainerName());
    // The extradata is the parameter sets in start-code form.
    const auto extra = SplitStartCodes(BytesOf(filter->GetFormatCodec()->GetExtraData()));
    std::vector<int> types;
    for (const Bytes& unit : extra) {
        // H.264 keeps the type in the low five bits, so 0x67 is 7. H.265 keeps it in the six bits
        // below the top one, so 0x42 is 33.
        types.push_back(c.hevc ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F);
    }
    // A superset is asked for because other units may be there as well, such as the video
    // parameter set of H.265.
    EXPECT_THAT(types, ::testing::IsSupersetOf({c.parameterSetTypes[0], c.parameterSetTypes[1]}));
    // The parent's own description is not touched.
    EXPECT_EQ(BytesOf(source->GetFormatCodec()->GetExtraData()), record);

    const auto filtered = ReadAll(*filter);
    ASSERT_EQ(filtered.size(), reference.size());
    for (size_t i = 0; i < filtered.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const Bytes out = BytesOf(*filtered[i]);
        // Fatal, because the start-code check reads up to out[3].
        ASSERT_GE(out.size(), 4u);
        EXPECT_TRUE((out[0] == 0 && out[1] == 0 && out[2] == 1) ||
                    (out[0] == 0 && out[1] == 0 && out[2] == 0 && out[3] == 1));
        // Every unit of the input is there, in order; the filter may add parameter sets.
        const auto in = SplitLengthPrefixed(BytesOf(*reference[i]), lengthSize);
        const auto units = SplitStartCodes(out);
        ASSERT_GE(units.size(), in.size());
        EXPECT_TRUE(IsSubsequence(in, units));
        EXPECT_EQ(filtered[i]->GetTime(), reference[i]->GetTime());
        EXPECT_EQ(filtered[i]->GetDecodeTime(), reference[i]->GetDecodeTime());
        EXPECT_EQ(filtered[i]->GetDuration(), reference[i]->GetDuration());
        EXPECT_EQ(filtered[i]->IsKeyFrame(), reference[i]->IsKeyFrame());
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FilterBitStreamAnnexB,
                         ::testing::Values(AnnexBCase{"h264_aac.mp4", 4, {7, 8}, false},
                                           AnnexBCase{"hevc.mkv", 21, {33, 34}, true}),
                         [](const auto& info) { return info.param.hevc ? "hevc" : "h264"; });

// Input already in start-code form still gets a filter, unlike a codec the setting does not apply
// to, which gets null. Callers can thus ask for start codes without first checking which form the
// source has.
TEST(FilterBitStream, StartCodeInputPassesUnchanged) {
    auto source = StreamRawFile::Create(Media("h264.h264"), MediaType::Video);
    const Bytes extra = BytesOf(source->GetFormatCodec()->GetExtraData());
    auto reference = ReadAll(*StreamRawFile::Create(Media("h264.h264"), MediaType::Video));
    auto filter = FilterBitStream::Create(source, ANNEX_B);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(BytesOf(filter->GetFormatCodec()->GetExtraData()), extra);
    const auto filtered = ReadAll(*filter);
    ASSERT_EQ(filtered.size(), reference.size());
    for (size_t i = 0; i < filtered.size(); ++i) {
        EXPECT_EQ(BytesOf(*filtered[i]), BytesOf(*reference[i])) << "packet " << i;
    }
}

// A packet that cannot be converted costs just itself: the read goes on to the next one, and that
// one keeps its own time.
TEST(FilterBitStream, CorruptLengthPrefixIsDroppedAndTheStreamGoesOn) {
    // avcC: version 1, profile 66, compat 0, level 30, lengthSizeMinusOne 3, one SPS, one PPS.
    const Bytes avcc = {0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE1, 0x00, 0x04, 0x67,
                        0x42, 0x00, 0x1E, 0x01, 0x00, 0x02, 0x68, 0xCE};
    const Bytes good = {0x00, 0x00, 0x00, 0x02, 0x41, 0x9A};  // one 2-byte non-IDR slice
    const Bytes bad = {0x00, 0x00, 0x10, 0x00, 0x41, 0x9A};   // claims 4096 bytes
    auto parent =
        boost::intrusive_ptr<IStreamRaw>(new PayloadStream(H264Format(avcc), {good, bad, good}));
    auto filter = FilterBitStream::Create(parent, ANNEX_B);
    ASSERT_NE(filter, nullptr);
    const auto packets = ReadAll(*filter);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0]->GetTime(), 0);
    // 40000 is the time of the third payload (2 * 20000), so the gap left by the dropped packet
    // stays visible and later times are not moved up.
    EXPECT_EQ(packets[1]->GetTime(), 40000);
    const auto statistics = filter->GetStatistic();
    const auto& own = statistics.GetChildren().back();
    // The dropped packet counts as input too: 3 went in, 1 was dropped, 2 came out.
    EXPECT_EQ(own.GetChild("m_pktDropped").GetValue(), Quorlen::Core::Property::Value(int64_t{1}));
    EXPECT_EQ(own.GetChild("m_pktIn").GetValue(), Quorlen::Core::Property::Value(int64_t{3}));
}

// The record breaks off after its profile byte. The parent has no payloads, so the error has to
// come from Create and not from the first read.
TEST(FilterBitStream, MalformedConfigurationRecordIsAnError) {
    auto parent = boost::intrusive_ptr<IStreamRaw>(new PayloadStream(H264Format({0x01, 0x42}), {}));
    EXPECT_THROW(FilterBitStream::Create(parent, ANNEX_B), Quorlen::Exception);
}

// hvcC records whose NAL unit arrays claim more than the record holds: FFmpeg's converter would
// read the missing bytes as empty units (a record claiming 255 arrays of 65535 units took 18 s
// and 2 GiB under AddressSanitizer) and accept some of them; they are refused, naming the cause.
TEST(FilterBitStream, HevcRecordsWhoseUnitsRunPastTheirEndAreRefused) {
    auto source = StreamRawFile::Create(Media("hevc.mkv"), MediaType::Video);
    const Bytes sound = BytesOf(source->GetFormatCodec()->GetExtraData());
    // An hvcC record has 22 bytes of fixed fields, then the array count at index 22, and its
    // arrays from index 23. The edits below rely on that layout and on at least one byte of arrays
    // being present.
    ASSERT_GT(sound.size(), 23u);
    struct Case {
        const char* name;
        Bytes record;
        const char* cause;
    };
    // The sound record's arrays, then one more array (prefix SEI) that claims 65535 units.
    Bytes moreUnits = sound;
    moreUnits[22] = uint8_t(moreUnits[22] + 1);
    moreUnits.insert(moreUnits.end(), {0x27, 0xFF, 0xFF});
    // Keeps the 23 leading bytes and replaces the arrays. 255 arrays are announced, but five bytes
    // follow: type 0x20, the count 0xFFFF = 65535, and one zero length.
    Bytes moreArrays(sound.begin(), sound.begin() + 23);
    moreArrays[22] = 255;
    moreArrays.insert(moreArrays.end(), {0x20, 0xFF, 0xFF, 0x00, 0x00});
    // Here the unit count is honest and the length is not: one unit of 0x1000 = 4096 bytes, with
    // two bytes behind it.
    Bytes longUnit = sound;
    longUnit[22] = uint8_t(longUnit[22] + 1);
    longUnit.insert(longUnit.end(), {0x27, 0x00, 0x01, 0x10, 0x00, 0x4E, 0x01});
    Bytes tooMany = sound;
    tooMany[22] = uint8_t(tooMany[22] + 1);
    tooMany.insert(tooMany.end(), {0x27, 0x04, 0x01});  // 1025 units of 0 bytes each, all there
    // Each of the 1025 units is a two-byte length of zero, so 2050 zero bytes complete the record.
    // Nothing runs past the end, which leaves the limit of 1024 units as the reason for refusal.
    tooMany.resize(tooMany.size() + 2 * 1025, 0);
    const Case cases[] = {
        {"an array of 65535 missing units", moreUnits, "claims 65535 NAL units"},
        {"255 arrays in 5 bytes", moreArrays, "array 0 claims 65535 NAL units"},
        {"a 4096-byte unit in 3", longUnit, "runs past its end"},
        {"1025 units", tooMany, "more than 1024 NAL units"},
        {"the fixed fields cut", Bytes(sound.begin(), sound.begin() + 22), "fixed fields"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto format = FormatCodecVideoFF::Create();
        format->SetCodecID("hevc");
        format->SetExtraData(BlobFF::Create(c.record.data(), c.record.size()));
        auto parent = boost::intrusive_ptr<IStreamRaw>(new PayloadStream(format, {}));
        // The message is checked for both the common prefix and the particular cause, so a record
        // refused for another reason fails the test too.
        try {
            FilterBitStream::Create(parent, ANNEX_B);
            ADD_FAILURE() << "accepted";
        } catch (const Quorlen::Exception& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr("Invalid hevc configuration record"));
            EXPECT_THAT(error.what(), ::testing::HasSubstr(c.cause));
        }
    }
}

// ---- AAC to ADTS ------------------------------------------------------------------------------

TEST(FilterBitStream, AdtsHeaderFieldsForAKnownConfig) {
    // AudioSpecificConfig 0x12 0x10: audioObjectType 2 (LC), samplingFrequencyIndex 4
    // (44100 Hz), channelConfiguration 2.
    auto parent = boost::intrusive_ptr<IStreamRaw>(
        new PayloadStream(AacFormat({0x12, 0x10}), {Bytes(10, 0xAB)}));
    auto filter = FilterBitStream::Create(parent, ADTS);
    ASSERT_NE(filter, nullptr);
    // Each ADTS header repeats the configuration, so the filtered format has no extradata left. A
    // decoder given both could take the packets for raw AAC.
    EXPECT_EQ(filter->GetFormatCodec()->GetExtraData(), nullptr);
    auto packet = filter->ReadPacket();
    ASSERT_NE(packet, nullptr);
    // The length 17 is spread over 13 bits as 00, 00000010 and 001: two bits end the fourth byte,
    // eight make up 0x02, and three begin 0x3F, whose other five bits are already buffer fullness.
    const Bytes expected = {
        0xFF, 0xF1,  // syncword 0xFFF, ID 0, layer 0, protection_absent 1
        0x50,        // profile_ObjectType 1, sampling_frequency_index 4, private 0, channel 0..
        0x80,        // ..channel_configuration 2 (low bits 10), flags 0, aac_frame_length high 00
        0x02, 0x3F,  // aac_frame_length 17 (7 + 10), adts_buffer_fullness 0x7FF begins
        0xFC,        // adts_buffer_fullness low bits, number_of_raw_data_blocks_in_frame 0
        0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(BytesOf(*packet), expected);
    EXPECT_EQ(packet->GetTime(), 0);
    EXPECT_EQ(packet->GetDuration(), 20000);
    EXPECT_TRUE(packet->IsKeyFrame());
}

struct AdtsFields {
    unsigned profile, samplingIndex, channels;
    size_t frameLength;
};

// Reads the header fields without checking the syncword; the data must hold at least six bytes.
// For 50 80 02 3F in bytes 2 to 5 the profile is 1, the index 4, the channels 0 << 2 | 2 = 2, and
// the length 2 << 3 | 1 = 17. The profile is the audio object type minus one, hence 1 for LC.
AdtsFields ReadAdts(const Bytes& data) {
    return {static_cast<unsigned>(data[2] >> 6), static_cast<unsigned>((data[2] >> 2) & 0xF),
            static_cast<unsigned>(((data[2] & 1) << 2) | (data[3] >> 6)),
            (static_cast<size_t>(data[3] & 3) << 11) | (static_cast<size_t>(data[4]) << 3) |
                (data[5] >> 5)};
}

// PCM of every frame libavcodec's AAC decoder makes from the packets, all planes appended.
Bytes DecodeAac(const std::vector<boost::intrusive_ptr<IDataPacket>>& packets,
                const Bytes& config) {
    // With a config the packets are taken as raw AAC; without one the decoder has to learn
    // everything from the ADTS headers. Decoding both forms and comparing the PCM therefore tests
    // the headers as a decoder sees them.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!config.empty()) {
        // The context frees its extradata with av_freep, so the block must come from FFmpeg's
        // allocator, with zeroed padding behind the config.
        context->extradata =
            static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context->extradata, config.data(), config.size());
        context->extradata_size = static_cast<int>(config.size());
    }
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    Bytes pcm;
    AVFrame* frame = av_frame_alloc();
    // Receives until the decoder reports that it needs input or has ended. AAC decodes to planar
    // samples, one plane per channel, so the byte count is per plane and leaves the channel count
    // out.
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            const int bytes = frame->nb_samples *
                              av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
            for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
                pcm.insert(pcm.end(), frame->extended_data[c], frame->extended_data[c] + bytes);
            }
        }
    };
    for (const auto& packet : packets) {
        AVPacket* copy = av_packet_clone(packet->GetAVPacket());
        EXPECT_GE(avcodec_send_packet(context, copy), 0);
        av_packet_free(&copy);
        drain();
    }
    // A null packet marks the end of input and makes the decoder release frames it still holds;
    // without it the last ones would be missing from the PCM.
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return pcm;
}

struct AdtsCase {
    const char* file;
    unsigned samplingIndex;
    unsigned channels;
};

class FilterBitStreamAdts : public ::testing::TestWithParam<AdtsCase> {};

// Headers are checked field by field, then by decoding. The stated length must equal the whole
// packet, header included, because an ADTS reader uses it to find the next frame.
TEST_P(FilterBitStreamAdts, EveryPacketGetsAHeaderAndDecodesTheSame) {
    const AdtsCase& c = GetParam();
    auto source = StreamRawFile::Create(Media(c.file), MediaType::Audio);
    const Bytes config = BytesOf(source->GetFormatCodec()->GetExtraData());
    const auto raw = ReadAll(*StreamRawFile::Create(Media(c.file), MediaType::Audio));
    auto filter = FilterBitStream::Create(source, ADTS);
    ASSERT_NE(filter, nullptr);
    const auto adts = ReadAll(*filter);
    ASSERT_EQ(adts.size(), raw.size());
    for (size_t i = 0; i < adts.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const Bytes out = BytesOf(*adts[i]);
        ASSERT_GE(out.size(), 7u);
        EXPECT_EQ(out[0], 0xFF);
        EXPECT_EQ(out[1], 0xF1);
        const AdtsFields fields = ReadAdts(out);
        EXPECT_EQ(fields.frameLength, out.size());
        EXPECT_EQ(fields.profile, 1u);  // LC
        EXPECT_EQ(fields.samplingIndex, c.samplingIndex);
        EXPECT_EQ(fields.channels, c.channels);
        // The header is 7 bytes long since the second byte, 0xF1, declares that no checksum
        // follows. What comes after it must be the raw packet byte for byte.
        EXPECT_EQ(Bytes(out.begin() + 7, out.end()), BytesOf(*raw[i]));
        EXPECT_EQ(adts[i]->GetTime(), raw[i]->GetTime());
        EXPECT_EQ(adts[i]->GetDuration(), raw[i]->GetDuration());
    }
    const Bytes expected = DecodeAac(raw, config);
    // Guards the comparison below, which two empty results would pass.
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(DecodeAac(adts, {}) == expected);
}

// Sampling index 3 stands for 48000 Hz in the MPEG-4 table, and channel configuration 6 for 5.1.
INSTANTIATE_TEST_SUITE_P(Fixtures, FilterBitStreamAdts,
                         ::testing::Values(AdtsCase{"h264_aac.mp4", 3, 2},
                                           AdtsCase{"aac_51.m4a", 3, 6}),
                         [](const auto& info) {
                             return info.param.channels == 2 ? "stereo" : "surround";
                         });

// A second header in front of the existing one would break the frames, so input that is already
// ADTS has to come out byte for byte.
TEST(FilterBitStream, AdtsInputPassesUnchanged) {
    auto source = StreamRawFile::Create(Media("aac_stereo.aac"), MediaType::Audio);
    const auto raw = ReadAll(*StreamRawFile::Create(Media("aac_stereo.aac"), MediaType::Audio));
    auto filter = FilterBitStream::Create(source, ADTS);
    ASSERT_NE(filter, nullptr);
    const auto filtered = ReadAll(*filter);
    ASSERT_EQ(filtered.size(), raw.size());
    for (size_t i = 0; i < filtered.size(); ++i) {
        EXPECT_EQ(BytesOf(*filtered[i]), BytesOf(*raw[i])) << "packet " << i;
    }
}

// The frame length has 13 bits, at most 8191, and includes the 7-byte header. 8184 + 7 = 8191 just
// fits; 8185 + 7 = 8192 does not, so the second packet is dropped while the third still arrives
// with its own time.
TEST(FilterBitStream, FrameTooLargeForAdtsIsDropped) {
    auto parent = boost::intrusive_ptr<IStreamRaw>(new PayloadStream(
        AacFormat({0x12, 0x10}), {Bytes(8184, 1), Bytes(8185, 2), Bytes(100, 3)}));
    auto filter = FilterBitStream::Create(parent, ADTS);
    ASSERT_NE(filter, nullptr);
    const auto packets = ReadAll(*filter);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0]->GetSize(), 8191u);
    EXPECT_EQ(ReadAdts(BytesOf(*packets[0])).frameLength, 8191u);
    EXPECT_EQ(packets[1]->GetTime(), 40000);
}

// AudioSpecificConfigs, and whether the filter takes them.
TEST(FilterBitStream, AudioSpecificConfigsAdtsCannotCarry) {
    // Three outcomes are kept apart: a filter; null for a valid configuration that ADTS has no way
    // to express; and an exception for one that is itself invalid.
    struct Case {
        const char* name;
        Bytes config;
        enum { FILTER, NONE, ERROR } outcome;
    };
    // The fields are packed from the top bit: five for the object type, four for the sampling
    // index, four for the channels. 0x12 0x40 is 00010 0100 1000, so 8 channels, too many for the
    // header's three bits. Index 15 means a 24-bit rate follows: 44100 has an index of its own in
    // the table and can be carried, 12345 has none.
    const Case cases[] = {
        {"LC 48000 stereo", {0x11, 0x90}, Case::FILTER},
        {"explicit SBR over LC", {0x2B, 0x92, 0x08, 0x00}, Case::FILTER},  // 5, 22050, 2, 44100, 2
        {"explicit 44100 Hz", {0x17, 0x80, 0x56, 0x22, 0x10}, Case::FILTER},
        {"explicit 12345 Hz", {0x17, 0x80, 0x18, 0x1C, 0x90}, Case::NONE},
        {"object type 42 (USAC)", {0xF9, 0x48, 0x40}, Case::NONE},
        {"channel configuration 0 (PCE)", {0x12, 0x00}, Case::NONE},
        {"channel configuration 8", {0x12, 0x40}, Case::NONE},
        {"reserved sampling index 13", {0x16, 0x90}, Case::ERROR},
        {"one byte", {0x12}, Case::ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = boost::intrusive_ptr<IStreamRaw>(new PayloadStream(AacFormat(c.config), {}));
        if (c.outcome == Case::ERROR) {
            try {
                FilterBitStream::Create(parent, ADTS);
                ADD_FAILURE() << "no error";
            } catch (const Quorlen::Exception& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr("Invalid AudioSpecificConfig"));
            }
        } else {
            EXPECT_EQ(FilterBitStream::Create(parent, ADTS) != nullptr, c.outcome == Case::FILTER);
        }
    }
}

// ---- choice and plumbing ----------------------------------------------------------------------

TEST(FilterBitStream, FormatsThatDoNotApplyGiveNoFilter) {
    // A setting that does not suit the codec gives null and no exception, so a caller must check
    // the result before using it. The wrong media type, a different codec and AAC in LATM framing
    // all count as not suitable.
    struct Case {
        const char* file;
        MediaType type;
        const SettingsFilterBitStream* settings;
    };
    const Case cases[] = {
        {"h264_aac.mp4", MediaType::Audio, &ANNEX_B}, {"h264_aac.mp4", MediaType::Video, &ADTS},
        {"mp3_stereo.mp3", MediaType::Audio, &ADTS},  {"aac_latm.latm", MediaType::Audio, &ADTS},
        {"vp9.webm", MediaType::Video, &ANNEX_B},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            FilterBitStream::Create(StreamRawFile::Create(Media(c.file), c.type), *c.settings),
            nullptr)
            << c.file;
    }
}

// The accepted values are 0 and 2, with a refused 1 between them, so a range check would not do.
// GetParent, unlike Create, takes null and answers with null.
TEST(FilterBitStream, BadArgumentsAreRefused) {
    EXPECT_THROW(FilterBitStream::Create(nullptr, ANNEX_B), std::invalid_argument);
    EXPECT_THROW(SettingsFilterBitStream(1), std::invalid_argument);
    EXPECT_THROW(SettingsFilterBitStream(-1), std::invalid_argument);
    EXPECT_EQ(SettingsFilterBitStream(0).GetStreamFormat(),
              SettingsFilterBitStream::STREAM_FORMAT_ANNEX_B);
    EXPECT_EQ(SettingsFilterBitStream(2).GetStreamFormat(),
              SettingsFilterBitStream::STREAM_FORMAT_ADTS);
    EXPECT_EQ(FilterBitStream::GetParent(nullptr), nullptr);
}

// Runs one filter through a sequence of calls, each step building on the last: read, seek, stop,
// seek again, reset. The scripted parent records what reaches it, which shows that position and
// stopping are passed down and not just noted in the filter.
TEST(FilterBitStream, IsARawStreamOverItsParent) {
    auto format = AacFormat({0x12, 0x10});
    auto parent = ScriptedRawStream::Create(
        MediaType::Audio, format, Quorlen::Test::PacketsAt({0, 20000, 40000}, 20000), 60000);
    auto filter = FilterBitStream::Create(parent, ADTS);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(FilterBitStream::GetParent(filter), parent);
    EXPECT_EQ(filter->GetDuration(), 60000);
    EXPECT_EQ(filter->GetStartTime(), NO_TIME);
    ASSERT_NE(filter->ReadPacket(), nullptr);

    filter->Seek(20000, filter);
    ASSERT_EQ(parent->Seeks().size(), 1u);
    EXPECT_EQ(parent->Seeks()[0].position, 20000);
    EXPECT_EQ(filter->GetSeekPosition(), 20000);
    auto packet = filter->ReadPacket();
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->GetTime(), 20000);

    filter->Stop();
    EXPECT_TRUE(filter->IsStopped());
    EXPECT_EQ(parent->StopCount(), 1);
    // The parent still has the packet at 40000 to give, so this null comes from the stop and not
    // from the end of the data.
    EXPECT_EQ(filter->ReadPacket(), nullptr);
    // A seek also ends the stopped state, so a stream can be used again without being created
    // anew.
    filter->Seek(0, filter);
    EXPECT_FALSE(filter->IsStopped());
    filter->Reset();
    EXPECT_EQ(parent->ResetCount(), 1);

    Quorlen::Proc::Visitors::InfoCollector info;
    // The filter reports itself first and then passes the visitor on, so the list runs from the
    // outermost stream to the source.
    filter->Accept(info);
    EXPECT_THAT(info.m_list,
                ::testing::ElementsAre("FilterBitStream: adts", ScriptedRawStream::INFO));

    const auto statistics = filter->GetStatistic();
    // The parent's tree, with the filter's node added last.
    EXPECT_EQ(statistics.GetName(), ScriptedRawStream::STATISTICS);
    // Fatal, because back() below needs at least one child.
    ASSERT_FALSE(statistics.GetChildren().empty());
    EXPECT_NE(statistics.FindChild("Reads"), nullptr);
    EXPECT_EQ(statistics.GetChildren().back().GetName(),
              "Quorlen::Proc::FilterBitStream::GetStatistic");
}

}  // namespace
