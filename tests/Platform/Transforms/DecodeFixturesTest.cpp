// The decoder transforms decode the fixtures exactly as libavcodec does when it decodes the same
// packets directly: same number of outputs, same pixels and PCM, same times.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Transforms/DecoderTransforms.h"
#include "Platform/Transforms/FrameBuffer.h"
#include "TransformHarness.h"

using Microsoft::WRL::ComPtr;
using namespace TransformTests;

namespace {

// Decodes demuxed fixtures through the registered decoder transform and compares what comes out,
// in most tests with a direct libavcodec decode of the same packets and in a few with fixed
// values. A test demuxes a file into a Stream, may cut its packets or override its declared field
// order, and passes it to DecodeThroughTransform and ReferenceDecode. Such changes must come
// first, because both decodes work from the stream as it then stands. ClientOptions vary how
// samples, buffers, threads and output types are handled, which must not change the content. The
// tests share only the constant fixture tables.
class DecodeFixtures : public MediaFoundationTest {};

struct Case {
    const char* fixture;
    AVMediaType type;
    // Only the video test passes this on to Demux. The other tests that use this struct leave it
    // out, and the rows they use all have false here.
    bool annexB;
};

// Decodes the whole stream through the registered transform; returns its outputs.
std::vector<Output> DecodeThroughTransform(const Stream& stream, const ClientOptions& options,
                                           std::vector<std::pair<int, int>>* changes = nullptr) {
    // When no decoder is registered for the stream, the result is an empty list and no failure is
    // recorded here. It shows up in the tests as a wrong number of outputs.
    ComPtr<IMFActivate> activate = FindDecoder(stream);
    if (!activate) {
        return {};
    }
    // Declared outside the inner scope because the outputs must outlive the client and the
    // transform. Both of those are destroyed at the closing brace, the client first, so this
    // function's references are gone before ShutdownObject is called on the activation object.
    std::vector<Output> outputs;
    {
        ComPtr<IMFTransform> transform;
        EXPECT_EQ(activate->ActivateObject(IID_IMFTransform,
                                           reinterpret_cast<void**>(transform.GetAddressOf())),
                  S_OK);
        if (!transform) {
            return {};
        }
        Client client(transform, options);
        const AVCodecParameters& par = *stream.parameters;
        // The codec configuration goes in next to the input type. A stream without extradata has
        // size 0, which makes an empty vector.
        client.Start(MakeInputType(stream).Get(),
                     std::vector<uint8_t>(par.extradata, par.extradata + par.extradata_size));
        for (const Packet& packet : stream.packets) {
            client.Feed(packet);
        }
        // Pictures the decoder still holds for reordering, or in its worker threads, come out only
        // in the drain. Without it the last outputs would be missing and the counts would differ
        // from the reference. The outputs are taken after this for the same reason.
        client.Drain();
        client.Stop();
        outputs = client.TakeOutputs();
        if (changes != nullptr) {
            *changes = client.streamChanges();
        }
    }
    EXPECT_EQ(activate->ShutdownObject(), S_OK);
    return outputs;
}

// The same file may appear twice with a different annexB, so that both packet layouts of one
// stream are decoded. The first row is also used by index in the tests of foreign samples and of
// split packets, so another row put before it changes what those decode.
const Case kVideo[] = {
    {"h264.h264", AVMEDIA_TYPE_VIDEO, false},
    {"h264_aac.mp4", AVMEDIA_TYPE_VIDEO, true},   // Annex B, as the host's filter gives it
    {"h264_aac.mp4", AVMEDIA_TYPE_VIDEO, false},  // avcC extradata, length-prefixed packets
    {"h264_interlaced.ts", AVMEDIA_TYPE_VIDEO, false},
    {"hevc.mkv", AVMEDIA_TYPE_VIDEO, true},
    {"hevc.mkv", AVMEDIA_TYPE_VIDEO, false},  // hvcC
    {"hevc_10bit.mkv", AVMEDIA_TYPE_VIDEO, true},
    {"mpeg2_mp2.ts", AVMEDIA_TYPE_VIDEO, false},
    {"mpeg4.mp4", AVMEDIA_TYPE_VIDEO, false},
    {"mjpeg.mkv", AVMEDIA_TYPE_VIDEO, false},
    {"vp8.webm", AVMEDIA_TYPE_VIDEO, false},
    {"vp9.webm", AVMEDIA_TYPE_VIDEO, false},
    {"av1.mkv", AVMEDIA_TYPE_VIDEO, false},
};

TEST_F(DecodeFixtures, VideoPicturesMatchLibavcodecInBothOutputModes) {
    for (const Case& c : kVideo) {
        const std::string what = std::string(c.fixture) + (c.annexB ? " (Annex B)" : "");
        const Stream stream = Demux(c.fixture, c.type, c.annexB);
        ASSERT_FALSE(stream.packets.empty()) << what;
        const std::vector<Output> expected = ReferenceDecode(stream, 1);
        // Two empty lists would compare as equal, so a reference without pictures has to stop the
        // test here. Otherwise a transform that delivers nothing could pass.
        ASSERT_FALSE(expected.empty()) << what;
        // The reference is decoded once per fixture and serves both output modes: who supplies the
        // output sample must not show in the pictures.
        for (const bool callerSamples : {false, true}) {
            ClientOptions options;
            options.callerSamples = callerSamples;
            const std::vector<Output> actual = DecodeThroughTransform(stream, options);
            ExpectSameOutputs(actual, expected,
                              what + (callerSamples ? ", caller's samples" : ", provided samples"),
                              !callerSamples);
            // This loop runs whatever the comparison above found, so the lists may differ in
            // length. The smaller count keeps the index inside both.
            for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
                EXPECT_EQ(actual[i].cleanPoint, expected[i].cleanPoint) << what << " " << i;
                EXPECT_EQ(actual[i].interlaced, expected[i].interlaced) << what << " " << i;
                // Exactly the first picture after the start carries the discontinuity mark. One on
                // a later picture is a failure, as is a first picture without one.
                EXPECT_EQ(actual[i].discontinuity, i == 0) << what << " " << i;
            }
        }
    }
}

