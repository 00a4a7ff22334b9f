/*
 * Builds descriptions of an encoded audio stream, either empty or filled from FFmpeg's
 * AVCodecParameters. Both Create functions return the same implementation class behind the
 * IFormatCodecAudio interface; Read fills it from the parameters, and Clone makes a separate copy
 * through the interface's getters. FormatCodecBase holds the fields shared with other codec
 * descriptions and does its part of copying, reading, comparing and printing. Channel mask and
 * channel count are linked: changing one through its setter may change the other.
 */
#include "Quorlen/Conf/FormatCodecAudioFF.h"

#include <bit>
#include <sstream>
#include <stdexcept>

#include "FormatCodecBase.h"
#include "Quorlen/Throw.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace Quorlen::Conf {

namespace {

class FormatCodecAudioImpl final : public Detail::FormatCodecBase<IFormatCodecAudio> {
  public:
    FormatCodecAudioImpl() = default;
    FormatCodecAudioImpl(const FormatCodecAudioImpl&) = delete;
    FormatCodecAudioImpl& operator=(const FormatCodecAudioImpl&) = delete;

    // A deep copy of other's fields.
    explicit FormatCodecAudioImpl(const IFormatCodecAudio& other) {
        CopyCodecFields(other);
        m_sampleRate = other.GetSampleRate();
        m_sampleFormat = other.GetSampleFormat();
        // Mask and count are stored directly, not through the setters, so the copy keeps both as
        // other reports them, without either adjusting the other.
        m_channelLayout = other.GetChannelLayout();
        m_channelCount = other.GetChannelCount();
        m_frameSize = other.GetFrameSize();
        m_blockAlign = other.GetBlockAlign();
        m_bitsPerSample = other.GetBitsPerSample();
    }

    void Read(const AVCodecParameters& parameters, const std::string& containerName) {
        ReadCodecFields(parameters, containerName);
        m_sampleRate = parameters.sample_rate;
        m_sampleFormat = parameters.format;
        // The union member u holds a plain speaker mask only in native order; in custom order it
        // is a pointer to a channel map. Other orders are therefore stored as 0, no known mask,
        // and only the channel count below survives.
        m_channelLayout =
            parameters.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? parameters.ch_layout.u.mask : 0;
        m_channelCount = parameters.ch_layout.nb_channels;
        m_frameSize = parameters.frame_size;
        m_blockAlign = parameters.block_align;
        m_bitsPerSample = parameters.bits_per_coded_sample;
    }

    bool Compare(const IFormat& other) const override {
        // A description of another media type gives a null cast and so compares unequal.
        const auto* audio = dynamic_cast<const IFormatCodecAudio*>(&other);
        return audio != nullptr && CompareCodecFields(*audio) &&
               m_sampleRate == audio->GetSampleRate() &&
               m_sampleFormat == audio->GetSampleFormat() &&
               m_channelLayout == audio->GetChannelLayout() &&
               m_channelCount == audio->GetChannelCount() && m_frameSize == audio->GetFrameSize() &&
               m_blockAlign == audio->GetBlockAlign() &&
               m_bitsPerSample == audio->GetBitsPerSample();
    }

    // Stereo AAC from "mp4" at 128000 b/s without extradata reads "audio aac (mp4), 128000 b/s,
    // 48000 Hz, fltp, 2 channels (stereo), frame 1024 samples".
    std::string ToString() const override {
        std::ostringstream out;
        out << "audio ";
        PrintCodecFields(out);
        out << ", " << m_sampleRate << " Hz";
        // FFmpeg returns null for values outside its enumeration, including the default -1.
        const char* format = av_get_sample_fmt_name(static_cast<AVSampleFormat>(m_sampleFormat));
        out << ", " << (format == nullptr ? "no sample format" : format);
        out << ", " << m_channelCount << " channels";
        if (m_channelLayout != 0) {
            AVChannelLayout layout{};
            char name[128] = {};
            if (av_channel_layout_from_mask(&layout, m_channelLayout) == 0 &&
                av_channel_layout_describe(&layout, name, sizeof(name)) > 0) {
                out << " (" << name << ")";
            }
            av_channel_layout_uninit(&layout);
        }
        if (m_frameSize > 0) {
            out << ", frame " << m_frameSize << " samples";
        }
        return out.str();
    }

    Proc::MediaType GetMediaType() const override { return Proc::MediaType::Audio; }

    int GetSampleRate() const override { return m_sampleRate; }
    void SetSampleRate(int rate) override { m_sampleRate = rate; }
    int GetSampleFormat() const override { return m_sampleFormat; }
    void SetSampleFormat(int format) override { m_sampleFormat = format; }
    uint64_t GetChannelLayout() const override { return m_channelLayout; }
    // A non-zero mask dictates the count, one channel per set bit: 0x3 gives 2, 0x3F gives 6.
    // Clearing the mask with 0 leaves the count alone.
    void SetChannelLayout(uint64_t layout) override {
        m_channelLayout = layout;
        if (layout != 0) {
            m_channelCount = std::popcount(layout);
        }
    }
    int GetChannelCount() const override { return m_channelCount; }
    // The later call wins: after mask 0x3, a count of 6 drops the mask to 0, while a count of 2
    // keeps it.
    void SetChannelCount(int count) override {
        m_channelCount = count;
        if (m_channelLayout != 0 && std::popcount(m_channelLayout) != count) {
            m_channelLayout = 0;
        }
    }
    int GetFrameSize() const override { return m_frameSize; }
    void SetFrameSize(int samples) override { m_frameSize = samples; }
    int GetBlockAlign() const override { return m_blockAlign; }
    void SetBlockAlign(int bytes) override { m_blockAlign = bytes; }
    int GetBitsPerSample() const override { return m_bitsPerSample; }
    void SetBitsPerSample(int bits) override { m_bitsPerSample = bits; }

    SampleInfo GetSampleInfo() const override {
        return {m_sampleRate, m_sampleFormat, m_channelLayout, m_channelCount};
    }

    boost::intrusive_ptr<IFormatCodecAudio> Clone() const override {
        // The cast selects the constructor that takes the interface; without it overload
        // resolution would pick the deleted copy constructor.
        return new FormatCodecAudioImpl(static_cast<const IFormatCodecAudio&>(*this));
    }

  private:
    int m_sampleRate = 0;
    // AV_SAMPLE_FMT_NONE, since 0 is a real format (unsigned 8-bit).
    int m_sampleFormat = -1;
    uint64_t m_channelLayout = 0;
    int m_channelCount = 0;
    int m_frameSize = 0;
    int m_blockAlign = 0;
    int m_bitsPerSample = 0;
};

}  // namespace

boost::intrusive_ptr<IFormatCodecAudio> FormatCodecAudioFF::Create() {
    return new FormatCodecAudioImpl();
}

boost::intrusive_ptr<IFormatCodecAudio> FormatCodecAudioFF::Create(
    const AVCodecParameters* parameters, const std::string& containerName) {
    if (parameters == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "parameters is NULL.");
    }
    if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) {
        QUORLEN_THROW_STD(std::invalid_argument, "parameters do not describe audio.");
    }
    // Held by its concrete type because Read is not part of the interface; the pointer also
    // deletes the object if Read throws.
    boost::intrusive_ptr<FormatCodecAudioImpl> format(new FormatCodecAudioImpl());
    format->Read(*parameters, containerName);
    return format;
}

}  // namespace Quorlen::Conf
