// The Media Foundation protocol of the decoder transforms on real data: registration, type
// negotiation, refusing input while output waits, stream changes, drain, flush, worker threads,
// the caller's buffers, and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Platform/Transforms/DecoderTransforms.h"
#include "Platform/Transforms/FrameBuffer.h"
#include "TransformHarness.h"

extern "C" {
#include <libavutil/frame.h>
}

using Microsoft::WRL::ComPtr;
using namespace TransformTests;

namespace {

// How CreateStreaming sets a transform up.
struct StreamingSetup {
    // One worker thread: every packet gives its picture at once.
    UINT32 threads = 1;
    // Index into the types GetOutputAvailableType lists. For the 8-bit H.264 fixtures 0 is I420
    // and 1 is NV12, the order that OutputTypesFollowThePicturesAndTheAudio checks.
    DWORD outputIndex = 0;
    bool callerSamples = false;  // PLATFORM_MFT_WRITE_TO_CALLER_SAMPLES
};

// The helpers here call the transform directly instead of through Client, so that a test can check
// the HRESULT of a single step. Tests that need a whole decode pass the result of Create to a
// Client. The base class has Media Foundation started before any of them runs.
class TransformProtocol : public MediaFoundationTest {
  protected:
    // A failed creation is recorded with EXPECT_EQ, since the fatal ASSERT macros cannot be used
    // in a function that returns a value. The pointer returned is then empty.
    static ComPtr<IMFTransform> Create(const std::string& key) {
        ComPtr<IMFTransform> transform;
        EXPECT_EQ(CoCreateInstance(Platform::Transforms::GetDecoderClassId(key), nullptr,
                                   CLSCTX_INPROC_SERVER, IID_IMFTransform,
                                   reinterpret_cast<void**>(transform.GetAddressOf())),
                  S_OK)
            << key;
        return transform;
    }

    // A transform for `key` with the stream's input type and the available output type at
    // setup.outputIndex set; empty (and the test failed) when a step is refused.
    static ComPtr<IMFTransform> CreateStreaming(const std::string& key, const Stream& stream,
                                                const StreamingSetup& setup = {}) {
        ComPtr<IMFTransform> transform = Create(key);
        ComPtr<IMFAttributes> settings;
        if (!transform || FAILED(transform->GetAttributes(settings.GetAddressOf()))) {
            ADD_FAILURE() << key << ": no transform or no attributes";
            return nullptr;
        }
        // Settings go in before the types. libavcodec takes its thread count when a codec is
        // opened, so a count that came after the opening would have no effect on that decoder.
        settings->SetUINT32(CODECAPI_AVDecNumWorkerThreads, setup.threads);
        if (setup.callerSamples) {
            settings->SetUINT32(PLATFORM_MFT_WRITE_TO_CALLER_SAMPLES, 1);
        }
        ComPtr<IMFMediaType> type;
        const HRESULT input = transform->SetInputType(0, MakeInputType(stream).Get(), 0);
        EXPECT_EQ(input, S_OK) << key << ": input type";
        // Each step runs only when the one before it succeeded. Otherwise the earlier error is
        // carried along, so a refused input type also shows in the last check and the function
        // returns empty.
        const HRESULT output = SUCCEEDED(input) ? transform->GetOutputAvailableType(
                                                      0, setup.outputIndex, type.GetAddressOf())
                                                : input;
        const HRESULT set = SUCCEEDED(output) ? transform->SetOutputType(0, type.Get(), 0) : output;
        EXPECT_EQ(set, S_OK) << key << ": output type " << setup.outputIndex;
        return SUCCEEDED(set) ? transform : nullptr;
    }

    // A plain input sample: one buffer with a copy of the packet and, when known, its time. Unlike
    // Client::InputSample it sets neither duration nor clean point. An untimed packet leaves the
    // sample's time unset, which differs from a time of zero.
    static ComPtr<IMFSample> MakeSample(const Packet& packet) {
        ComPtr<IMFSample> sample;
        ComPtr<IMFMediaBuffer> buffer;
        EXPECT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
        EXPECT_EQ(MFCreateMemoryBuffer(DWORD(packet.data.size()), buffer.GetAddressOf()), S_OK);
        BYTE* data = nullptr;
        buffer->Lock(&data, nullptr, nullptr);
        std::memcpy(data, packet.data.data(), packet.data.size());
        buffer->Unlock();
        // A new memory buffer has a current length of zero whatever its capacity, so without this
        // call the transform would see an empty packet.
        buffer->SetCurrentLength(DWORD(packet.data.size()));
        sample->AddBuffer(buffer.Get());
        if (packet.time != kNoTime) {
            sample->SetSampleTime(packet.time);
        }
        return sample;
    }

    // Provided-sample ProcessOutput; the sample is released.
    static HRESULT PullOne(IMFTransform* transform, ComPtr<IMFSample>* taken = nullptr) {
        // pSample stays null, which asks the transform to provide the sample. This suits the
        // default mode only: with PLATFORM_MFT_WRITE_TO_CALLER_SAMPLES set, the same call gets
        // E_INVALIDARG.
        MFT_OUTPUT_DATA_BUFFER buffer = {};
        DWORD status = 0;
        const HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &status);
        ComPtr<IMFSample> sample;
        // Attach takes over the reference that ProcessOutput handed out without adding one, so the
        // sample is released at the end of the scope unless the caller asked for it.
        sample.Attach(buffer.pSample);
        // Written on failure too: after a call that gives no output the caller's pointer is empty
        // and does not keep the previous sample.
        if (taken != nullptr) {
            *taken = sample;
        }
        return hr;
    }
};

// Asks for index 0, 1, 2 and so on until MF_E_NO_MORE_TYPES, and keeps the order, because that
// order is the transform's preference and tests compare it.
std::vector<GUID> AvailableSubtypes(IMFTransform* transform) {
    std::vector<GUID> subtypes;
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> type;
        const HRESULT hr = transform->GetOutputAvailableType(0, i, type.GetAddressOf());
        if (hr == MF_E_NO_MORE_TYPES) {
            break;
        }
        EXPECT_EQ(hr, S_OK);
        // The bound ends the loop for a transform that never reports the end of its list; at most
        // nine subtypes (indices 0 to 8) are collected.
        if (FAILED(hr) || i > 8) {
            break;
        }
        GUID subtype = GUID_NULL;
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        subtypes.push_back(subtype);
    }
    return subtypes;
}

