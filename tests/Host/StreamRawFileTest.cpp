/*
 * Checks the file source against libavformat used directly. ReadReference demuxes a fixture into
 * plain copies, with times moved to a line that starts at the container's start time, and the
 * parameterized tests compare packets and format descriptions with those copies for a table of
 * files. The remaining tests use fixed figures or a first full read of the same stream to check
 * durations, start times, seeking, peeking, stopping, statistics, stream listing and errors. Times
 * are in microseconds throughout, and NO_TIME marks a time that is not known. Seek tests depend on
 * order: all packets are read first to find the key frames, and then the same object is sought.
 */
#include "Quorlen/Proc/StreamRawFile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>

#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Exception.h"
#include "Quorlen/Proc/IDataPacket.h"
#include "Quorlen/Proc/Visitors.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using Quorlen::Conf::IFormatCodecAudio;
using Quorlen::Conf::IFormatCodecVideo;
using Quorlen::Proc::IDataPacket;
using Quorlen::Proc::IStreamRawEx;
using Quorlen::Proc::MediaType;
using Quorlen::Proc::NO_TIME;
using Quorlen::Proc::StreamRawFile;
using ::testing::Contains;
using ::testing::HasSubstr;

std::string Media(const std::string& name) {
    return std::string(QUORLEN_FIXTURES_DIR) + "/media/" + name;
}

// What libavformat itself reports for a stream, read independently of the source.
struct ReferencePacket {
    // Microseconds. The two times are relative to the container's start and may be NO_TIME; the
    // duration is a length, so it is converted but not shifted.
    int64_t pts, dts, duration;
    bool key;
    std::vector<uint8_t> payload;
    int sideData;  // side data entries
};

// Holds copies, so it stays valid after the libavformat context is closed. It owns the codec
// parameters through a raw pointer, and a copy of the struct would free them twice; it is
// therefore handed around in a unique_ptr.
struct ReferenceStream {
    std::vector<ReferencePacket> packets;
    AVCodecParameters* parameters = nullptr;
    AVRational frameRate{0, 1};
    std::string container;
    ~ReferenceStream() { avcodec_parameters_free(&parameters); }
};

// AV_TIME_BASE_Q is 1/1000000, so 90000 ticks of a 1/90000 clock become 1000000. The missing-time
// marker has to be caught before the scaling, which would treat it as an ordinary number.
int64_t ToUs(int64_t value, AVRational base) {
    return value == AV_NOPTS_VALUE ? NO_TIME : av_rescale_q(value, base, AV_TIME_BASE_Q);
}

// Returns null after recording a failure when the file cannot be opened or probed, so callers
// check the pointer before they use it.
std::unique_ptr<ReferenceStream> ReadReference(const std::string& path, AVMediaType type) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(context, nullptr) < 0) {
        ADD_FAILURE() << "libavformat can't read " << path;
        // Fits both failures: a failed open leaves the context null, which this call accepts, and
        // a failed probe leaves an open context that has to be closed.
        avformat_close_input(&context);
        return nullptr;
    }
    auto reference = std::make_unique<ReferenceStream>();
    const int index = av_find_best_stream(context, type, -1, -1, nullptr, 0);
    AVStream* stream = context->streams[index];
    reference->parameters = avcodec_parameters_alloc();
    // The stream's parameters belong to the context, which is closed before this function returns,
    // so they are copied, extradata included.
    avcodec_parameters_copy(reference->parameters, stream->codecpar);
    reference->frameRate = av_guess_frame_rate(context, stream, nullptr);
    reference->container = context->iformat->name;
    // The file's time line starts at the container's start time.
    const int64_t start = context->start_time == AV_NOPTS_VALUE ? 0 : context->start_time;
    const auto onFileLine = [&](int64_t value) {
        const int64_t us = ToUs(value, stream->time_base);
        // A missing time stays NO_TIME; with the start subtracted it would no longer be
        // recognised. For a real time, a stamp of 10000000 in a file that starts at 9989978
        // becomes 10022.
        return us == NO_TIME ? NO_TIME : us - start;
    };
    AVPacket* packet = av_packet_alloc();
    // A negative result ends the loop, whether it means the end of the file or a read error.
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == index) {
            reference->packets.push_back(
                {onFileLine(packet->pts), onFileLine(packet->dts),
                 ToUs(packet->duration, stream->time_base), (packet->flags & AV_PKT_FLAG_KEY) != 0,
                 std::vector<uint8_t>(packet->data, packet->data + packet->size),
                 packet->side_data_elems});
        }
        // Done for packets of other streams too, since av_read_frame hands out a new reference
        // each time. The payload was copied above because this call lets go of the buffer.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return reference;
}

