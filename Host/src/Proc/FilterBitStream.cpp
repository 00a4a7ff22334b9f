/*
 * Wraps a parent packet stream and turns its packets into start-code form (H.264, HEVC) or ADTS
 * form (AAC). Create looks at the requested form and the codec, and the configuration record is
 * checked and used up there, once, before a packet is read. The resulting stream describes itself
 * with a clone of the parent's format whose extradata fits the new form. On reading, packets are
 * pulled from the parent, run through Filter into the m_ready queue and handed out from its front,
 * so one input may give none, one or several outputs. Seek and Reset must empty that queue before
 * the parent moves.
 */
#include "Quorlen/Proc/FilterBitStream.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <glog/logging.h>

#include "FFmpegObjects.h"
#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Core/DataBitInput.h"
#include "Quorlen/Core/DataInputMemory.h"
#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/BlobFF.h"
#include "Quorlen/Proc/DataPacketFF.h"
#include "Quorlen/Proc/IDataPacket.h"
#include "Quorlen/Proc/Visitors.h"
#include "Quorlen/Throw.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavcodec/defs.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace Quorlen::Proc {

namespace {

using Detail::ErrorText;
using FFmpeg::PacketPtr;
using BsfPtr = std::unique_ptr<AVBSFContext, FFmpeg::FreeWith<av_bsf_free>>;

// The size is tested before the bytes, so a short or empty buffer gives false. An avcC or hvcC
// record begins with its version byte, 1, and so does not match either pattern.
bool StartsWithStartCode(const uint8_t* data, size_t size) {
    return (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

// NAL units an HEVC configuration record may carry: far more than the 16 VPS, 16 SPS and 64 PPS
// the codec allows, plus SEI.
constexpr size_t HEVC_RECORD_MAX_UNITS = 1024;

// Why an HEVC configuration record (hvcC) cannot be converted; empty when it can. FFmpeg's
// hevc_mp4toannexb reads the record's arrays without checking them against its end and grows
// its output once per NAL unit: bytes past the end read as 0, so a record that claims 65535
// units per array makes as many empty units and reallocations (seconds and gigabytes when
// realloc copies, as under AddressSanitizer). Every unit must lie inside the record.
std::string HevcRecordFault(const uint8_t* data, size_t size) {
    constexpr size_t HEADER = 23;  // fixed fields, lengthSizeMinusOne at 21, numOfArrays at 22
    if (size < HEADER) {
        return "it has " + std::to_string(size) + " bytes, fewer than its fixed fields";
    }
    // From here on `at` never exceeds `size`: each step forward is checked first. The unsigned
    // differences `size - at` below rely on this, as they would otherwise wrap to huge values and
    // pass the tests.
    const size_t arrays = data[22];
    size_t at = HEADER;
    size_t units = 0;
    for (size_t array = 0; array < arrays; ++array) {
        if (size - at < 3) {
            return "array " + std::to_string(array) + " of " + std::to_string(arrays) +
                   " lies past its end";
        }
        // The first of the three bytes holds the unit type and is skipped; the count is
        // big-endian, so 00 02 means two units.
        const size_t count = size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        // Each unit needs at least its 2-byte length field, so a false count is refused before the
        // loop over units: 65535 units would need 131070 bytes.
        if (2 * count > size - at) {
            return "array " + std::to_string(array) + " claims " + std::to_string(count) +
                   " NAL units, more than its last " + std::to_string(size - at) + " bytes hold";
        }
        // The limit is on the sum over all arrays, since many arrays with modest counts cost as
        // much as one with a large count.
        units += count;
        if (units > HEVC_RECORD_MAX_UNITS) {
            return "it claims more than " + std::to_string(HEVC_RECORD_MAX_UNITS) + " NAL units";
        }
        for (size_t unit = 0; unit < count; ++unit) {
            // The first test must stay first: with fewer than 2 bytes left, `size - at - 2` would
            // wrap and the length bytes would be read past the end. A unit of length 0 is
            // accepted.
            if (size - at < 2 || size - at - 2 < (size_t(data[at]) << 8 | data[at + 1])) {
                return "NAL unit " + std::to_string(unit) + " of array " + std::to_string(array) +
                       " runs past its end";
            }
            at += 2 + (size_t(data[at]) << 8 | data[at + 1]);
        }
    }
    // Bytes left over after the last array are not counted as a fault.
    return {};
}

// ---- ADTS -------------------------------------------------------------------------------------
// The host writes its own ADTS headers rather than use the plug-in's AAC utilities
// (Proc/CodecParsers): the host sits below its plug-ins, may not depend on their code, and offers
// this filter to any of them.

constexpr size_t ADTS_HEADER_SIZE = 7;   // without CRC
// The limit includes the header, so the largest payload that can be wrapped is 8191 - 7 = 8184
// bytes.
constexpr size_t ADTS_MAX_FRAME = 8191;  // aac_frame_length is 13 bits
// The position in the table is the index written to the header, so the order matters: 44100 is at
// 4. Indices 13 and 14 are reserved, and 15 announces an explicit rate.
constexpr std::array<int, 13> SAMPLING_FREQUENCIES = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// The fields of an AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1) that an ADTS header carries.
struct AdtsFields {
    // AAC LC, object type 2, becomes 1. The header has two bits for it, which is why only types 1
    // to 4 are let through.
    unsigned profile = 0;  // profile_ObjectType: audioObjectType - 1
    unsigned samplingFrequencyIndex = 0;
    unsigned channelConfiguration = 0;
};

// Types up to 30 fit in the 5 bits. The value 31 is an escape: 6 more bits are read and added to
// 32, so 31 followed by 2 gives type 34.
unsigned ReadAudioObjectType(Core::DataBitInput& bits) {
    const unsigned type = bits.ReadBits(5);  // audioObjectType
    return type == 31 ? 32 + bits.ReadBits(6) /* audioObjectTypeExt */ : type;
}

// A samplingFrequencyIndex, with the samplingFrequency that follows the escape value 0xF.
struct SamplingFrequency {
    unsigned index = 0;
    // Stays 0 unless index is 0xF.
    unsigned frequency = 0;
};

// Consumes 4 bits, or 28 with the escape value, so it must be called even where the rate itself is
// not wanted, to bring the reader to the next field.
SamplingFrequency ReadSamplingFrequency(Core::DataBitInput& bits) {
    SamplingFrequency result;
    result.index = bits.ReadBits(4);  // samplingFrequencyIndex
    if (result.index == 0xF) {
        result.frequency = bits.ReadBits(24);  // samplingFrequency
    }
    return result;
}

// The ADTS sampling_frequency_index of a rate; nullopt for a rate outside the table.
std::optional<unsigned> AdtsSamplingIndex(const SamplingFrequency& rate) {
    // Returned unchecked, reserved 13 and 14 included; ParseAudioSpecificConfig refuses those
    // before it calls this.
    if (rate.index != 0xF) {
        return rate.index;
    }
    // Only an exact match counts: an explicit 44100 gives 4, while 44056 gives nullopt.
    for (unsigned i = 0; i < SAMPLING_FREQUENCIES.size(); ++i) {
        if (SAMPLING_FREQUENCIES[i] == static_cast<int>(rate.frequency)) {
            return i;
        }
    }
    return std::nullopt;
}

// What ADTS needs from `config`; nullopt, with the reason in `why`, when ADTS cannot express it.
// Throws Quorlen::Exception "Invalid AudioSpecificConfig..." for a malformed record.
std::optional<AdtsFields> ParseAudioSpecificConfig(const IBlob& config, std::string& why) {
    unsigned type = 0;
    SamplingFrequency rate;
    unsigned channels = 0;
    try {
        // A Quorlen exception raised while the fields are read is rethrown below with a text that
        // names the record; the variables stand outside the try block because the checks after it
        // need them.
        Core::DataBitInput bits(Core::DataInputMemory::Create(config.GetData(), config.GetSize()));
        type = ReadAudioObjectType(bits);
        rate = ReadSamplingFrequency(bits);
        channels = bits.ReadBits(4);  // channelConfiguration
        // The rate read first is the core's and is the one kept. Type 5, index 7, 2 channels,
        // extension index 4, then type 2 gives a header for AAC LC at 22050 Hz, not at 44100 Hz.
        if (type == 5 || type == 29) {
            // Explicit SBR / PS: the extension rate follows, then the core object type. ADTS
            // carries the core; decoders find SBR and PS in the payload.
            ReadSamplingFrequency(bits);  // extensionSamplingFrequencyIndex
            type = ReadAudioObjectType(bits);
        }
    } catch (const Exception& e) {
        QUORLEN_THROW(Exception, std::string("Invalid AudioSpecificConfig: ") + e.what());
    }
    // A reserved index makes the record itself invalid and throws, whereas the checks below
    // concern valid records that ADTS cannot express and return nullopt with a reason.
    if (rate.index != 0xF && rate.index >= SAMPLING_FREQUENCIES.size()) {
        QUORLEN_THROW(Exception, "Invalid AudioSpecificConfig: reserved sampling frequency index " +
                                     std::to_string(rate.index));
    }
    if (type < 1 || type > 4) {
        why = "audio object type " + std::to_string(type) + " has no ADTS profile";
        return std::nullopt;
    }
    const std::optional<unsigned> index = AdtsSamplingIndex(rate);
    if (!index) {
        why = "sampling frequency " + std::to_string(rate.frequency) + " has no ADTS index";
        return std::nullopt;
    }
    // The header has three bits for this field, so 8 to 15 cannot be written. With 0 the layout is
    // described outside this field, and AdtsFields has no place for it.
    if (channels == 0 || channels > 7) {
        why = "channel configuration " + std::to_string(channels) + " has no ADTS form";
        return std::nullopt;
    }
    return AdtsFields{type - 1, *index, channels};
}

// A 7-byte ADTS header without CRC (ISO/IEC 13818-7 6.2) for a frame of `frameLength` bytes,
// header included.
std::array<uint8_t, ADTS_HEADER_SIZE> AdtsHeader(const AdtsFields& f, size_t frameLength) {
    // For AAC LC (profile 1), 44100 Hz (index 4), stereo and a 200-byte payload, frameLength is
    // 207 and the bytes are FF F1 50 80 19 FF FC.
    std::array<uint8_t, ADTS_HEADER_SIZE> h{};
    // The caller must keep this at 8191 or less: a larger value would spill from `length >> 11`
    // into the flag bits of h[3].
    const auto length = static_cast<unsigned>(frameLength);
    const unsigned fullness = 0x7FF;              // adts_buffer_fullness: variable bit rate
    h[0] = 0xFF;                                  // syncword (12)
    h[1] = 0xF0 | (0 << 3)                        // ID: 0 = MPEG-4
           | (0 << 1)                             // layer
           | 1;                                   // protection_absent
    // The 3-bit channel configuration is split over two bytes: 6 (binary 110) puts 1 in the lowest
    // bit here and 10 in the top two bits of h[3].
    h[2] = static_cast<uint8_t>((f.profile << 6)  // profile_ObjectType (2)
                                | (f.samplingFrequencyIndex << 2)    // sampling_frequency_index
                                | (0 << 1)                           // private_bit
                                | (f.channelConfiguration >> 2));    // channel_configuration, high
    h[3] = static_cast<uint8_t>(((f.channelConfiguration & 3) << 6)  // channel_configuration, low
                                | (0 << 5)                           // original_copy
                                | (0 << 4)                           // home
                                | (0 << 3)                           // copyright_identification_bit
                                | (0 << 2)          // copyright_identification_start
                                | (length >> 11));  // aac_frame_length, top 2 of 13
    // The cast keeps bits 3 to 10 of the length; the two bits above them are already in h[3], and
    // the low three go to the top of h[5].
    h[4] = static_cast<uint8_t>(length >> 3);
    h[5] = static_cast<uint8_t>(((length & 7) << 5) | (fullness >> 6));
    // The field holds the number of blocks minus one, so 0 stands for a single block.
    h[6] = static_cast<uint8_t>(((fullness & 0x3F) << 2)  // adts_buffer_fullness, low 6
                                | 0);                     // number_of_raw_data_blocks_in_frame
    return h;
}

// Whether `data` already is one ADTS frame: syncword, layer 0 and a frame length equal to size.
bool IsAdtsFrame(const uint8_t* data, size_t size) {
    // The mask 0xF6 leaves out the ID bit and protection_absent, so MPEG-2 frames and frames with
    // a CRC are recognised too: F0, F1, F8 and F9 all match.
    if (size < ADTS_HEADER_SIZE || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) {
        return false;
    }
    // Puts together the 13 bits AdtsHeader splits: 80 19 FF gives 0 + 200 + 7 = 207.
    const size_t length = (static_cast<size_t>(data[3] & 3) << 11) |
                          (static_cast<size_t>(data[4]) << 3) | (data[5] >> 5);
    // The syncword alone could occur by chance at the start of a raw payload, so the length must
    // agree with the packet as well.
    return length == size;
}

// ---- the filter -------------------------------------------------------------------------------

enum class Mode { PassThrough, Bsf, Adts };

// The mode is fixed at construction: m_bsf is set only for Mode::Bsf, and m_adts matters only for
// Mode::Adts. Of the state, only m_stopped is atomic, so Stop may come from another thread during
// a read; the queue, the filter context and the counters have no lock, and ReadPacket, Seek and
// Reset must not overlap.
class FilterBitStreamImpl final : public RefCounted<IStreamRawEx> {
  public:
    FilterBitStreamImpl(const boost::intrusive_ptr<IStreamRaw>& parent,
                        boost::intrusive_ptr<Conf::IFormatCodec> format, Mode mode, BsfPtr bsf,
                        AdtsFields adts, std::string name)
        : m_parent(parent),
          m_format(std::move(format)),
          m_mode(mode),
          m_bsf(std::move(bsf)),
          m_adts(adts),
          m_name(std::move(name)) {}

    // The reference is to the member and is valid only as long as this object lives.
    const boost::intrusive_ptr<IStreamRaw>& GetParent() const { return m_parent; }

    // IStream
    void Initialize() override {}

    Core::Property GetInfo() const override {
        Core::Property info("FilterBitStream");
        info.SetChild("Filter", m_name);
        info.Add(m_parent->GetInfo());
        return info;
    }

    int64_t GetDuration() const override { return m_parent->GetDuration(); }

    // The parent is already past the packets waiting in m_ready, so while there are some the
    // position is the time of the next one to be handed out.
    int64_t GetPosition() override {
        return m_ready.empty() ? m_parent->GetPosition() : m_ready.front()->GetTime();
    }

    void Seek(int64_t position, const boost::intrusive_ptr<IStream>& origin) override {
        // This is the one place that clears the flag: after Stop, ReadPacket returns null until a
        // Seek, and Reset does not change that.
        m_stopped.store(false);
        // Done before the parent moves, so that no packet from the old position is handed out
        // after the seek.
        Flush();
        m_parent->Seek(position, origin);
    }

    int64_t GetSeekPosition() override { return m_parent->GetSeekPosition(); }
    bool CheckSeek() override { return m_parent->CheckSeek(); }

    Core::Property GetStatistic() const override {
        Core::Property result = m_parent->GetStatistic();
        // The count given with the filter time is that of packets handed out, and the result is
        // added beneath the parent's statistics.
        Core::Property own = Core::MakeStatistics("Quorlen::Proc::FilterBitStream::GetStatistic",
                                                  Core::ToNanoseconds(m_filterTime), m_packetsOut);
        own.SetChild(Core::PerformanceTimer::IMPL_NAME, m_name);
        own.SetChild("m_pktIn", m_packetsIn);
        own.SetChild("m_pktOut", m_packetsOut);
        own.SetChild("m_pktDropped", m_packetsDropped);
        result.Add(own);
        return result;
    }

    void Stop() override {
        // Set before the parent is stopped: a ReadPacket that comes back from the parent then
        // finds the flag at its next pass and returns null, even if a packet was just queued.
        m_stopped.store(true);
        m_parent->Stop();
    }
    bool IsStopped() const override { return m_stopped.load(); }

    void Reset() override {
        Flush();
        m_parent->Reset();
    }

    void Accept(IStreamVisitor& visitor) override {
        // The type is what makes the static_cast valid. This filter adds its entry before the
        // parent is visited, so the list runs from the outermost stream inwards.
        if (visitor.GetType() == Visitors::INFO_COLLECTOR) {
            static_cast<Visitors::InfoCollector&>(visitor).m_list.push_back("FilterBitStream: " +
                                                                            m_name);
        }
        m_parent->Accept(visitor);
    }

    // IStreamRaw
    boost::intrusive_ptr<IDataPacket> ReadPacket() override {
        // Loops because an input may yield nothing, when it was dropped or the filter wants more;
        // returning then would look like the end of the stream. The stop flag is tested again on
        // each pass.
        for (;;) {
            if (m_stopped.load()) {
                return {};
            }
            if (!m_ready.empty()) {
                auto packet = std::move(m_ready.front());
                m_ready.pop_front();
                ++m_packetsOut;
                return packet;
            }
            // Asked only when the queue is empty, so the outputs of one input are all handed out
            // before the next is read.
            auto input = m_parent->ReadPacket();
            if (input == nullptr) {
                return {};
            }
            ++m_packetsIn;
            // Started after the parent's read, so that the time spent waiting for the parent is
            // not counted as filter time.
            Core::PerformanceTimer timer(m_filterTime);
            Filter(input);
        }
    }

    MediaType GetMediaType() const override { return m_parent->GetMediaType(); }
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodec() const override { return m_format; }

    // IStreamRawEx
    int GetStreamIndex() const override {
        // The parent need only be an IStreamRaw. When it lacks the extended interface the stream
        // index falls back to 0, and in the next two methods the container name to that of
        // m_format and the start time to NO_TIME.
        const auto* ex = dynamic_cast<const IStreamRawEx*>(m_parent.get());
        return ex == nullptr ? 0 : ex->GetStreamIndex();
    }
    std::string GetContainerName() const override {
        const auto* ex = dynamic_cast<const IStreamRawEx*>(m_parent.get());
        return ex == nullptr ? m_format->GetContainerName() : ex->GetContainerName();
    }
    int64_t GetStartTime() const override {
        const auto* ex = dynamic_cast<const IStreamRawEx*>(m_parent.get());
        return ex == nullptr ? NO_TIME : ex->GetStartTime();
    }

  private:
    // The bit-stream filter may still hold a packet of its own, so emptying the queue is not
    // enough. av_bsf_flush clears that state but keeps the parameters set at creation, so no new
    // initialisation is needed.
    void Flush() {
        m_ready.clear();
        if (m_bsf != nullptr) {
            av_bsf_flush(m_bsf.get());
        }
    }

    // Counts and logs the loss without throwing, so one bad packet does not end the stream:
    // ReadPacket goes on to the next.
    void Drop(const IDataPacket& input, const std::string& why) {
        ++m_packetsDropped;
        LOG(WARNING) << "FilterBitStream " << m_name << ": packet at " << input.GetTime()
                     << " dropped: " << why;
    }

    void Filter(const boost::intrusive_ptr<IDataPacket>& input) {
        // Empty packets go round the filter in every mode: av_bsf_send_packet takes a packet
        // without data and side data as the end of the stream and refuses further ones until a
        // flush, and in ADTS mode the result would be a bare header.
        if (m_mode == Mode::PassThrough || input->GetSize() == 0) {
            m_ready.push_back(input);
            return;
        }
        if (m_mode == Mode::Adts) {
            FilterAdts(input);
            return;
        }
        // The filter takes over the reference it is sent, so it gets one of its own; `input` keeps
        // its packet, and its fields are still needed for Queue and Drop.
        PacketPtr packet(av_packet_alloc());
        if (packet == nullptr || av_packet_ref(packet.get(), input->GetAVPacket()) < 0) {
            QUORLEN_THROW(Exception, "Can't reference a packet for " + m_name);
        }
        // On failure the reference stays with `packet`, which frees it. While the filter still
        // holds an earlier packet it answers EAGAIN, which is why the loop below takes outputs
        // until none is left.
        int result = av_bsf_send_packet(m_bsf.get(), packet.get());
        if (result < 0) {
            Drop(*input, ErrorText(result));
            return;
        }
        for (;;) {
            PacketPtr output(av_packet_alloc());
            if (output == nullptr) {
                QUORLEN_THROW(Exception, "Can't allocate a packet for " + m_name);
            }
            result = av_bsf_receive_packet(m_bsf.get(), output.get());
            // The normal way out: the filter has given all it can for this input.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                return;
            }
            // Outputs already queued for this input stay queued; only the rest is lost.
            if (result < 0) {
                Drop(*input, ErrorText(result));
                return;
            }
            // Ownership leaves this function with release(): Queue passes the raw pointer on to
            // DataPacketFF::Create.
            Queue(*input, output.release());
        }
    }

    void FilterAdts(const boost::intrusive_ptr<IDataPacket>& input) {
        const size_t size = input->GetSize();
        // Passed on unchanged, as a second header would become part of the payload.
        if (IsAdtsFrame(input->GetData(), size)) {
            m_ready.push_back(input);
            return;
        }
        // Keeps AdtsHeader's precondition: 8184 bytes give a length of 8191, which still fits its
        // 13 bits, while 8185 would not.
        if (size > ADTS_MAX_FRAME - ADTS_HEADER_SIZE) {
            Drop(*input, std::to_string(size) + " bytes do not fit an ADTS frame");
            return;
        }
        // av_packet_copy_props copies timestamps, flags and side data but not the payload, which
        // the two copies below fill in: 7 bytes of header, then `size` bytes.
        PacketPtr output(FFmpeg::CreatePacket(ADTS_HEADER_SIZE + size));
        if (output == nullptr || av_packet_copy_props(output.get(), input->GetAVPacket()) < 0) {
            QUORLEN_THROW(Exception, "Can't allocate a packet for " + m_name);
        }
        const auto header = AdtsHeader(m_adts, ADTS_HEADER_SIZE + size);
        std::memcpy(output->data, header.data(), header.size());
        std::memcpy(output->data + ADTS_HEADER_SIZE, input->GetData(), size);
        Queue(*input, output.release());
    }

    // Times and flags come from the input packet rather than from `output`, so the time base the
    // AVPacket uses does not matter here. Several outputs of one input all get the same times and
    // duration.
    void Queue(const IDataPacket& input, AVPacket* output) {
        auto packet = DataPacketFF::Create(output, input.GetMediaType(), input.GetTime(),
                                           input.GetDecodeTime(), input.GetDuration());
        packet->SetKeyFrame(input.IsKeyFrame());
        packet->SetStreamIndex(input.GetStreamIndex());
        packet->SetDiscontinuity(input.IsDiscontinuity());
        m_ready.push_back(std::move(packet));
    }

    boost::intrusive_ptr<IStreamRaw> m_parent;
    boost::intrusive_ptr<Conf::IFormatCodec> m_format;
    Mode m_mode;
    // Null unless the mode is Bsf; Flush relies on this.
    BsfPtr m_bsf;
    AdtsFields m_adts;
    std::string m_name;

    std::deque<boost::intrusive_ptr<IDataPacket>> m_ready;  // filtered, not yet handed out
    std::atomic<bool> m_stopped{false};

    Core::TickSpan m_filterTime;
    // These run over the object's whole life, as Flush does not reset them. Packets flushed from
    // the queue count as in but neither as out nor as dropped, so the three need not add up after
    // a seek.
    uint64_t m_packetsIn = 0;
    uint64_t m_packetsOut = 0;
    uint64_t m_packetsDropped = 0;
};

// The callers replace the extradata on the clone, so that the object the parent handed out is not
// the one changed. Clone is reached through the audio and video interfaces, hence the casts.
boost::intrusive_ptr<Conf::IFormatCodec> CloneFormat(const Conf::IFormatCodec& format) {
    if (const auto* video = dynamic_cast<const Conf::IFormatCodecVideo*>(&format)) {
        return video->Clone();
    }
    if (const auto* audio = dynamic_cast<const Conf::IFormatCodecAudio*>(&format)) {
        return audio->Clone();
    }
    QUORLEN_THROW(Exception, "The parent's format description is neither audio nor video");
}

boost::intrusive_ptr<IStreamRawEx> CreateAnnexB(const boost::intrusive_ptr<IStreamRaw>& parent,
                                                const Conf::IFormatCodec& parentFormat) {
    const std::string codec = parentFormat.GetCodecID();
    auto format = CloneFormat(parentFormat);
    const auto extra = parentFormat.GetExtraData();
    if (extra == nullptr || extra->GetSize() == 0 ||
        StartsWithStartCode(extra->GetData(), extra->GetSize())) {
        // Start-code streams (raw elementary streams, MPEG-TS) need nothing; without a
        // configuration record the NAL length size is unknown, so nothing can be converted.
        return new FilterBitStreamImpl(parent, format, Mode::PassThrough, nullptr, {},
                                       "pass-through");
    }
    const std::string name =
        codec == Conf::IFormatCodecVideo::CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb";
    // FilterBitStream::Create lets only H.264 and H.265 come here, so anything but H.264 is HEVC.
    // The check must run before av_bsf_init, which is where the filter reads the record.
    if (codec != Conf::IFormatCodecVideo::CODEC_ID_H264) {
        const std::string fault = HevcRecordFault(extra->GetData(), extra->GetSize());
        if (!fault.empty()) {
            QUORLEN_THROW(Exception,
                          "Invalid " + codec + " configuration record for " + name + ": " + fault);
        }
    }
    const AVBitStreamFilter* filter = av_bsf_get_by_name(name.c_str());
    // Owned by nothing until `bsf` takes it below; from then on each throw frees the context and
    // the extradata attached to it.
    AVBSFContext* context = nullptr;
    if (filter == nullptr || av_bsf_alloc(filter, &context) < 0) {
        QUORLEN_THROW(Exception, "Bit-stream filter " + name + " is not available");
    }
    BsfPtr bsf(context);
    bsf->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
    // av_bsf_init refuses a codec id that the filter does not list, so this must agree with the
    // name chosen above.
    bsf->par_in->codec_id = FFmpeg::ToAVCodecID(codec);
    // FFmpeg frees extradata with its own allocator, so it must come from av_malloc's family. Its
    // readers may run past the end, hence the zeroed padding, which extradata_size leaves out.
    bsf->par_in->extradata =
        static_cast<uint8_t*>(av_mallocz(extra->GetSize() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (bsf->par_in->extradata == nullptr) {
        QUORLEN_THROW(Exception, "Can't allocate extradata for " + name);
    }
    std::memcpy(bsf->par_in->extradata, extra->GetData(), extra->GetSize());
    bsf->par_in->extradata_size = static_cast<int>(extra->GetSize());
    // Microseconds. Queue takes its times from the input packet, so the output does not depend on
    // this value.
    bsf->time_base_in = AVRational{1, 1000000};
    // Everything in par_in must be set by now: this call reads the record and fills par_out, which
    // is used next.
    const int result = av_bsf_init(bsf.get());
    if (result < 0) {
        QUORLEN_THROW(Exception, "Invalid " + codec + " configuration record for " + name + ": " +
                                     ErrorText(result));
    }
    // Points into the context, so it must be read before `bsf` is moved into the stream below. The
    // filter's extradata holds the parameter sets with start codes, matching the packets it will
    // give out.
    const AVCodecParameters* out = bsf->par_out;
    format->SetExtraData(
        out->extradata_size > 0
            ? BlobFF::Create(out->extradata, static_cast<size_t>(out->extradata_size))
            : nullptr);
    return new FilterBitStreamImpl(parent, format, Mode::Bsf, std::move(bsf), {}, name);
}

boost::intrusive_ptr<IStreamRawEx> CreateAdts(const boost::intrusive_ptr<IStreamRaw>& parent,
                                              const Conf::IFormatCodec& parentFormat) {
    auto format = CloneFormat(parentFormat);
    const auto config = parentFormat.GetExtraData();
    if (config == nullptr || config->GetSize() == 0) {
        // No configuration: the packets can only be ADTS already (an ADTS file), or unusable.
        return new FilterBitStreamImpl(parent, format, Mode::PassThrough, nullptr, {},
                                       "pass-through");
    }
    std::string why;
    const std::optional<AdtsFields> fields = ParseAudioSpecificConfig(*config, why);
    // Null tells the caller that ADTS cannot carry this configuration, while a malformed record
    // has already thrown.
    if (!fields) {
        LOG(WARNING) << "FilterBitStream: no ADTS headers for this AAC stream: " << why;
        return {};
    }
    // The headers carry the configuration, as in an ADTS file.
    format->SetExtraData(nullptr);
    return new FilterBitStreamImpl(parent, format, Mode::Adts, nullptr, *fields, "adts");
}

}  // namespace

// Null means that the requested form does not apply to the codec or cannot express its
// configuration, so callers must test for it. A null parent, a missing format or an invalid record
// throws instead. A stream that needs no conversion still gets a wrapper, in pass-through mode.
boost::intrusive_ptr<IStreamRawEx> FilterBitStream::Create(
    const boost::intrusive_ptr<IStreamRaw>& parent, const SettingsFilterBitStream& settings) {
    if (parent == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "parentStream is NULL.");
    }
    const auto format = parent->GetFormatCodec();
    if (format == nullptr) {
        QUORLEN_THROW(Exception, "The parent stream has no format description");
    }
    const std::string codec = format->GetCodecID();
    switch (settings.GetStreamFormat()) {
        case SettingsFilterBitStream::STREAM_FORMAT_ANNEX_B:
            if (codec == Conf::IFormatCodecVideo::CODEC_ID_H264 ||
                codec == Conf::IFormatCodecVideo::CODEC_ID_H265) {
                return CreateAnnexB(parent, *format);
            }
            return {};
        case SettingsFilterBitStream::STREAM_FORMAT_ADTS:
            if (codec == Conf::IFormatCodecAudio::CODEC_ID_AAC) {
                return CreateAdts(parent, *format);
            }
            return {};
    }
    // Reached for a setting that is neither of the two forms.
    return {};
}

boost::intrusive_ptr<IStreamRaw> FilterBitStream::GetParent(
    const boost::intrusive_ptr<IStreamRaw>& stream) {
    // dynamic_cast gives null both for a null stream and for one of another class, so either
    // yields null. Only one layer is taken off: a filter on top of a filter gives the inner
    // filter.
    const auto* filter = dynamic_cast<const FilterBitStreamImpl*>(stream.get());
    return filter == nullptr ? nullptr : filter->GetParent();
}

}  // namespace Quorlen::Proc