TEST_F(TransformProtocol, EveryDecodableCodecIsRegisteredOnceWithItsTypes) {
    // Start-ups are counted. This one nests inside the fixture's and is paired with the MFShutdown
    // further down, which leaves the fixture's own count for TearDown.
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);  // a second start-up registers nothing twice
    const auto classes = Platform::Transforms::GetDecoderClasses();
    ASSERT_EQ(classes.size(), 20u);
    for (const auto& info : classes) {
        if (info.key == "vc1" || info.key == "wmv3") {
            continue;  // no encoder here, so no fixture; registered when decodable
        }
        EXPECT_TRUE(info.available) << info.key;
    }
    for (const auto& info : classes) {
        // A class can take several input subtypes, and each must lead to it, so the enumeration is
        // repeated for every registered input type.
        for (const MFT_REGISTER_TYPE_INFO& input : info.inputTypes) {
            IMFActivate** array = nullptr;
            UINT32 count = 0;
            ASSERT_EQ(MFTEnumEx(info.category, 0, &input, nullptr, &array, &count), S_OK);
            // Counted by class id, because decoders of other origin may be listed for the same
            // input type. A class registered twice would give 2 here, and one that is not
            // available must give 0.
            int matches = 0;
            for (UINT32 i = 0; i < count; ++i) {
                CLSID clsid = GUID_NULL;
                array[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid);
                if (clsid == info.clsid) {
                    ++matches;
                    wchar_t name[128] = {};
                    array[i]->GetString(MFT_FRIENDLY_NAME_Attribute, name, 128, nullptr);
                    EXPECT_EQ(std::wstring(name), info.friendlyName);
                }
                // The caller owns a reference to each activation object as well as the array
                // itself, so each entry is released before the array is freed.
                array[i]->Release();
            }
            CoTaskMemFree(array);
            EXPECT_EQ(matches, info.available ? 1 : 0) << info.key;
        }
    }
    EXPECT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(std::wstring(classes[0].friendlyName), L"Quorlen H.264 Video Decoder MFT");
    const GUID aac = Platform::Transforms::GetDecoderClassId("aac");
    // Raw and ADTS AAC are separate subtypes served by a single class. This check is stricter than
    // the loop above: no other decoder may be listed for them at all.
    for (const GUID& subtype : {MFAudioFormat_AAC, MFAudioFormat_ADTS}) {
        const MFT_REGISTER_TYPE_INFO input = {MFMediaType_Audio, subtype};
        IMFActivate** array = nullptr;
        UINT32 count = 0;
        ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_AUDIO_DECODER, 0, &input, nullptr, &array, &count), S_OK);
        ASSERT_EQ(count, 1u);
        CLSID clsid = GUID_NULL;
        array[0]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid);
        EXPECT_EQ(clsid, aac);
        array[0]->Release();
        CoTaskMemFree(array);
    }
}

