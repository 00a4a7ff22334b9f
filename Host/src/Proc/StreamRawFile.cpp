#include "Quorlen/Proc/StreamRawFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

#include <glog/logging.h>

#include "DataPacketFFImpl.h"
#include "FFmpegObjects.h"
#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/Conf/FormatCodecVideoFF.h"
#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/DataPacketFF.h"
#include "Quorlen/Proc/IDataPacket.h"
#include "Quorlen/Proc/Visitors.h"
#include "Quorlen/Throw.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace Quorlen::Proc {

namespace {

using Detail::ErrorText;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FFmpeg::FreeWith<avformat_close_input>>;

MediaType ToMediaType(AVMediaType type) {
    switch (type) {
        case AVMEDIA_TYPE_VIDEO:
            return MediaType::Video;
        case AVMEDIA_TYPE_AUDIO:
            return MediaType::Audio;
        case AVMEDIA_TYPE_SUBTITLE:
            return MediaType::Subtitle;
        default:
            return MediaType::Unknown;
    }
}

int64_t ToMicroseconds(int64_t value, AVRational timeBase) {
    if (value == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) {
        return NO_TIME;
    }
    // av_rescale_q to AV_TIME_BASE_Q is this rescaling, rounded as AvRescale rounds.
    return FFmpeg::AvRescale(value, int64_t{timeBase.num} * AV_TIME_BASE, timeBase.den);
}

// The name that reads standard input.
constexpr const char* STANDARD_INPUT = "-";

// Whether the demuxer's input can go back (not a pipe). Inputs the demuxer opens itself have no
// byte stream here and seek as their demuxer can.
bool CanSeek(const AVFormatContext& context) {
    return context.pb == nullptr || (context.pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
}

// A demuxer whose index came after the media data (an MP4 whose moov follows its mdat) reads its
// packets by going back to them, which an input that cannot seek allows only while they are still
// in its buffer. Such a file would give no packet at all: it is refused with the cause instead.
void RequireDataAhead(AVFormatContext& context, const std::string& path) {
    if (CanSeek(context)) {
        return;
    }
    int64_t first = INT64_MAX;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        if (const AVIndexEntry* entry = avformat_index_get_entry(context.streams[i], 0)) {
            first = std::min(first, entry->pos);
        }
    }
    const int64_t here = avio_tell(context.pb);
    if (first == INT64_MAX || here < 0 || first >= here) {
        return;
    }
    if (avio_seek(context.pb, first, SEEK_SET) >= 0) {
        avio_seek(context.pb, here, SEEK_SET);
        return;
    }
    const bool mp4 = std::string(context.iformat->name).find("mp4") != std::string::npos;
    QUORLEN_THROW(Exception, "Can't read media file '" + path + "' from a pipe: its index" +
                                 (mp4 ? " (moov) comes after its media data (mdat)"
                                      : " comes after its media data") +
                                 ", so it needs seeking (decode the file itself, or one with the "
                                 "index first: ffmpeg -movflags +faststart)");
}

// The file opened and probed. `interrupt` lets a Stop from another thread end a blocked call.
FormatContextPtr OpenFile(const std::string& path, const AVIOInterruptCB& interrupt) {
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        QUORLEN_THROW(Exception, "Can't allocate a demuxer for '" + path + "'");
    }
    context->interrupt_callback = interrupt;
    // A file source reads local files (named pipes among them) and standard input ("-"): a name
    // is never taken as a URL, and a playlist or concatenation file inside it cannot make the
    // demuxer open network or other protocols.
    const bool standardInput = path == STANDARD_INPUT;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", standardInput ? "pipe" : "file", 0);
    // Frees the context itself when it fails.
    int result =
        avformat_open_input(&context, standardInput ? "pipe:0" : path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
        QUORLEN_THROW(Exception, "Can't open media file '" + path + "': " + ErrorText(result));
    }
    FormatContextPtr owned(context);
    RequireDataAhead(*context, path);
    result = avformat_find_stream_info(context, nullptr);
    if (result < 0) {
        QUORLEN_THROW(Exception,
                      "Can't read the streams of media file '" + path + "': " + ErrorText(result));
    }
    if (context->nb_streams == 0) {
        QUORLEN_THROW(Exception, "Media file '" + path + "' has no streams");
    }
    return owned;
}

