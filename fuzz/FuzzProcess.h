// Process set-up shared by the fuzz targets that decode through the whole road.
#pragma once

#include <glog/logging.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/log.h>
}

namespace Quorlen::Fuzz {

// No log output, and one decoding thread: libavcodec's frame threads would start a thread per
// processor at every decoder open, which costs more than the rest of an input. (H.265 keeps the
// worker threads the driver asks for.)
inline void QuietSingleThreadedDecoding() {
    av_log_set_level(AV_LOG_QUIET);
    av_cpu_force_count(1);
    FLAGS_minloglevel = google::GLOG_FATAL;
    FLAGS_logtostderr = true;
}

}  // namespace Quorlen::Fuzz
