// COM basics: HRESULT tests, GUIDs, ComPtr, ComObject, the class registry, task memory, start-up
// and the version switch.
#include <gtest/gtest.h>

#include <sstream>

#include "Platform/Extensions.h"

using Microsoft::WRL::ComPtr;

namespace {

// Checks the COM layer through effects a caller can observe: reference counts, counters of live
// objects and task memory blocks, and the HRESULT of each call. RefCount reads a count by adding a
// reference and returning what Release leaves, so it changes nothing. Counters are compared with a
// value taken inside the test, since they belong to the process and need not start at zero. The
// registry tests share one CLSID, so each revokes what it registered before it ends. Tests that
// force a start-up result or a Windows version put the normal one back, as the setting outlives
// the call that made it.
ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

TEST(HResult, SignDecidesSuccess) {
    struct Case {
        HRESULT hr;
        bool succeeded;
    };
    // The sign bit alone decides. S_FALSE is 1 and still a success, 0x7FFFFFFF is the largest
    // success and 0x80000000 the most negative failure. The two MF_E_ codes come up in ordinary
    // streaming but count as failures, so a caller must compare with them before it gives up on
    // FAILED. The cast is needed because 0x80000000u does not fit a signed HRESULT and braces
    // refuse the narrowing.
    const Case cases[] = {{S_OK, true},
                          {S_FALSE, true},
                          {E_FAIL, false},
                          {MF_E_NOTACCEPTING, false},
                          {MF_E_TRANSFORM_NEED_MORE_INPUT, false},
                          {0x7FFFFFFF, true},
                          {static_cast<HRESULT>(0x80000000u), false}};
    for (const Case& c : cases) {
        EXPECT_EQ(SUCCEEDED(c.hr), c.succeeded) << std::hex << c.hr;
        EXPECT_EQ(FAILED(c.hr), !c.succeeded) << std::hex << c.hr;
    }
}

TEST(HResult, ValuesAreThoseOfThePlatform) {
    struct Case {
        HRESULT hr;
        unsigned value;
        const char* name;
    };
    const Case cases[] = {
        {E_FAIL, 0x80004005u, "E_FAIL"},
        {E_INVALIDARG, 0x80070057u, "E_INVALIDARG"},
        {MF_E_NOTACCEPTING, 0xC00D36B5u, "MF_E_NOTACCEPTING"},
        {MF_E_TRANSFORM_NEED_MORE_INPUT, 0xC00D6D72u, "MF_E_TRANSFORM_NEED_MORE_INPUT"},
        {MF_E_TRANSFORM_STREAM_CHANGE, 0xC00D6D61u, "MF_E_TRANSFORM_STREAM_CHANGE"},
        {MF_E_ATTRIBUTENOTFOUND, 0xC00D36E6u, "MF_E_ATTRIBUTENOTFOUND"},
        {MF_E_INVALIDTYPE, 0xC00D36BDu, "MF_E_INVALIDTYPE"},
        {REGDB_E_CLASSNOTREG, 0x80040154u, "REGDB_E_CLASSNOTREG"},
    };
    for (const Case& c : cases) {
        // HRESULT is signed and the table is not; the cast compares the bit patterns.
        EXPECT_EQ(static_cast<unsigned>(c.hr), c.value) << c.name;
        EXPECT_EQ(Platform::GetHResultName(c.hr), c.name);
    }
    // A code without a known name gives an empty string, so a caller that wants to show something
    // must print the number itself.
    EXPECT_EQ(Platform::GetHResultName(static_cast<HRESULT>(0x80001234u)), "");
    // The macro puts the Win32 code in the low 16 bits, with facility 7 and the failure bit above
    // it: 122 is 0x7A, which gives 0x8007007A.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), E_NOT_SUFFICIENT_BUFFER);
}

TEST(Guid, PrintsInRegistryFormAndByName) {
    EXPECT_EQ(Platform::ToString(IID_IMFTransform), "{BF94C121-5B05-4E6F-8000-BA598961414D}");
    EXPECT_EQ(Platform::ToString(CODECAPI_AVDecNumWorkerThreads),
              "{9561C3E8-EA9E-4435-9B1E-A93E691894D8}");
    // Data1 of a video subtype holds the four characters with the first in the lowest byte: 'H'
    // 0x48, '2' 0x32, '6' 0x36, '4' 0x34 read as one number are 0x34363248. An audio subtype has
    // its wave format tag there instead, 0x1610 for AAC, and both share the rest of the GUID.
    EXPECT_EQ(Platform::ToString(MFVideoFormat_H264), "{34363248-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(Platform::ToString(MFAudioFormat_AAC), "{00001610-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(Platform::GetGuidName(MF_MT_SUBTYPE), "MF_MT_SUBTYPE");
    EXPECT_EQ(Platform::GetGuidName(MFVideoFormat_HEVC), "MFVideoFormat_HEVC");
    // Small values show the zero padding: Data2 of 1 must print as 0001 and the last bytes 9 and
    // 10 as 090A. This GUID also has no name, which the stream output below relies on.
    const GUID unknown = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(Platform::GetGuidName(unknown), "");

    std::ostringstream out;
    // Streaming puts the name before the braces when there is one, and prints the braces alone
    // when there is not, without a leading space.
    out << MFMediaType_Audio << " / " << unknown;
    EXPECT_EQ(out.str(),
              "MFMediaType_Audio {73647561-0000-0010-8000-00AA00389B71} / "
              "{12345678-0001-0002-0304-05060708090A}");
}

TEST(Guid, ComparesEveryField) {
    const GUID base = MFVideoFormat_H264;
    EXPECT_TRUE(base == MFVideoFormat_H264);
    EXPECT_TRUE(IsEqualGUID(base, MFVideoFormat_H264));
    // Eleven fields are the three numbers and the eight bytes of Data4, so field 3 changes
    // Data4[0] and field 10 changes Data4[7]. One flipped bit per pass shows that no field is left
    // out of the comparison.
    for (int field = 0; field < 11; ++field) {
        GUID changed = base;
        if (field == 0) {
            changed.Data1 ^= 1;
        } else if (field == 1) {
            changed.Data2 ^= 1;
        } else if (field == 2) {
            changed.Data3 ^= 1;
        } else {
            changed.Data4[field - 3] ^= 1;
        }
        EXPECT_TRUE(changed != base) << "field " << field;
        // For two different GUIDs exactly one direction may be less. An ordering that skipped a
        // field would answer false both ways, and a map keyed by GUID would then merge the two
        // entries.
        EXPECT_NE(Platform::GuidLess()(changed, base), Platform::GuidLess()(base, changed))
            << "field " << field;
    }
}

TEST(ComPtr, HoldsOneReferencePerPointer) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    EXPECT_EQ(RefCount(sample.Get()), 1u);
    {
        ComPtr<IMFSample> copy = sample;
        EXPECT_EQ(RefCount(sample.Get()), 2u);
        // IMFSample derives from IMFAttributes, so the pointer converts without a query, but the
        // new ComPtr still takes a reference of its own.
        ComPtr<IMFAttributes> base = copy;  // converting copy
        EXPECT_EQ(RefCount(sample.Get()), 3u);
        // A move hands over the reference: the count stays at 3 and the source becomes empty. At
        // the end of the block moved and base give back one each, which leads back to 1.
        ComPtr<IMFSample> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(RefCount(sample.Get()), 3u);
    }
    EXPECT_EQ(RefCount(sample.Get()), 1u);

    // Detach gives the pointer away without a Release and Attach takes it without an AddRef, so
    // the count stays at 1 throughout. Between the two calls raw is the only owner, and nothing
    // would release the object if the test stopped there.
    IMFSample* raw = sample.Detach();
    EXPECT_FALSE(sample);
    EXPECT_EQ(RefCount(raw), 1u);
    sample.Attach(raw);
    EXPECT_EQ(RefCount(sample.Get()), 1u);

    IMFSample* out = nullptr;
    // CopyTo adds a reference for the receiver, which has to release it by hand when it holds a
    // plain pointer.
    EXPECT_EQ(sample.CopyTo(&out), S_OK);
    EXPECT_EQ(RefCount(out), 2u);
    out->Release();
    // A second reference to the same object: the one held before is given back.
    EXPECT_EQ(sample.CopyTo(&out), S_OK);
    // The count is 2 at this point; Attach drops the reference already held and adopts the one in
    // out, which leaves 1.
    sample.Attach(out);
    EXPECT_EQ(RefCount(sample.Get()), 1u);
    // Reset returns the count that remains, so 0 means the sample was destroyed here.
    EXPECT_EQ(sample.Reset(), 0u);
    EXPECT_TRUE(sample == nullptr);
}

TEST(ComPtr, AsQueriesAndAddressOfReleases) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);  // operator& hands out the slot
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(sample.As(&attributes), S_OK);
    EXPECT_TRUE(attributes.Get() == static_cast<IMFAttributes*>(sample.Get()));
    ComPtr<IMFTransform> transform;
    // A failed query must leave the target empty, or its destructor would release a pointer it
    // never owned.
    EXPECT_EQ(sample.As(&transform), E_NOINTERFACE);
    EXPECT_FALSE(transform);

