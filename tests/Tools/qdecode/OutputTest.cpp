// qdecode's output forms on pictures and blocks made by the host: the planar form of semi-planar
// pictures, interleaving, the Y4M and WAV files (read back with libavformat) and the md5 lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "Quorlen/Exception.h"
#include "Quorlen/Proc/DataAudioFF.h"
#include "Quorlen/Proc/DataVideoFF.h"
#include "qdecode/MediaBytes.h"
#include "qdecode/Writers.h"

namespace {

using Quorlen::PixFmt;
using Quorlen::Proc::IDataAudio;
using Quorlen::Proc::IDataVideo;
using namespace Quorlen::Tools;

// An odd-sized picture (chroma rounds up) whose every sample is distinct and knows its place:
// luma y*16+x, U 200+index, V 100+index in planar order.
constexpr int kWidth = 5;
constexpr int kHeight = 3;
// Half of 5 rounded up. Truncating to 2 would drop the last chroma column; this and kChromaH must
// be changed by hand together with the picture size.
constexpr int kChromaW = 3;
constexpr int kChromaH = 2;

// The factor 16 exceeds the width, so rows share no values. The largest is 2*16+4 = 36, below the
// V range 100 to 105 and the U range 200 to 205, so a sample from the wrong plane or row shows up
// in a comparison.
uint16_t Luma(int x, int y) {
    return static_cast<uint16_t>(y * 16 + x);
}
// The index runs row by row through the 3x2 chroma plane, so the values stop at 205 and fit a
// byte.
uint16_t U(int i) {
    return static_cast<uint16_t>(200 + i);
}
uint16_t V(int i) {
    return static_cast<uint16_t>(100 + i);
}

// The planar bytes every 8-bit variant must give: Y rows, then U, then V.
std::vector<uint8_t> ExpectedPlanar8() {
    // Comes to 15 luma bytes and twice 6 chroma bytes, 27 in total, with no row padding.
    std::vector<uint8_t> bytes;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            bytes.push_back(static_cast<uint8_t>(Luma(x, y)));
    for (int i = 0; i < kChromaW * kChromaH; ++i)
        bytes.push_back(static_cast<uint8_t>(U(i)));
    for (int i = 0; i < kChromaW * kChromaH; ++i)
        bytes.push_back(static_cast<uint8_t>(V(i)));
    return bytes;
}

// The 10-bit counterpart, two bytes per sample. The factors 21 for luma and 4 for chroma must
// match those in MakePicture; they give at most 36*21 = 756 and 205*4 = 820, within the 10-bit
// limit of 1023.
std::vector<uint8_t> ExpectedPlanar10() {
    std::vector<uint8_t> bytes;
    // Low byte first, matching the little-endian pixel formats whatever the host's byte order.
    auto put = [&](uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v & 0xff));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            put(static_cast<uint16_t>(Luma(x, y) * 21));
    for (int i = 0; i < kChromaW * kChromaH; ++i)
        put(static_cast<uint16_t>(U(i) * 4));
    for (int i = 0; i < kChromaW * kChromaH; ++i)
        put(static_cast<uint16_t>(V(i) * 4));
    return bytes;
}

