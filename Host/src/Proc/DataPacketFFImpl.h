// The host's packet object on an FFmpeg AVPacket (DataPacketFF), shared by the files of this
// folder so that the file source reads into one in place. Objects are kept whole for the next
// packet: one that is let go empties its AVPacket (av_packet_unref) and waits on a shelf with it,
// so that making a packet costs one pop and letting it go an unref and one push, where an AVPacket
// and the object's storage taken and given back each cost two of each and the destructors of the
// interfaces' chain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FFmpegObjects.h"
#include "Quorlen/Proc/IDataPacket.h"

namespace Quorlen::Proc::Detail {

// On lines of its own: a packet touches as few as its size allows.
class alignas(64) DataPacketFFImpl final : public IDataPacket {
  public:
    // An object holding an empty AVPacket (as av_packet_alloc gives it), for the caller to fill;
    // the pointer holds its only reference. Null when none can be had.
    static boost::intrusive_ptr<DataPacketFFImpl> Take() {
        DataPacketFFImpl* taken = KeptObjects<DataPacketFFImpl>::Take();
        if (taken == nullptr) {
            taken = Make();
            if (taken == nullptr) {
                return {};
            }
        }
        taken->m_refCount.TakeFirstImpl();
        return {taken, false};
    }

    // What Create requires of a packet (std::invalid_argument), and its payload made reference
    // counted where it is not, as GetBlob shares it by reference.
    static void CheckPayload(AVPacket& packet) {
        if (packet.size != 0 &&
            (packet.size < 0 || packet.data == nullptr || packet.buf == nullptr)) {
            RepairPayload(packet);
        }
    }

    // The packet to fill; its times are those of Fill, not its own fields'.
    AVPacket* Packet() { return m_packet; }

    void Fill(MediaType type, int64_t time, int64_t decodeTime, int64_t duration,
              bool discontinuity = false) {
        m_type = type;
        m_time = time;
        m_decodeTime = decodeTime;
        m_duration = duration;
        m_discontinuity = discontinuity;
    }

    // IRefCountable
    uint32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    uint32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    uint32_t Release() const override {
        const uint32_t count = m_refCount.ReleaseImpl();
        if (count == 0) {
            // The payload is let go at once, the object waits for the next packet; its AVPacket
            // pointer stays unpoisoned, so that the leak checker still finds the AVPacket.
            auto* self = const_cast<DataPacketFFImpl*>(this);
            av_packet_unref(self->m_packet);
            KeptObjects<DataPacketFFImpl>::Keep(self, &self->m_packet, sizeof(self->m_packet));
        }
        return count;
    }

    // IData
    int64_t GetDuration() const override { return m_duration; }
    void SetDuration(int64_t duration) override { m_duration = duration; }
    int64_t GetTime() const override { return m_time; }
    void SetTime(int64_t time) override { m_time = time; }

    // IDataPacket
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
    const AVPacket* GetAVPacket() const override { return m_packet; }
    const uint8_t* GetSideData(AVPacketSideDataType type, size_t* size) const override;
    boost::intrusive_ptr<IDataPacket> Clone() const override;
    boost::intrusive_ptr<IBlob> GetBlob() const override;

    // Takes `packet` (not null) as the object's own, which it was not given.
    void Adopt(FFmpeg::PacketPtr packet) {
        RecycledPackets::Put(m_packet);
        m_packet = packet.release();
    }

  private:
    friend class KeptObjects<DataPacketFFImpl>;

    explicit DataPacketFFImpl(AVPacket* packet) : m_packet(packet) {}
    // A new object on an empty AVPacket; null when none can be had. Cold: objects are kept.
    [[gnu::cold, gnu::noinline]] static DataPacketFFImpl* Make() {
        FFmpeg::PacketPtr blank(RecycledPackets::Get());
        if (blank == nullptr) {
            return nullptr;
        }
        auto* made = new DataPacketFFImpl(blank.get());
        blank.release();
        return made;
    }
    // Only for an object the shelf does not take (full, or its thread ending).
    ~DataPacketFFImpl() override { RecycledPackets::Put(m_packet); }

    // A payload that CheckPayload does not pass as it is: refused or made reference counted.
    [[gnu::cold, gnu::noinline]] static void RepairPayload(AVPacket& packet);

    RefCountImpl m_refCount;
    AVPacket* m_packet;  // never null; empty while the object is kept
    MediaType m_type = MediaType::Unknown;
    int64_t m_time = NO_TIME;
    int64_t m_decodeTime = NO_TIME;
    int64_t m_duration = 0;
    bool m_discontinuity = false;
};

}  // namespace Quorlen::Proc::Detail
