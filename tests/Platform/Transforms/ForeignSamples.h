// A sample and a media buffer of the tests' own, not the platform's: the transforms call the
// platform's own objects directly and any other implementation through its interface, so these
// make them take the second way. Each forwards to a platform object it wraps.
#pragma once

#include "Platform/Extensions.h"

namespace TransformTests {

class ForeignBuffer final : public Platform::ComObject<IMFMediaBuffer> {
  public:
    // Fails the test when the wrapped buffer cannot be made.
    explicit ForeignBuffer(DWORD maxLength);

    STDMETHODIMP Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
        return m_inner->Lock(data, maxLength, currentLength);
    }
    STDMETHODIMP Unlock() override { return m_inner->Unlock(); }
    STDMETHODIMP GetCurrentLength(DWORD* length) override {
        return m_inner->GetCurrentLength(length);
    }
    STDMETHODIMP SetCurrentLength(DWORD length) override {
        return m_inner->SetCurrentLength(length);
    }
    STDMETHODIMP GetMaxLength(DWORD* length) override { return m_inner->GetMaxLength(length); }

  private:
    Microsoft::WRL::ComPtr<IMFMediaBuffer> m_inner;
};

// Its attributes are its own; times, flags and buffers are the wrapped sample's.
class ForeignSample final : public Platform::AttributesImpl<IMFSample> {
  public:
    // Fails the test when the wrapped sample cannot be made.
    ForeignSample();

    STDMETHODIMP GetSampleFlags(DWORD* flags) override { return m_inner->GetSampleFlags(flags); }
    STDMETHODIMP SetSampleFlags(DWORD flags) override { return m_inner->SetSampleFlags(flags); }
    STDMETHODIMP GetSampleTime(LONGLONG* time) override { return m_inner->GetSampleTime(time); }
    STDMETHODIMP SetSampleTime(LONGLONG time) override { return m_inner->SetSampleTime(time); }
    STDMETHODIMP GetSampleDuration(LONGLONG* duration) override {
        return m_inner->GetSampleDuration(duration);
    }
    STDMETHODIMP SetSampleDuration(LONGLONG duration) override {
        return m_inner->SetSampleDuration(duration);
    }
    STDMETHODIMP GetBufferCount(DWORD* count) override { return m_inner->GetBufferCount(count); }
    STDMETHODIMP GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
        return m_inner->GetBufferByIndex(index, buffer);
    }
    STDMETHODIMP ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
        return m_inner->ConvertToContiguousBuffer(buffer);
    }
    STDMETHODIMP AddBuffer(IMFMediaBuffer* buffer) override { return m_inner->AddBuffer(buffer); }
    STDMETHODIMP RemoveBufferByIndex(DWORD index) override {
        return m_inner->RemoveBufferByIndex(index);
    }
    STDMETHODIMP RemoveAllBuffers() override { return m_inner->RemoveAllBuffers(); }
    STDMETHODIMP GetTotalLength(DWORD* length) override { return m_inner->GetTotalLength(length); }
    STDMETHODIMP CopyToBuffer(IMFMediaBuffer* buffer) override {
        return m_inner->CopyToBuffer(buffer);
    }

  private:
    Microsoft::WRL::ComPtr<IMFSample> m_inner;
};

}  // namespace TransformTests
