// A stream whose format lacks what its decoder needs cannot be decoded; the plug-in's error then
// says so in the user's words for every host, not only qdecode: the file and the stream (as the
// file source names them), what is missing, and after that the decoder's own words with their
// error code. The fixtures are made to lack one thing each (see make-fixtures.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "PluginDecoding.h"
#include "Quorlen/Exception.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Proc::MediaType;

// Each fixture holds one stream, so the file source numbers it #0; the codec is the one it was
// written with.
struct NeedCase {
    const char* fixture;
    MediaType type;
    const char* stream;   // how the error names the stream
    const char* missing;  // what the fixture was made to lack
};

const NeedCase NEEDS[] = {
    {"pcm_no_channels.wav", MediaType::Audio, "audio stream #0 (pcm_s16le)", "no channel count"},
    {"mpeg4_0x0.avi", MediaType::Video, "video stream #0 (mpeg4)", "no picture size (0x0)"},
    {"aac_reserved_rate.m4a", MediaType::Audio, "audio stream #0 (aac)",
     "no valid AudioSpecificConfig (reserved sampling frequency index 13)"},
};

TEST(DecoderNeeds, TheErrorNamesTheFileTheStreamAndWhatIsMissingBeforeTheDecodersWords) {
    for (const NeedCase& c : NEEDS) {
        SCOPED_TRACE(c.fixture);
        const std::string path = Fixture(c.fixture);
        try {
            OpenDecodingStream(path, c.type);
            ADD_FAILURE() << "the decoder was opened";
        } catch (const Quorlen::Exception& e) {
            const std::string text = e.what();
            EXPECT_THAT(text, testing::StartsWith(path + ": " + c.stream + " has " + c.missing +
                                                  ", which its decoder needs: "));
            // The decoder's own words follow, ending with the code of the failed call.
            EXPECT_THAT(text, testing::ContainsRegex("needs: [A-Z][^:]+: .*\\((MF_)?E_[A-Z_]+, "
                                                     "0x[0-9A-F]{8}\\)$"));
        }
    }
}

}  // namespace
