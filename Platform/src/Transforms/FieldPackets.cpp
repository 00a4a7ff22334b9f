#include "FieldPackets.h"

#include <algorithm>

#include "DecoderTransform.h"

namespace Platform::Transforms::Detail {

namespace {

// Packets remembered for the pictures still inside the decoder: more than its reorder delay
// and frame threads can hold back, in fields.
constexpr size_t kMaxRecords = 512;

constexpr uint8_t kExtensionStartCode = 0xB5;
constexpr uint8_t kPictureCodingExtensionId = 0x8;
// libavcodec's H.264 parser reads at most this many bytes of a slice NAL (from its header byte):
// 60 of an IDR or non-reference slice, 1000 of another, up to its memory management operations.
constexpr size_t kParsedSliceBytes = 1000;

bool IsField(PacketPicture picture) {
    return picture == PacketPicture::TopField || picture == PacketPicture::BottomField;
}

}  // namespace

PacketPicture Mpeg2PacketPicture(const uint8_t* data, size_t size) {
    int fields = 0;
    PacketPicture lastField = PacketPicture::None;
    // Every start code 00 00 01 xx; a picture coding extension has 3 more bytes to its
    // picture_structure.
    for (size_t i = 0; i + 6 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        if (data[i + 3] == kExtensionStartCode &&
            (data[i + 4] >> 4) == kPictureCodingExtensionId /* extension_start_code_identifier */) {
            switch (data[i + 6] & 3) { /* picture_structure */
                case 1:
                    ++fields;
                    lastField = PacketPicture::TopField;
                    break;
                case 2:
                    ++fields;
                    lastField = PacketPicture::BottomField;
                    break;
                case 3:
                    fields += 2;
                    break;
                default:  // reserved
                    break;
            }
        }
        i += 3;
    }
    if (fields == 0) {
        return PacketPicture::None;
    }
    return fields == 1 ? lastField : PacketPicture::Frame;
}

FieldPacketTracker::~FieldPacketTracker() {
    Close();
}

void FieldPacketTracker::Close() {
    av_parser_close(m_parser);
    m_parser = nullptr;
    m_parserContext.reset();
}

void FieldPacketTracker::Open(AVCodecID codec, const std::vector<uint8_t>& extradata) {
    Close();
    Forget();
    m_codec = codec;
    if (codec != AV_CODEC_ID_H264) {
        return;
    }
    // Without a parser every packet counts as one picture: what the decoder does not need.
    m_parserContext.reset(avcodec_alloc_context3(nullptr));
    m_parser = av_parser_init(codec);
    if (!m_parserContext || m_parser == nullptr) {
        Close();
        return;
    }
    m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    // An avcC record (version 1) makes the parser read length-prefixed packets.
    m_annexB = extradata.empty() || extradata[0] != 1;
    if (!SetExtradata(m_parserContext.get(), extradata)) {
        Close();
    }
}

size_t H264FirstSliceParsePrefix(const uint8_t* data, size_t size) {
    // Every start code 00 00 01 and its NAL header byte; type 1 is a non-IDR slice, 5 an IDR one.
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        const uint8_t type = data[i + 3] & 0x1F;
        if (type == 1 || type == 5) {
            return std::min(size, i + 3 + kParsedSliceBytes);
        }
        i += 2;
    }
    return size;
}

PacketPicture ParsedPicture(const AVCodecParserContext& parser) {
    switch (parser.picture_structure) {
        case AV_PICTURE_STRUCTURE_TOP_FIELD:
            return PacketPicture::TopField;
        case AV_PICTURE_STRUCTURE_BOTTOM_FIELD:
            return PacketPicture::BottomField;
        default:
            return PacketPicture::Frame;
    }
}

PacketPicture FieldPacketTracker::Classify(const uint8_t* data, int size) {
    if (size <= 0) {
        return PacketPicture::None;
    }
    if (m_codec == AV_CODEC_ID_MPEG2VIDEO || m_codec == AV_CODEC_ID_MPEG1VIDEO) {
        return Mpeg2PacketPicture(data, static_cast<size_t>(size));
    }
    if (m_parser == nullptr) {
        return PacketPicture::Frame;
    }
    // The parser reads the packet up to its first slice header and no further, but copies the
    // whole packet first: given only what it reads, it costs a few hundred bytes a picture
    // instead of the packet's size (tens to hundreds of kilobytes on the decoder's feeding
    // thread). Length-prefixed packets are given whole.
    const int parsed =
        m_annexB ? static_cast<int>(H264FirstSliceParsePrefix(data, static_cast<size_t>(size)))
                 : size;
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(m_parser, m_parserContext.get(), &out, &outSize, data, parsed, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    return ParsedPicture(*m_parser);
}

int64_t FieldPacketTracker::Tag(const uint8_t* data, int size) {
    return Tag(Classify(data, size));
}

int64_t FieldPacketTracker::Tag(PacketPicture picture) {
    Record record;
    record.picture = picture;
    if (!m_records.empty()) {
        Record& previous = m_records.back();
        // A field after an unpaired field of the other parity completes its frame.
        if (IsField(picture) && IsField(previous.picture) && previous.picture != picture &&
            !previous.secondOfPair) {
            previous.firstOfPair = true;
            record.secondOfPair = true;
        }
    }
    m_records.push_back(record);
    if (m_records.size() > kMaxRecords) {
        m_records.pop_front();
        ++m_firstTag;
    }
    return m_firstTag + static_cast<int64_t>(m_records.size()) - 1;
}

int FieldPacketTracker::PacketCount(int64_t tag) const {
    if (tag < m_firstTag || tag - m_firstTag >= static_cast<int64_t>(m_records.size())) {
        return 1;
    }
    return m_records[static_cast<size_t>(tag - m_firstTag)].firstOfPair ? 2 : 1;
}

void FieldPacketTracker::Forget() {
    m_firstTag += static_cast<int64_t>(m_records.size());
    m_records.clear();
}

}  // namespace Platform::Transforms::Detail