// Where the file's time line starts on the container's clock (FFmpeg::FileStartTime).
int64_t FileStart(const AVFormatContext& context) {
    return FFmpeg::FileStartTime(context);
}

// A time stamp of the stream's clock on the file's time line; NO_TIME when there is none or it
// does not fit. Times before the file's start stay negative.
int64_t OnFileLine(int64_t value, AVRational timeBase, int64_t fileStart) {
    const int64_t time = ToMicroseconds(value, timeBase);
    int64_t shifted = NO_TIME;
    if (time == NO_TIME || __builtin_sub_overflow(time, fileStart, &shifted)) {
        return NO_TIME;
    }
    return shifted;
}

// A packet's times on the file's time line: presentation, decoding (NO_TIME for none) and
// duration (0 for none), in microseconds.
struct PacketTimes {
    int64_t time = NO_TIME;
    int64_t decodeTime = NO_TIME;
    int64_t duration = 0;
};

// ToMicroseconds and OnFileLine for the packets of one clock, which is checked and scaled once
// rather than per time stamp; the same results.
class PacketClock {
  public:
    // Whether the packets' times are on `base`.
    bool Is(AVRational base) const { return base.num == m_base.num && base.den == m_base.den; }
    void Set(AVRational base) {
        m_base = base;
        const bool valid = base.num > 0 && base.den > 0;
        m_scale = valid ? int64_t{base.num} * AV_TIME_BASE : 0;
        m_den = valid ? base.den : 1;
        m_lastTicks = 0;
    }
    // Whether the clock has a length (a time base above 0); the times of one without are none.
    bool Valid() const { return m_scale != 0; }

    // The times of the usual packet, inline: a valid clock's, with time stamps not before 0
    // and lasting as long as the one before (Duration's last conversion). False for any other
    // packet, whose times Times gives.
    bool TryUsualTimes(const AVPacket& packet, int64_t fileStart, PacketTimes& times) const {
        if (packet.duration != m_lastTicks || m_lastTicks <= 0 ||
            !TryOnFileLine(packet.pts, fileStart, times.time)) [[unlikely]] {
            return false;
        }
        // Most packets decode when they are shown: one conversion serves both then.
        if (packet.dts == packet.pts) [[likely]] {
            times.decodeTime = times.time;
        } else if (!TryOnFileLine(packet.dts, fileStart, times.decodeTime)) {
            return false;
        }
        times.duration = m_lastDuration;
        return true;
    }

    // Any packet's times, without the continuation of untimed packets (the file source's).
    PacketTimes Times(const AVPacket& packet, int64_t fileStart) {
        PacketTimes times;
        if (Valid()) {
            times.time = OnFileLine(packet.pts, fileStart);
            // Most packets decode when they are shown: one conversion serves both then.
            times.decodeTime =
                packet.dts == packet.pts ? times.time : OnFileLine(packet.dts, fileStart);
            if (packet.duration > 0) {
                times.duration = Duration(packet.duration);
            }
        }
        return times;
    }

  private:
    // OnFileLine(value, base, fileStart) of a valid clock for a value not below 0 whose
    // conversion needs no more than AvRescale's common case; false for any other.
    bool TryOnFileLine(int64_t value, int64_t fileStart, int64_t& onLine) const {
        int64_t product = 0;
        int64_t rounded = 0;
        return value >= 0 && !__builtin_mul_overflow(value, m_scale, &product) &&
               !__builtin_add_overflow(product, m_den / 2, &rounded) &&
               !__builtin_sub_overflow(rounded / m_den, fileStart, &onLine);
    }
    // OnFileLine(value, base, fileStart) of a valid clock.
    int64_t OnFileLine(int64_t value, int64_t fileStart) const {
        int64_t onLine = 0;
        return TryOnFileLine(value, fileStart, onLine) ? onLine
                                                       : Proc::OnFileLine(value, m_base, fileStart);
    }

