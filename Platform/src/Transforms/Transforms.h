// Creation of the decoder transform objects, for the class factories of the registration.
#pragma once

#include "DecoderTransform.h"

namespace Platform::Transforms::Detail {

// Make a transform for the table entry and query it for riid. Throw std::bad_alloc.
HRESULT CreateVideoDecoder(const CodecEntry& entry, REFIID riid, void** ppv);
HRESULT CreateAudioDecoder(const CodecEntry& entry, REFIID riid, void** ppv);

}  // namespace Platform::Transforms::Detail
