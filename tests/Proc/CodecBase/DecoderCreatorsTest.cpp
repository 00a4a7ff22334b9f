/*
 * Checks the creators that pair an id and an implementation name with a function that builds the
 * stream. Create hands back what that function returns, null included; without a function it
 * throws an EncoderException that carries the creator's identity. Lifetime is followed through
 * reference counts and through flags set on destruction, one by the inert stream and one by a
 * shared_ptr deleter captured in the stored function. The flags are locals of the tests and must
 * outlive the objects that write to them.
 */
#include "Proc/Codecs/CodecBase/DecoderCreatorsDefault.h"

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include "Proc/Errors/Errors.h"
#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Core/Property.h"
#include "Quorlen/Proc/IDataAudio.h"

namespace {

using namespace Quorlen::Proc;
using Quorlen::Proc::Codec::CreateDecoderCreatorAudio;
using Quorlen::Proc::Codec::CreateDecoderCreatorVideo;

// An audio stream that does nothing; only its identity matters here.
class InertAudioStream final : public IStreamAudio {
  public:
    explicit InertAudioStream(bool* destroyed) : m_destroyed(destroyed) {}
    ~InertAudioStream() override { *m_destroyed = true; }
    uint32_t AddRef() const override { return m_refs.AddRefImpl(); }
    uint32_t GetRefCount() const override { return m_refs.GetRefCountImpl(); }
    uint32_t Release() const override {
        // The count is kept in a local because m_refs is gone once the object has deleted itself.
        const uint32_t n = m_refs.ReleaseImpl();
        if (n == 0)
            delete this;
        return n;
    }
    void Initialize() override {}
    Quorlen::Core::Property GetInfo() const override { return {}; }
    int64_t GetDuration() const override { return 0; }
    int64_t GetPosition() override { return 0; }
    void Seek(int64_t, const boost::intrusive_ptr<IStream>&) override {}
    int64_t GetSeekPosition() override { return 0; }
    bool CheckSeek() override { return true; }
    Quorlen::Core::Property GetStatistic() const override { return {}; }
    void Stop() override {}
    bool IsStopped() const override { return false; }
    void Reset() override {}
    void Accept(IStreamVisitor&) override {}
    boost::intrusive_ptr<IDataAudio> Read() override { return nullptr; }
    boost::intrusive_ptr<Quorlen::Conf::IFormatCodecAudio> GetFormatCodec() override {
        return nullptr;
    }

  private:
    Quorlen::RefCountImpl m_refs;
    bool* m_destroyed;
};

TEST(DecoderCreator, WithoutFunctionRefusesCreateWithItsIdentity) {
    for (const auto& creator : {CreateDecoderCreatorAudio("aac", "MediaFoundation", true, {}),
                                CreateDecoderCreatorVideo("h264", "MediaFoundation", true, {})}) {
        EXPECT_FALSE(creator->IsExist());
        try {
            creator->Create(nullptr, nullptr);
            // Without this line a Create that returned normally would skip every check in the
            // handler, and the test would pass.
            FAIL() << "Create did not throw for " << creator->GetId();
        } catch (const EncoderException& e) {
            EXPECT_STREQ(e.what(), "Trying to create nonexistent decoder");
            // The id differs between the two creators, aac and h264, so the error must name the
            // one that refused.
            EXPECT_EQ(*boost::get_error_info<TagCodecID>(e), creator->GetId());
            EXPECT_EQ(*boost::get_error_info<TagCodecImlp>(e), "MediaFoundation");
            EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(e), "Create");
        }
    }
}

TEST(DecoderCreator, ReturnsExactlyWhatTheFunctionBuildsAndPassesArgumentsOn) {
    bool streamDestroyed = false;
    boost::intrusive_ptr<IStreamRaw> seenRaw;
    int calls = 0;
    auto creator = CreateDecoderCreatorAudio("mp3", "MediaFoundation", true,
                                             [&](const boost::intrusive_ptr<IStreamRaw>& raw,
                                                 const boost::intrusive_ptr<const IEffectFactory>&)
                                                 -> boost::intrusive_ptr<IStreamAudio> {
                                                 ++calls;
                                                 seenRaw = raw;
                                                 // The declared return type turns the raw pointer
                                                 // into an intrusive_ptr, which takes the first
                                                 // reference.
                                                 return new InertAudioStream(&streamDestroyed);
                                             });
    EXPECT_TRUE(creator->IsExist());
    EXPECT_EQ(creator->GetId(), "mp3");
    EXPECT_EQ(creator->GetImplName(), "MediaFoundation");
    EXPECT_TRUE(creator->IsAutoSelectable());

    boost::intrusive_ptr<IStream> stream = creator->Create(nullptr, nullptr);
    ASSERT_TRUE(stream);
    EXPECT_EQ(calls, 1);
    // Finding the concrete type behind the interface pointer shows that Create returned the
    // function's own stream and not a wrapper around it.
    EXPECT_NE(dynamic_cast<InertAudioStream*>(stream.get()), nullptr);
    EXPECT_EQ(stream->GetRefCount(), 1u) << "no extra reference may be taken on the way out";
    // Drops the only reference, so Release reaches zero and the destructor sets the flag.
    stream.reset();
    EXPECT_TRUE(streamDestroyed);

    auto empty = CreateDecoderCreatorAudio("mp3", "MediaFoundation", true,
                                           [](const boost::intrusive_ptr<IStreamRaw>&,
                                              const boost::intrusive_ptr<const IEffectFactory>&) {
                                               return boost::intrusive_ptr<IStreamAudio>();
                                           });
    // A function that returns null is not an error: the caller gets null, whereas a missing
    // function throws.
    EXPECT_FALSE(empty->Create(nullptr, nullptr));
}

TEST(DecoderCreator, HoldsOneReferenceAndLastReleaseDestroysIt) {
    bool functionDestroyed = false;
    // A shared_ptr runs its deleter when the last copy goes, even though the pointer it holds is
    // null. The lambda below captures a copy, which ties the flag to the life of the function
    // stored in the creator.
    auto guard = std::shared_ptr<void>(nullptr, [&](void*) { functionDestroyed = true; });
    auto creator =
        CreateDecoderCreatorVideo("hevc", "MediaFoundation", true,
                                  [guard](const boost::intrusive_ptr<IStreamRaw>&,
                                          const boost::intrusive_ptr<const IEffectFactory>&) {
                                      return boost::intrusive_ptr<IStreamVideo>();
                                  });
    // Leaves the creator's copy as the last one; while the test kept its own, the flag could not
    // turn true on Release.
    guard.reset();
    EXPECT_EQ(creator->GetRefCount(), 1u);
    EXPECT_FALSE(functionDestroyed);
    // After detach no smart pointer owns the creator, so the Release below takes the count from 1
    // to 0 and destroys it along with its function.
    IDecoderCreator* raw = creator.detach();
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_TRUE(functionDestroyed);
}

}  // namespace
