// The plug-in's only export. The host calls Registrator once after loading the library; it
// registers one decoder creator per audio and per video decoder id that the wrapper library
// offers, then the names of every decoder that could be offered. It keeps no state.
#include <string>
#include <vector>

#include "MFWrapper/DecoderTable.h"
#include "MFWrapper/MFStartuper.h"
#include "Plugin/CreateStream.h"
#include "Plugin/Export.h"
#include "Proc/Codecs/CodecBase/DecoderCreatorsDefault.h"
#include "Quorlen/Core/CoreManagerOptions.h"
#include "Quorlen/Proc/IPluginRegistry.h"
#include "Quorlen/Proc/ImplNames.h"

namespace {

using Quorlen::Core::CoreManagerOptions;
using Quorlen::Proc::IPluginRegistry;
using Quorlen::Proc::MediaType;
using Quorlen::Proc::ImplNames::MEDIA_FOUNDATION;
namespace MF2FF = Quorlen::Proc::MediaFoundation::MF2FF;
namespace Codec = Quorlen::Proc::Codec;

void RegisterAll(IPluginRegistry& registry) {
    const std::vector<std::string> blackList =
        registry.GetStringListOption(CoreManagerOptions::BlackListCodecOption(
            CoreManagerOptions::CoderType(1), MEDIA_FOUNDATION));
    const std::vector<std::string> whiteList =
        registry.GetStringListOption(CoreManagerOptions::WhiteListCodecOption(
            CoreManagerOptions::CoderType(1), MEDIA_FOUNDATION));
    // Read after the lists, so that the lists' reads stay the first calls on the registry.
    const bool gapless = CoreManagerOptions::IsOn(registry.GetStringListOption(
        CoreManagerOptions::GaplessOption(CoreManagerOptions::CoderType(1), MEDIA_FOUNDATION)));
    MF2FF::RegisterDecoders(whiteList, blackList);

    for (const std::string& id : MF2FF::GetDecoderIdList(MediaType::Audio)) {
        registry.RegisterDecoderCreator(
            Codec::CreateDecoderCreatorAudio(id, MEDIA_FOUNDATION, true,
                                             gapless ? Quorlen::Plugin::CreateStreamAudioGapless
                                                     : Quorlen::Plugin::CreateStreamAudio));
    }
    for (const std::string& id : MF2FF::GetDecoderIdList(MediaType::Video)) {
        registry.RegisterDecoderCreator(Codec::CreateDecoderCreatorVideo(
            id, MEDIA_FOUNDATION, true, Quorlen::Plugin::CreateStreamVideo));
    }
    for (const std::string& name : MF2FF::GetPossibleDecoders(MediaType::Audio)) {
        registry.RegisterPossibleDecoder(MEDIA_FOUNDATION, MediaType::Audio, name);
    }
    for (const std::string& name : MF2FF::GetPossibleDecoders(MediaType::Video)) {
        registry.RegisterPossibleDecoder(MEDIA_FOUNDATION, MediaType::Video, name);
    }
}

}  // namespace

extern "C" QUORLEN_PLUGIN_EXPORT void Registrator(IPluginRegistry* registry) {
    const Quorlen::Proc::MediaFoundation::MFStartuper startuper;
    if (!startuper.Check()) {
        return;
    }
    RegisterAll(*registry);
}
