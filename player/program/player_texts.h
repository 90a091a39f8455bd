#pragma once
#include <string>

#include "player/pages/stream_options.h"
#include "player/program/run_options.h"
#include "player/samples/sample_read_options.h"

// The player's fixed texts: the usage of --help and the start log's mode line. Pure functions;
// any thread.
namespace sonnarius::program {

// The usage text of --help.
std::string playerUsage();

// Which mode the run takes and what it does with midibench=, on the terminal and in the start log:
// "mode 'midionly': plays midibench=piece.mid once, then ends", "mode 'midonly': plays MIDI input
// live until Ctrl-C; midibench= is not played (the mode that plays it is 'midionly')". Any word but
// midionly (and the refused bench words) plays live, a mistyped one too; `windowed`: a window's
// closing ends it as well.
std::string modeLine(const RunOptions& options, bool windowed);

// The status line once the driver output plays: "ASIO: <output> (MIDI + Maus)", with "(Maus)" in
// place of "(MIDI + Maus)" when no MIDI input port is offered (neither JACK nor the ALSA sequencer
// took one, or a benchmark plays its file).
std::string asioStatusText(const std::string& output, bool midiInput);

// The start log's first line after the tick count: "mode=...; midi_file_configured=...; ...".
std::string startLogModeLine(const RunOptions& options, const RunState& state, const samples::SampleReadOptions& reads,
                             const snstream::StreamSettings& stream);

}  // namespace sonnarius::program