// 4:2:2 and 4:4:4 pictures leave in the planar subtype of their own chroma and depth, the decoded
// picture itself (by reference), with no 4:2:0 type offered; a stream whose chroma changes goes
// through a stream change to the new subtype.
TEST_F(DecodeFixtures, FullChromaPicturesLeaveInTheirOwnPlanarSubtype) {
    const struct {
        const char* fixture;
        bool annexB;
        GUID first;
        // Differs from the first subtype only in the last row, whose chroma changes from 4:2:0 to
        // 4:2:2 on the way. Checking the front and back outputs shows that the change arrived, but
        // not at which picture.
        GUID last;
    } cases[] = {
        {"h264_422.mkv", true, MFVideoFormat_I422, MFVideoFormat_I422},
        {"h264_444.mp4", true, MFVideoFormat_I444, MFVideoFormat_I444},
        {"h264_422_10bit.mp4", true, MFVideoFormat_I210, MFVideoFormat_I210},
        {"h264_444_10bit.h264", false, MFVideoFormat_I410, MFVideoFormat_I410},
        {"hevc_422_10bit.hevc", false, MFVideoFormat_I210, MFVideoFormat_I210},
        {"mpeg2_422.mkv", false, MFVideoFormat_I422, MFVideoFormat_I422},
        {"h264_420to422.h264", false, MFVideoFormat_I420, MFVideoFormat_I422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Stream stream = Demux(c.fixture, AVMEDIA_TYPE_VIDEO, c.annexB);
        ASSERT_FALSE(stream.packets.empty());
        // Only the frame checksums are compared: the reference's layout is a 4:2:0 one.
        const std::vector<Output> expected =
            ReferenceDecode(stream, 1, false, 0, MFVideoFormat_I420);
        const std::vector<Output> actual = DecodeThroughTransform(stream, ClientOptions{});
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].frameChecksum, expected[i].frameChecksum) << "picture " << i;
        }
        EXPECT_TRUE(actual.front().subtype == c.first);
        EXPECT_TRUE(actual.back().subtype == c.last);
    }
}