// Writes byte by byte, so neither the alignment of the pointer nor the host's byte order matters.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xff);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The same picture content laid out in `format`; 10-bit values are the 8-bit ones scaled so
// that they use more than 8 bits.
boost::intrusive_ptr<IDataVideo> MakePicture(PixFmt format) {
    auto frame = Quorlen::Proc::DataVideoFF::CreateBySize(kWidth, kHeight, format);
    const bool tenBit = format == AV_PIX_FMT_P010LE || format == AV_PIX_FMT_YUV420P10LE;
    // P010 keeps its ten bits at the top of the 16-bit word, YUV420P10 at the bottom. Luma 36
    // becomes 756 and is stored in P010 as 756<<6 = 48384; the planar form has to undo that shift.
    const int shift = format == AV_PIX_FMT_P010LE ? 6 : 0;
    const int bytes = tenBit ? 2 : 1;
    // The scale applies to 10-bit formats alone; 8-bit ones store the value as it is.
    auto sample = [&](uint8_t* p, uint16_t v8, int scale) {
        if (tenBit) {
            Put16(p, static_cast<uint16_t>((v8 * scale) << shift));
        } else {
            *p = static_cast<uint8_t>(v8);
        }
    };
    uint8_t* y = frame->GetWritableData(0);
    // Rows are placed by the frame's stride, which may be larger than the row's bytes. That
    // padding is what the planar output must leave out.
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x)
            sample(y + row * frame->GetStride(0) + x * bytes, Luma(x, row), 21);
    const bool semi =
        format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_NV21 || format == AV_PIX_FMT_P010LE;
    for (int row = 0; row < kChromaH; ++row) {
        for (int x = 0; x < kChromaW; ++x) {
            const int i = row * kChromaW + x;
            if (semi) {
                uint8_t* line = frame->GetWritableData(1) + row * frame->GetStride(1);
                const bool swap = format == AV_PIX_FMT_NV21;
                // Semi-planar chroma shares plane 1 as pairs, U first except in NV21. For x=1,
                // NV12 has U at byte 2 and V at byte 3; P010, with two bytes per sample, has them
                // at 4 and 6.
                sample(line + (2 * x + (swap ? 1 : 0)) * bytes, U(i), 4);
                sample(line + (2 * x + (swap ? 0 : 1)) * bytes, V(i), 4);
            } else {
                sample(frame->GetWritableData(1) + row * frame->GetStride(1) + x * bytes, U(i), 4);
                sample(frame->GetWritableData(2) + row * frame->GetStride(2) + x * bytes, V(i), 4);
            }
        }
    }
    // Times are in microseconds, so this is 40 ms. The Y4M frame rate and the md5 lines expected
    // below depend on both values, and pictures made here share the same time.
    frame->SetTime(40000);
    frame->SetDuration(40000);
    return frame;
}

// Pairs a source format with the planar format it must map to; tenBit selects which expected byte
// sequence applies.
struct PlanarCase {
    PixFmt native;
    PixFmt planar;
    bool tenBit;
};

class PlanarFormTest : public testing::TestWithParam<PlanarCase> {};

// Checks the format mapping and the bytes together, since a writer announcing one layout and
// emitting another would produce an unreadable file.
TEST_P(PlanarFormTest, GivesThePlanarSamplesWithoutPadding) {
    const PlanarCase c = GetParam();
    EXPECT_EQ(PlanarFormatOf(c.native), c.planar);
    std::vector<uint8_t> bytes;
    AppendPlanarPicture(*MakePicture(c.native), bytes);
    // Comparing whole vectors also checks the length, so leftover stride padding fails as surely
    // as a wrong sample.
    EXPECT_EQ(bytes, c.tenBit ? ExpectedPlanar10() : ExpectedPlanar8())
        << av_get_pix_fmt_name(c.native);
}

// The last argument names the cases after the pixel format. GoogleTest allows just letters, digits
// and underscores there, which names like nv12 and yuv420p10le satisfy.
INSTANTIATE_TEST_SUITE_P(
    Formats, PlanarFormTest,
    testing::Values(PlanarCase{AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, false},
                    PlanarCase{AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, false},
                    PlanarCase{AV_PIX_FMT_NV21, AV_PIX_FMT_YUV420P, false},
                    PlanarCase{AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV420P10LE, true},
                    PlanarCase{AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE, true}),
    [](const auto& info) { return std::string(av_get_pix_fmt_name(info.param.native)); });

TEST(NativeFormTest, KeepsTheInterleavedChromaOfNV12) {
    std::vector<uint8_t> bytes;
    AppendNativePicture(*MakePicture(AV_PIX_FMT_NV12), bytes);
    // Stops the test on a wrong size, because the indexing below relies on 27 bytes being there.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kWidth * kHeight + 2 * kChromaW * kChromaH));
    // Chroma starts after the 5*3 luma bytes, at offset 15, so bytes 15, 16 and 17 must be 200,
    // 100 and 201.
    const size_t chroma = kWidth * kHeight;
    EXPECT_EQ(bytes[chroma], U(0));
    EXPECT_EQ(bytes[chroma + 1], V(0));
    EXPECT_EQ(bytes[chroma + 2], U(1));
}

