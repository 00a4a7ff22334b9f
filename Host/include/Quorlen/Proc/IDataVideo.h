// One decoded picture, as the video decoders hand it to consumers and the video stream repeats
// it to fill holes. Slots are a binary contract with the plug-in.
#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>
#include <boost/rational.hpp>

#include "Quorlen/Conf/ColorSpace.h"
#include "Quorlen/PixFmt.h"
#include "Quorlen/Proc/IData.h"

struct AVFrame;

namespace Quorlen::Proc {

// Values of IDataVideo::GetFieldMode.
enum FieldMode : int {
    FIELD_MODE_PROGRESSIVE = 0,
    FIELD_MODE_TOP_FIRST = 1,
    FIELD_MODE_BOTTOM_FIRST = 2,
};

class IDataVideo : public virtual IData {
  public:
    // The FFmpeg frame under the picture; borrowed, valid while the picture lives.
    virtual const AVFrame* GetAVFrame() const = 0;  // slot 8
    virtual int GetWidth() const = 0;               // slot 9
    virtual int GetHeight() const = 0;              // slot 10
    virtual PixFmt GetPixelFormat() const = 0;      // slot 11
    virtual int GetPlaneCount() const = 0;          // slot 12
    // Pixels of one plane. Throws std::out_of_range for a plane outside [0, GetPlaneCount()).
    virtual const uint8_t* GetData(int plane) const = 0;  // slot 13
    // Bytes from one line of the plane to the next.
    virtual int GetStride(int plane) const = 0;  // slot 14
    // Pixels for writing; a picture shared with another frame object is copied first.
    virtual uint8_t* GetWritableData(int plane) = 0;  // slot 15
    // 0 progressive, 1 top field first, 2 bottom field first, other values other layouts.
    virtual int GetFieldMode() const = 0;     // slot 16
    virtual void SetFieldMode(int mode) = 0;  // slot 17
    virtual bool IsKeyFrame() const = 0;      // slot 18
    virtual void SetKeyFrame(bool key) = 0;   // slot 19
    // Width / height of one pixel; 0/1 when unknown.
    virtual boost::rational<int> GetSampleAspectRatio() const = 0;           // slot 20
    virtual void SetSampleAspectRatio(const boost::rational<int>& sar) = 0;  // slot 21
    virtual Conf::ColorSpace GetColorSpace() const = 0;                      // slot 22
    virtual void SetColorSpace(const Conf::ColorSpace& colorSpace) = 0;      // slot 23
    // FFmpeg AVPictureType number (1 I, 2 P, 3 B, 0 unknown).
    virtual int GetPictureType() const = 0;  // slot 24
    // Extra field periods to show the picture for (FFmpeg's repeat_pict).
    virtual int GetRepeatCount() const = 0;  // slot 25
    // A new frame object with this one's times and flags: false shares the same picture by
    // reference (same plane pointers), true copies the pixels into new planes.
    virtual boost::intrusive_ptr<IDataVideo> CloneData(bool deep) const = 0;  // slot 26

    // Operations added after the original slots, so that none of those moves.

    // Compressed packets the picture was decoded from: 2 when its two fields came as two
    // separate packets (field pictures), 1 for a picture coded whole, however interlaced. The
    // field order stays GetFieldMode's. 1 unless set.
    virtual int GetPacketCount() const = 0;  // slot 27
    // Values below 1 are taken as 1.
    virtual void SetPacketCount(int count) = 0;  // slot 28
    // Sets GetRepeatCount's value (values below 0 are taken as 0).
    virtual void SetRepeatCount(int count) = 0;  // slot 29
    // Whether the frame is filler that a decoding stream made to close a hole in the time line
    // (a decoded picture shown again, early or longer), not a picture decoded for this time.
    // False unless set; clones keep it.
    virtual bool IsFiller() const = 0;        // slot 30
    virtual void SetFiller(bool filler) = 0;  // slot 31
};

}  // namespace Quorlen::Proc