// Keeps a reference to each packet until the caller drops the vector, so the source cannot reuse a
// packet object while this list is alive.
std::vector<boost::intrusive_ptr<IDataPacket>> ReadAll(IStreamRawEx& stream) {
    std::vector<boost::intrusive_ptr<IDataPacket>> packets;
    while (auto packet = stream.ReadPacket()) {
        packets.push_back(packet);
    }
    return packets;
}

struct FileCase {
    const char* file;
    MediaType type;
    const char* codec;
};

const FileCase FILES[] = {
    {"h264_aac.mp4", MediaType::Video, "h264"},
    {"h264_aac.mp4", MediaType::Audio, "aac"},
    {"h264.h264", MediaType::Video, "h264"},
    {"hevc.mkv", MediaType::Video, "hevc"},
    {"aac_stereo.aac", MediaType::Audio, "aac"},
    // Packets of several durations (long and short blocks).
    {"vorbis.ogg", MediaType::Audio, "vorbis"},
    {"aac_hole.mkv", MediaType::Audio, "aac"},
    {"mp3_stereo.mp3", MediaType::Audio, "mp3"},
    {"aac_51.m4a", MediaType::Audio, "aac"},
    // Clocks that start late or wrap: times less the container's start time.
    {"late_gst.ts", MediaType::Video, "h264"},
    {"late_gst.ts", MediaType::Audio, "aac"},
    {"late_wrap.ts", MediaType::Video, "h264"},
    {"late_wrap.ts", MediaType::Audio, "aac"},
    {"late.vob", MediaType::Video, "mpeg2video"},
    {"late.vob", MediaType::Audio, "mp2"},
    {"late_start.mp4", MediaType::Video, "h264"},
};

