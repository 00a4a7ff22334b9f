/*
 * Wraps a typed function that makes audio or video decoder streams in the common IDecoderCreator
 * interface. The two factory functions at the end pick the stream type, and Create calls the
 * stored function and returns its result as a general IStream.
 */
#include "Proc/Codecs/CodecBase/DecoderCreatorsDefault.h"

#include "Proc/Errors/Errors.h"
#include "Quorlen/Proc/IStream.h"
#include "Quorlen/RefCount.h"

namespace Quorlen::Proc::Codec {
namespace {

// The reference count is the RefCountImpl member of RefCounted; the creation function follows it.
template <class T>
class DecoderCreator final : public RefCounted<IDecoderCreator> {
  public:
    DecoderCreator(const std::string& id, const std::string& implName, bool flag,
                   const std::function<CreateFunction<T>>& create)
        : RefCounted<IDecoderCreator>(id, implName, flag), m_create(create) {}

    // A creator may be built around an empty function; it then still carries its id and names but
    // reports that no decoder exists.
    bool IsExist() const override { return static_cast<bool>(m_create); }

    boost::intrusive_ptr<IStream> Create(
        const boost::intrusive_ptr<IStreamRaw>& rawStream,
        const boost::intrusive_ptr<const IEffectFactory>& effects) const override {
        // Calling an empty std::function would throw std::bad_function_call, which names no codec.
        if (!IsExist()) {
            QUORLEN_THROW(EncoderException, "Trying to create nonexistent decoder",
                          TagCodecID(GetId()), TagCodecImlp(GetImplName()));
        }
        // The function's reference moves into the general stream pointer.
        boost::intrusive_ptr<T> stream = m_create(rawStream, effects);
        // detach() gives up the pointer without releasing it, and false stops the new pointer from
        // adding a reference, so the count stays balanced.
        return boost::intrusive_ptr<IStream>(stream.detach(), false);
    }

  private:
    std::function<CreateFunction<T>> m_create;
};

}  // namespace

boost::intrusive_ptr<IDecoderCreator> CreateDecoderCreatorAudio(
    const std::string& id, const std::string& implName, bool flag,
    const std::function<CreateFunction<IStreamAudio>>& create) {
    return new DecoderCreator<IStreamAudio>(id, implName, flag, create);
}

boost::intrusive_ptr<IDecoderCreator> CreateDecoderCreatorVideo(
    const std::string& id, const std::string& implName, bool flag,
    const std::function<CreateFunction<IStreamVideo>>& create) {
    return new DecoderCreator<IStreamVideo>(id, implName, flag, create);
}

}  // namespace Quorlen::Proc::Codec
