/*
 * Puts bytes into the media buffers of IMFSample objects. MediaBufferWriter either appends a new
 * buffer or resizes and overwrites what the sample has, while ReusableInputSample keeps one sample
 * for many packets. Its first refill goes through MediaBufferWriter::Rewrite and then leaves the
 * buffer locked, so that later refills that fit are a copy through the kept pointer and a new
 * length. That kept buffer, pointer and room are set together and dropped together, and the lock
 * is released before the sample is rewritten, replaced or handed out.
 */
#include "MFWrapper/MediaBufferWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "MFWrapper/MFException.h"

namespace Quorlen::Proc::MediaFoundation {

using Microsoft::WRL::ComPtr;

namespace {

DWORD ToLength(size_t size) {
    // With a 64-bit size_t, 4294967295 still passes, while 4294967296 throws here instead of being
    // cut to 0 by the cast.
    if (size > std::numeric_limits<DWORD>::max()) {
        QUORLEN_THROW(MFException, "Media buffer size does not fit in 32 bits");
    }
    return static_cast<DWORD>(size);
}

// Unlocks on every way out.
class BufferLock {
  public:
    // The buffer is borrowed, so the caller keeps it alive for longer than the lock. When Lock
    // fails the constructor throws, the destructor does not run, and no unmatched Unlock is made.
    explicit BufferLock(IMFMediaBuffer* buffer) : m_buffer(buffer) {
        QUORLEN_THROW_IF_FAILED(buffer->Lock(&m_data, &m_maxLength, &m_currentLength),
                                "Cannot lock media buffer");
    }
    ~BufferLock() { m_buffer->Unlock(); }
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

    BYTE* data() const { return m_data; }
    DWORD currentLength() const { return m_currentLength; }