// Maps the case's type to libavformat's. Anything but video counts as audio, which fits the table
// above, as it holds just those two types.
std::unique_ptr<ReferenceStream> ReadReference(const FileCase& c) {
    return ReadReference(Media(c.file),
                         c.type == MediaType::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
}

class StreamRawFileFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(StreamRawFileFiles, PacketsAreWhatLibavformatReports) {
    const FileCase& c = GetParam();
    const auto reference = ReadReference(c);
    ASSERT_NE(reference, nullptr);
    auto stream = StreamRawFile::Create(Media(c.file), c.type);
    EXPECT_EQ(stream->GetMediaType(), c.type);
    const auto packets = ReadAll(*stream);
    ASSERT_EQ(packets.size(), reference->packets.size());
    ASSERT_FALSE(packets.empty());
    int64_t untimedDecodeTime = 0;  // raw streams: the durations so far
    for (size_t i = 0; i < packets.size(); ++i) {
        const ReferencePacket& expected = reference->packets[i];
        const IDataPacket& packet = *packets[i];
        SCOPED_TRACE("packet " + std::to_string(i));
        EXPECT_EQ(packet.GetTime(), expected.pts);
        // A raw stream carries no times, so the source has to count: the first packet decodes at 0
        // and each later one at the sum of the durations before it. With packets of 40000 the
        // decode times run 0, 40000, 80000. The presentation time stays NO_TIME.
        if (expected.pts == NO_TIME && expected.dts == NO_TIME) {
            EXPECT_EQ(packet.GetDecodeTime(), untimedDecodeTime);
            untimedDecodeTime += expected.duration;
        } else {
            EXPECT_EQ(packet.GetDecodeTime(), expected.dts);
        }
        EXPECT_EQ(packet.GetDuration(), expected.duration);
        EXPECT_EQ(packet.IsKeyFrame(), expected.key);
        EXPECT_EQ(packet.GetMediaType(), c.type);
        // An assertion and not an expectation, because memcmp on the next line would read past the
        // shorter buffer if the sizes differed.
        ASSERT_EQ(packet.GetSize(), expected.payload.size());
        EXPECT_EQ(std::memcmp(packet.GetData(), expected.payload.data(), packet.GetSize()), 0);
    }
    // The end stays the end.
    EXPECT_EQ(stream->ReadPacket(), nullptr);
}

// The source reads each packet into an object that the previous packets let go: nothing of an
// earlier packet (its flags, times, side data) may stay on a later one.
TEST_P(StreamRawFileFiles, PacketsLetGoBeforeTheNextReadAreStillWhatLibavformatReports) {
    const FileCase& c = GetParam();
    const auto reference = ReadReference(c);
    ASSERT_NE(reference, nullptr);
    auto stream = StreamRawFile::Create(Media(c.file), c.type);
    size_t index = 0;
    // The packet variable is destroyed at the end of each pass, before ReadPacket runs again, so
    // the source is free to reuse the object. ReadAll would prevent that by holding on to the
    // packets.
    while (auto packet = stream->ReadPacket()) {
        ASSERT_LT(index, reference->packets.size());
        const ReferencePacket& expected = reference->packets[index];
        SCOPED_TRACE("packet " + std::to_string(index));
        // Packets without times are left out here; their counted decode times are checked in the
        // test before this one.
        if (expected.pts != NO_TIME || expected.dts != NO_TIME) {
            EXPECT_EQ(packet->GetTime(), expected.pts);
            EXPECT_EQ(packet->GetDecodeTime(), expected.dts);
        }
        EXPECT_EQ(packet->GetDuration(), expected.duration);
        EXPECT_EQ(packet->IsKeyFrame(), expected.key);
        EXPECT_FALSE(packet->IsDiscontinuity());
        // The number of side data entries shows leftovers most directly: entries kept from an
        // earlier packet would make it larger than what libavformat reported.
        EXPECT_EQ(packet->GetAVPacket()->side_data_elems, expected.sideData);
        ASSERT_EQ(packet->GetSize(), expected.payload.size());
        EXPECT_EQ(std::memcmp(packet->GetData(), expected.payload.data(), packet->GetSize()), 0);
        ++index;
    }
    // The assertion inside the loop catches too many packets; this catches a stream that ends too
    // early.
    EXPECT_EQ(index, reference->packets.size());
}

TEST_P(StreamRawFileFiles, FormatDescriptionComesFromTheCodecParameters) {
    const FileCase& c = GetParam();
    const auto reference = ReadReference(c);
    ASSERT_NE(reference, nullptr);
    const AVCodecParameters& p = *reference->parameters;
    auto stream = StreamRawFile::Create(Media(c.file), c.type);
    const auto format = stream->GetFormatCodec();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->GetCodecID(), c.codec);
    EXPECT_EQ(format->GetContainerName(), reference->container);
    EXPECT_EQ(stream->GetContainerName(), reference->container);
    const auto extra = format->GetExtraData();
    if (p.extradata_size > 0) {
        ASSERT_NE(extra, nullptr);
        ASSERT_EQ(extra->GetSize(), static_cast<size_t>(p.extradata_size));
        EXPECT_EQ(std::memcmp(extra->GetData(), p.extradata, extra->GetSize()), 0);
    } else {
        // Without extradata the source may return either no object or an empty one.
        EXPECT_TRUE(extra == nullptr || extra->GetSize() == 0);
    }
    if (c.type == MediaType::Video) {
        // GetFormatCodec returns the general type, and the cast checks that the object is really a
        // video description. The raw pointer is borrowed from format, which stays in scope.
        const auto* video = dynamic_cast<const IFormatCodecVideo*>(format.get());
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->GetFrameRate(),
                  boost::rational<int64_t>(reference->frameRate.num, reference->frameRate.den));
        // The video fixtures all run at 25 frames a second. The fixed figure catches the case
        // where the reference and the source are wrong in the same way.
        EXPECT_EQ(video->GetFrameRate(), boost::rational<int64_t>(25, 1));
        EXPECT_EQ(static_cast<int>(video->GetPixelFormat()), p.format);
        EXPECT_EQ(video->GetWidth(), 176);
        EXPECT_EQ(video->GetHeight(), 144);
    } else {
        const auto* audio = dynamic_cast<const IFormatCodecAudio*>(format.get());
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->GetSampleRate(), p.sample_rate);
        EXPECT_EQ(audio->GetSampleFormat(), p.format);
        EXPECT_EQ(audio->GetChannelLayout(), p.ch_layout.u.mask);
        EXPECT_EQ(audio->GetChannelCount(), p.ch_layout.nb_channels);
        EXPECT_EQ(audio->GetFrameSize(), p.frame_size);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StreamRawFileFiles, ::testing::ValuesIn(FILES),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& ch : name) {
                                 // GoogleTest does not accept a dot in a test name, so
                                 // "h264_aac.mp4" becomes "h264_aac_mp4". The cast is needed
                                 // because isalnum is undefined for negative char values.
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             // The type is appended because the same file is listed once for video
                             // and once for audio, and the names have to be unique.
                             return name + "_" + ToString(info.param.type);
                         });