TEST_F(TransformProtocol, OutputTypesFollowThePicturesAndTheAudio) {
    struct TypeCase {
        const char* key;
        const char* fixture;
        AVMediaType type;
        std::vector<GUID> subtypes;
    };
    // The subtypes are in order of preference. 8-bit video offers I420 before NV12, 10-bit video
    // only P010, and audio offers float before integer PCM.
    const TypeCase cases[] = {
        {"h264", "h264.h264", AVMEDIA_TYPE_VIDEO, {MFVideoFormat_I420, MFVideoFormat_NV12}},
        {"hevc", "hevc_10bit.mkv", AVMEDIA_TYPE_VIDEO, {MFVideoFormat_P010}},
        {"aac", "aac_51.m4a", AVMEDIA_TYPE_AUDIO, {MFAudioFormat_Float, MFAudioFormat_PCM}},
    };
    for (const TypeCase& c : cases) {
        const Stream stream = Demux(c.fixture, c.type);
        ComPtr<IMFTransform> transform = Create(c.key);
        ComPtr<IMFMediaType> none;
        // Output types are derived from the input type, so before one is set the transform must
        // say that the type is missing, not that the list is empty.
        EXPECT_EQ(transform->GetOutputAvailableType(0, 0, none.GetAddressOf()),
                  MF_E_TRANSFORM_TYPE_NOT_SET)
            << c.key;
        DWORD status = 0;
        EXPECT_EQ(transform->GetInputStatus(0, &status), MF_E_TRANSFORM_TYPE_NOT_SET);
        ASSERT_EQ(transform->SetInputType(0, MakeInputType(stream).Get(), 0), S_OK) << c.key;
        EXPECT_EQ(AvailableSubtypes(transform.Get()), c.subtypes) << c.key;

        ComPtr<IMFMediaType> first;
        ASSERT_EQ(transform->GetOutputAvailableType(0, 0, first.GetAddressOf()), S_OK);
        if (c.type == AVMEDIA_TYPE_VIDEO) {
            UINT32 width = 0;
            UINT32 height = 0;
            MFGetAttributeSize(first.Get(), MF_MT_FRAME_SIZE, &width, &height);
            EXPECT_EQ(width, 176u);
            EXPECT_EQ(height, 144u);
            const UINT32 stride = MFGetAttributeUINT32(first.Get(), MF_MT_DEFAULT_STRIDE, 0);
            // P010 stores each sample in two bytes, so a row of 176 luma samples takes 352 bytes,
            // against 176 in the 8-bit layouts.
            EXPECT_EQ(stride, c.subtypes[0] == MFVideoFormat_P010 ? 352u : 176u);
            // 4:2:0 chroma adds half the size of the luma plane. 176 * 144 * 3 / 2 is 38016 bytes
            // for I420, and the doubled stride of P010 makes it 76032.
            EXPECT_EQ(MFGetAttributeUINT32(first.Get(), MF_MT_SAMPLE_SIZE, 0),
                      stride * 144 * 3 / 2);
            UINT32 num = 0;
            UINT32 den = 0;
            EXPECT_EQ(MFGetAttributeRatio(first.Get(), MF_MT_FRAME_RATE, &num, &den), S_OK);
            // An integer division, so equivalent forms such as 25/1 and 50/2 both pass.
            EXPECT_EQ(num / den, 25u);
            EXPECT_EQ(MFGetAttributeUINT32(first.Get(), MF_MT_INTERLACE_MODE, 0),
                      UINT32(MFVideoInterlace_Progressive));
            // A size that is not the picture's is refused.
            ComPtr<IMFMediaType> wrong;
            // A full copy of the offered type in which only the frame size is changed, so that the
            // size alone can be the reason for the refusal.
            MFCreateMediaType(wrong.GetAddressOf());
            first->CopyAllItems(wrong.Get());
            MFSetAttributeSize(wrong.Get(), MF_MT_FRAME_SIZE, 320, 240);
            EXPECT_EQ(transform->SetOutputType(0, wrong.Get(), 0), MF_E_INVALIDMEDIATYPE);
        } else {
            EXPECT_EQ(MFGetAttributeUINT32(first.Get(), MF_MT_AUDIO_NUM_CHANNELS, 0), 6u);
            EXPECT_EQ(MFGetAttributeUINT32(first.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0), 48000u);
            EXPECT_EQ(MFGetAttributeUINT32(first.Get(), MF_MT_AUDIO_BITS_PER_SAMPLE, 0), 32u);
            // One block holds one sample of every channel: 6 channels of 4-byte floats are 24
            // bytes. At 48000 blocks a second that gives the average byte rate checked next.
            EXPECT_EQ(MFGetAttributeUINT32(first.Get(), MF_MT_AUDIO_BLOCK_ALIGNMENT, 0), 24u);
            EXPECT_EQ(MFGetAttributeUINT32(first.Get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0),
                      24u * 48000);
            // The six lowest speaker bits, one for each channel of the 5.1 layout.
            EXPECT_EQ(MFGetAttributeUINT32(first.Get(), MF_MT_AUDIO_CHANNEL_MASK, 0), 0x3Fu);
            EXPECT_EQ(MFGetAttributeUINT32(first.Get(), MF_MT_ALL_SAMPLES_INDEPENDENT, 0), 1u);
        }
        ComPtr<IMFMediaType> past;
        // The valid indices end at size() - 1, so the first one past them must already report the
        // end of the list.
        EXPECT_EQ(
            transform->GetOutputAvailableType(0, DWORD(c.subtypes.size()), past.GetAddressOf()),
            MF_E_NO_MORE_TYPES);
        // A test-only call judges the type without setting it. The next check proves this: the
        // stream info still answers that no type is set.
        EXPECT_EQ(transform->SetOutputType(0, first.Get(), MFT_SET_TYPE_TEST_ONLY), S_OK);
        MFT_OUTPUT_STREAM_INFO info = {};
        EXPECT_EQ(transform->GetOutputStreamInfo(0, &info), MF_E_TRANSFORM_TYPE_NOT_SET);
        ASSERT_EQ(transform->SetOutputType(0, first.Get(), 0), S_OK);
        ASSERT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
        if (c.type == AVMEDIA_TYPE_AUDIO) {
            // 2048 sample frames of 24 bytes are 49152 bytes. The caller allocates from this
            // number before it knows the next frame's size, so it has to cover the largest one.
            EXPECT_EQ(info.cbSize, 2048u * 24);  // the largest AAC frame (SBR), 6 float channels
            EXPECT_EQ(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 0u);
        } else {
            EXPECT_NE(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 0u);
            ComPtr<IMFAttributes> settings;
            ASSERT_EQ(transform->GetAttributes(settings.GetAddressOf()), S_OK);
            // The setting is changed after the output type was set and has to show in the very
            // next stream info: the transform no longer provides samples, and cbSize tells the
            // caller how large its buffer must be.
            settings->SetUINT32(PLATFORM_MFT_WRITE_TO_CALLER_SAMPLES, 1);
            ASSERT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
            EXPECT_EQ(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 0u);
            EXPECT_EQ(info.cbSize, MFGetAttributeUINT32(first.Get(), MF_MT_SAMPLE_SIZE, 0));
        }
        EXPECT_EQ(transform->GetInputStatus(0, &status), S_OK);
        EXPECT_EQ(status, DWORD(MFT_INPUT_STATUS_ACCEPT_DATA));
    }
}

