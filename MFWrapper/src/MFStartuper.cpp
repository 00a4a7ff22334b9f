/*
 * Ties MFStartup to an object's construction and MFShutdown to its destruction, if Check() holds.
 */
#include "MFWrapper/MFStartuper.h"

namespace Quorlen::Proc::MediaFoundation {

MFStartuper::MFStartuper() : m_result(MFStartup(MF_VERSION, MFSTARTUP_LITE)) {}

MFStartuper::~MFStartuper() {
    if (Check()) {
        MFShutdown();
    }
}

}  // namespace Quorlen::Proc::MediaFoundation