    // ToMicroseconds of a valid clock's duration of `ticks` (above 0). A stream's packets mostly
    // last alike: the last conversion serves again (TryUsualTimes).
    int64_t Duration(int64_t ticks) {
        if (ticks != m_lastTicks) {
            m_lastDuration = ToMicroseconds(ticks, m_base);
            m_lastTicks = ticks;
        }
        return m_lastDuration;
    }

    AVRational m_base{0, 0};  // matches no stream's clock before the first Set
    int64_t m_scale = 0;      // m_base.num * AV_TIME_BASE; 0 for a clock without a length
    int64_t m_den = 1;
    int64_t m_lastTicks = 0;  // the last duration converted (Duration), 0 for none
    int64_t m_lastDuration = 0;
};

// The end of the stream on the file's time line (a stream that starts 0.5 s after the file and
// lasts 2 s ends at 2.5 s), else the container's length, which starts at the file's start. A
// length of 0 or less is none: a muxer that cannot go back to fill it in writes 0 (FLV written to
// a pipe), which read from a pipe, where the end cannot be looked at, would end the stream before
// its first packet.
int64_t StreamDuration(const AVFormatContext& context, const AVStream& stream) {
    const int64_t own = ToMicroseconds(stream.duration, stream.time_base);
    if (own != NO_TIME && own > 0) {
        const int64_t start = OnFileLine(stream.start_time, stream.time_base, FileStart(context));
        int64_t end = own;
        if (start == NO_TIME || !__builtin_add_overflow(start, own, &end)) {
            return end;
        }
    }
    return context.duration == AV_NOPTS_VALUE || context.duration <= 0 ? NO_TIME : context.duration;
}

boost::intrusive_ptr<Conf::IFormatCodec> MakeFormat(AVFormatContext& context, AVStream& stream) {
    const std::string container = context.iformat->name == nullptr ? "" : context.iformat->name;
    switch (stream.codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            return Conf::FormatCodecVideoFF::Create(
                stream.codecpar, container, av_guess_frame_rate(&context, &stream, nullptr));
        case AVMEDIA_TYPE_AUDIO:
            return Conf::FormatCodecAudioFF::Create(stream.codecpar, container);
        default:
            return {};
    }
}

// On a line of its own, so that what a packet touches takes as few lines as it can.
class alignas(64) StreamRawFileImpl final : public RefCounted<IStreamRawEx> {
  public:
    // MediaType::Unknown for `type`: the first video stream, else the first audio stream.
    StreamRawFileImpl(const std::string& path, MediaType type, int index) : m_path(path) {
        m_context = OpenFile(path, AVIOInterruptCB{&StreamRawFileImpl::Interrupted, this});
        m_seekable = CanSeek(*m_context);
        if (type == MediaType::Unknown) {
            type = DefaultType(*m_context);
            index = 0;
        }
        int found = 0;
        for (unsigned i = 0; i < m_context->nb_streams; ++i) {
            AVStream* stream = m_context->streams[i];
            if (ToMediaType(stream->codecpar->codec_type) == type && found++ == index) {
                m_stream = stream;
            } else {
                // The demuxer then skips the other streams' packets where it can.
                stream->discard = AVDISCARD_ALL;
            }
        }
        if (m_stream == nullptr) {
            QUORLEN_THROW(Exception, "Media file '" + path + "' has no " + ToString(type) +
                                         " stream #" + std::to_string(index) + " (it has " +
                                         std::to_string(found) + ")");
        }
        m_type = type;
        m_streamIndex = m_stream->index;
        m_codecId = FFmpeg::ToCodecID(m_stream->codecpar->codec_id);
        m_format = MakeFormat(*m_context, *m_stream);
        m_fileStart = FileStart(*m_context);
        m_duration = StreamDuration(*m_context, *m_stream);
        m_startTime = OnFileLine(m_stream->start_time, m_stream->time_base, m_fileStart);
    }