    ComPtr<IMFSample> other;
    ASSERT_EQ(MFCreateSample(other.GetAddressOf()), S_OK);
    // Taken after the first sample exists, so releasing it and creating another cancel out.
    // GetAddressOf in the next call would overwrite the slot without a release and leave the count
    // one higher.
    const long before = Platform::Testing::LiveComObjectCount();
    ASSERT_EQ(MFCreateSample(other.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Platform::Testing::LiveComObjectCount(), before);  // the first one was released

    // COM demands that a query for IUnknown give the same pointer whichever interface it starts
    // from. Only that makes comparing two interface pointers for identity valid.
    ComPtr<IUnknown> unknown1;
    ComPtr<IUnknown> unknown2;
    ASSERT_EQ(sample.As(&unknown1), S_OK);
    ASSERT_EQ(attributes.As(&unknown2), S_OK);
    EXPECT_TRUE(unknown1 == unknown2);  // one identity per object
}

TEST(ComPtr, IidPpvArgsNamesThePointee) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    // A query into a plain pointer leaves the caller with a reference, hence the Release; the
    // ComPtr below gives its own back.
    IMFAttributes* attributes = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_PPV_ARGS(&attributes)), S_OK);
    attributes->Release();
    ComPtr<IMFSample> again;
    ASSERT_EQ(sample->QueryInterface(IID_PPV_ARGS(&again)), S_OK);
    EXPECT_TRUE(again == sample);
}

