// What qdecode does for each command, on a plug-in session the caller keeps alive. Reports
// (lists, stream information, statistics, time lines) go to `report`; decoded data to the output
// that the options name. Failures are exceptions; the caller turns them into one line.
#pragma once

#include <ostream>

#include "qdecode/CommandLine.h"
#include "qdecode/PluginSession.h"

namespace Quorlen::Tools {

// The registered creators (id, implementation, whether the host may pick it on its own) and the
// possible decoders, one a line, or as one JSON document.
void RunList(PluginSession& session, std::ostream& report, bool json = false);

// The streams of options.file: index, kind, codec and its parameters, start, duration; with a
// session also whether its decoder takes each stream (the decoding stream is created and
// initialised, so a refusal such as a 12-bit picture format shows before anything is decoded).
// Text, or one JSON document when options.json.
void RunInfo(const Options& options, std::ostream& report);
void RunInfo(const Options& options, PluginSession* session, std::ostream& report);

// Decodes the chosen stream of options.file through the registered creator for its codec and
// writes it as options ask.
void RunDecode(const Options& options, PluginSession& session, std::ostream& report);

// Where reports go when decoding: standard error when the decoded data itself goes to standard
// output, standard output otherwise.
bool DataGoesToStandardOutput(const Options& options);

}  // namespace Quorlen::Tools