// Packed formats report PIX_FMT_NONE, while GRAY8, with a single plane, is already planar and maps
// to itself.
TEST(NativeFormTest, PackedFormatsHaveNoPlanarForm) {
    EXPECT_EQ(PlanarFormatOf(AV_PIX_FMT_YUYV422), Quorlen::PIX_FMT_NONE);
    EXPECT_EQ(PlanarFormatOf(AV_PIX_FMT_RGB24), Quorlen::PIX_FMT_NONE);
    EXPECT_EQ(PlanarFormatOf(AV_PIX_FMT_GRAY8), AV_PIX_FMT_GRAY8);
    auto frame = Quorlen::Proc::DataVideoFF::CreateBySize(4, 2, AV_PIX_FMT_YUYV422);
    std::vector<uint8_t> bytes;
    EXPECT_THROW(AppendPlanarPicture(*frame, bytes), Quorlen::Exception);
    AppendNativePicture(*frame, bytes);
    // YUYV422 takes two bytes per pixel, so 16 bytes. As the vector is reused, this also shows
    // that the refused planar call appended nothing.
    EXPECT_EQ(bytes.size(), 4u * 2u * 2u);
}

// A block of `count` samples per channel, sample i of channel c holding c * 1000 + i.
boost::intrusive_ptr<IDataAudio> MakeBlock(AVSampleFormat format, int channels, int count,
                                           int rate = 48000) {
    Quorlen::Conf::SampleInfo info;
    info.sampleRate = rate;
    info.sampleFormat = format;
    info.channelCount = channels;
    auto block = Quorlen::Proc::DataAudioFF::CreateBySampleCount(info, count);
    // Planar formats have a buffer per channel, packed ones put the channels side by side in
    // buffer 0. In a packed block of 3 channels, sample 2 of channel 1 lands at index 2*3+1 = 7.
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < count; ++i) {
            const float value = static_cast<float>(c * 1000 + i);
            if (format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_FLT) {
                float* data = reinterpret_cast<float*>(block->GetWritableData(planar ? c : 0));
                data[planar ? i : i * channels + c] = value;
            } else {
                // Formats other than the two float ones are written as 16-bit integers, so callers
                // must pass S16 or S16P. The values stay small enough for that: 2099 for the last
                // sample of a third channel of 100.
                int16_t* data = reinterpret_cast<int16_t*>(block->GetWritableData(planar ? c : 0));
                data[planar ? i : i * channels + c] = static_cast<int16_t>(value);
            }
        }
    }
    return block;
}

// The planar and the packed block must give the same sequence: sample 0 of the three channels,
// then sample 1, and so on.
TEST(InterleavedSamplesTest, PlanarBlocksComeOutInterleavedInThePackedFormat) {
    for (AVSampleFormat format : {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT}) {
        std::vector<uint8_t> bytes;
        AppendInterleavedSamples(*MakeBlock(format, 3, 4), bytes);
        ASSERT_EQ(bytes.size(), 3u * 4u * sizeof(float)) << av_get_sample_fmt_name(format);
        std::vector<float> samples(12);
        // Copies the bytes into real floats instead of casting the byte pointer; the size check
        // above keeps the copy within the 12 elements.
        std::memcpy(samples.data(), bytes.data(), bytes.size());
        EXPECT_THAT(samples, testing::ElementsAre(0, 1000, 2000, 1, 1001, 2001, 2, 1002, 2002, 3,
                                                  1003, 2003))
            << av_get_sample_fmt_name(format);
    }
    EXPECT_EQ(PackedSampleFormat(AV_SAMPLE_FMT_S16P), AV_SAMPLE_FMT_S16);
    // Values outside the enum's valid range, -1 and the count AV_SAMPLE_FMT_NB, come back as -1.
    EXPECT_EQ(PackedSampleFormat(-1), -1);
    EXPECT_EQ(PackedSampleFormat(AV_SAMPLE_FMT_NB), -1);
}

// A scratch file of this process; tests run in parallel processes.
std::string TempPath(const std::string& name) {
    return testing::TempDir() + "quorlen_qdecode_" + std::to_string(getpid()) + "_" + name;
}

// Binary mode keeps bytes unchanged. A file that cannot be opened yields an empty string, which
// then fails the caller's comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Demuxed {
    AVCodecParameters params{};
    int packets = 0;
    std::string firstPacket;
};

