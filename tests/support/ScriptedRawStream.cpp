/*
 * Serves a fixed list of packets through a cursor that ReadPacket advances and Seek repositions.
 * Each packet's payload is its index in the list, which IndexOf reads back, so a test can tell
 * which packet arrived. Stop makes reads return null until the next Seek, and the calls are
 * counted along the way.
 */
#include "ScriptedRawStream.h"

#include <stdexcept>

#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/DataPacketFF.h"
#include "Quorlen/Proc/Visitors.h"

namespace Quorlen::Test {

// Every packet is a key packet with its decode time equal to its time, so Seek can land on each
// that has a time.
std::vector<ScriptedPacket> PacketsAt(const std::vector<int64_t>& times, int64_t duration) {
    std::vector<ScriptedPacket> packets;
    for (int64_t time : times) {
        packets.push_back({time, duration, true, time});
    }
    return packets;
}

boost::intrusive_ptr<ScriptedRawStream> ScriptedRawStream::Create(
    Proc::MediaType type, const boost::intrusive_ptr<Conf::IFormatCodec>& format,
    std::vector<ScriptedPacket> packets, int64_t duration) {
    return boost::intrusive_ptr<ScriptedRawStream>(
        new ScriptedRawStream(type, format, std::move(packets), duration));
}

ScriptedRawStream::ScriptedRawStream(Proc::MediaType type,
                                     const boost::intrusive_ptr<Conf::IFormatCodec>& format,
                                     std::vector<ScriptedPacket> packets, int64_t duration)
    : m_type(type), m_format(format), m_packets(std::move(packets)), m_duration(duration) {}

// Reads the index lowest byte first: 44, 1, 0, 0 gives 44 + 256 = 300. A payload of another size,
// or none, gives -1.
int ScriptedRawStream::IndexOf(const Proc::IDataPacket& packet) {
    if (packet.GetSize() != 4 || packet.GetData() == nullptr) {
        return -1;
    }
    const uint8_t* data = packet.GetData();
    return static_cast<int>(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                            static_cast<uint32_t>(data[2]) << 16 |
                            static_cast<uint32_t>(data[3]) << 24);
}

uint32_t ScriptedRawStream::Release() const {
    // Kept in a local, since the member is gone once the object is deleted.
    const uint32_t count = m_refCount.ReleaseImpl();
    if (count == 0) {
        delete this;
    }
    return count;
}

int64_t ScriptedRawStream::GetPosition() {
    return m_next < m_packets.size() ? m_packets[m_next].time : Proc::NO_TIME;
}

void ScriptedRawStream::Seek(int64_t position, const boost::intrusive_ptr<Proc::IStream>& origin) {
    m_seeks.push_back({position, origin.get()});
    m_stopped = false;
    m_next = 0;
    // The last key packet in list order at or before the position wins: with keys at 0, 100 and
    // 200, seeking to 150 selects index 1. If none qualifies, reading restarts at index 0, key or
    // not.
    for (size_t i = 0; i < m_packets.size(); ++i) {
        const ScriptedPacket& packet = m_packets[i];
        if (packet.key && packet.time != Proc::NO_TIME && packet.time <= position) {
            m_next = i;
        }
    }
    m_seekPosition = m_next < m_packets.size() ? m_packets[m_next].time : Proc::NO_TIME;
}

Core::Property ScriptedRawStream::GetStatistic() const {
    Core::Property statistics(STATISTICS);
    statistics.SetChild("Reads", static_cast<uint64_t>(m_reads));
    return statistics;
}

void ScriptedRawStream::Stop() {
    ++m_stops;
    m_stopped = true;
}

void ScriptedRawStream::Accept(Proc::IStreamVisitor& visitor) {
    ++m_accepts;
    // The type check has to come first, as the static_cast relies on it.
    if (visitor.GetType() == Proc::Visitors::INFO_COLLECTOR) {
        static_cast<Proc::Visitors::InfoCollector&>(visitor).m_list.push_back(INFO);
    }
}

boost::intrusive_ptr<Proc::IDataPacket> ScriptedRawStream::ReadPacket() {
    // Counts each call, including those that fail or return null. A scripted failure leaves the
    // cursor alone, so the next read gives the packet this one would have.
    const size_t call = m_reads++;
    if (m_failReadAt && *m_failReadAt == call) {
        throw std::runtime_error("ScriptedRawStream: scripted read failure");
    }
    if (m_stopped || m_next >= m_packets.size()) {
        return nullptr;
    }
    const size_t index = m_next++;
    const ScriptedPacket& script = m_packets[index];
    AVPacket* packet = FFmpeg::CreatePacket(4);
    if (packet == nullptr) {
        throw std::bad_alloc();
    }
    for (int i = 0; i < 4; ++i) {
        // Must keep the byte order IndexOf expects, lowest byte first.
        packet->data[i] = static_cast<uint8_t>(index >> (8 * i));
    }
    auto result =
        Proc::DataPacketFF::Create(packet, m_type, script.time, script.decodeTime, script.duration);
    result->SetKeyFrame(script.key);
    return result;
}

}  // namespace Quorlen::Test