TEST_F(TransformProtocol, InputTypesThatCannotBeDecodedAreRefused) {
    const Stream aac = Demux("aac_51.m4a", AVMEDIA_TYPE_AUDIO);
    const Stream h264 = Demux("h264.h264", AVMEDIA_TYPE_VIDEO);
    // One refusal case: a valid input type is built from `stream`, `spoil` damages it, and the
    // transform for `key` must reject the result. A case with an empty `spoil` is wrong by its
    // pairing of stream and decoder alone.
    struct Refusal {
        const char* what;
        const char* key;
        const Stream* stream;
        std::function<void(IMFMediaType*)> spoil;
    };
    const Refusal cases[] = {
        {"video type on an audio decoder", "aac", &h264, [](IMFMediaType*) {}},
        {"subtype of another codec", "h264", &h264,
         [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_VP90); }},
        {"no subtype", "h264", &h264, [](IMFMediaType* t) { t->DeleteItem(MF_MT_SUBTYPE); }},
        {"frame wider than any decoder", "h264", &h264,
         [](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 100000, 16); }},
        {"AAC user data shorter than HEAACWAVEINFO", "aac", &aac,
         [](IMFMediaType* t) {
             // In this attribute the AAC user data starts with the 12 bytes of HEAACWAVEINFO that
             // follow its WAVEFORMATEX. Five bytes end in the middle of them.
             const UINT8 bytes[5] = {0, 0, 0x29, 0, 0};
             t->SetBlob(MF_MT_USER_DATA, bytes, sizeof(bytes));
         }},
        {"ADIF payload", "aac", &aac,
         [](IMFMediaType* t) { t->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 2); }},
        {"raw AAC without config, rate or channels", "aac", &aac,
         [](IMFMediaType* t) {
             // Twelve bytes are exactly that header part, with no AudioSpecificConfig behind it.
             // The sample rate could then only come from the attribute, which is removed below.
             const UINT8 bytes[12] = {};
             t->SetBlob(MF_MT_USER_DATA, bytes, sizeof(bytes));
             t->DeleteItem(MF_MT_AUDIO_SAMPLES_PER_SECOND);
         }},
        {"channels beyond any layout", "aac", &aac,
         [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 1000); }},
        {"AudioSpecificConfig of garbage", "aac", &aac,
         [](IMFMediaType* t) {
             // The header part is complete this time, and the last two bytes stand where the
             // AudioSpecificConfig begins. The length is therefore acceptable and the refusal has
             // to come from reading the config.
             const UINT8 bytes[14] = {0, 0, 0x29, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
             t->SetBlob(MF_MT_USER_DATA, bytes, sizeof(bytes));
         }},
    };
    for (const Refusal& c : cases) {
        ComPtr<IMFTransform> transform = Create(c.key);
        ComPtr<IMFMediaType> type = MakeInputType(*c.stream);
        c.spoil(type.Get());
        // The test-only call and the real one must agree. A client that probes types first would
        // otherwise be told yes and then be refused.
        EXPECT_EQ(transform->SetInputType(0, type.Get(), MFT_SET_TYPE_TEST_ONLY),
                  MF_E_INVALIDMEDIATYPE)
            << c.what;
        EXPECT_EQ(transform->SetInputType(0, type.Get(), 0), MF_E_INVALIDMEDIATYPE) << c.what;
        ComPtr<IMFMediaType> current;
        // A refused type must leave nothing behind: the transform still has no input type, as if
        // the call had not been made.
        EXPECT_EQ(transform->GetInputCurrentType(0, current.GetAddressOf()),
                  MF_E_TRANSFORM_TYPE_NOT_SET)
            << c.what;
    }
    // PCM needs its format.
    ComPtr<IMFTransform> pcm = Create("pcm");
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    // 12 bits do not fill whole bytes. The same type object is offered again below with only the
    // depth changed to 16, which shows that the depth was the reason and that a refusal does not
    // spoil the transform.
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 12);
    EXPECT_EQ(pcm->SetInputType(0, type.Get(), 0), MF_E_INVALIDMEDIATYPE);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    EXPECT_EQ(pcm->SetInputType(0, type.Get(), 0), S_OK);
}