    // IStream
    void Initialize() override {}

    Core::Property GetInfo() const override {
        Core::Property info("StreamRawFile");
        info.SetChild("File", m_path);
        info.SetChild("Index", m_stream->index);
        info.SetChild("Type", ToString(m_type));
        info.SetChild("Codec", m_codecId);
        info.SetChild("Container", GetContainerName());
        info.SetChild("Duration", m_duration);
        info.SetChild("Format", m_format->ToString());
        return info;
    }

    int64_t GetDuration() const override { return m_duration; }

    int64_t GetPosition() override {
        if (m_pending.empty()) {
            if (auto packet = ReadFromFile()) {
                m_pending.push_back(std::move(packet));
                m_anyPending = true;
            }
        }
        return m_pending.empty() ? NO_TIME : TimeOf(*m_pending.front());
    }

    // Lands on the latest key frame at or before the target (decoders need one to start from),
    // or on the file's first key frame when none lies before the target. Demuxers without an
    // index of key frames (MPEG-TS, program streams) land on any packet near the target, and the
    // next key frame may lie after it: the search then starts earlier, twice as far back each
    // time, until a key frame at or before the target is found or the file's start is reached.
    // An input that cannot seek (a pipe) is searched forward from its start, which it still
    // stands at only until the first packet is read; a later seek throws an Exception that says
    // the input cannot seek.
    void Seek(int64_t position, const boost::intrusive_ptr<IStream>& /*origin*/) override {
        m_stopped.store(false);
        // m_anyPending follows m_pending however the search ends (it may throw).
        struct PendingNoted {
            StreamRawFileImpl& self;
            ~PendingNoted() { self.m_anyPending = !self.m_pending.empty(); }
        } noted{*this};
        m_pending.clear();
        m_seekPosition = NO_TIME;
        const int64_t target = position == NO_TIME ? 0 : position;
        ++m_seeks;
        if (m_seekable) {
            SeekBack(target);
        } else {
            SeekForward(target);
        }
        if (!m_pending.empty()) {
            m_pending.front()->SetDiscontinuity(true);
            m_discontinuity = false;
            m_seekPosition = TimeOf(*m_pending.front());
        }
    }

    int64_t GetSeekPosition() override { return m_seekPosition; }
    bool CheckSeek() override { return true; }

    Core::Property GetStatistic() const override {
        Core::Property own = Core::MakeStatistics("Quorlen::Proc::StreamRawFile::GetStatistic",
                                                  Core::ToNanoseconds(m_readTime), m_packets);
        own.SetChild(Core::PerformanceTimer::CODEC, m_codecId);
        own.SetChild("m_pktRead", m_packets);
        own.SetChild("m_bytesRead", m_bytes);
        own.SetChild("m_seeks", m_seeks);
        own.SetChild("m_readErrors", m_readErrors);
        Core::Property root("Statistics");
        root.Add(own);
        return root;
    }

    void Stop() override { m_stopped.store(true); }
    bool IsStopped() const override { return m_stopped.load(); }
    // The source buffers nothing that a reset should drop; the next packet is kept.
    void Reset() override {}

    void Accept(IStreamVisitor& visitor) override {
        if (visitor.GetType() == Visitors::INFO_COLLECTOR) {
            static_cast<Visitors::InfoCollector&>(visitor).m_list.push_back(
                "StreamRawFile: " + m_path + " #" + std::to_string(m_stream->index) + " " +
                m_codecId);
        }
    }

    // IStreamRaw
    boost::intrusive_ptr<IDataPacket> ReadPacket() override {
        // ReadFromFile checks for a Stop itself.
        if (!m_anyPending) [[likely]] {
            return ReadFromFile();
        }
        return ReadPending();
    }

    MediaType GetMediaType() const override { return m_type; }
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodec() const override { return m_format; }

    // IStreamRawEx
    int GetStreamIndex() const override { return m_stream->index; }
    std::string GetContainerName() const override {
        return m_context->iformat->name == nullptr ? "" : m_context->iformat->name;
    }
    int64_t GetStartTime() const override { return m_startTime; }