TEST(StreamRawFile, DurationIsTheStreamsThenTheContainersThenUnknown) {
    struct Case {
        const char* file;
        MediaType type;
        int64_t duration;
    };
    const Case cases[] = {
        {"h264_aac.mp4", MediaType::Video, 2000000},   // the stream's own
        {"hevc.mkv", MediaType::Video, 2000000},       // Matroska: only the container has one
        {"h264.h264", MediaType::Video, NO_TIME},      // a raw stream has none
        {"mpeg4_0x0.avi", MediaType::Video, NO_TIME},  // no frame: 0 s is no length
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StreamRawFile::Create(Media(c.file), c.type)->GetDuration(), c.duration)
            << c.file;
    }
}

// Each file's time line starts at the file's start. The figures are ffprobe's: a stream's start
// is its start_time less the format's start_time, its end that plus its duration.
TEST(StreamRawFile, TimesDurationsAndStartsAreOnTheFilesTimeLine) {
    struct Case {
        const char* file;
        int64_t videoStart, videoEnd, audioStart, audioEnd;
    };
    const Case cases[] = {
        {"late_gst.ts", 0, 2000000, 0, 2026656},       // GStreamer's clock starts at 3600 s
        {"late_3600.ts", 21333, 2021333, 0, 1728000},  // ffmpeg's moved to 3601.378667 s
        {"late_wrap.ts", 21333, 2021333, 0, 1728000},  // starts at 95442.7 s, wraps at 95443.7
        {"late.vob", 10022, 2010022, 0, 1800000},      // program stream from 9.989978 s
        {"late_editlist.mp4", 480000, 2000000, 0, 2000000},  // video's edit list starts it late
        {"late_start.mp4", 22000, 2022000, 0, 2021333},      // edit lists start both at ~5 s
        {"h264_aac.mp4", 0, 2000000, 0, 2000000},
    };
    for (const Case& c : cases) {
        const auto entries = StreamRawFile::ListStreams(Media(c.file));
        // Two entries per file, one of each type, so the lookup by type further down finds exactly
        // one entry if the types are right.
        ASSERT_EQ(entries.size(), 2u) << c.file;
        for (MediaType type : {MediaType::Video, MediaType::Audio}) {
            SCOPED_TRACE(std::string(c.file) + " " + ToString(type));
            const bool video = type == MediaType::Video;
            const int64_t start = video ? c.videoStart : c.audioStart;
            const int64_t end = video ? c.videoEnd : c.audioEnd;
            auto stream = StreamRawFile::Create(Media(c.file), type);
            EXPECT_EQ(stream->GetStartTime(), start);
            // GetDuration gives the stream's end on the file's time line, not its length. In
            // late_3600.ts the video lasts 2000000 but starts at 21333, so 2021333 is expected.
            EXPECT_EQ(stream->GetDuration(), end);
            for (const auto& entry : entries) {
                if (entry.type == type) {
                    // The listing has to agree with the opened stream and give the end as well.
                    EXPECT_EQ(entry.duration, end);
                }
            }
            // The earliest presentation time is the stream's start, or a little before it for
            // encoder priming that the container trims (such packets keep negative times), and
            // decoding times never go back, also where the 33-bit clock wraps.
            int64_t earliest = INT64_MAX;
            // Starting from NO_TIME lets the first packet pass the comparison below, which needs
            // NO_TIME to be no greater than a real time.
            int64_t lastDecodeTime = NO_TIME;
            size_t count = 0;
            for (const auto& packet : ReadAll(*stream)) {
                // Packets without a presentation time are skipped, or NO_TIME would be taken for
                // the earliest time.
                if (packet->GetTime() != NO_TIME) {
                    earliest = std::min(earliest, packet->GetTime());
                }
                EXPECT_GE(packet->GetDecodeTime(), lastDecodeTime) << "packet " << count;
                lastDecodeTime = packet->GetDecodeTime();
                ++count;
            }
            EXPECT_LE(earliest, start);
            // Allows 30000 before the start: for a start of 21333 the earliest packet may lie
            // between -8667 and 21333.
            EXPECT_GE(earliest, start - 30000);
            // Guards against a pass on a stream that gave hardly any packets, where the checks
            // above would have had little to look at.
            EXPECT_GT(count, 30u);
        }
    }
}