TEST_F(DecodeFixtures, OutputTimesAreInPresentationOrder) {
    const Stream stream = Demux("h264_aac.mp4", AVMEDIA_TYPE_VIDEO, true);
    const std::vector<Output> outputs = DecodeThroughTransform(stream, ClientOptions{});
    // With no outputs, or just one, the loop below would check nothing and the test would pass.
    ASSERT_GT(outputs.size(), 10u);
    for (size_t i = 1; i < outputs.size(); ++i) {
        // Strictly greater, so two pictures with the same time fail as well as two in the wrong
        // order.
        EXPECT_GT(outputs[i].time, outputs[i - 1].time) << i;
        // Times are in units of 100 ns: 10,000,000 / 25 = 400,000. The index is that of the
        // earlier picture, so the last picture's duration is not checked.
        EXPECT_EQ(outputs[i - 1].duration, 400000) << i;  // 25 frames a second
    }
    // B-frames: decoding order differs from presentation order, so times were reordered.
    bool reordered = false;
    // Packets are in decoding order, so one packet with an earlier time than its predecessor
    // proves reordering. Without such a packet, rising output times would follow from the input
    // alone and the test would show little.
    for (size_t i = 1; i < stream.packets.size(); ++i) {
        reordered = reordered || stream.packets[i].time < stream.packets[i - 1].time;
    }
    EXPECT_TRUE(reordered);
}

TEST_F(DecodeFixtures, PicturesCarryTheirOwnFieldOrderWhateverTheInputTypeSays) {
    // The input type's order (from the stream's, overridden here) must not win over what the
    // pictures say: h264_interlaced.ts says "tt" while its pictures are bottom field first.
    struct Case {
        const char* fixture;
        std::optional<AVFieldOrder> declared;  // nullopt: the stream's own
    };
    // Every row but the first declares an order of its own. Where the file name says tff the
    // declared order starts with the bottom field, and where it says bff with the top field, so a
    // transform that believed the input type would give the wrong bottomFieldFirst.
    const Case cases[] = {
        {"h264_interlaced.ts", std::nullopt}, {"h264_tff.ts", AV_FIELD_BB},
        {"h264_bff.avi", AV_FIELD_TT},        {"mpeg2_tff.mpg", AV_FIELD_BT},
        {"mpeg2_bff.m2v", AV_FIELD_TB},       {"h264_aac.mp4", AV_FIELD_TT},
    };
    for (const Case& c : cases) {
        Stream stream = Demux(c.fixture, AVMEDIA_TYPE_VIDEO, true);
        if (c.declared) {
            // Has to happen before the decode, because DecodeThroughTransform builds the input
            // type from this stream.
            stream.parameters->field_order = *c.declared;
        }
        const std::vector<Output> actual = DecodeThroughTransform(stream, ClientOptions{});
        const std::vector<Output> expected = ReferenceDecode(stream, 1);
        ASSERT_EQ(actual.size(), expected.size()) << c.fixture;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(actual[i].interlaced, expected[i].interlaced) << c.fixture << " " << i;
            EXPECT_EQ(actual[i].bottomFieldFirst, expected[i].bottomFieldFirst)
                << c.fixture << " " << i;
            // Pictures coded whole, one input sample each.
            EXPECT_EQ(actual[i].inputSamples, 1u) << c.fixture << " " << i;
        }
    }
}

// The packets of a field-coded stream cut so that every field picture is a packet of its own
// (the demuxer joins a frame's two fields); the second field's packet has no time.
Stream SplitIntoFields(Stream stream) {
    std::vector<Packet> fields;
    for (const Packet& packet : stream.packets) {
        const std::vector<uint8_t>& bytes = packet.data;
        size_t cut = 0;
        int pictures = 0;
        // The bound keeps the read of bytes[i + 3] inside the packet. The counter goes up only
        // where all four bytes match, since && stops at the first mismatch. With picture start
        // codes at 30 and 5000, the first makes the count 1, the second makes it 2, and cut
        // becomes 5000.
        for (size_t i = 0; i + 3 < bytes.size(); ++i) {
            if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0 &&
                ++pictures == 2) {  // picture_start_code of the second field
                cut = i;
                break;
            }
        }
        // A second start code can never be at offset 0, so 0 is free to mean that there is none.
        // Such a packet is passed on whole.
        if (cut == 0) {
            fields.push_back(packet);
            continue;
        }
        // The copy keeps the packet's time and other properties for the first field, and only its
        // bytes are cut. The second packet below starts from a default one instead, so it does not
        // repeat that time.
        Packet first = packet;
        first.data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        Packet second;
        second.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end());
        fields.push_back(std::move(first));
        fields.push_back(std::move(second));
    }
    stream.packets = std::move(fields);
    return stream;
}

