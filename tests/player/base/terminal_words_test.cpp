/*
 * Checks terminalWords, which turns a text written for the German window into the English one for
 * the terminal. Each case gives a complete window text and the complete terminal text expected for
 * it, so wording, punctuation and the kept variable parts are all compared at once.
 */
#include "player/base/terminal_words.h"

#include <gtest/gtest.h>

namespace sonnarius::base {
namespace {

// The terminal speaks English: a window's German text that reaches it (the "no MIDI input" line,
// the refusal of bench, a status line) comes in English there, with its variable part kept.
TEST(TerminalWords, TheWindowsGermanTextsComeInEnglish) {
    // The cases cover fixed sentences, texts with a number, device name or path inside, a text
    // whose second line is a file's own message, and one that is English already and must pass
    // through unchanged. In the index case the range 0 to 2 is carried over while the word between
    // the numbers is translated.
    const struct {
        const char* window;
        const char* terminal;
    } cases[] = {
        {"Benchmark-Modus", "Benchmark mode"},
        {"Der alte synthetische Direktmodus wurde entfernt. Bitte midionly und midibench=<Datei> verwenden.",
         "The benchmark words bench, benchpitch, benchgain and benchfull are refused: the old synthetic direct mode "
         "was removed. Use midionly with midibench=<MIDI file>."},
        {"Kein MIDI-Eingabegerät gefunden", "no MIDI input device found"},
        {"Ungültiger MIDI-Index (0 bis 2)", "MIDI input index outside the devices (0 to 2)"},
        {"ASIO: JACK / 48000 Hz / 256 frames (MIDI + Maus)", "ASIO: JACK / 48000 Hz / 256 frames (MIDI + mouse)"},
        {"ASIO: JACK / 48000 Hz / 256 frames (Maus)", "ASIO: JACK / 48000 Hz / 256 frames (mouse)"},
        {"MIDI-Gerät getrennt: keys:out", "MIDI device disconnected: keys:out"},
        {"MIDI-Gerät verbunden: kbdlate:keys", "MIDI device connected: kbdlate:keys"},
        {"Maximum 4 Schwellwerke unterstützt", "At most 4 swell boxes are supported"},
        {"ERROR: Die Eigenschaft des Schwellpedals fehlt in logic.json: swell/position. Bitte logic.json erneut aus "
         "dem Designer exportieren.",
         "ERROR: the swell pedal's property is missing in logic.json: swell/position. Export logic.json again from "
         "the designer."},
        {"Voicing nicht geladen. Bisherige Einstellungen bleiben erhalten.\n/x/v.json: bad",
         "Voicing not loaded; the settings so far stay.\n/x/v.json: bad"},
        {"Loaded 2 registers, 122 pipes | startup cache: loaded",
         "Loaded 2 registers, 122 pipes | startup cache: loaded"},
    };
    // A mismatch does not stop the loop, so one run reports every wrong text.
    for (const auto& c : cases) EXPECT_EQ(terminalWords(c.window), c.terminal);
}

}  // namespace
}  // namespace sonnarius::base