// Checks the back-pressure rule: while a picture waits, the transform reports no room for input
// and refuses it, and it accepts input again only after ProcessOutput has asked for more.
TEST_F(TransformProtocol, InputIsRefusedWhileOutputWaits) {
    const Stream stream = Demux("vp8.webm", AVMEDIA_TYPE_VIDEO);
    const ComPtr<IMFTransform> transform = CreateStreaming("vp8", stream);
    ASSERT_TRUE(transform);

    // CreateStreaming's default of one worker thread matters here: with frame threads the first
    // packet would not yet give a picture and nothing would be waiting.
    ASSERT_EQ(transform->ProcessInput(0, MakeSample(stream.packets[0]).Get(), 0), S_OK);
    DWORD status = 0;
    EXPECT_EQ(transform->GetOutputStatus(&status), S_OK);
    EXPECT_EQ(status, DWORD(MFT_OUTPUT_STATUS_SAMPLE_READY));
    EXPECT_EQ(transform->GetInputStatus(0, &status), S_OK);
    // Zero means that the accept-data flag is not set; GetInputStatus itself still succeeds.
    EXPECT_EQ(status, 0u);
    // Kept in a variable because the refused sample is offered again at the end. A refusal must
    // not consume it.
    ComPtr<IMFSample> second = MakeSample(stream.packets[1]);
    EXPECT_EQ(transform->ProcessInput(0, second.Get(), 0), MF_E_NOTACCEPTING);

    EXPECT_EQ(PullOne(transform.Get()), S_OK);
    // Taking the picture is not the end of the exchange. This second call confirms that nothing
    // else is waiting before the input status is checked again.
    EXPECT_EQ(PullOne(transform.Get()), MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_EQ(transform->GetInputStatus(0, &status), S_OK);
    EXPECT_EQ(status, DWORD(MFT_INPUT_STATUS_ACCEPT_DATA));
    EXPECT_EQ(transform->ProcessInput(0, second.Get(), 0), S_OK);
}

TEST_F(TransformProtocol, WorkerThreadSettingReachesTheDecoder) {
    // Frame threads hold back the first picture until each thread has a packet: a delay that
    // shows the thread count libavcodec really runs with.
    const Stream stream = Demux("vp8.webm", AVMEDIA_TYPE_VIDEO);
    for (const UINT32 threads : {1u, 4u}) {
        const ComPtr<IMFTransform> transform = CreateStreaming("vp8", stream, {.threads = threads});
        ASSERT_TRUE(transform);
        size_t fed = 0;
        HRESULT hr = MF_E_TRANSFORM_NEED_MORE_INPUT;
        // Feeds one packet and asks once for a picture until one comes. With 4 threads the first
        // three packets give MF_E_TRANSFORM_NEED_MORE_INPUT and the fourth gives a picture, so
        // `fed` ends at 4; with one thread it ends at 1. The size check stops the loop if no
        // picture ever comes.
        while (hr == MF_E_TRANSFORM_NEED_MORE_INPUT && fed < stream.packets.size()) {
            ASSERT_EQ(transform->ProcessInput(0, MakeSample(stream.packets[fed++]).Get(), 0), S_OK);
            hr = PullOne(transform.Get());
        }
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(fed, size_t(threads)) << threads << " threads";
    }
}

TEST_F(TransformProtocol, ResolutionChangeIsAStreamChangeAndTheHeldPictureFollows) {
    const Stream stream = Demux("h264_resize.h264", AVMEDIA_TYPE_VIDEO);
    // Decoded with one thread, the same count as the default in ClientOptions, so that both sides
    // run libavcodec alike.
    const std::vector<Output> expected = ReferenceDecode(stream, 1);
    for (const bool callerSamples : {false, true}) {
        ClientOptions options;
        options.callerSamples = callerSamples;
        Client client(Create("h264"), options);
        client.Start(MakeInputType(stream).Get());
        for (const Packet& packet : stream.packets) {
            client.Feed(packet);
        }
        client.Drain();
        // Only types taken after a stream change are listed, so the first negotiation at 176x144
        // does not count and the single entry is the switch to 320x240.
        ASSERT_EQ(client.streamChanges().size(), 1u);
        EXPECT_EQ(client.streamChanges()[0], std::make_pair(320, 240));
        // Frame checksums need the AVFrame behind a provided sample. In the caller's own buffers
        // only the bytes of the layout can be compared.
        ExpectSameOutputs(client.outputs(), expected, "h264_resize", !callerSamples);
        size_t small = 0;
        for (const Output& output : client.outputs()) {
            // The 25 small pictures all have to come out before the switch. Together with the
            // total of 50 this shows that the picture that triggered the change was neither lost
            // nor given twice.
            small += output.width == 176 ? 1 : 0;
        }
        EXPECT_EQ(small, 25u);
        EXPECT_EQ(client.outputs().size(), 50u);
    }
}

TEST_F(TransformProtocol, StreamChangeOffersTheNewPictureAndHoldsIt) {
    const Stream stream = Demux("h264_resize.h264", AVMEDIA_TYPE_VIDEO);
    const ComPtr<IMFTransform> transform = CreateStreaming("h264", stream);
    ASSERT_TRUE(transform);
    ComPtr<IMFMediaType> type;
    // Remembers the type in use at 176x144, to offer it again after the change, when it must be
    // refused.
    ASSERT_EQ(transform->GetOutputCurrentType(0, type.GetAddressOf()), S_OK);
    HRESULT hr = S_OK;
    for (const Packet& packet : stream.packets) {
        transform->ProcessInput(0, MakeSample(packet).Get(), 0);
        // One packet can release several pictures, so output is taken until a call gives something
        // other than S_OK: either more input is needed or the stream changed.
        do {
            MFT_OUTPUT_DATA_BUFFER buffer = {};
            DWORD status = 0;
            hr = transform->ProcessOutput(0, 1, &buffer, &status);
            ComPtr<IMFSample> sample;
            sample.Attach(buffer.pSample);
            if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
                // Attach copied the pointer and did not clear the field, so this still sees what
                // the transform wrote. A stream change must come without a sample.
                EXPECT_EQ(buffer.pSample, nullptr);
                EXPECT_EQ(buffer.dwStatus, DWORD(MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE));
                EXPECT_EQ(status, DWORD(MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS));
            }
        } while (hr == S_OK);
        // Leaves the packet loop with `hr` intact for the check below, and feeds nothing more
        // while the new picture is being held.
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            break;
        }
    }
    ASSERT_EQ(hr, MF_E_TRANSFORM_STREAM_CHANGE);
    // Until a new type is set, nothing else comes out and the old type is gone.
    ComPtr<IMFMediaType> current;
    EXPECT_EQ(transform->GetOutputCurrentType(0, current.GetAddressOf()),
              MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(transform->SetOutputType(0, type.Get(), 0), MF_E_INVALIDMEDIATYPE);  // 176x144
    // The change is not reported just once: each request for output repeats it until a fitting
    // type has been set.
    EXPECT_EQ(PullOne(transform.Get()), MF_E_TRANSFORM_STREAM_CHANGE);
    ComPtr<IMFMediaType> fresh;
    ASSERT_EQ(transform->GetOutputAvailableType(0, 0, fresh.GetAddressOf()), S_OK);
    UINT32 width = 0;
    UINT32 height = 0;
    MFGetAttributeSize(fresh.Get(), MF_MT_FRAME_SIZE, &width, &height);
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 240u);
    ASSERT_EQ(transform->SetOutputType(0, fresh.Get(), 0), S_OK);
    ComPtr<IMFSample> held;
    // No input was given since the change, so this sample can only be the picture that caused it.
    ASSERT_EQ(PullOne(transform.Get(), &held), S_OK);
    ComPtr<IMFMediaBuffer> buffer;
    held->GetBufferByIndex(0, buffer.GetAddressOf());
    ComPtr<IPlatformFrameBuffer> frame;
    // A provided buffer also exposes the decoded AVFrame, whose size is checked apart from the
    // length of the bytes in the output layout.
    ASSERT_EQ(buffer.As(&frame), S_OK);
    EXPECT_EQ(frame->GetFrame()->width, 320);
    EXPECT_EQ(frame->GetFrame()->height, 240);
    DWORD length = 0;
    buffer->GetCurrentLength(&length);
    // 320 * 240 * 3 / 2 is 115200 bytes, the I420 size of the new picture. The old size would give
    // 38016.
    EXPECT_EQ(length, 320u * 240 * 3 / 2);
}

TEST_F(TransformProtocol, FlushDropsEverythingAndTheNextOutputIsADiscontinuity) {
    const Stream stream = Demux("h264_aac.mp4", AVMEDIA_TYPE_VIDEO, true);
    const std::vector<Output> expected = ReferenceDecode(stream, 1);
    Client client(Create("h264"), ClientOptions{});
    client.Start(MakeInputType(stream).Get());
    // Stops in the middle of the stream, so that the flush meets a decoder that has already given
    // pictures and still holds references for the next ones.
    for (size_t i = 0; i < 20; ++i) {
        client.Feed(stream.packets[i]);
    }
    ASSERT_FALSE(client.outputs().empty());
    client.Flush();
    // Nothing decoded before the flush may come out after it, and the transform has to be ready
    // for input at once, without a new negotiation.
    EXPECT_EQ(PullOne(client.transform()), MF_E_TRANSFORM_NEED_MORE_INPUT);
    DWORD status = 0;
    EXPECT_EQ(client.transform()->GetInputStatus(0, &status), S_OK);
    EXPECT_EQ(status, DWORD(MFT_INPUT_STATUS_ACCEPT_DATA));
    // Removes the outputs from before the flush. The comparison below would otherwise count them
    // together with the second pass.
    client.TakeOutputs();
    // As after a seek back to the start: the whole stream again, as a fresh decoder gives it.
    for (const Packet& packet : stream.packets) {
        client.Feed(packet);
    }
    client.Drain();
    ExpectSameOutputs(client.outputs(), expected, "after a flush", true);
    ASSERT_FALSE(client.outputs().empty());
    // The mark tells the client that this picture does not continue the one before it. It belongs
    // to the first output after the flush only, as the loop below checks for the rest.
    EXPECT_TRUE(client.outputs()[0].discontinuity);
    for (size_t i = 1; i < client.outputs().size(); ++i) {
        EXPECT_FALSE(client.outputs()[i].discontinuity) << i;
    }
}

