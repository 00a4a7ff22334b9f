// The host's grid wrapper: a video stream that owns a plug-in's video decoder and drives it
// through the decoder contract (Quorlen/Proc/Codec/DecoderInternal.h) for streams whose pictures
// are coded as a grid of tiles (still-image containers store large pictures that way). The
// plug-in's stream construction hands grid streams here instead of building its own stream.
//
// A grid stream is a raw stream that implements IStreamRawGrid, seen directly or through the
// host's bit-stream filters. Its packets are the tiles in raster order, `columns * rows` to a
// picture; the wrapper decodes them and puts each group of tiles together into one picture of
// the layout's size (tiles at the right and bottom edges are cut). Over a stream without a layout
// the wrapper hands the decoded frames out as they come.
//
// The wrapper calls the decoder's Open once with the parent's video format (at construction),
// Decode for every packet and then with empty packets until one returns nothing, Flush(target)
// at every seek, ReleaseInternalData at every reset, and GetStatistic, VisitFrameTypes,
// GetFrameType and GetImplName for statistics and visitors. Read, GetPosition, Seek and Reset
// are serialised by one lock; Stop may come from any thread.
#pragma once

#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/Codec/DecoderInternal.h"
#include "Quorlen/Proc/IEffectFactory.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/IStreamVideo.h"

namespace Quorlen::Proc {

// How the tiles of a grid make up a picture.
struct GridLayout {
    // Largest accepted values: a hostile layout must not make the wrapper allocate gigabytes.
    static constexpr int MAX_TILES_PER_SIDE = 256;
    static constexpr int MAX_SIZE = 16384;

    int columns = 1;
    int rows = 1;
    int width = 0;   // of the whole picture, in pixels; at most columns * tile width
    int height = 0;  // at most rows * tile height

    // Sides and size within (0, MAX_TILES_PER_SIDE] and (0, MAX_SIZE].
    bool IsValid() const;
};

// A raw stream of grid tiles.
class IStreamRawGrid : public virtual IStreamRaw {
  public:
    virtual GridLayout GetGridLayout() const = 0;
};

class DecoderGridVideo {
  public:
    // Whether `stream` (or, through host bit-stream filters, its source) is a grid stream with a
    // valid layout of more than one tile. False for ordinary streams and an empty pointer.
    static bool IsGrid(const boost::intrusive_ptr<IStreamRaw>& stream);

    // A video stream reading `parent` through `decoder`, which it takes over (the handle is
    // empty afterwards, also when this throws after the arguments were checked: the decoder is
    // then destroyed). `effects` is kept for the chain; no effect is applied. Throws
    // std::invalid_argument "parentStream is NULL." or "decoder is NULL.", Quorlen::Exception
    // when the parent is not a video stream, its grid layout is invalid, or the decoder's Open
    // fails (exceptions from Open pass unchanged).
    static boost::intrusive_ptr<IStreamVideo> CreateDecoderVideoGridWrapper(
        const boost::intrusive_ptr<IStreamRaw>& parent,
        std::unique_ptr<Codec::DecoderInternalVideo>& decoder,
        const boost::intrusive_ptr<const IEffectFactory>& effects);
};

}  // namespace Quorlen::Proc