// Carries two unrelated interfaces, so QueryInterface has to find the right base of one object.
// The tests look only at its lifetime and its interfaces, which is why the methods just answer
// E_NOTIMPL.
class Counted final : public Platform::ComObject<IMFCollection, IMFMediaBuffer> {
  public:
    explicit Counted(bool* destroyed) : m_destroyed(destroyed) {}
    ~Counted() override { *m_destroyed = true; }
    STDMETHODIMP GetElementCount(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetElement(DWORD, IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP AddElement(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveElement(DWORD, IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP InsertElementAt(DWORD, IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveAllElements() override { return E_NOTIMPL; }
    STDMETHODIMP Lock(BYTE**, DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Unlock() override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentLength(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetCurrentLength(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetMaxLength(DWORD*) override { return E_NOTIMPL; }

  private:
    // Borrowed and written by the destructor, so the bool must outlive the last reference to the
    // object.
    bool* m_destroyed;
};

TEST(ComObject, AnswersItsInterfacesCountsItselfAndDiesAtZero) {
    bool destroyed = false;
    const long before = Platform::Testing::LiveComObjectCount();
    {
        ComPtr<Counted> object = Platform::MakeCom<Counted>(&destroyed);
        EXPECT_EQ(Platform::Testing::LiveComObjectCount(), before + 1);
        ComPtr<IMFCollection> collection;
        ComPtr<IMFMediaBuffer> buffer;
        ComPtr<IMFSample> sample;
        EXPECT_EQ(object.As(&collection), S_OK);
        EXPECT_EQ(object.As(&buffer), S_OK);
        EXPECT_EQ(object.As(&sample), E_NOINTERFACE);
        // IMFCollection is supported, so the null out pointer alone causes the failure. It must
        // take no reference either, as the count below shows.
        EXPECT_EQ(object->QueryInterface(IID_IMFCollection, nullptr), E_POINTER);
        // object, collection and buffer hold one reference each and the refused query none.
        // Reading the total through one interface shows that both bases share a single counter.
        EXPECT_EQ(RefCount(collection.Get()), 3u);
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(Platform::Testing::LiveComObjectCount(), before);
}

const CLSID kTestClass = {0x0BADF00D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(ClassRegistry, CreatesRegisteredClassesUntilRevoked) {
    int made = 0;
    // The lambda's own ComPtr lets go on return, so the new object lives on the reference that
    // QueryInterface gave the caller, and dies at once if the query fails. made is captured by
    // reference and must outlive the registration.
    ComPtr<IClassFactory> factory = Platform::CreateClassFactory([&made](REFIID riid, void** ppv) {
        ++made;
        ComPtr<IMFAttributes> attributes;
        const HRESULT hr = MFCreateAttributes(attributes.GetAddressOf(), 0);
        return FAILED(hr) ? hr : attributes->QueryInterface(riid, ppv);
    });
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTestClass, factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    EXPECT_NE(cookie, 0u);

    ComPtr<IMFAttributes> created;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IMFAttributes,
                               reinterpret_cast<void**>(created.GetAddressOf())),
              S_OK);
    EXPECT_TRUE(created);
    EXPECT_EQ(made, 1);

    struct Refusal {
        const char* what;
        IUnknown* outer;
        DWORD context;
        HRESULT expected;
    };
    const Refusal refusals[] = {
        {"outer object", created.Get(), CLSCTX_INPROC_SERVER, CLASS_E_NOAGGREGATION},
        {"local server only", nullptr, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
    };
    for (const Refusal& r : refusals) {
        // The non-null start value proves that a refused creation clears the out pointer.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(kTestClass, r.outer, r.context, IID_IMFAttributes, &object),
                  r.expected)
            << r.what;
        EXPECT_EQ(object, nullptr) << r.what;
    }
    void* wrongInterface = nullptr;
    // The class is found and its lambda runs; the error comes from the attribute store, which is
    // not a transform.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                               &wrongInterface),
              E_NOINTERFACE);

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    void* gone = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IMFAttributes, &gone),
              REGDB_E_CLASSNOTREG);
    // The class is revoked by now, yet the answer is E_POINTER and not REGDB_E_CLASSNOTREG: the
    // out pointer is checked before the class is looked up.
    EXPECT_EQ(
        CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IMFAttributes, nullptr),
        E_POINTER);
}

TEST(ClassRegistry, LaterRegistrationHidesEarlierOne) {
    // Every object of a factory carries that factory's mark, which tells the test which
    // registration answered. MF_MT_SAMPLE_SIZE serves only as a UINT32 key.
    auto factoryMaking = [](UINT32 mark) {
        return Platform::CreateClassFactory([mark](REFIID riid, void** ppv) {
            ComPtr<IMFAttributes> attributes;
            HRESULT hr = MFCreateAttributes(attributes.GetAddressOf(), 0);
            if (SUCCEEDED(hr)) {
                hr = attributes->SetUINT32(MF_MT_SAMPLE_SIZE, mark);
            }
            return FAILED(hr) ? hr : attributes->QueryInterface(riid, ppv);
        });
    };
    // Returns 0 when nothing could be created, so the marks themselves must not be 0.
    auto markOfNew = [] {
        ComPtr<IMFAttributes> made;
        UINT32 mark = 0;
        if (SUCCEEDED(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IMFAttributes,
                                       reinterpret_cast<void**>(made.GetAddressOf())))) {
            made->GetUINT32(MF_MT_SAMPLE_SIZE, &mark);
        }
        return mark;
    };
    DWORD first = 0;
    DWORD second = 0;
    // The temporary factory pointer is gone after this statement; the registration has to keep a
    // reference of its own for the later creations to work.
    ASSERT_EQ(CoRegisterClassObject(kTestClass, factoryMaking(1).Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &first),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(kTestClass, factoryMaking(2).Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &second),
              S_OK);
    // The newest registration answers first. Revoking it uncovers the older one, and revoking that
    // leaves none, so the marks run 2, 1, 0.
    EXPECT_EQ(markOfNew(), 2u);
    CoRevokeClassObject(second);
    EXPECT_EQ(markOfNew(), 1u);
    CoRevokeClassObject(first);
    EXPECT_EQ(markOfNew(), 0u);
}

TEST(TaskMemory, CountsBlocksUntilFreed) {
    const long before = Platform::Testing::LiveTaskMemoryBlocks();
    void* block = CoTaskMemAlloc(16);
    ASSERT_NE(block, nullptr);
    // A request for zero bytes still returns a real block, which is counted and has to be freed.
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(Platform::Testing::LiveTaskMemoryBlocks(), before + 2);
    CoTaskMemFree(block);
    CoTaskMemFree(empty);
    // Freeing null must not touch the counter, or it would end at one below before.
    CoTaskMemFree(nullptr);
    EXPECT_EQ(Platform::Testing::LiveTaskMemoryBlocks(), before);
}

TEST(Startup, CountsStartupsAndRefusesUnmatchedShutdown) {
    const int before = Platform::Testing::StartupCount();
    EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    EXPECT_EQ(MFStartup(MF_VERSION), S_OK);
    EXPECT_EQ(Platform::Testing::StartupCount(), before + 2);
    // A refused start-up is not counted, so it must not be paired with a shutdown.
    EXPECT_EQ(MFStartup(MF_VERSION + 1), MF_E_BAD_STARTUP_VERSION);
    EXPECT_EQ(Platform::Testing::StartupCount(), before + 2);
    EXPECT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(Platform::Testing::StartupCount(), before);
    // Only a count of zero makes one more shutdown unmatched. With an earlier start-up still open,
    // this call would end that one instead of failing.
    if (before == 0) {
        EXPECT_EQ(MFShutdown(), MF_E_INVALIDREQUEST);
    }
}

TEST(Startup, ForcedFailureIsAnsweredAndNotCounted) {
    const int before = Platform::Testing::StartupCount();
    // The forced answer stays until it is set again, so S_OK has to be put back below before a
    // real start-up can succeed.
    Platform::Testing::SetStartupResultForTesting(MF_E_PLATFORM_NOT_INITIALIZED);
    EXPECT_EQ(MFStartup(MF_VERSION), MF_E_PLATFORM_NOT_INITIALIZED);
    EXPECT_EQ(Platform::Testing::StartupCount(), before);
    Platform::Testing::SetStartupResultForTesting(S_OK);
    EXPECT_EQ(MFStartup(MF_VERSION), S_OK);
    EXPECT_EQ(MFShutdown(), S_OK);
}

TEST(WindowsVersion, Windows8OrLaterUnlessATestSaysOtherwise) {
    EXPECT_TRUE(IsWindows8OrGreater());
    // The switch only takes Windows 8 away: the check for Windows 7 still holds. It affects later
    // tests too, so it is turned back on at the end.
    Platform::Testing::SetWindowsVersionForTesting(false);
    EXPECT_FALSE(IsWindows8OrGreater());
    EXPECT_TRUE(IsWindows7OrGreater());
    Platform::Testing::SetWindowsVersionForTesting(true);
    EXPECT_TRUE(IsWindows8OrGreater());
}

}  // namespace
