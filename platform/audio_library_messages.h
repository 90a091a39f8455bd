#pragma once
#include <string_view>

// JACK and ALSA write their own diagnostics to standard error: every start without a JACK server
// would print "Cannot connect to server socket …" and, without a sequencer device, ALSA's
// "snd_seq_hw_open … failed", although the program says in its own words what it found. A program
// routes those texts once at start to a sink of its own (the player's start log). The sink gets
// each text as the library wrote it, JACK's with "JACK: " before it; a text that arrives on a thread
// inside a real-time section is dropped. Main thread, before the first JACK or ALSA call; the sink
// may be called on any thread and must be safe to call from several at once.
namespace sonnarius::platform {

using AudioLibraryMessageSink = void (*)(std::string_view text);

// Null: the texts are dropped.
void routeAudioLibraryMessages(AudioLibraryMessageSink sink);

// Called by the platform's JACK and ALSA wrappers (jack_client, alsa_pcm, alsa_sequencer) before
// their library's first call: in a program that routed nothing (the launcher, sntool) the texts
// are dropped, never written raw on its terminal ("Cannot connect to server socket", "Client name
// = … conflits with another running client"), where the program says in its own words what it
// found. A route the program sets stays.
void keepAudioLibraryMessagesOffTheTerminal();

}  // namespace sonnarius::platform
