// The operations the host's stream interfaces implement themselves: the generic ReadBase and
// GetFormatCodecBase forward to the typed Read/ReadPacket and GetFormatCodec.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/Conf/FormatCodecVideoFF.h"
#include "Quorlen/Proc/DataAudioFF.h"
#include "Quorlen/Proc/DataPacketFF.h"
#include "Quorlen/Proc/DataVideoFF.h"
#include "Quorlen/Proc/IEffectFactory.h"
#include "Quorlen/Proc/IStreamAudio.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/IStreamVideo.h"
#include "Quorlen/Proc/Visitors.h"

namespace {

using namespace Quorlen;
using namespace Quorlen::Proc;

// The IStream operations that these tests do not look at.
template <class Interface>
class FakeStream : public RefCounted<Interface> {
  public:
    void Initialize() override {}
    Core::Property GetInfo() const override { return Core::Property("fake"); }
    int64_t GetDuration() const override { return NO_TIME; }
    int64_t GetPosition() override { return NO_TIME; }
    void Seek(int64_t, const boost::intrusive_ptr<IStream>&) override {}
    int64_t GetSeekPosition() override { return NO_TIME; }
    bool CheckSeek() override { return true; }
    Core::Property GetStatistic() const override { return {}; }
    void Stop() override {}
    bool IsStopped() const override { return false; }
    void Reset() override {}
    void Accept(IStreamVisitor&) override {}
};

// ReadBase and GetFormatCodecBase are not overridden here, so a call to them runs the interface's
// own version, which has to come back to the two typed methods below.
class FakeAudio final : public FakeStream<IStreamAudio> {
  public:
    boost::intrusive_ptr<IDataAudio> Read() override {
        // The count lets a test see that one generic read makes exactly one typed read, so no
        // block is skipped or read twice.
        ++m_reads;
        return m_block;
    }
    boost::intrusive_ptr<Conf::IFormatCodecAudio> GetFormatCodec() override { return m_format; }

    // Null until a test sets it, and a null block stands for the end of the stream.
    boost::intrusive_ptr<IDataAudio> m_block;
    // Created along with the fake, so the format comparison is between two real pointers and
    // cannot pass as null against null.
    boost::intrusive_ptr<Conf::IFormatCodecAudio> m_format = Conf::FormatCodecAudioFF::Create();
    int m_reads = 0;
};

class FakeVideoDecoder final : public FakeStream<IStreamVideoDecoder> {
  public:
    boost::intrusive_ptr<IDataVideo> Read() override {
        ++m_reads;
        return m_frame;
    }
    boost::intrusive_ptr<Conf::IFormatCodecVideo> GetFormatCodec() override { return m_format; }
    // This and the next two overrides return fixed values because the tests never look at them;
    // they are there so that the class can be instantiated.
    uint32_t GetFrameType() override { return 0; }
    int32_t Reserved12() override { return 0; }
    bool SetOuputColorSpace(const Conf::ColorSpace&) override { return false; }

    boost::intrusive_ptr<IDataVideo> m_frame;
    boost::intrusive_ptr<Conf::IFormatCodecVideo> m_format = Conf::FormatCodecVideoFF::Create();
    int m_reads = 0;
};

// The raw interface differs from the other two: its typed read is called ReadPacket, and its
// GetFormatCodec is const and already returns the general IFormatCodec. That is why its test
// compares the format pointers without a cast.
class FakeRaw final : public FakeStream<IStreamRaw> {
  public:
    boost::intrusive_ptr<IDataPacket> ReadPacket() override {
        ++m_reads;
        return m_packet;
    }
    MediaType GetMediaType() const override { return MediaType::Audio; }
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodec() const override { return m_format; }

    boost::intrusive_ptr<IDataPacket> m_packet;
    boost::intrusive_ptr<Conf::IFormatCodec> m_format = Conf::FormatCodecAudioFF::Create();
    int m_reads = 0;
};

TEST(StreamAudio, GenericOperationsForwardToTheTypedOnes) {
    const boost::intrusive_ptr<FakeAudio> fake(new FakeAudio);
    fake->m_block = DataAudioFF::CreateBySampleCount(Conf::SampleInfo{48000, 1, 0, 2}, 16);
    // The calls go through an IStream reference, as a caller that does not know the stream's type
    // would make them.
    IStream& stream = *fake;

    const boost::intrusive_ptr<IData> data = stream.ReadBase();
    // The cast converts the block to its IData base first, so both sides are addresses of the same
    // base object. Equality shows that the block was passed on and not copied.
    EXPECT_EQ(data.get(), static_cast<IData*>(fake->m_block.get()));
    EXPECT_EQ(fake->m_reads, 1);
    EXPECT_EQ(stream.GetFormatCodecBase().get(),
              static_cast<const Conf::IFormatCodec*>(fake->m_format.get()));

    // The fake now returns null from Read, and ReadBase has to pass that on as an empty pointer
    // instead of failing on the conversion.
    fake->m_block.reset();
    EXPECT_FALSE(stream.ReadBase()) << "end of stream stays empty";
}

TEST(StreamVideo, GenericOperationsForwardToTheTypedOnes) {
    const boost::intrusive_ptr<FakeVideoDecoder> fake(new FakeVideoDecoder);
    fake->m_frame = DataVideoFF::CreateBySize(16, 8, AV_PIX_FMT_YUV420P);
    IStream& stream = *fake;

    EXPECT_EQ(stream.ReadBase().get(), static_cast<IData*>(fake->m_frame.get()));
    EXPECT_EQ(fake->m_reads, 1);
    EXPECT_EQ(stream.GetFormatCodecBase().get(),
              static_cast<const Conf::IFormatCodec*>(fake->m_format.get()));
}

TEST(StreamRaw, GenericOperationsForwardToTheTypedOnes) {
    const boost::intrusive_ptr<FakeRaw> fake(new FakeRaw);
    AVPacket* packet = av_packet_alloc();
    ASSERT_TRUE(packet);
    // av_new_packet returns 0 on success and gives the packet a 4-byte buffer. The contents do not
    // matter, since the test compares the packet objects and not their data.
    ASSERT_EQ(av_new_packet(packet, 4), 0);
    fake->m_packet = DataPacketFF::Create(packet, MediaType::Audio, 0, 0, 10);
    IStream& stream = *fake;

    EXPECT_EQ(stream.ReadBase().get(), static_cast<IData*>(fake->m_packet.get()));
    EXPECT_EQ(fake->m_reads, 1);
    EXPECT_EQ(stream.GetFormatCodecBase().get(), fake->m_format.get());
}

TEST(DecoderCollector, HoldsAReferenceToEachStream) {
    const boost::intrusive_ptr<FakeVideoDecoder> fake(new FakeVideoDecoder);
    {
        Visitors::DecoderCollector collector;
        collector.m_list.push_back(fake);
        // One reference is held by fake and one by the collector's list. When the collector goes
        // out of scope its reference is dropped and the count is 1 again.
        EXPECT_EQ(fake->GetRefCount(), 2u);
        EXPECT_EQ(collector.m_list[0].get(), static_cast<IStreamVideoDecoder*>(fake.get()));
    }
    EXPECT_EQ(fake->GetRefCount(), 1u);
}

TEST(EffectFactory, NamedFactory) {
    const auto factory = CreateEffectFactory("none");
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->GetName(), "none");
    // A count of 1 means that the returned pointer is the sole holder, so CreateEffectFactory
    // keeps no reference of its own.
    EXPECT_EQ(factory->GetRefCount(), 1u);
}

}  // namespace