TEST_F(DecodeFixtures, PicturesOfTwoFieldPacketsSaySoAndThoseOfOnePacketDoNot) {
    struct Case {
        const char* fixture;
        bool split;
        int threads;
        UINT32 inputSamples;
    };
    const Case cases[] = {
        {"mpeg2_fields_tff.m2v", false, 1, 1}, {"mpeg2_fields_tff.m2v", true, 1, 2},
        {"mpeg2_fields_bff.avi", true, 1, 2},  {"mpeg2_fields_tff.m2v", true, 4, 2},
        {"mpeg2_fields_bff.avi", true, 4, 2},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.fixture) + (c.split ? " in field packets" : "") +
                                 ", " + std::to_string(c.threads) + " threads";
        Stream whole = Demux(c.fixture, AVMEDIA_TYPE_VIDEO);
        // Counted before the stream is moved from in the next statement.
        const size_t frames = whole.packets.size();
        const Stream stream = c.split ? SplitIntoFields(std::move(whole)) : std::move(whole);
        // SplitIntoFields turns a packet into one or two, so the total is twice the frame count
        // only if every packet was cut. Ten frames must give 20 packets; a single packet left
        // whole would give 19.
        ASSERT_EQ(stream.packets.size(), c.split ? 2 * frames : frames) << what;
        ClientOptions options;
        options.threads = c.threads;
        const std::vector<Output> actual = DecodeThroughTransform(stream, options);
        const std::vector<Output> expected = ReferenceDecode(stream, c.threads);
        ExpectSameOutputs(actual, expected, what, true);
        // The two packets of a frame must come out as one picture, so the outputs match the number
        // of frames before the split, not the number of packets fed.
        ASSERT_EQ(actual.size(), frames) << what;
        for (size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].inputSamples, c.inputSamples) << what << " " << i;
            EXPECT_TRUE(actual[i].interlaced) << what << " " << i;
            EXPECT_EQ(actual[i].bottomFieldFirst, expected[i].bottomFieldFirst) << what << " " << i;
        }
    }
}

TEST_F(DecodeFixtures, InputTypeFieldOrderStandsInWhereTheDecoderSaysNothing) {
    // libavcodec's MJPEG decoder flags no interlacing for these progressive pictures.
    struct Case {
        std::optional<AVFieldOrder> declared;
        bool interlaced;
        bool bottomFirst;
    };
    // In libavcodec's names the first letter is the field coded first and the second the field
    // displayed first. The expected result follows the first letter: TB gives top field first, BT
    // bottom field first.
    const Case cases[] = {
        {std::nullopt, false, false}, {AV_FIELD_PROGRESSIVE, false, false},
        {AV_FIELD_TT, true, false},   {AV_FIELD_TB, true, false},
        {AV_FIELD_BB, true, true},    {AV_FIELD_BT, true, true},
    };
    for (const Case& c : cases) {
        Stream stream = Demux("mjpeg.mkv", AVMEDIA_TYPE_VIDEO);
        // Here nullopt overwrites the stream's own order with "unknown", so the first row covers
        // an input type built from a stream that states no order.
        stream.parameters->field_order = c.declared.value_or(AV_FIELD_UNKNOWN);
        const std::vector<Output> actual = DecodeThroughTransform(stream, ClientOptions{});
        ASSERT_FALSE(actual.empty());
        for (size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].interlaced, c.interlaced) << c.declared.value_or(AV_FIELD_UNKNOWN);
            EXPECT_EQ(actual[i].bottomFieldFirst, c.bottomFirst)
                << c.declared.value_or(AV_FIELD_UNKNOWN);
        }
    }
}

TEST_F(DecodeFixtures, ConfigurationFedAsFirstSampleChangesNothing) {
    for (const char* fixture : {"h264.h264", "mpeg4.mp4", "av1.mkv"}) {
        const Stream stream = Demux(fixture, AVMEDIA_TYPE_VIDEO);
        ClientOptions options;
        options.feedExtradataFirst = true;
        // The reference decodes the demuxed packets alone, so an additional output caused by the
        // configuration sample would show as a difference.
        ExpectSameOutputs(DecodeThroughTransform(stream, options), ReferenceDecode(stream, 1),
                          fixture, true);
    }
}

