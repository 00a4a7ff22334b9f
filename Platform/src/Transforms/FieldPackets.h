// Which input packets of a video decoder carry one field of a frame only, so that each decoded
// picture can tell how many packets it was decoded from. libavcodec joins the two fields of a
// field-coded frame into one picture and says nothing about it; the video decoder transform tags
// every packet (AVCodecContext.reordered_opaque, which libavcodec copies to the picture from the
// packet that started it) and asks this tracker about the tag of each picture it delivers.
//
// Field pictures are recognised for H.264 (libavcodec's parser reads the first slice header's
// field_pic_flag and bottom_field_flag) and MPEG-1/2 video (the picture_structure of every
// picture coding extension in the packet). Every other codec, and a packet that holds a whole
// frame, a frame's two fields or no picture at all, counts as one packet for one picture.
// Not thread safe: the transform calls it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "FFmpegObjects.h"

namespace Platform::Transforms::Detail {

enum class PacketPicture { None, Frame, TopField, BottomField };

// What an MPEG-1/2 video packet holds: a single field picture (its parity), or Frame for frame
// pictures and for both fields of a frame, None when it holds no picture coding extension.
PacketPicture Mpeg2PacketPicture(const uint8_t* data, size_t size);

// How much of an H.264 Annex B packet libavcodec's parser reads to learn its picture structure:
// up to kParsedSliceBytes past the header byte of its first slice NAL, the whole packet when it
// has no slice start code.
size_t H264FirstSliceParsePrefix(const uint8_t* data, size_t size);

// What libavcodec's parser made of the last packet it parsed: the field it held alone, else Frame.
PacketPicture ParsedPicture(const AVCodecParserContext& parser);

class FieldPacketTracker {
  public:
    FieldPacketTracker() = default;
    ~FieldPacketTracker();
    FieldPacketTracker(const FieldPacketTracker&) = delete;
    FieldPacketTracker& operator=(const FieldPacketTracker&) = delete;

    // Starts over for a decoder of codec opened with extradata (forgets every packet).
    void Open(AVCodecID codec, const std::vector<uint8_t>& extradata);
    // Records the next packet (data padded as libavcodec's input) and returns its tag, never 0.
    int64_t Tag(const uint8_t* data, int size);
    // Records a packet whose picture structure is already known; returns its tag.
    int64_t Tag(PacketPicture picture);
    // Packets the picture started by the packet of tag was decoded from: 2 when that packet was a
    // single field and the next one the field of opposite parity, 1 otherwise (also for a tag
    // that is unknown or forgotten).
    int PacketCount(int64_t tag) const;
    // Forgets the packets (a flush); tags go on rising.
    void Forget();

  private:
    struct Record {
        PacketPicture picture = PacketPicture::None;
        bool firstOfPair = false;
        bool secondOfPair = false;
    };
    PacketPicture Classify(const uint8_t* data, int size);
    void Close();

    AVCodecID m_codec = AV_CODEC_ID_NONE;
    AVCodecParserContext* m_parser = nullptr;
    CodecContextPtr m_parserContext;  // the parser's own, apart from the decoder's
    std::deque<Record> m_records;     // of tags m_firstTag onwards
    int64_t m_firstTag = 1;
    bool m_annexB = true;  // H.264 packets with start codes rather than NAL lengths
};

}  // namespace Platform::Transforms::Detail
