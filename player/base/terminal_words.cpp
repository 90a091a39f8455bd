#include "player/base/terminal_words.h"

#include <array>
#include <utility>

namespace sonnarius::base {

namespace {

using Words = std::pair<std::string_view, std::string_view>;  // German, English

// Whole texts: the start's boxes, the MIDI input's title texts, the voicing's box.
constexpr std::array kWhole = {
    Words{"Sonnarius Orgeldefinition erforderlich", "Sonnarius: organ definition required"},
    Words{"Die Orgeldefinition fehlt.\nBitte das Startargument organjson=<Pfad zur .organ.json> angeben.\nDer alte "
          "Direktmodus ist entfernt.",
          "The organ definition is missing: give the start argument organjson=<path to organ.json> (the old direct "
          "mode was removed)."},
    Words{"Benchmark-Modus", "Benchmark mode"},
    Words{"Der alte synthetische Direktmodus wurde entfernt. Bitte midionly und midibench=<Datei> verwenden.",
          "The benchmark words bench, benchpitch, benchgain and benchfull are refused: the old synthetic direct mode "
          "was removed. Use midionly with midibench=<MIDI file>."},
    Words{"Sonnarius: Startargument fehlt", "Sonnarius: start argument missing"},
    Words{"Kein Samplepfad uebergeben. Bitte die Startargumente pruefen (erstes Argument: Sample-Ordner).",
          "No sample folder given: check the start arguments (the first is the sample folder)."},
    Words{"Kein MIDI-Eingabegeraet gefunden", "no MIDI input device found"},
    Words{"MIDI-Gerät konnte nicht abgefragt werden", "the MIDI device could not be queried"},
    Words{"MIDI-Gerät konnte nicht geöffnet werden", "the MIDI device could not be opened"},
    Words{"MIDI-Start fehlgeschlagen", "the MIDI device could not be started"},
    Words{"Voicing-Datei konnte nicht gespeichert werden.", "The voicing file could not be saved."},
};

// Beginnings: the rest of the text (a name, a path, a reason) is kept.
constexpr std::array kBeginnings = {
    Words{"Container konnte nicht geöffnet werden / cannot open container:\n", "cannot open container: "},
    Words{"MIDI-Gerät getrennt: ", "MIDI device disconnected: "},
    Words{"MIDI-Gerät verbunden: ", "MIDI device connected: "},
    Words{"Ungueltiger MIDI-Index (0 bis ", "MIDI input index outside the devices (0 to "},
    Words{"Voicing nicht geladen. Bisherige Einstellungen bleiben erhalten.\n",
          "Voicing not loaded; the settings so far stay.\n"},
    Words{"Schwellpedal-Property fehlt in logic.json: ", "swell pedal property missing in logic.json: "},
};

// Endings: what comes before them is kept.
constexpr std::array kEndings = {
    Words{" (MIDI + Maus)", " (MIDI + mouse)"},
    Words{" (Maus)", " (mouse)"},
    Words{". Bitte logic.json erneut aus dem Designer exportieren.", ". Export logic.json again from the designer."},
};

}  // namespace

std::string terminalWords(std::string_view text) {
    // A status line's own beginning stays, and the text after it is said in English.
    for (const std::string_view status : {std::string_view("ERROR: "), std::string_view("STARTUP FAILED: ")})
        if (text.starts_with(status)) return std::string(status) + terminalWords(text.substr(status.size()));
    for (const auto& [german, english] : kWhole)
        if (text == german) return std::string(english);
    std::string said(text);
    for (const auto& [german, english] : kBeginnings) {
        if (said.starts_with(german)) {
            said = std::string(english) + said.substr(german.size());
            break;
        }
    }
    for (const auto& [german, english] : kEndings) {
        if (said.ends_with(german)) {
            said = said.substr(0, said.size() - german.size()) + std::string(english);
            break;
        }
    }
    return said;
}

}  // namespace sonnarius::base
