/*
 * Turns an AVPacket handed over by the caller into a reference-counted host packet, and holds the
 * larger operations of that object: side data lookup, cloning and sharing the payload as a blob.
 * Create takes ownership before anything else, so a throw at a later step still frees the packet.
 * Clone goes through Create too, so a copy passes the same checks.
 */
#include "Quorlen/Proc/DataPacketFF.h"

#include <memory>
#include <new>
#include <stdexcept>

#include "DataPacketFFImpl.h"
#include "FFmpegObjects.h"
#include "Quorlen/Proc/BlobFF.h"
#include "Quorlen/Throw.h"

namespace Quorlen::Proc {

namespace Detail {

void DataPacketFFImpl::RepairPayload(AVPacket& packet) {
    if (packet.size < 0 || (packet.size > 0 && packet.data == nullptr)) {
        QUORLEN_THROW_STD(std::invalid_argument, "packet payload is invalid.");
    }
    // An empty packet needs no buffer. For the others av_packet_make_refcounted copies the payload
    // into a buffer that the packet owns.
    if (packet.size > 0 && packet.buf == nullptr && av_packet_make_refcounted(&packet) < 0) {
        QUORLEN_THROW(Exception, "Can't make AVPacket reference counted");
    }
}

const uint8_t* DataPacketFFImpl::GetSideData(AVPacketSideDataType type, size_t* size) const {
    size_t found = 0;
    const uint8_t* data = av_packet_get_side_data(m_packet, type, &found);
    if (size != nullptr) {
        *size = data == nullptr ? 0 : found;
    }
    return data;
}

boost::intrusive_ptr<IDataPacket> DataPacketFFImpl::Clone() const {
    AVPacket* copy = av_packet_clone(m_packet);
    if (copy == nullptr) {
        QUORLEN_THROW(Exception, "Can't clone AVPacket");
    }
    auto clone = DataPacketFF::Create(copy, m_type, m_time, m_decodeTime, m_duration);
    // Create has no parameter for this mark and its Fill resets it to false, so it is carried over
    // here.
    clone->SetDiscontinuity(m_discontinuity);
    return clone;
}

boost::intrusive_ptr<IBlob> DataPacketFFImpl::GetBlob() const {
    // An empty packet may have no buffer to share, so the answer is a null pointer.
    if (GetSize() == 0) {
        return {};
    }
    return BlobFF::Wrap(m_packet->buf, m_packet->data, GetSize());
}

}  // namespace Detail

boost::intrusive_ptr<IDataPacket> DataPacketFF::Create(AVPacket* packet, MediaType type,
                                                       int64_t time, int64_t decodeTime,
                                                       int64_t duration) {
    FFmpeg::PacketPtr owned(packet);
    if (owned == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "packet is NULL.");
    }
    Detail::DataPacketFFImpl::CheckPayload(*owned);
    boost::intrusive_ptr<Detail::DataPacketFFImpl> made = Detail::DataPacketFFImpl::Take();
    if (made == nullptr) {
        throw std::bad_alloc();
    }
    made->Adopt(std::move(owned));
    made->Fill(type, time, decodeTime, duration);
    return made;
}

}  // namespace Quorlen::Proc
