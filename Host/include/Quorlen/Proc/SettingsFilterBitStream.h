// What FilterBitStream makes of a stream's packets. The plug-in's stream construction makes one
// for each filter it asks for and drops it after FilterBitStream::Create.
#pragma once

namespace Quorlen::Proc {

class SettingsFilterBitStream {
  public:
    enum StreamFormat : int {
        // H.264 / H.265 with start codes (ISO/IEC 14496-10 Annex B): length-prefixed NAL units,
        // as MP4 and Matroska store them, are converted; start-code input passes unchanged.
        STREAM_FORMAT_ANNEX_B = 0,
        // AAC with an ADTS header (ISO/IEC 13818-7) in front of every packet, built from the
        // stream's AudioSpecificConfig; packets that have one already pass unchanged.
        STREAM_FORMAT_ADTS = 2,
    };

    // Throws std::invalid_argument for a value that is not a StreamFormat.
    explicit SettingsFilterBitStream(int streamFormat);

    StreamFormat GetStreamFormat() const { return m_streamFormat; }

  private:
    StreamFormat m_streamFormat;
};

}  // namespace Quorlen::Proc