TEST(StreamRawFile, SecondStreamOfATypeIsNotTheFirst) {
    // The last argument counts streams of the requested type from 0. The file has a single audio
    // stream, so number 1 does not exist.
    EXPECT_THROW(StreamRawFile::Create(Media("h264_aac.mp4"), MediaType::Audio, 1),
                 Quorlen::Exception);
    auto audio = StreamRawFile::Create(Media("h264_aac.mp4"), MediaType::Audio, 0);
    // GetStreamIndex gives the place among all streams of the container: the audio is number 0 of
    // its type but comes second in the file, after the video.
    EXPECT_EQ(audio->GetStreamIndex(), 1);
    EXPECT_EQ(audio->GetStartTime(), 0);
}

TEST(StreamRawFile, BadFilesGiveAnErrorNamingTheFile) {
    struct Case {
        // An owning string, because Media returns a temporary; a char pointer into it would dangle
        // once the table is built.
        std::string file;
        MediaType type;
        int index;
        const char* text;
    };
    const Case cases[] = {
        {Media("no_such_file.mp4"), MediaType::Video, 0, "Can't open media file"},
        {Media("not_media.bin"), MediaType::Audio, 0, "Can't open media file"},
        {Media("truncated.mp4"), MediaType::Video, 0, "Can't open media file"},
        {Media("mp3_stereo.mp3"), MediaType::Video, 0, "has no video stream #0"},
        {Media("h264_aac.mp4"), MediaType::Video, 3, "has no video stream #3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            StreamRawFile::Create(c.file, c.type, c.index);
            ADD_FAILURE() << "no error";
        } catch (const Quorlen::Exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.text));
            // The message has to carry the path as well as the reason, so that a user with several
            // inputs can tell which one failed.
            EXPECT_THAT(e.what(), HasSubstr(c.file));
        }
    }
}

// FFmpeg's log lines while a test runs.
std::vector<std::string> g_ffmpegLog;
// FFmpeg's callback has no argument for user data, so the lines go to a global. The level is
// ignored and messages of all levels are kept. vsnprintf cuts a line at 1023 characters, enough
// for the phrase that the test looks for.
void CaptureFFmpegLog(void*, int, const char* format, va_list args) {
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    g_ffmpegLog.emplace_back(line);
}

