// A parent raw stream for stream tests: plays a scripted list of packets, reports a scripted
// duration and format, and records what its child asked of it (reads, seeks, stops, resets,
// visitor walks). Each packet carries its index in the script as a 4-byte little-endian payload
// (ScriptedRawStream::IndexOf), so tests can tell packets apart.
//
// Seek lands on the last key packet at or before the position (the first packet when there is
// none), clears the stop flag and makes GetSeekPosition answer that packet's time. While stopped,
// ReadPacket returns empty. Not thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Core/Property.h"
#include "Quorlen/Proc/IData.h"
#include "Quorlen/Proc/IDataPacket.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/RefCount.h"

namespace Quorlen::Test {

struct ScriptedPacket {
    int64_t time = Proc::NO_TIME;
    int64_t duration = 0;
    bool key = true;
    int64_t decodeTime = Proc::NO_TIME;
};

// Packets at the given times, each lasting `duration`, all key packets.
std::vector<ScriptedPacket> PacketsAt(const std::vector<int64_t>& times, int64_t duration);

class ScriptedRawStream final : public Proc::IStreamRaw {
  public:
    // The name the stream appends to an InfoCollector passing by.
    static inline const std::string INFO = "ScriptedRawStream";
    // The name of the node GetStatistic returns.
    static inline const std::string STATISTICS = "ScriptedRawStream statistics";

    static boost::intrusive_ptr<ScriptedRawStream> Create(
        Proc::MediaType type, const boost::intrusive_ptr<Conf::IFormatCodec>& format,
        std::vector<ScriptedPacket> packets, int64_t duration = Proc::NO_TIME);

    // The script index a packet of this stream carries; -1 for a packet without one.
    static int IndexOf(const Proc::IDataPacket& packet);

    // IRefCountable
    uint32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    uint32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    uint32_t Release() const override;

    // IStream
    void Initialize() override {}
    Core::Property GetInfo() const override { return Core::Property(INFO); }
    int64_t GetDuration() const override { return m_duration; }
    int64_t GetPosition() override;
    void Seek(int64_t position, const boost::intrusive_ptr<Proc::IStream>& origin) override;
    int64_t GetSeekPosition() override { return m_seekPosition; }
    bool CheckSeek() override { return true; }
    Core::Property GetStatistic() const override;
    void Stop() override;
    bool IsStopped() const override { return m_stopped; }
    void Reset() override { ++m_resets; }
    void Accept(Proc::IStreamVisitor& visitor) override;

    // IStreamRaw
    boost::intrusive_ptr<Proc::IDataPacket> ReadPacket() override;
    Proc::MediaType GetMediaType() const override { return m_type; }
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodec() const override { return m_format; }

    // Knobs.
    void SetDuration(int64_t duration) { m_duration = duration; }
    void SetFormat(const boost::intrusive_ptr<Conf::IFormatCodec>& format) { m_format = format; }
    // The ReadPacket call with this 0-based number throws std::runtime_error.
    void FailReadAt(size_t call) { m_failReadAt = call; }

    // What the child did.
    struct SeekCall {
        int64_t position;
        const Proc::IStream* origin;  // borrowed; only compared
    };
    size_t ReadCount() const { return m_reads; }
    // Index of the packet the next ReadPacket returns (== size at the end).
    size_t NextIndex() const { return m_next; }
    const std::vector<SeekCall>& Seeks() const { return m_seeks; }
    int StopCount() const { return m_stops; }
    int ResetCount() const { return m_resets; }
    // How often a visitor walk reached this stream.
    int AcceptCount() const { return m_accepts; }

  private:
    ScriptedRawStream(Proc::MediaType type, const boost::intrusive_ptr<Conf::IFormatCodec>& format,
                      std::vector<ScriptedPacket> packets, int64_t duration);

    RefCountImpl m_refCount;
    Proc::MediaType m_type;
    boost::intrusive_ptr<Conf::IFormatCodec> m_format;
    std::vector<ScriptedPacket> m_packets;
    int64_t m_duration;
    size_t m_next = 0;
    int64_t m_seekPosition = Proc::NO_TIME;
    bool m_stopped = false;
    std::optional<size_t> m_failReadAt;

    size_t m_reads = 0;
    std::vector<SeekCall> m_seeks;
    int m_stops = 0;
    int m_resets = 0;
    int m_accepts = 0;
};

}  // namespace Quorlen::Test