  private:
    // The type of the first video stream, else of the first audio stream. Throws Exception
    // naming the file when it has neither.
    MediaType DefaultType(const AVFormatContext& context) const {
        bool hasAudio = false;
        for (unsigned i = 0; i < context.nb_streams; ++i) {
            const MediaType type = ToMediaType(context.streams[i]->codecpar->codec_type);
            if (type == MediaType::Video) {
                return type;
            }
            hasAudio = hasAudio || type == MediaType::Audio;
        }
        if (!hasAudio) {
            QUORLEN_THROW(Exception, m_path + ": no audio or video stream");
        }
        return MediaType::Audio;
    }

    static int Interrupted(void* self) {
        return static_cast<StreamRawFileImpl*>(self)->m_stopped.load() ? 1 : 0;
    }

    // start + duration; NO_TIME when either is missing, the duration is not positive or the sum
    // does not fit.
    static int64_t EndOf(int64_t start, int64_t duration) {
        int64_t end = NO_TIME;
        if (start == NO_TIME || duration == NO_TIME || duration <= 0 ||
            __builtin_add_overflow(start, duration, &end)) {
            return NO_TIME;
        }
        return end;
    }

    static int64_t TimeOf(const IDataPacket& packet) {
        return packet.GetTime() != NO_TIME ? packet.GetTime() : packet.GetDecodeTime();
    }

    static int64_t DecodeTimeOf(const IDataPacket& packet) {
        return packet.GetDecodeTime() != NO_TIME ? packet.GetDecodeTime() : packet.GetTime();
    }

    // The key frame search of a seekable input, starting earlier each round (see Seek).
    void SeekBack(int64_t target) {
        // Past the end the search starts from the end.
        int64_t from = m_duration != NO_TIME && target > m_duration ? m_duration : target;
        int64_t step = SEEK_STEP_BACK;
        for (;;) {
            const bool atStart = !SeekContainer(from);
            if (FindKeyFrame(target, from != target, atStart)) {
                return;
            }
            // from > 0 here; the next round starts at the file's start at the latest.
            from = step >= from ? 0 : from - step;
            step = step > INT64_MAX / 2 ? INT64_MAX : step * 2;
        }
    }

    // The key frame search of an input that cannot seek: possible only from its start, before
    // anything was read; what was read is gone.
    void SeekForward(int64_t target) {
        if (m_readAny) {
            QUORLEN_THROW(Exception, "Can't seek to " + std::to_string(target) + " us in '" +
                                         m_path +
                                         "': the input is a pipe, which cannot seek once it has "
                                         "been read (decode a file to seek)");
        }
        m_ended = false;
        m_discontinuity = true;
        FindKeyFrame(target, true, true);
    }