// Names are local files: neither the name nor a playlist inside the file opens another protocol
// (the demuxer refuses it before any connection is tried).
TEST(StreamRawFile, OpensOnlyLocalFiles) {
    const std::string playlist = ::testing::TempDir() + "/remote_segment.m3u8";
    {
        // The inner scope closes the stream, so the whole playlist is on disk before libavformat
        // opens it.
        std::ofstream out(playlist);
        out << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nhttp://127.0.0.1:9/segment.ts\n"
               "#EXT-X-ENDLIST\n";
    }
    for (const std::string& name : {std::string("http://127.0.0.1:9/clip.mp4"), playlist}) {
        SCOPED_TRACE(name);
        // Emptied for each name, so that a refusal logged for the first one cannot satisfy the
        // check for the second.
        g_ffmpegLog.clear();
        av_log_set_callback(CaptureFFmpegLog);
        try {
            StreamRawFile::Create(name, MediaType::Video);
            ADD_FAILURE() << "opened";
        } catch (const Quorlen::Exception& e) {
            EXPECT_THAT(e.what(), HasSubstr("Can't open media file"));
            EXPECT_THAT(e.what(), HasSubstr(name));
        }
        // The callback is global to the process, so the default is put back before other tests log
        // anything.
        av_log_set_callback(av_log_default_callback);
        // The exception alone would not prove the point, since a failed connection could give the
        // same message. This log line shows that the protocol whitelist stopped the attempt.
        EXPECT_THAT(g_ffmpegLog, Contains(HasSubstr("not on whitelist")));
    }
    std::remove(playlist.c_str());
}

TEST(StreamRawFile, BadArgumentsAreRefused) {
    // The file is a good one, so the error must come from the argument. Wrong arguments give
    // std::invalid_argument, while problems with a file give Quorlen::Exception.
    EXPECT_THROW(StreamRawFile::Create(Media("h264_aac.mp4"), MediaType::Video, -1),
                 std::invalid_argument);
    EXPECT_THROW(StreamRawFile::Create(Media("h264_aac.mp4"), MediaType::Subtitle),
                 std::invalid_argument);
}

TEST(StreamRawFile, SeekLandsOnTheLastKeyFrameAtOrBeforeTheTarget) {
    struct Case {
        const char* file;
        MediaType type;
    };
    // The late files' demuxers (MPEG-TS, program stream) keep no index of key frames.
    const Case files[] = {
        {"h264_aac.mp4", MediaType::Video},   {"hevc.mkv", MediaType::Video},
        {"h264_aac.mp4", MediaType::Audio},   {"mp3_stereo.mp3", MediaType::Audio},
        {"aac_hole.mkv", MediaType::Audio},   {"late_gst.ts", MediaType::Video},
        {"late_wrap.ts", MediaType::Video},   {"late.vob", MediaType::Video},
        {"late_start.mp4", MediaType::Video}, {"late_3600.ts", MediaType::Audio},
        {"late.vob", MediaType::Audio}};
    // At 25 frames a second a frame lasts 40000, so 1960000 is where the 50th and last frame of a
    // two-second video that begins at 0 starts.
    const int64_t targets[] = {0, 480000, 1000000, 1500000, 1960000};
    for (const Case& c : files) {
        auto stream = StreamRawFile::Create(Media(c.file), c.type);
        // This reads to the end, so the first seek below also shows that a stream can be sought
        // again after it has run out.
        const auto all = ReadAll(*stream);
        for (int64_t target : targets) {
            SCOPED_TRACE(std::string(c.file) + " to " + std::to_string(target));
            // The latest key packet that starts at or before the target, in presentation order
            // (program streams leave some key packets without a presentation time: no decoder
            // could time what it decodes from them); the first key packet when the stream starts
            // after the target.
            int64_t expected = NO_TIME;
            // Packets come in decoding order, so the whole list is searched for the largest
            // fitting time instead of stopping at the first key packet past the target. With key
            // packets at 0 and 1000000, a target of 480000 gives 0.
            for (const auto& packet : all) {
                if (packet->IsKeyFrame() && packet->GetTime() != NO_TIME &&
                    packet->GetTime() <= target &&
                    (expected == NO_TIME || packet->GetTime() > expected)) {
                    expected = packet->GetTime();
                }
            }
            // Has to be saved before the next loop, which fills in expected and so removes the
            // sign that nothing was found.
            const bool startsLater = expected == NO_TIME;
            for (size_t i = 0; startsLater && i < all.size() && expected == NO_TIME; ++i) {
                // A key packet without a time also leaves NO_TIME, so the loop goes on to the next
                // one until it finds a key packet with a time.
                expected = all[i]->IsKeyFrame() ? all[i]->GetTime() : NO_TIME;
            }
            stream->Seek(target, stream);
            auto first = stream->ReadPacket();
            ASSERT_NE(first, nullptr);
            EXPECT_TRUE(first->IsKeyFrame());
            EXPECT_TRUE(first->IsDiscontinuity());
            if (!startsLater) {
                EXPECT_LE(first->GetTime(), target);
            }
            // Audio demuxers may land a packet early, never late.
            if (c.type == MediaType::Video || startsLater) {
                // Audio is held to the exact packet just when the stream starts after the target;
                // otherwise the check above, that it does not land late, is all that applies.
                EXPECT_EQ(first->GetTime(), expected);
            }
            // The seek position is where the stream landed, not what was asked for: a target of
            // 480000 that lands on a key frame at 0 reports 0.
            EXPECT_EQ(stream->GetSeekPosition(), first->GetTime());
            auto second = stream->ReadPacket();
            ASSERT_NE(second, nullptr);
            // The mark belongs to the first packet after a seek; left on later ones, it would
            // announce a break in the stream that is not there.
            EXPECT_FALSE(second->IsDiscontinuity());
        }
    }
}