TEST_F(TransformProtocol, FlushMidStreamThenAKeyFrameDecodesFromThere) {
    const Stream stream = Demux("h264_aac.mp4", AVMEDIA_TYPE_VIDEO, true);
    size_t key = 0;
    // Starts at 1 because the stream's opening packet is not the one wanted. If there is no later
    // key frame, `key` stays 0 and the ASSERT_GT below fails the test.
    for (size_t i = 1; i < stream.packets.size(); ++i) {
        if (stream.packets[i].key) {
            key = i;
            break;
        }
    }
    ASSERT_GT(key, 10u) << "the fixture has a second key frame";
    Client client(Create("h264"), ClientOptions{});
    client.Start(MakeInputType(stream).Get());
    // Stops three packets short of the key frame to leave a gap, as a seek does: with `key` at 12,
    // packets 0 to 8 are fed. Adding 3 on the left avoids the wrap-around that subtracting it from
    // an unsigned `key` could cause.
    for (size_t i = 0; i + 3 < key; ++i) {
        client.Feed(stream.packets[i]);
    }
    client.Flush();
    client.TakeOutputs();
    for (size_t i = key; i < stream.packets.size(); ++i) {
        client.Feed(stream.packets[i]);
    }
    client.Drain();
    // The reference is a new decoder started at packet `key`, so a reference picture that survived
    // the flush would show up as different checksums or an extra output.
    ExpectSameOutputs(client.outputs(), ReferenceDecode(stream, 1, false, key),
                      "from the second key frame", true);
}

TEST_F(TransformProtocol, DrainDeliversEverythingAndTheTransformTakesInputAgain) {
    const Stream stream = Demux("mpeg2_mp2.ts", AVMEDIA_TYPE_VIDEO);
    const std::vector<Output> expected = ReferenceDecode(stream, 1);
    Client client(Create("mpeg2"), ClientOptions{});
    client.Start(MakeInputType(stream).Get());
    // The second round feeds the same client with no new Start. Its outputs must equal those of a
    // new decoder again, so a drain has to leave the decoder reset and not at its end.
    for (int round = 0; round < 2; ++round) {
        for (const Packet& packet : stream.packets) {
            client.Feed(packet);
        }
        const size_t beforeDrain = client.outputs().size();
        client.Drain();
        EXPECT_GT(client.outputs().size(), beforeDrain) << "B-frames wait for the drain";
        ExpectSameOutputs(client.TakeOutputs(), expected, "round " + std::to_string(round), true);
        // Once the drain is finished the transform asks for input again, which is what allows the
        // next round to begin.
        EXPECT_EQ(PullOne(client.transform()), MF_E_TRANSFORM_NEED_MORE_INPUT);
    }
}

TEST_F(TransformProtocol, ProvidedSamplesHeldByTheCallerKeepTheirPictures) {
    // Samples are reused only once nobody holds them: pictures held to the end stay intact.
    const Stream stream = Demux("vp9.webm", AVMEDIA_TYPE_VIDEO);
    const std::vector<Output> expected = ReferenceDecode(stream, 1);
    ComPtr<IMFTransform> transform = CreateStreaming("vp9", stream);
    ASSERT_TRUE(transform);
    // These references last until the end of the test, so the transform can never regard one of
    // its samples as free.
    std::vector<ComPtr<IMFSample>> held;
    // Takes everything that is ready. The failing call that ends the loop empties `sample`, and it
    // is not added to `held`.
    auto pull = [&] {
        ComPtr<IMFSample> sample;
        while (PullOne(transform.Get(), &sample) == S_OK) {
            held.push_back(sample);
        }
    };
    for (const Packet& packet : stream.packets) {
        ASSERT_EQ(transform->ProcessInput(0, MakeSample(packet).Get(), 0), S_OK);
        pull();
    }
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    pull();
    ASSERT_EQ(held.size(), expected.size());
    for (size_t i = 0; i < held.size(); ++i) {
        ComPtr<IMFMediaBuffer> buffer;
        held[i]->GetBufferByIndex(0, buffer.GetAddressOf());
        ComPtr<IPlatformFrameBuffer> frame;
        ASSERT_EQ(buffer.As(&frame), S_OK);
        // Compared only after the whole stream is decoded. A frame reused for a later picture
        // while it was held here would now carry the wrong checksum.
        EXPECT_EQ(FrameChecksum(*frame->GetFrame()), expected[i].frameChecksum) << i;
        // Compares the pointers of every pair of samples. Equal ones would mean that a sample was
        // handed out again while the caller still had it.
        for (size_t j = 0; j < i; ++j) {
            EXPECT_FALSE(held[j] == held[i]) << "sample " << j << " handed out twice";
        }
    }
    transform.Reset();  // the samples outlive their transform
    ComPtr<IMFMediaBuffer> last;
    held.back()->GetBufferByIndex(0, last.GetAddressOf());
    BYTE* data = nullptr;
    DWORD length = 0;
    // Locking gives the picture as bytes in the output type's layout, and this must work with the
    // transform already released. These bytes are compared with the layout checksum, while the
    // loop above looked at the AVFrame.
    ASSERT_EQ(last->Lock(&data, nullptr, &length), S_OK);
    EXPECT_EQ(Md5(data, length), expected.back().layoutChecksum);
    last->Unlock();
}

