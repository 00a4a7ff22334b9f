#include "Quorlen/Proc/DataPacketFF.h"

#include <memory>
#include <stdexcept>

#include "FFmpegObjects.h"
#include "Quorlen/Proc/BlobFF.h"
#include "Quorlen/Throw.h"

namespace Quorlen::Proc {

namespace {

using FFmpeg::PacketPtr;

class DataPacketFFImpl final : public RefCounted<IDataPacket> {
  public:
    // One is made and destroyed per item: the storage is kept for the next one.
    static void* operator new(std::size_t size) {
        static_assert(alignof(DataPacketFFImpl) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        return Detail::KeptStorage<sizeof(DataPacketFFImpl)>::Get(size);
    }
    static void operator delete(void* storage, std::size_t size) noexcept {
        Detail::KeptStorage<sizeof(DataPacketFFImpl)>::Put(storage, size);
    }

    DataPacketFFImpl(PacketPtr packet, MediaType type, int64_t time, int64_t decodeTime,
                     int64_t duration)
        : m_packet(std::move(packet)),
          m_type(type),
          m_time(time),
          m_decodeTime(decodeTime),
          m_duration(duration) {}
    ~DataPacketFFImpl() override { Detail::RecycledPackets::Put(m_packet.release()); }

    int64_t GetDuration() const override { return m_duration; }
    void SetDuration(int64_t duration) override { m_duration = duration; }
    int64_t GetTime() const override { return m_time; }
    void SetTime(int64_t time) override { m_time = time; }

    MediaType GetMediaType() const override { return m_type; }
    size_t GetSize() const override {
        return m_packet->data == nullptr ? 0 : static_cast<size_t>(m_packet->size);
    }
    const uint8_t* GetData() const override { return GetSize() == 0 ? nullptr : m_packet->data; }
    int64_t GetDecodeTime() const override { return m_decodeTime; }
    void SetDecodeTime(int64_t time) override { m_decodeTime = time; }
    int GetStreamIndex() const override { return m_packet->stream_index; }
    void SetStreamIndex(int index) override { m_packet->stream_index = index; }
    int64_t GetPosition() const override { return m_packet->pos; }
    void SetKeyFrame(bool key) override {
        if (key) {
            m_packet->flags |= AV_PKT_FLAG_KEY;
        } else {
            m_packet->flags &= ~AV_PKT_FLAG_KEY;
        }
    }
    bool IsKeyFrame() const override { return (m_packet->flags & AV_PKT_FLAG_KEY) != 0; }
    bool IsDiscontinuity() const override { return m_discontinuity; }
    void SetDiscontinuity(bool discontinuity) override { m_discontinuity = discontinuity; }
    bool IsCorrupt() const override { return (m_packet->flags & AV_PKT_FLAG_CORRUPT) != 0; }
    const AVPacket* GetAVPacket() const override { return m_packet.get(); }

    const uint8_t* GetSideData(AVPacketSideDataType type, size_t* size) const override {
        size_t found = 0;
        const uint8_t* data = av_packet_get_side_data(m_packet.get(), type, &found);
        if (size != nullptr) {
            *size = data == nullptr ? 0 : found;
        }
        return data;
    }

    boost::intrusive_ptr<IDataPacket> Clone() const override {
        AVPacket* copy = av_packet_clone(m_packet.get());
        if (copy == nullptr) {
            QUORLEN_THROW(Exception, "Can't clone AVPacket");
        }
        auto clone = DataPacketFF::Create(copy, m_type, m_time, m_decodeTime, m_duration);
        clone->SetDiscontinuity(m_discontinuity);
        return clone;
    }

    boost::intrusive_ptr<IBlob> GetBlob() const override {
        if (GetSize() == 0) {
            return {};
        }
        return BlobFF::Wrap(m_packet->buf, m_packet->data, GetSize());
    }

  private:
    PacketPtr m_packet;
    MediaType m_type;
    int64_t m_time;
    int64_t m_decodeTime;
    int64_t m_duration;
    bool m_discontinuity = false;
};

}  // namespace

boost::intrusive_ptr<IDataPacket> DataPacketFF::Create(AVPacket* packet, MediaType type,
                                                       int64_t time, int64_t decodeTime,
                                                       int64_t duration) {
    PacketPtr owned(packet);
    if (owned == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "packet is NULL.");
    }
    if (owned->size < 0 || (owned->size > 0 && owned->data == nullptr)) {
        QUORLEN_THROW_STD(std::invalid_argument, "packet payload is invalid.");
    }
    // GetBlob shares the payload by reference, which needs a reference-counted buffer.
    if (owned->size > 0 && owned->buf == nullptr && av_packet_make_refcounted(owned.get()) < 0) {
        QUORLEN_THROW(Exception, "Can't make AVPacket reference counted");
    }
    return new DataPacketFFImpl(std::move(owned), type, time, decodeTime, duration);
}

}  // namespace Quorlen::Proc