    // Positions the demuxer at or before `from` (file time line), at the file's start when
    // `from` is not after it. False when it stands at the file's start: also when nothing lies
    // at or before `from` or the demuxer cannot seek by time (raw elementary streams).
    bool SeekContainer(int64_t from) {
        m_ended = false;
        m_discontinuity = true;
        int result = 0;
        if (from > 0) {
            // Back to the container's clock; a target beyond what the clock holds saturates.
            int64_t onClock = 0;
            if (__builtin_add_overflow(from, m_fileStart, &onClock)) {
                onClock = INT64_MAX;
            }
            const int64_t timestamp =
                av_rescale_q_rnd(onClock, AV_TIME_BASE_Q, m_stream->time_base,
                                 static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
            result =
                av_seek_frame(m_context.get(), m_stream->index, timestamp, AVSEEK_FLAG_BACKWARD);
            if (result >= 0) {
                return true;
            }
            VLOG(21) << "StreamRawFile: seek to " << from << " in '" << m_path << "' failed ("
                     << ErrorText(result) << "); reading from the start";
        }
        // A demuxer that searches by time stamps (MPEG-TS) may land a little after the start
        // when asked for the start's time; asked for no time at all it goes to the first byte.
        result = avformat_seek_file(m_context.get(), -1, INT64_MIN, INT64_MIN, INT64_MIN, 0);
        m_nextFrom = 0;
        m_nextLength = FROM_START;
        if (result < 0) {
            // Raw elementary streams have no time stamps to seek by, only bytes.
            result = av_seek_frame(m_context.get(), -1, 0, AVSEEK_FLAG_BYTE);
        }
        if (result < 0) {
            QUORLEN_THROW(Exception, "Can't seek to " + std::to_string(from) + " us in '" + m_path +
                                         "': " + ErrorText(result));
        }
        return false;
    }

    // Reads on from where the demuxer stands and keeps, in m_pending, the packets from a key
    // frame whose presentation time is at or before the target on. Audio keeps one such packet
    // more before the target: after a seek the demuxer's first audio packet may be the tail of
    // a frame cut by the container (program streams), which the decoder drops. `latest`: the
    // latest such key frames, found by reading until the decoding times pass the target;
    // otherwise the first. `atStart`: the demuxer stands at the file's start, so that whatever
    // key frames it has before the target do, and the first key frame after the target when
    // there is none. False when the target was passed without them: the search has to start
    // earlier.
    bool FindKeyFrame(int64_t target, bool latest, bool atStart) {
        // A key frame without a presentation time (program streams give one only to frames that
        // begin a PES packet) is no place to start: its time would be known only from the frames
        // decoded before it, and what follows it would be timed wrongly.
        const auto startsBefore = [target](const IDataPacket& packet) {
            return packet.IsKeyFrame() && packet.GetTime() != NO_TIME && packet.GetTime() <= target;
        };
        const int wanted = m_type == MediaType::Audio ? 2 : 1;
        int starts = 0;  // packets in m_pending that startsBefore
        size_t bytes = 0;
        m_pending.clear();
        for (;;) {
            auto packet = ReadFromFile();
            if (packet == nullptr) {
                return !m_pending.empty() || atStart;
            }
            if (startsBefore(*packet)) {
                if (starts == wanted) {
                    // The oldest start goes, with what follows it up to the next one.
                    do {
                        bytes -= m_pending.front()->GetSize();
                        m_pending.pop_front();
                    } while (!m_pending.empty() && !startsBefore(*m_pending.front()));
                    --starts;
                }
                ++starts;
            } else if (m_pending.empty()) {
                if (packet->IsKeyFrame() && atStart) {
                    m_pending.push_back(std::move(packet));
                    return true;
                }
                // Whatever the demuxer put before a key frame would only be decoded into garbage.
                ++m_skippedAfterSeek;
                if (!atStart && ((packet->IsKeyFrame() && packet->GetTime() != NO_TIME) ||
                                 DecodeTimeOf(*packet) > target)) {
                    return false;
                }
                continue;
            }
            bytes += packet->GetSize();
            const bool passed = DecodeTimeOf(*packet) > target;
            m_pending.push_back(std::move(packet));
            // A key frame far before the target only costs decoding time: past the bound the
            // packets read so far are kept and decoding starts from the earlier key frame.
            if (bytes > MAX_SEEK_LOOK_BEHIND) {
                return true;
            }
            if (passed || (!latest && starts == wanted)) {
                return starts == wanted || atStart;
            }
        }
    }

    // The decoding time for the next packet that has no time stamp: where the last one ended.
    int64_t NextDecodeTime() const {
        return m_nextLength == FROM_START ? m_nextFrom : EndOf(m_nextFrom, m_nextLength);
    }

    // The packet that av_read_frame could not be given.
    [[noreturn, gnu::cold, gnu::noinline]] void ThrowNoPacket() const {
        QUORLEN_THROW(Exception, "Can't allocate a packet for '" + m_path + "'");
    }

    // What an av_read_frame `result` below 0 (but EAGAIN) means for the reading: a Stop
    // (AVERROR_EXIT) only interrupts it, reading resumes after the next Seek; the end of the file
    // or an error ends the stream.
    [[gnu::cold, gnu::noinline]] void EndOfReading(int result) {
        if (result == AVERROR_EXIT) {
            return;
        }
        if (result == AVERROR_EOF) {
            VLOG(1) << "StreamRawFile: end of '" << m_path << "' #" << m_streamIndex;
            m_ended = true;
            return;
        }
        // What was read so far stays valid; the rest of the file cannot be demuxed.
        LOG(ERROR) << "StreamRawFile: can't read from '" << m_path << "': " << ErrorText(result)
                   << "; the stream ends here";
        ++m_readErrors;
        m_ended = true;
    }

    // A packet read ahead (GetPosition, Seek); none when stopped.
    [[gnu::noinline]] boost::intrusive_ptr<IDataPacket> ReadPending() {
        if (m_stopped.load()) {
            return {};
        }
        auto packet = std::move(m_pending.front());
        m_pending.pop_front();
        m_anyPending = !m_pending.empty();
        return packet;
    }

    // What ReadFromFile does beyond a packet of the stream at the first attempt: `result` is
    // av_read_frame's, which it tries again after EAGAIN and for the other streams' packets,
    // until `packet` holds one of the stream (true) or the reading ends (EndOfReading, false).
    [[gnu::cold, gnu::noinline]] bool ReadOwnPacket(AVPacket* packet, int result) {
        for (;;) {
            if (result < 0) {
                if (result != AVERROR(EAGAIN)) {
                    EndOfReading(result);
                    return false;
                }
            } else if (packet->stream_index == m_streamIndex) {
                return true;
            } else {
                av_packet_unref(packet);
            }
            result = av_read_frame(m_context.get(), packet);
        }
    }

    // A demuxer may change a stream's clock (a chained Ogg stream's next link).
    [[gnu::cold, gnu::noinline]] void FollowClock() { m_clock.Set(m_stream->time_base); }

    // The times of a packet that TryUsualTimes does not give. Raw elementary streams carry no
    // time stamps at all, only durations: such packets get decoding times that continue from the
    // last known one, so that decoders can time their output.
    [[gnu::cold, gnu::noinline]] PacketTimes TimesOtherwise(const AVPacket& packet) {
        PacketTimes times = m_clock.Times(packet, m_fileStart);
        if (times.time == NO_TIME && times.decodeTime == NO_TIME && times.duration > 0) {
            times.decodeTime = NextDecodeTime();
        }
        // A duration too long to convert is none (for NextDecodeTime, too).
        if (times.duration == NO_TIME) {
            times.duration = 0;
        }
        return times;
    }

    // Inline: ReadPacket's whole work, one call fewer per packet.
    [[gnu::always_inline]] inline boost::intrusive_ptr<IDataPacket> ReadFromFile() {
        if (m_ended || m_stopped.load()) {
            return {};
        }
        Core::PerformanceTimer timer(m_readTime);
        // The demuxer reads into the packet object itself; on every way out but the packet's
        // the object is let go (emptied and kept).
        boost::intrusive_ptr<Detail::DataPacketFFImpl> data = Detail::DataPacketFFImpl::Take();
        if (data == nullptr) [[unlikely]] {
            ThrowNoPacket();
        }
        AVPacket* const packet = data->Packet();
        m_readAny = true;
        const int result = av_read_frame(m_context.get(), packet);
        if (result < 0 || packet->stream_index != m_streamIndex) [[unlikely]] {
            if (!ReadOwnPacket(packet, result)) {
                return {};
            }
        }
        Detail::DataPacketFFImpl::CheckPayload(*packet);
        if (!m_clock.Is(m_stream->time_base)) [[unlikely]] {
            FollowClock();
        }
        PacketTimes times;
        if (!m_clock.TryUsualTimes(*packet, m_fileStart, times)) [[unlikely]] {
            times = TimesOtherwise(*packet);
        }
        m_nextFrom = times.decodeTime;
        m_nextLength = times.duration;
        ++m_packets;
        m_bytes += static_cast<uint64_t>(packet->size);
        data->Fill(m_type, times.time, times.decodeTime, times.duration, m_discontinuity);
        m_discontinuity = false;
        return data;
    }

    // What each packet touches, together at the object's start (ReadPacket, ReadFromFile,
    // GetDuration); the rest after it.
    FormatContextPtr m_context;
    AVStream* m_stream = nullptr;  // owned by m_context
    int m_streamIndex = -1;        // m_stream->index, asked for each packet
    MediaType m_type = MediaType::Unknown;
    int64_t m_fileStart = 0;  // the container's clock at the file's start, microseconds
    int64_t m_duration = NO_TIME;
    bool m_ended = false;
    bool m_discontinuity = false;
    // Whether the demuxer was asked for a packet since the file was opened.
    bool m_readAny = false;
    bool m_anyPending = false;  // !m_pending.empty(), which costs two more lines to ask
    std::atomic<bool> m_stopped{false};
    PacketClock m_clock;
    // The last packet's decoding time and duration (NO_TIME or 0 for none), for the next packet
    // that has no time stamp (NextDecodeTime); FROM_START as the length: m_nextFrom itself.
    static constexpr int64_t FROM_START = -1;
    int64_t m_nextFrom = 0;
    int64_t m_nextLength = FROM_START;
    Core::TickSpan m_readTime;
    uint64_t m_packets = 0;
    uint64_t m_bytes = 0;

    std::string m_path;
    std::string m_codecId;
    boost::intrusive_ptr<Conf::IFormatCodec> m_format;
    int64_t m_startTime = NO_TIME;

    // How far the first step back of a seek goes, in microseconds.
    static constexpr int64_t SEEK_STEP_BACK = 1000000;
    // Bytes a seek keeps at most from a key frame before the target.
    static constexpr size_t MAX_SEEK_LOOK_BEHIND = 32u << 20;

    // Packets read ahead by GetPosition or Seek, handed out by the next ReadPacket calls.
    std::deque<boost::intrusive_ptr<IDataPacket>> m_pending;
    int64_t m_seekPosition = NO_TIME;
    bool m_seekable = true;

    uint64_t m_seeks = 0;
    uint64_t m_readErrors = 0;
    uint64_t m_skippedAfterSeek = 0;
};

}  // namespace