// Later tests pick rows 0, 5 and 12 by index (aac_stereo.aac, mp3_stereo.mp3, vorbis.ogg). Add new
// rows at the end, or adjust those indices.
const Case kAudio[] = {
    {"aac_stereo.aac", AVMEDIA_TYPE_AUDIO, false},  // ADTS
    {"aac_51.m4a", AVMEDIA_TYPE_AUDIO, false},      // raw with AudioSpecificConfig
    {"aac_latm.latm", AVMEDIA_TYPE_AUDIO, false},  {"aac_mono_7350.aac", AVMEDIA_TYPE_AUDIO, false},
    {"h264_aac.mp4", AVMEDIA_TYPE_AUDIO, false},   {"mp3_stereo.mp3", AVMEDIA_TYPE_AUDIO, false},
    {"mpeg2_mp2.ts", AVMEDIA_TYPE_AUDIO, false},   {"ac3.ac3", AVMEDIA_TYPE_AUDIO, false},
    {"eac3.eac3", AVMEDIA_TYPE_AUDIO, false},      {"flac.flac", AVMEDIA_TYPE_AUDIO, false},
    {"alac.m4a", AVMEDIA_TYPE_AUDIO, false},       {"opus.ogg", AVMEDIA_TYPE_AUDIO, false},
    {"vorbis.ogg", AVMEDIA_TYPE_AUDIO, false},     {"pcm_s16le.wav", AVMEDIA_TYPE_AUDIO, false},
};

TEST_F(DecodeFixtures, AudioBlocksMatchLibavcodecAsFloatAndAsPcm16) {
    for (const Case& c : kAudio) {
        const Stream stream = Demux(c.fixture, c.type);
        ASSERT_FALSE(stream.packets.empty()) << c.fixture;
        for (const bool pcm16 : {false, true}) {
            const std::string what = std::string(c.fixture) + (pcm16 ? " as PCM" : " as float");
            // The reference is converted to the same sample type that the client is told to prefer
            // below, so the bytes can be compared directly.
            const std::vector<Output> expected = ReferenceDecode(stream, 1, pcm16);
            ASSERT_FALSE(expected.empty()) << what;
            ClientOptions options;
            options.preferPcm16 = pcm16;
            const std::vector<Output> actual = DecodeThroughTransform(stream, options);
            ExpectSameOutputs(actual, expected, what, false);
            for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
                EXPECT_EQ(actual[i].duration, expected[i].duration) << what << " " << i;
                EXPECT_TRUE(actual[i].cleanPoint) << what << " " << i;
            }
        }
    }
}

TEST_F(DecodeFixtures, AudioFrameLargerThanTheBufferIsSplitWithoutLoss) {
    const Stream stream = Demux("aac_51.m4a", AVMEDIA_TYPE_AUDIO);
    const std::vector<Output> expected = ReferenceDecode(stream, 1);
    ClientOptions options;
    options.outputBufferSize = 1000;  // 41 samples of 6 float channels, and 16 bytes left over
    const std::vector<Output> actual = DecodeThroughTransform(stream, options);
    // All blocks are joined on both sides, because splitting moves the block boundaries but must
    // keep every byte and its order.
    std::vector<uint8_t> expectedPcm;
    for (const Output& output : expected) {
        expectedPcm.insert(expectedPcm.end(), output.pcm.begin(), output.pcm.end());
    }
    std::vector<uint8_t> actualPcm;
    for (const Output& output : actual) {
        // A sample of 6 float channels takes 6 * 4 = 24 bytes, and 1000 / 24 leaves 41 whole ones:
        // 41 * 24 = 984. The next check makes sure that no block ends in the middle of such a
        // sample.
        EXPECT_LE(output.pcm.size(), 984u);
        EXPECT_EQ(output.pcm.size() % 24, 0u);
        actualPcm.insert(actualPcm.end(), output.pcm.begin(), output.pcm.end());
    }
    // An AAC frame of 1024 samples needs 25 blocks, 24 of 41 samples and one of 40, so more than
    // 20 blocks a frame shows that the small buffer was really used.
    EXPECT_GT(actual.size(), expected.size() * 20);
    EXPECT_TRUE(actualPcm == expectedPcm) << "PCM differs after splitting";
    // The parts follow each other without gaps; each block starts at its frame's time.
    ASSERT_FALSE(actual.empty());
    EXPECT_EQ(actual.front().time, expected.front().time);
    for (size_t i = 1; i < actual.size(); ++i) {
        const int64_t end = actual[i - 1].time + actual[i - 1].duration;
        // One unit of 100 ns is allowed either way for rounding. At 48 kHz, for example, 41
        // samples last 8541.67 units, which no whole number can hold.
        EXPECT_LE(std::llabs(actual[i].time - end), 1) << i;
    }
}