  private:
    IMFMediaBuffer* m_buffer;
    BYTE* m_data = nullptr;
    DWORD m_maxLength = 0;
    DWORD m_currentLength = 0;
};

ComPtr<IMFMediaBuffer> NewBuffer(DWORD length) {
    ComPtr<IMFMediaBuffer> buffer;
    QUORLEN_THROW_IF_FAILED(MFCreateMemoryBuffer(length, buffer.GetAddressOf()),
                            "Cannot create media buffer");
    return buffer;
}

void SetFlag(IMFSample* sample, const GUID& key, bool set) {
    if (set) {
        QUORLEN_THROW_IF_FAILED(sample->SetUINT32(key, 1), "Cannot set sample attribute");
        return;
    }
    // A cleared flag is an absent attribute, not a 0. Deleting one that was not there counts as
    // success, so the call can be repeated on a reused sample.
    const HRESULT hr = sample->DeleteItem(key);
    if (FAILED(hr) && hr != MF_E_ATTRIBUTENOTFOUND) {
        QUORLEN_THROW(CodecException, "Cannot remove sample attribute", TagHResult(hr));
    }
}

}  // namespace

MediaBufferWriter::MediaBufferWriter(IMFSample* sample) : m_sample(sample) {
    if (!m_sample) {
        QUORLEN_THROW_STD(std::invalid_argument, "MediaBufferWriter needs a sample");
    }
}

void MediaBufferWriter::SetSize(size_t size, bool preserve) {
    Resize(size, preserve);
}

// Leaves the sample with exactly one buffer, of current length size, and returns it. Capacity is
// not reduced: a buffer with room for 1000 bytes is kept for a size of 400 and replaced for a size
// of 1500. If that buffer held 600 bytes and preserve is set, those 600 are copied and the other
// 900 are left for the caller to write.
ComPtr<IMFMediaBuffer> MediaBufferWriter::Resize(size_t size, bool preserve) {
    const DWORD length = ToLength(size);
    DWORD count = 0;
    QUORLEN_THROW_IF_FAILED(m_sample->GetBufferCount(&count), "Cannot get sample buffer count");

    ComPtr<IMFMediaBuffer> current;
    if (count > 1) {
        // Joining also replaces the sample's buffers with the joined one, so the code below has a
        // single buffer to judge.
        QUORLEN_THROW_IF_FAILED(m_sample->ConvertToContiguousBuffer(current.GetAddressOf()),
                                "Cannot join sample buffers");
    } else if (count == 1) {
        QUORLEN_THROW_IF_FAILED(m_sample->GetBufferByIndex(0, current.GetAddressOf()),
                                "Cannot get sample buffer");
    }

    DWORD maxLength = 0;
    if (current) {
        QUORLEN_THROW_IF_FAILED(current->GetMaxLength(&maxLength), "Cannot get media buffer size");
    }
    if (!current || maxLength < length) {
        ComPtr<IMFMediaBuffer> grown = NewBuffer(length);
        if (current && preserve) {
            // Both locks end with this block, before the old buffer is removed from the sample.
            BufferLock from(current.Get());
            BufferLock to(grown.Get());
            std::memcpy(to.data(), from.data(), std::min(from.currentLength(), length));
        }
        QUORLEN_THROW_IF_FAILED(m_sample->RemoveAllBuffers(), "Cannot remove sample buffers");
        QUORLEN_THROW_IF_FAILED(m_sample->AddBuffer(grown.Get()), "Cannot add sample buffer");
        current = grown;
    }
    // Needed for a new buffer too, since it starts with a current length of 0 whatever its
    // capacity.
    QUORLEN_THROW_IF_FAILED(current->SetCurrentLength(length), "Cannot set media buffer length");
    return current;
}

void MediaBufferWriter::WriteBlob(const boost::intrusive_ptr<IBlob>& data) {
    if (!data) {
        QUORLEN_THROW_STD(std::invalid_argument, "MediaBufferWriter::WriteBlob needs data");
    }
    Write(data->GetData(), data->GetSize());
}

// Appends and leaves earlier buffers alone: writes of 100 and 50 bytes to an empty sample give two
// buffers, where Rewrite would leave one. A size of 0 appends an empty buffer, and data may then
// be null.
void MediaBufferWriter::Write(const uint8_t* data, size_t size) {
    if (data == nullptr && size != 0) {
        QUORLEN_THROW_STD(std::invalid_argument, "MediaBufferWriter::Write got no bytes");
    }
    const DWORD length = ToLength(size);
    ComPtr<IMFMediaBuffer> buffer = NewBuffer(length);
    if (length != 0) {
        BufferLock lock(buffer.Get());
        std::memcpy(lock.data(), data, length);
    }
    QUORLEN_THROW_IF_FAILED(buffer->SetCurrentLength(length), "Cannot set media buffer length");
    QUORLEN_THROW_IF_FAILED(m_sample->AddBuffer(buffer.Get()), "Cannot add sample buffer");
}

void MediaBufferWriter::Rewrite(const uint8_t* data, size_t size) {
    Rewrite(m_sample.Get(), data, size);
}

void MediaBufferWriter::Rewrite(IMFSample* sample, const uint8_t* data, size_t size) {
    if (sample == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "MediaBufferWriter::Rewrite needs a sample");
    }
    if (data == nullptr && size != 0) {
        QUORLEN_THROW_STD(std::invalid_argument, "MediaBufferWriter::Rewrite got no bytes");
    }
    // The lock gives the buffer's size, so the usual case needs neither a size query nor a
    // resize. Any failure here is left to the general path, which reports it.
    DWORD count = 0;
    ComPtr<IMFMediaBuffer> buffer;
    // The size check comes first because it makes the later cast to DWORD lossless.
    if (size <= std::numeric_limits<DWORD>::max() && SUCCEEDED(sample->GetBufferCount(&count)) &&
        count == 1 && SUCCEEDED(sample->GetBufferByIndex(0, buffer.GetAddressOf()))) {
        BYTE* bytes = nullptr;
        DWORD maxLength = 0;
        if (SUCCEEDED(buffer->Lock(&bytes, &maxLength, nullptr))) {
            const bool fits = maxLength >= size;
            if (fits && size != 0) {
                std::memcpy(bytes, data, size);
            }
            // Unlocked whether or not the bytes fit, because the general path may lock this buffer
            // again or replace it.
            buffer->Unlock();
            if (fits) {
                QUORLEN_THROW_IF_FAILED(buffer->SetCurrentLength(static_cast<DWORD>(size)),
                                        "Cannot set media buffer length");
                return;
            }
        }
    }
    RewriteResized(sample, data, size);
}

void MediaBufferWriter::RewriteResized(IMFSample* sample, const uint8_t* data, size_t size) {
    // Old bytes need not be preserved, as the copy below overwrites the whole length.
    const ComPtr<IMFMediaBuffer> buffer = MediaBufferWriter(sample).Resize(size, false);
    if (size == 0) {
        return;
    }
    BufferLock lock(buffer.Get());
    std::memcpy(lock.data(), data, size);
}

namespace {
// Refill's refusals, out of line: the per-packet refill stays on few cache lines.
[[noreturn, gnu::cold, gnu::noinline]] void ThrowBadRefill(const char* what) {
    QUORLEN_THROW_STD(std::invalid_argument, what);
}
}  // namespace

ReusableInputSample::~ReusableInputSample() {
    LetBufferGo();
}

// Undoes the lock RefillAndKeep left in place. Clearing m_bytes sends the next refill down the
// slow path, and a second call does nothing more.
void ReusableInputSample::LetBufferGo() {
    if (m_buffer) {
        m_buffer->Unlock();
        m_buffer.Reset();
    }
    m_bytes = nullptr;
    m_room = 0;
}

// The flags are taken as those the sample already carries, so a RefillFor with the same flags does
// not write them again. The duration is not known, so the first RefillFor sets it.
void ReusableInputSample::Hold(ComPtr<IMFSample> sample, int flags) {
    LetBufferGo();
    m_sample = std::move(sample);
    m_flags = m_sample ? flags : kUnknownFlags;
    m_durationKnown = false;
}