boost::intrusive_ptr<IStreamRawEx> StreamRawFile::Create(const std::string& path, MediaType type,
                                                         int index) {
    if (index < 0) {
        QUORLEN_THROW_STD(std::invalid_argument, "index is negative.");
    }
    if (type != MediaType::Audio && type != MediaType::Video) {
        QUORLEN_THROW_STD(std::invalid_argument, "only audio and video streams can be read.");
    }
    return new StreamRawFileImpl(path, type, index);
}

boost::intrusive_ptr<IStreamRawEx> StreamRawFile::CreateDefault(const std::string& path) {
    return new StreamRawFileImpl(path, MediaType::Unknown, 0);
}

std::vector<StreamRawFileEntry> StreamRawFile::ListStreams(const std::string& path) {
    return Describe(path).streams;
}

StreamRawFileContents StreamRawFile::Describe(const std::string& path) {
    FormatContextPtr context = OpenFile(path, AVIOInterruptCB{nullptr, nullptr});
    StreamRawFileContents contents;
    contents.container = context->iformat->name == nullptr ? "" : context->iformat->name;
    contents.containerStart = FileStart(*context);
    int counts[4] = {};
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        StreamRawFileEntry entry;
        entry.containerIndex = stream->index;
        entry.type = ToMediaType(stream->codecpar->codec_type);
        entry.typeIndex = counts[static_cast<int>(entry.type)]++;
        entry.codecId = FFmpeg::ToCodecID(stream->codecpar->codec_id);
        entry.duration = StreamDuration(*context, *stream);
        entry.format = MakeFormat(*context, *stream);
        entry.description = entry.format != nullptr
                                ? entry.format->ToString()
                                : std::string(ToString(entry.type)) + " " + entry.codecId;
        entry.startTime =
            OnFileLine(stream->start_time, stream->time_base, contents.containerStart);
        contents.streams.push_back(std::move(entry));
    }
    return contents;
}

}  // namespace Quorlen::Proc