// The transforms call the platform's own samples and buffers directly and any others through
// their interfaces: both ways decode alike, the other way's samples carrying the same times,
// durations and marks.
TEST_F(DecodeFixtures, SamplesAndBuffersOfAnotherImplementationDecodeAlike) {
    struct Combination {
        bool foreignSamples;
        bool foreignBuffers;
    };
    const Case cases[] = {kAudio[0], kAudio[5], kAudio[12], kVideo[0]};
    for (const Case& c : cases) {
        const Stream stream = Demux(c.fixture, c.type);
        const std::vector<Output> expected = ReferenceDecode(stream, 1);
        ASSERT_FALSE(expected.empty()) << c.fixture;
        // Samples and buffers vary separately, because a sample of one kind can hold a buffer of
        // the other. Code that took a buffer for the platform's own just because its sample is
        // would be caught by the second combination.
        for (const Combination m :
             {Combination{true, false}, Combination{false, true}, Combination{true, true}}) {
            const std::string what = std::string(c.fixture) +
                                     (m.foreignSamples ? " foreign samples" : " own samples") +
                                     (m.foreignBuffers ? ", foreign buffers" : ", own buffers");
            ClientOptions options;
            options.foreignSamples = m.foreignSamples;
            options.foreignBuffers = m.foreignBuffers;
            const std::vector<Output> actual = DecodeThroughTransform(stream, options);
            ExpectSameOutputs(actual, expected, what, c.type == AVMEDIA_TYPE_VIDEO);
            // The type is part of the loop condition, so for video the loop ends at once and these
            // checks apply to audio only.
            for (size_t i = 0; c.type == AVMEDIA_TYPE_AUDIO && i < actual.size(); ++i) {
                EXPECT_EQ(actual[i].duration, expected[i].duration) << what << " " << i;
                EXPECT_TRUE(actual[i].cleanPoint) << what << " " << i;
                EXPECT_EQ(actual[i].discontinuity, i == 0) << what << " " << i;
            }
        }
    }
}

TEST_F(DecodeFixtures, PacketsInTwoBuffersDecodeAsWholeOnes) {
    // The transform joins the buffers of an input sample (into one of the sample's own) and
    // reads the joined bytes, for the platform's own samples and for others.
    const Case cases[] = {kAudio[0], kAudio[5], kAudio[12], kVideo[0]};
    for (const Case& c : cases) {
        const Stream stream = Demux(c.fixture, c.type);
        // The reference gets each packet in one piece; only the transform's input is split, so a
        // byte lost or misplaced in joining shows in the output.
        const std::vector<Output> expected = ReferenceDecode(stream, 1);
        ASSERT_FALSE(expected.empty()) << c.fixture;
        for (const bool foreign : {false, true}) {
            const std::string what =
                std::string(c.fixture) + (foreign ? " foreign samples" : " own samples");
            ClientOptions options;
            options.splitInput = true;
            options.foreignSamples = foreign;
            const std::vector<Output> actual = DecodeThroughTransform(stream, options);
            ExpectSameOutputs(actual, expected, what, c.type == AVMEDIA_TYPE_VIDEO);
            for (size_t i = 0; c.type == AVMEDIA_TYPE_AUDIO && i < actual.size(); ++i) {
                EXPECT_EQ(actual[i].duration, expected[i].duration) << what << " " << i;
            }
        }
    }
}

TEST_F(DecodeFixtures, WorkerThreadsGiveTheSamePictures) {
    for (const char* fixture : {"h264.h264", "hevc.mkv", "vp9.webm"}) {
        const Stream stream = Demux(fixture, AVMEDIA_TYPE_VIDEO, true);
        ClientOptions options;
        options.threads = 4;
        // Both sides use 4 threads, so this compares the transform with libavcodec under the same
        // threading, not with the single-threaded result.
        ExpectSameOutputs(DecodeThroughTransform(stream, options), ReferenceDecode(stream, 4),
                          std::string(fixture) + " with 4 threads", true);
    }
}

}  // namespace
