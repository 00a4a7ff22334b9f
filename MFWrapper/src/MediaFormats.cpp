/*
 * Maps Media Foundation audio subtypes, video subtypes and speaker masks to their FFmpeg
 * equivalents, and channel layouts back to masks. The functions keep no state and report an
 * unsupported input by a NONE format or a 0 mask instead of throwing.
 */
#include "MediaFormats.h"

#include <bit>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace Quorlen::Proc::MediaFoundation::Detail {

namespace {
// SPEAKER_FRONT_LEFT ... SPEAKER_TOP_BACK_RIGHT, equal to AV_CH_FRONT_LEFT ...
// AV_CH_TOP_BACK_RIGHT.
constexpr uint64_t kSharedSpeakerBits = 0x3FFFF;
}  // namespace

AVSampleFormat AudioSampleFormat(const GUID& subtype, UINT32 bitsPerSample) {
    if (subtype == MFAudioFormat_Float) {
        return bitsPerSample == 32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_NONE;
    }
    if (subtype == MFAudioFormat_PCM) {
        switch (bitsPerSample) {
            case 8:
                return AV_SAMPLE_FMT_U8;
            case 16:
                return AV_SAMPLE_FMT_S16;
            case 32:
                return AV_SAMPLE_FMT_S32;
            default:
                return AV_SAMPLE_FMT_NONE;
        }
    }
    return AV_SAMPLE_FMT_NONE;
}

AVPixelFormat VideoPixelFormat(const GUID& subtype) {
    if (subtype == MFVideoFormat_NV12) {
        return AV_PIX_FMT_NV12;
    }
    if (subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_IYUV) {
        return AV_PIX_FMT_YUV420P;
    }
    if (subtype == MFVideoFormat_P010) {
        return AV_PIX_FMT_P010LE;
    }
    if (subtype == MFVideoFormat_I422) {
        return AV_PIX_FMT_YUV422P;
    }
    if (subtype == MFVideoFormat_I444) {
        return AV_PIX_FMT_YUV444P;
    }
    if (subtype == MFVideoFormat_I210) {
        return AV_PIX_FMT_YUV422P10LE;
    }
    if (subtype == MFVideoFormat_I410) {
        return AV_PIX_FMT_YUV444P10LE;
    }
    return AV_PIX_FMT_NONE;
}

UINT32 ToSpeakerMask(uint64_t channelLayout) {
    // One position outside the shared bits refuses the whole layout, since dropping it would give
    // a mask with fewer speakers than channels.
    if ((channelLayout & ~kSharedSpeakerBits) != 0) {
        return 0;
    }
    return static_cast<UINT32>(channelLayout);
}

uint64_t ToChannelLayout(UINT32 speakerMask, int count) {
    const uint64_t mask = speakerMask & kSharedSpeakerBits;
    // Mask 0x3 with 2 channels is returned as it is. The same mask with 6 channels names too few
    // speakers and falls through to the default layout for 6.
    if (count > 0 && mask == speakerMask && std::popcount(mask) == count) {
        return mask;
    }
    if (count <= 0) {
        return 0;
    }
    AVChannelLayout layout;
    av_channel_layout_default(&layout, count);
    // The union's mask has meaning only in native order; a count without a default layout comes
    // back in another order and gives 0.
    const uint64_t result = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return result;
}

}  // namespace Quorlen::Proc::MediaFoundation::Detail