TEST_F(TransformProtocol, CallerBufferTooSmallKeepsThePicture) {
    const Stream stream = Demux("h264.h264", AVMEDIA_TYPE_VIDEO);
    const ComPtr<IMFTransform> transform =
        CreateStreaming("h264", stream, {.outputIndex = 1, .callerSamples = true});  // NV12
    ASSERT_TRUE(transform);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(transform->GetOutputCurrentType(0, current.GetAddressOf()), S_OK);
    GUID subtype = GUID_NULL;
    current->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(subtype, MFVideoFormat_NV12);
    MFT_OUTPUT_STREAM_INFO info = {};
    ASSERT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
    // Nothing has been fed, but the drain counts as under way until the client asks for output and
    // is told that more input is needed. Until then input is refused.
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    EXPECT_EQ(transform->ProcessInput(0, MakeSample(stream.packets[0]).Get(), 0), MF_E_NOTACCEPTING)
        << "no input while draining";
    // A flush also ends a drain in progress, so the same packet is accepted right after it.
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    ASSERT_EQ(transform->ProcessInput(0, MakeSample(stream.packets[0]).Get(), 0), S_OK);
    // Only one packet is given. The drain makes the decoder hand over its picture even if it would
    // otherwise wait for later packets.
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);

    // Calls ProcessOutput once with a new sample of `size` bytes. The sample goes back through the
    // pointer so that its content can be read afterwards.
    auto output = [&](DWORD size, ComPtr<IMFSample>* sample) {
        ComPtr<IMFMediaBuffer> buffer;
        MFCreateSample(sample->GetAddressOf());
        MFCreateMemoryBuffer(size, buffer.GetAddressOf());
        (*sample)->AddBuffer(buffer.Get());
        MFT_OUTPUT_DATA_BUFFER data = {};
        data.pSample = sample->Get();
        DWORD status = 0;
        return transform->ProcessOutput(0, 1, &data, &status);
    };
    ComPtr<IMFSample> small;
    // One byte less than the stream info asked for is already too small. The call must fail
    // without using up the picture, which the later call with the full size then receives.
    EXPECT_EQ(output(info.cbSize - 1, &small), MF_E_BUFFERTOOSMALL);
    MFT_OUTPUT_DATA_BUFFER none = {};
    DWORD status = 0;
    EXPECT_EQ(transform->ProcessOutput(0, 1, &none, &status), E_INVALIDARG)
        << "no sample to write into";
    ComPtr<IMFSample> fits;
    ASSERT_EQ(output(info.cbSize, &fits), S_OK);
    ComPtr<IMFMediaBuffer> buffer;
    fits->GetBufferByIndex(0, buffer.GetAddressOf());
    BYTE* data = nullptr;
    DWORD length = 0;
    buffer->Lock(&data, nullptr, &length);
    // The last argument asks the reference for NV12; by default it would use I420, and the
    // checksums of the same picture would differ.
    const std::vector<Output> expected = ReferenceDecode(stream, 1, false, 0, MFVideoFormat_NV12);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(length, info.cbSize);
    const std::string checksum = Md5(data, length);
    buffer->Unlock();
    EXPECT_EQ(checksum, expected[0].layoutChecksum) << "the first picture, in NV12";
    // The picture comes from the stream's first packet and is the first output after a flush, so
    // it carries both marks. The default of 0 makes a missing attribute fail the check.
    EXPECT_EQ(MFGetAttributeUINT32(fits.Get(), MFSampleExtension_CleanPoint, 0), 1u);
    EXPECT_EQ(MFGetAttributeUINT32(fits.Get(), MFSampleExtension_Discontinuity, 0), 1u);
    ComPtr<IMFSample> after;
    EXPECT_EQ(output(info.cbSize, &after), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

TEST_F(TransformProtocol, CorruptAndTruncatedPacketsNeverBreakTheTransform) {
    struct Damage {
        const char* key;
        const char* fixture;
        AVMediaType type;
    };
    const Damage cases[] = {
        {"h264", "h264.h264", AVMEDIA_TYPE_VIDEO}, {"hevc", "hevc.mkv", AVMEDIA_TYPE_VIDEO},
        {"vp9", "vp9.webm", AVMEDIA_TYPE_VIDEO},   {"mjpeg", "mjpeg.mkv", AVMEDIA_TYPE_VIDEO},
        {"aac", "aac_51.m4a", AVMEDIA_TYPE_AUDIO}, {"flac", "flac.flac", AVMEDIA_TYPE_AUDIO},
        {"opus", "opus.ogg", AVMEDIA_TYPE_AUDIO},  {"ac3", "ac3.ac3", AVMEDIA_TYPE_AUDIO},
    };
    // A fixed seed, shared by all cases, gives the same damage on every run, so a failure can be
    // repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // A linear congruential generator. The unsigned arithmetic wraps at 32 bits by definition,
        // and the upper half is returned because the low bits of such a generator repeat after
        // short periods.
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (const Damage& c : cases) {
        Stream stream = Demux(c.fixture, c.type);
        for (size_t i = 0; i < stream.packets.size(); ++i) {
            std::vector<uint8_t>& data = stream.packets[i].data;
            // Damage goes by packet index: 0, 3, 6 stay whole, 1, 4, 7 lose their second half, and
            // in 2, 5, 8 every seventh byte is overwritten. The whole packets in between give the
            // decoder a chance to recover.
            if (i % 3 == 1) {
                data.resize(data.size() / 2);  // truncated
            } else if (i % 3 == 2) {
                for (size_t j = 0; j < data.size(); j += 7) {
                    data[j] = uint8_t(next());  // corrupted
                }
            }
        }
        Packet garbage;
        for (int i = 0; i < 4096; ++i) {
            garbage.data.push_back(uint8_t(next()));
        }
        // Placed after one whole and one truncated packet, so that the decoder is already running
        // when it meets bytes that never belonged to the stream. This packet has no time either.
        stream.packets.insert(stream.packets.begin() + 2, garbage);
        Client client(Create(c.key), ClientOptions{});
        // Only the packets were damaged. The input type is built from the stream's untouched
        // parameters, so the negotiation is the normal one.
        client.Start(MakeInputType(stream).Get());
        for (const Packet& packet : stream.packets) {
            client.Feed(packet);
        }
        client.Drain();
        // Whatever survives is whole: pictures and blocks of the negotiated size.
        for (const Output& output : client.outputs()) {
            EXPECT_FALSE(output.layoutChecksum.empty()) << c.key;
        }
        // After all the damage the drain must still have completed and left the transform in its
        // usual state, asking for input.
        EXPECT_EQ(PullOne(client.transform()), MF_E_TRANSFORM_NEED_MORE_INPUT) << c.key;
    }
}

TEST_F(TransformProtocol, TimesAtTheEndOfTheRangeDoNotWrapAround) {
    // A first packet timed just below the largest time, the rest untimed: the end of the first
    // output lies past the range, so the outputs that follow it cannot be timed from it.
    struct Case {
        const char* key;
        const char* fixture;
        AVMediaType type;
    };
    const Case cases[] = {
        {"flac", "flac.flac", AVMEDIA_TYPE_AUDIO},
        {"aac", "aac_51.m4a", AVMEDIA_TYPE_AUDIO},
        {"mjpeg", "mjpeg.mkv", AVMEDIA_TYPE_VIDEO},
    };
    // This leaves 100 units of 100 ns, or 10 microseconds, up to the largest time. A single audio
    // block or picture lasts far longer, so adding its duration would overflow.
    const int64_t first = INT64_MAX - 100;
    for (const Case& c : cases) {
        Stream stream = Demux(c.fixture, c.type);
        ASSERT_GT(stream.packets.size(), 3u) << c.key;
        // Four packets are enough: the first carries the time, and the others make the transform
        // decide what to do when a time cannot be carried on.
        stream.packets.resize(4);
        for (Packet& packet : stream.packets) {
            packet.time = kNoTime;
            packet.duration = kNoTime;
        }
        stream.packets[0].time = first;
        Client client(Create(c.key), ClientOptions{});
        client.Start(MakeInputType(stream).Get());
        for (const Packet& packet : stream.packets) {
            client.Feed(packet);
        }
        client.Drain();
        ASSERT_FALSE(client.outputs().empty()) << c.key;
        for (const Output& output : client.outputs()) {
            // An output without a time is a valid answer. It has to be left out here because
            // kNoTime is the smallest value and would fail the comparison. A sum that wrapped
            // would be negative and so lie below `first`.
            if (output.time != kNoTime) {
                EXPECT_GE(output.time, first) << c.key;
            }
            if (output.duration != kNoTime) {
                EXPECT_GE(output.duration, 0) << c.key;
            }
        }
    }
}

TEST_F(TransformProtocol, CallsOutOfOrderAreAnsweredNotObeyed) {
    ComPtr<IMFTransform> transform = Create("h264");
    Packet packet;
    packet.data = {0, 0, 0, 1, 0x65};
    // The packet's content does not matter here: with no types set it is refused before it could
    // be decoded.
    EXPECT_EQ(transform->ProcessInput(0, MakeSample(packet).Get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(PullOne(transform.Get()), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    // Unlike a drain, a flush is accepted before any type is set, since there is nothing to drop
    // and no decoder is needed for it.
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    // No type is set yet, but the wrong stream number is what gets reported, so the arguments are
    // checked before the state. The null sample below gets E_POINTER for the same reason.
    EXPECT_EQ(transform->ProcessInput(1, MakeSample(packet).Get(), 0), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(transform->ProcessInput(0, nullptr, 0), E_POINTER);
    MFT_OUTPUT_DATA_BUFFER buffers[2] = {};
    DWORD status = 0;
    // The transform has a single output stream, so a call with two output buffers cannot be right.
    EXPECT_EQ(transform->ProcessOutput(0, 2, buffers, &status), E_INVALIDARG);
    DWORD a = 0;
    DWORD b = 0;
    DWORD c = 0;
    DWORD d = 0;
    EXPECT_EQ(transform->GetStreamLimits(&a, &b, &c, &d), S_OK);
    // Minimum and maximum of inputs and of outputs: a fixed single stream on each side gives 1 + 1
    // + 1 + 1.
    EXPECT_EQ(a + b + c + d, 4u);
    // By Media Foundation's convention this answer means that stream ids are simply the indices
    // from zero, so 0 is the id used in all calls here.
    EXPECT_EQ(transform->GetStreamIDs(1, &a, 1, &b), E_NOTIMPL);
    ComPtr<IMFMediaType> input;
    // The offered input type names the codec but not the picture. It is good enough to be set
    // below, yet no output type can be derived from it.
    ASSERT_EQ(transform->GetInputAvailableType(0, 0, input.GetAddressOf()), S_OK);
    GUID subtype = GUID_NULL;
    input->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(subtype, MFVideoFormat_H264);
    ComPtr<IMFMediaType> more;
    EXPECT_EQ(transform->GetInputAvailableType(0, 1, more.GetAddressOf()), MF_E_NO_MORE_TYPES);
    // Without a frame size nothing can be offered yet.
    ASSERT_EQ(transform->SetInputType(0, input.Get(), 0), S_OK);
    ComPtr<IMFMediaType> output;
    EXPECT_EQ(transform->GetOutputAvailableType(0, 0, output.GetAddressOf()),
              MF_E_TRANSFORM_TYPE_NOT_SET);
}

}  // namespace

// An input type that says nothing of the picture: the first decoded picture is announced as a
// stream change, and the available type then describes it.
TEST_F(TransformProtocol, AnInputTypeWithoutFormatGetsItFromTheFirstPicture) {
    const Stream stream = Demux("h264.h264", AVMEDIA_TYPE_VIDEO);
    ComPtr<IMFTransform> transform = Create("h264");
    ComPtr<IMFMediaType> input;
    ASSERT_EQ(MFCreateMediaType(input.GetAddressOf()), S_OK);
    // Only major type and subtype are given: no frame size, rate or user data. Accepting this
    // leaves the picture's format open until something has been decoded.
    input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    input->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    ASSERT_EQ(transform->SetInputType(0, input.Get(), 0), S_OK);

    HRESULT hr = MF_E_TRANSFORM_NEED_MORE_INPUT;
    for (const Packet& packet : stream.packets) {
        transform->ProcessInput(0, MakeSample(packet).Get(), 0);
        // No output type was ever set, yet the call does not end in MF_E_TRANSFORM_TYPE_NOT_SET
        // here: the transform decodes first and then reports the stream change, which ends the
        // loop.
        hr = PullOne(transform.Get());
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            break;
        }
    }
    ASSERT_EQ(hr, MF_E_TRANSFORM_STREAM_CHANGE);
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(transform->GetOutputAvailableType(0, 0, type.GetAddressOf()), S_OK);
    UINT32 width = 0;
    UINT32 height = 0;
    MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height);
    EXPECT_EQ(width, 176u);
    EXPECT_EQ(height, 144u);
    ASSERT_EQ(transform->SetOutputType(0, type.Get(), 0), S_OK);
    // The picture that revealed the format was held during the negotiation and is delivered now,
    // with no further input.
    EXPECT_EQ(PullOne(transform.Get()), S_OK);
}