// The file as libavformat reads it: first stream's parameters, packet count, first payload.
Demuxed Demux(const std::string& path) {
    AVFormatContext* input = nullptr;
    // ASSERT macros need a function returning void, so a failed open is recorded here and the null
    // check below returns an empty result.
    EXPECT_EQ(avformat_open_input(&input, path.c_str(), nullptr, nullptr), 0) << path;
    Demuxed result;
    if (input == nullptr) {
        return result;
    }
    EXPECT_GE(avformat_find_stream_info(input, nullptr), 0);
    result.params = *input->streams[0]->codecpar;
    // The struct copy shares this pointer with the input, which frees it on closing, so the result
    // must not carry it out.
    result.params.extradata = nullptr;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        if (result.packets++ == 0) {
            // The payload has to be copied now, because the unref below releases the packet's
            // data.
            result.firstPacket.assign(reinterpret_cast<const char*>(packet->data),
                                      static_cast<size_t>(packet->size));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return result;
}

TEST(Y4mWriterTest, WritesAFileLibavformatReadsBack) {
    const std::string path = TempPath("out.y4m");
    {
        // The inner scope destroys the writer and then the file it points to, so the output is
        // closed before it is read back.
        OutputFile out(path);
        auto writer = CreateWriter(OutputFormat::Y4m, &out, boost::rational<int64_t>(0, 1));
        // NV12 and YUV420P share one planar form, so both fit the same stream, and the first
        // packet must equal the planar bytes although its source was NV12.
        writer->WriteVideo(*MakePicture(AV_PIX_FMT_NV12), 0);
        writer->WriteVideo(*MakePicture(AV_PIX_FMT_YUV420P), 1);
        writer->Finish();
    }
    const std::string text = ReadFile(path);
    // No frame rate in the format: the first frame's 40 ms decide.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "YUV4MPEG2 W5 H3 F25:1 Ip A0:0 C420jpeg\n");
    const Demuxed demuxed = Demux(path);
    EXPECT_EQ(demuxed.params.width, kWidth);
    EXPECT_EQ(demuxed.params.height, kHeight);
    EXPECT_EQ(demuxed.params.format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(demuxed.packets, 2);
    const std::vector<uint8_t> expected = ExpectedPlanar8();
    EXPECT_EQ(demuxed.firstPacket, std::string(expected.begin(), expected.end()));
}

TEST(Y4mWriterTest, RefusesASizeChangeAndAudio) {
    const std::string path = TempPath("resize.y4m");
    OutputFile out(path);
    auto writer = CreateWriter(OutputFormat::Y4m, &out, boost::rational<int64_t>(25, 1));
    // The first picture fixes the stream at 5x3; a Y4M header states one size for the whole file,
    // so the 8x8 picture must be refused.
    writer->WriteVideo(*MakePicture(AV_PIX_FMT_YUV420P), 0);
    auto other = Quorlen::Proc::DataVideoFF::CreateBySize(8, 8, AV_PIX_FMT_YUV420P);
    EXPECT_THROW(writer->WriteVideo(*other, 1), Quorlen::Exception);
    EXPECT_THROW(writer->WriteAudio(*MakeBlock(AV_SAMPLE_FMT_FLT, 2, 4), 2), Quorlen::Exception);
}

struct WavCase {
    AVSampleFormat format;
    int channels;
    AVCodecID codec;  // what libavformat must see
    // The 16-bit format code in the fmt chunk: 1 for integer PCM, 3 for float, 0xFFFE for the
    // extensible form.
    uint16_t formatTag;
};

class WavWriterTest : public testing::TestWithParam<WavCase> {};

TEST_P(WavWriterTest, WritesSizesAndFormatLibavformatReadsBack) {
    const WavCase c = GetParam();
    // Format and channel count both go into the name, since two cases use S16 and would otherwise
    // share a file.
    const std::string path = TempPath(std::string("out_") + av_get_sample_fmt_name(c.format) +
                                      std::to_string(c.channels) + ".wav");
    {
        OutputFile out(path);
        auto writer = CreateWriter(OutputFormat::Wav, &out, {});
        writer->WriteAudio(*MakeBlock(c.format, c.channels, 100), 0);
        // A second block of another length shows that the sizes in the header cover the sum, 155
        // samples per channel, and not just the first block.
        writer->WriteAudio(*MakeBlock(c.format, c.channels, 55), 1);
        writer->Finish();
    }
    const std::string bytes = ReadFile(path);
    const int sampleBytes = av_get_bytes_per_sample(c.format);
    const size_t data = static_cast<size_t>(155 * c.channels * sampleBytes);
    // 12 bytes of RIFF header, 8+16 of fmt chunk and 8 of data chunk header make 44. The
    // extensible fmt chunk, expected above two channels, has 40 bytes instead of 16, hence 68.
    const size_t header = c.channels > 2 ? 68 : 44;
    // RIFF chunks are padded to an even length; with 2-byte and 4-byte samples the data is even
    // and the term is 0.
    ASSERT_EQ(bytes.size(), header + data + data % 2);
    // Going through uint8_t stops a negative char from spreading its sign into the higher bytes.
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(
            static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
            static_cast<uint8_t>(bytes[at + 2]) << 16 |
            static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
    };
    // The RIFF size leaves out its own 8-byte chunk header. For stereo float the data is 155*2*4 =
    // 1240 bytes, the file 1284 and this field 1276.
    EXPECT_EQ(le32(4), bytes.size() - 8);
    EXPECT_EQ(le32(header - 4), data);
    EXPECT_EQ(static_cast<uint8_t>(bytes[20]) | static_cast<uint8_t>(bytes[21]) << 8, c.formatTag);
    const Demuxed demuxed = Demux(path);
    EXPECT_EQ(demuxed.params.codec_id, c.codec);
    EXPECT_EQ(demuxed.params.sample_rate, 48000);
    EXPECT_EQ(demuxed.params.ch_layout.nb_channels, c.channels);
}

// Planar float must arrive as ordinary interleaved float PCM. One and two channels use the plain
// tags, three and six the extensible one.
INSTANTIATE_TEST_SUITE_P(
    Formats, WavWriterTest,
    testing::Values(WavCase{AV_SAMPLE_FMT_FLTP, 2, AV_CODEC_ID_PCM_F32LE, 3},
                    WavCase{AV_SAMPLE_FMT_S16, 1, AV_CODEC_ID_PCM_S16LE, 1},
                    WavCase{AV_SAMPLE_FMT_S16, 3, AV_CODEC_ID_PCM_S16LE, 0xFFFE},
                    WavCase{AV_SAMPLE_FMT_FLT, 6, AV_CODEC_ID_PCM_F32LE, 0xFFFE}));

TEST(WavWriterLimitsTest, RefusesAFormatChangeAndVideo) {
    OutputFile out(TempPath("change.wav"));
    auto writer = CreateWriter(OutputFormat::Wav, &out, {});
    writer->WriteAudio(*MakeBlock(AV_SAMPLE_FMT_FLT, 2, 10), 0);
    // Sample format and channels match the first block, so the rate of 44100 against 48000 is the
    // sole reason to refuse; the next check varies the sample format instead.
    EXPECT_THROW(writer->WriteAudio(*MakeBlock(AV_SAMPLE_FMT_FLT, 2, 10, 44100), 1),
                 Quorlen::Exception);
    EXPECT_THROW(writer->WriteAudio(*MakeBlock(AV_SAMPLE_FMT_S16, 2, 10), 1), Quorlen::Exception);
    EXPECT_THROW(writer->WriteVideo(*MakePicture(AV_PIX_FMT_YUV420P), 2), Quorlen::Exception);
}

// Both source layouts must give the same hash, as it is taken over the planar bytes. The number in
// the line is the index passed to the writer.
TEST(Md5WriterTest, WritesOneLinePerItemOverThePlanarForm) {
    const std::string path = TempPath("out.md5");
    {
        OutputFile out(path);
        auto writer = CreateWriter(OutputFormat::Md5, &out, {});
        writer->WriteVideo(*MakePicture(AV_PIX_FMT_NV12), 0);
        auto untimed = MakePicture(AV_PIX_FMT_YUV420P);
        // Clearing the time leaves the duration in place, so the second line reads pts=none but
        // keeps dur=40000.
        untimed->SetTime(Quorlen::Proc::NO_TIME);
        writer->WriteVideo(*untimed, 1);
        writer->Finish();
    }
    const std::string md5 = Md5Hex(ExpectedPlanar8());
    EXPECT_EQ(ReadFile(path), "frame 0 pts=40000 dur=40000 md5=" + md5 +
                                  "\nframe 1 pts=none dur=40000 md5=" + md5 + "\n");
    // RFC 1321's test vector.
    EXPECT_EQ(Md5Hex({'a', 'b', 'c'}), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(OutputFileTest, NamesTheFileItCannotOpen) {
    try {
        OutputFile out("/nonexistent-folder/out.wav");
        FAIL() << "opened a file in a missing folder";
    } catch (const Quorlen::Exception& e) {
        // The message must contain the path, so that a user can tell which output failed.
        EXPECT_THAT(e.what(), testing::HasSubstr("/nonexistent-folder/out.wav"));
    }
}

}  // namespace