// Targets before the file's start land on its first key frame, targets past its end (up to the
// largest time) on its last one.
TEST(StreamRawFile, SeeksBeyondEitherEndLandOnTheFirstOrLastKeyFrame) {
    for (const char* file : {"late_gst.ts", "late.vob", "late_start.mp4", "hevc.mkv"}) {
        auto stream = StreamRawFile::Create(Media(file), MediaType::Video);
        int64_t firstKey = NO_TIME;
        int64_t lastKey = NO_TIME;
        for (const auto& packet : ReadAll(*stream)) {
            if (packet->IsKeyFrame() && packet->GetTime() != NO_TIME) {
                // The first key frame is the first in reading order and is then kept, while the
                // last is the one with the greatest time, whatever its place in the file.
                firstKey = firstKey == NO_TIME ? packet->GetTime() : firstKey;
                lastKey = std::max(lastKey, packet->GetTime());
            }
        }
        // The extreme targets leave no room for adjusting by the file's start time: adding
        // 3600000000 for a file that starts at 3600 s to INT64_MAX would overflow. They have to
        // land at an end like the moderate ones, which are 5 s before the start and 60 s after it.
        const struct {
            int64_t target;
            int64_t expected;
        } cases[] = {{-5000000, firstKey}, {INT64_MIN + 1, firstKey}, {NO_TIME, firstKey},
                     {60000000, lastKey},  {INT64_MAX / 2, lastKey},  {INT64_MAX, lastKey}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(file) + " to " + std::to_string(c.target));
            stream->Seek(c.target, stream);
            const auto first = stream->ReadPacket();
            ASSERT_NE(first, nullptr);
            EXPECT_TRUE(first->IsKeyFrame());
            EXPECT_EQ(first->GetTime(), c.expected);
        }
    }
}

TEST(StreamRawFile, SeekInARawStreamWithoutIndexStartsAtAKeyFrame) {
    // The raw stream has no timestamps, so the packet count stands in for a time check: after the
    // seek to 0 the stream must give everything again.
    auto stream = StreamRawFile::Create(Media("h264.h264"), MediaType::Video);
    const auto all = ReadAll(*stream);
    stream->Seek(0, stream);
    auto first = stream->ReadPacket();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsKeyFrame());
    // From the start again: as many packets as the first pass.
    size_t count = 1;
    while (stream->ReadPacket() != nullptr) {
        ++count;
    }
    EXPECT_EQ(count, all.size());
}

TEST(StreamRawFile, GetPositionPeeksWithoutLosingThePacket) {
    auto stream = StreamRawFile::Create(Media("h264_aac.mp4"), MediaType::Audio);
    // Called before the first read, so the source has to fetch a packet to know its time and then
    // keep it for ReadPacket.
    const int64_t position = stream->GetPosition();
    auto first = stream->ReadPacket();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(position, first->GetTime());
    auto second = stream->ReadPacket();
    ASSERT_NE(second, nullptr);
    // A strictly later time shows that the peeked packet was handed out once and not repeated.
    EXPECT_GT(second->GetTime(), first->GetTime());
    while (stream->ReadPacket() != nullptr) {
    }
    // After the last packet there is nothing to peek at, and the position is unknown.
    EXPECT_EQ(stream->GetPosition(), NO_TIME);
}