// Unlocks first, so the receiver gets a sample whose buffer is no longer held here. Until the next
// Hold, RefillFor returns null and Refill throws.
ComPtr<IMFSample> ReusableInputSample::TakeSample() {
    LetBufferGo();
    m_flags = kUnknownFlags;
    m_durationKnown = false;
    return std::move(m_sample);
}

bool ReusableInputSample::IsUnsharedInline() const {
    if (!m_sample) {
        return false;
    }
    // COM tells the reference count only as the result of Release. With m_sample as the sole
    // holder the count goes 1, 2, 1; with one more holder it ends at 2 and the sample must not be
    // overwritten.
    m_sample->AddRef();
    return m_sample->Release() == 1;
}

bool ReusableInputSample::IsUnshared() const {
    return IsUnsharedInline();
}

void ReusableInputSample::Refill(const uint8_t* data, size_t size) {
    RefillInline(data, size);
}

// Starts a cache line: a packet runs it whole, and fewer lines hold it so.
[[gnu::aligned(64)]] IMFSample* ReusableInputSample::RefillFor(const uint8_t* data, size_t size,
                                                               LONGLONG time, LONGLONG duration,
                                                               int flags, bool keptByNobody) {
    // Null tells the caller to use another sample. keptByNobody is the caller's word that no one
    // else holds this one, and it skips the count.
    if (!m_sample || !(keptByNobody || IsUnsharedInline())) {
        return nullptr;
    }
    IMFSample* const sample = m_sample.Get();
    QUORLEN_THROW_IF_FAILED(sample->SetSampleTime(time), "Cannot set sample time");
    // Packets of a stream mostly last alike and carry the same flags: both are set only when
    // they changed, out of line.
    if (!m_durationKnown || duration != m_duration || flags != m_flags) [[unlikely]] {
        Relabel(duration, flags);
    }
    RefillInline(data, size);
    // Borrowed: m_sample keeps the reference.
    return sample;
}

void ReusableInputSample::Relabel(LONGLONG duration, int flags) {
    IMFSample* const sample = m_sample.Get();
    if (!m_durationKnown || duration != m_duration) {
        // Marked unknown before the call, so that after a throw the next packet sets the duration
        // again, even if it equals the old one.
        m_durationKnown = false;
        QUORLEN_THROW_IF_FAILED(sample->SetSampleDuration(duration), "Cannot set sample duration");
        m_duration = duration;
        m_durationKnown = true;
    }
    if (flags != m_flags) {
        // Unknown while this may throw half way.
        m_flags = kUnknownFlags;
        MF2FF::SetPacketFlags(sample, flags);
        m_flags = flags;
    }
}

void ReusableInputSample::RefillInline(const uint8_t* data, size_t size) {
    if (!m_sample) [[unlikely]] {
        ThrowBadRefill("ReusableInputSample::Refill needs a sample");
    }
    if (data == nullptr && size != 0) [[unlikely]] {
        ThrowBadRefill("ReusableInputSample::Refill got no bytes");
    }
    DWORD count = 0;
    // The kept pointer serves only while the sample still has one buffer and the bytes fit: with
    // room for 1000, a packet of 700 is copied here and one of 1200 goes to RefillAndKeep.
    if (m_bytes != nullptr && size <= m_room && SUCCEEDED(m_sample->GetBufferCount(&count)) &&
        count == 1) [[likely]] {
        if (size != 0) {
            std::memcpy(m_bytes, data, size);
        }
        QUORLEN_THROW_IF_FAILED(m_buffer->SetCurrentLength(static_cast<DWORD>(size)),
                                "Cannot set media buffer length");
        return;
    }
    RefillAndKeep(data, size);
}

void ReusableInputSample::RefillAndKeep(const uint8_t* data, size_t size) {
    // Rewrite may lock the buffer itself or swap it for a larger one, so the kept lock has to go
    // first.
    LetBufferGo();
    MediaBufferWriter::Rewrite(m_sample.Get(), data, size);
    // Rewrite left exactly one buffer. Should it not lock, the next refill takes this path again.
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(m_sample->GetBufferByIndex(0, buffer.GetAddressOf())) || !buffer) {
        return;
    }
    BYTE* bytes = nullptr;
    DWORD room = 0;
    if (FAILED(buffer->Lock(&bytes, &room, nullptr))) {
        return;
    }
    // Stored only after Lock succeeded, so that LetBufferGo's Unlock has a Lock to match.
    m_buffer = std::move(buffer);
    m_bytes = bytes;
    m_room = room;
}

namespace MF2FF {

void SetPacketFlags(IMFSample* sample, int flags) {
    if (sample == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "SetPacketFlags needs a sample");
    }
    // Both attributes are written on each call, so a key frame's mark does not linger when the
    // sample next carries an ordinary packet. Other bits in flags are ignored.
    SetFlag(sample, MFSampleExtension_CleanPoint, (flags & PACKET_FLAG_KEY_FRAME) != 0);
    SetFlag(sample, MFSampleExtension_Discontinuity, (flags & PACKET_FLAG_DISCONTINUITY) != 0);
}

}  // namespace MF2FF
}  // namespace Quorlen::Proc::MediaFoundation
