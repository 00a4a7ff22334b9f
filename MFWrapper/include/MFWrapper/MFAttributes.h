// Holders of Media Foundation attribute stores and media types for the transform driver and the
// wrapper's own helpers: one COM reference each, typed getters and setters that throw
// CodecException on failure, and printing that lists every attribute readably (GUID names,
// typed values, packed sizes as WxH and ratios as N/D).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "Platform/MediaFoundation.h"

namespace Quorlen::Proc::MediaFoundation {

class MFAttributes {
  public:
    // Holds no store.
    MFAttributes() = default;
    // Holds attributes: with addRef true it takes a reference of its own (the caller keeps its
    // one); with false it takes over the caller's reference. A null pointer holds no store.
    MFAttributes(IMFAttributes* attributes, bool addRef);
    // A new empty store (MFCreateAttributes). Throws CodecException on failure.
    static MFAttributes Create(UINT32 initialSize = 0);

    // The held store, borrowed; null when none.
    IMFAttributes* Get() const { return m_attributes.Get(); }
    operator IMFAttributes*() const { return m_attributes.Get(); }
    explicit operator bool() const { return m_attributes != nullptr; }

    // Setters throw CodecException with the HRESULT, std::invalid_argument when no store is held.
    void SetInt(const GUID& key, int value);  // stored as UINT32
    void SetUINT32(const GUID& key, UINT32 value);
    void SetUINT64(const GUID& key, UINT64 value);
    void SetGUID(const GUID& key, const GUID& value);
    void SetBlob(const GUID& key, const uint8_t* data, size_t size);
    void SetSize(const GUID& key, UINT32 width, UINT32 height);  // packed WxH
    void SetRatio(const GUID& key, UINT32 numerator, UINT32 denominator);

    // Getters answer nothing when the key is absent or holds another type (or no store is held).
    std::optional<UINT32> GetUINT32(const GUID& key) const;
    std::optional<UINT64> GetUINT64(const GUID& key) const;
    std::optional<GUID> GetGUID(const GUID& key) const;
    std::optional<std::vector<uint8_t>> GetBlob(const GUID& key) const;
    bool Has(const GUID& key) const;

  protected:
    // Stores of derived holders come in through here as well.
    void Reset(IMFAttributes* attributes, bool addRef);
    Microsoft::WRL::ComPtr<IMFAttributes> m_attributes;
};

// Every attribute as "NAME=value", separated by "; "; "(none)" for an empty store and "NULL"
// when no store is held.
std::ostream& operator<<(std::ostream& out, const MFAttributes& attributes);

class MFMediaType : public MFAttributes {
  public:
    MFMediaType() = default;
    // As MFAttributes: addRef true takes a reference of its own, false takes over the caller's.
    MFMediaType(IMFMediaType* type, bool addRef);
    // A new empty media type (MFCreateMediaType). Throws CodecException on failure.
    static MFMediaType Create();

    IMFMediaType* Get() const { return m_type.Get(); }
    operator IMFMediaType*() const { return m_type.Get(); }

  private:
    Microsoft::WRL::ComPtr<IMFMediaType> m_type;
};

std::ostream& operator<<(std::ostream& out, const MFMediaType& type);

}  // namespace Quorlen::Proc::MediaFoundation