TEST(StreamRawFile, StopEndsReadingUntilTheNextSeek) {
    auto stream = StreamRawFile::Create(Media("h264_aac.mp4"), MediaType::Video);
    ASSERT_NE(stream->ReadPacket(), nullptr);
    EXPECT_FALSE(stream->IsStopped());
    stream->Stop();
    EXPECT_TRUE(stream->IsStopped());
    // The file still has packets, so a null result does not by itself mean the end of the file;
    // IsStopped tells the two apart.
    EXPECT_EQ(stream->ReadPacket(), nullptr);
    stream->Seek(0, nullptr);
    EXPECT_FALSE(stream->IsStopped());
    auto packet = stream->ReadPacket();
    ASSERT_NE(packet, nullptr);
    // The seek clears the stop and goes back to the beginning, so reading does not resume behind
    // the packet read before Stop.
    EXPECT_EQ(packet->GetTime(), 0);
}

TEST(StreamRawFile, StatisticsCountPacketsAndBytes) {
    auto stream = StreamRawFile::Create(Media("aac_51.m4a"), MediaType::Audio);
    const auto packets = ReadAll(*stream);
    uint64_t bytes = 0;
    for (const auto& packet : packets) {
        bytes += packet->GetSize();
    }
    const auto root = stream->GetStatistic();
    // The source's own figures are in a single child node, not directly on the root.
    ASSERT_EQ(root.GetChildren().size(), 1u);
    const auto& own = root.GetChildren()[0];
    // The counters are compared as int64_t, the type in which a Property keeps unsigned counts,
    // hence the casts here and below.
    EXPECT_EQ(own.GetChild("m_pktRead").GetValue(),
              Quorlen::Core::Property::Value(static_cast<int64_t>(packets.size())));
    EXPECT_EQ(own.GetChild("m_bytesRead").GetValue(),
              Quorlen::Core::Property::Value(static_cast<int64_t>(bytes)));
    EXPECT_EQ(own.GetChild("Codec").GetValue(), Quorlen::Core::Property::Value(std::string("aac")));
}

TEST(StreamRawFile, InfoCollectorGetsOneLine) {
    auto stream = StreamRawFile::Create(Media("h264_aac.mp4"), MediaType::Audio);
    Quorlen::Proc::Visitors::InfoCollector info;
    stream->Accept(info);
    ASSERT_EQ(info.m_list.size(), 1u);
    // The number after the path is the stream's index in the container, 1 for this audio stream,
    // not its number among the audio streams.
    EXPECT_EQ(info.m_list[0], "StreamRawFile: " + Media("h264_aac.mp4") + " #1 aac");
    Quorlen::Proc::Visitors::FrameTypeCollector types;
    stream->Accept(types);
    // The source reports no frame type and has to leave this collector's list empty.
    EXPECT_TRUE(types.m_list.empty());
}

TEST(StreamRawFile, ListsEveryStreamOfAFile) {
    const auto entries = StreamRawFile::ListStreams(Media("h264_aac.mp4"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, MediaType::Video);
    EXPECT_EQ(entries[0].codecId, "h264");
    EXPECT_EQ(entries[0].typeIndex, 0);
    EXPECT_EQ(entries[1].type, MediaType::Audio);
    EXPECT_EQ(entries[1].codecId, "aac");
    // The container index counts across all streams, while the type index starts at 0 for each
    // type, so the audio stream is 1 by the first and 0 by the second. The type index is the one
    // that Create takes.
    EXPECT_EQ(entries[1].containerIndex, 1);
    EXPECT_EQ(entries[1].typeIndex, 0);
    EXPECT_EQ(entries[1].duration, 2000000);
    // The description is free text, so the test looks just for the sample rate in it.
    EXPECT_THAT(entries[1].description, HasSubstr("48000"));
    // A file that cannot be opened is an error and not an empty list.
    EXPECT_THROW(StreamRawFile::ListStreams(Media("not_media.bin")), Quorlen::Exception);
}

}  // namespace
