// Every text the player's windows show is German, as their headings are: a table of each window's
// texts (titles, headings, labels, buttons, status lines, boxes and file dialogs) from the functions
// and constants the windows take them from, and the lower layers' messages as the windows say them,
// checked for English words and for German words spelt without their umlauts or ß. Names the organ
// gives (stops, divisions, perspectives) and paths are their own and not in the table.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/reference_run.h"
#include "common/document_text.h"
#include "common/shown_number.h"
#include "common/text_pattern.h"
#include "platform/library_wait.h"
#include "player/audio/asio_backend.h"
#include "player/audio/midi_devices.h"
#include "player/audio/midi_open.h"
#include "player/audio/system_drivers.h"
#include "player/base/memory_ran_out.h"
#include "player/base/terminal_words.h"
#include "player/base/window_words.h"
#include "player/base/word_table.h"
#include "player/loading/full_ram_preload.h"
#include "player/loading/organ_load_rules.h"
#include "player/loading/startup_cache.h"
#include "player/loading/startup_cache_session.h"
#include "player/measure/acoustic_answers.h"
#include "player/measure/acoustic_test.h"
#include "player/measure/conductor.h"
#include "player/notes/note_verdict.h"
#include "player/program/output_supervision.h"
#include "player/program/play_summary.h"
#include "player/program/player_texts.h"
#include "player/program/sampled_tremulants.h"
#include "player/program/status_posts.h"
#include "player/registration/crescendo.h"
#include "player/registration/romantic_combinations.h"
#include "player/samples/container_registry.h"
#include "player/settings/custom_temperament.h"
#include "player/settings/preferences_document.h"
#include "player/windows/calibration_layout.h"
#include "player/windows/combinations_layout.h"
#include "player/windows/combinations_session.h"
#include "player/windows/crescendo_layout.h"
#include "player/windows/crescendo_session.h"
#include "player/windows/designer_live_status.h"
#include "player/windows/keyboard_layout.h"
#include "player/windows/main_frame.h"
#include "player/windows/main_layout.h"
#include "player/windows/main_window_model.h"
#include "player/windows/profile_file_reading.h"
#include "player/windows/profile_file_texts.h"
#include "player/windows/series_banner_layout.h"
#include "player/windows/setter_panel.h"
#include "player/windows/setter_session.h"
#include "player/windows/start_box.h"
#include "player/windows/status_text.h"
#include "player/windows/temperament_form.h"
#include "player/windows/tuning_editor.h"
#include "player/windows/tuning_layout.h"
#include "player/windows/voicing_grid.h"
#include "player/windows/voicing_layout.h"
#include "player/windows/window_texts.h"
#include "tests/support/common/language_faults.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/windows/aids_fixture.h"
#include "tests/support/windows/setter_fixture.h"

namespace sonnarius::windows {
namespace {

struct Text {
    std::string window;
    std::string text;
};

void addControls(std::vector<Text>& out, const std::string& window, const std::vector<WindowControl>& controls) {
    for (const WindowControl& c : controls)
        if (!c.label.empty()) out.push_back({window, c.label});
}

void addAid(std::vector<Text>& out, const std::string& window, const AidProfileTexts& t) {
    for (const std::string* text : {&t.caption, &t.askCaption, &t.askUnsaved, &t.busy, &t.saveFailed, &t.refused,
                                    &t.filterName, &t.saveTitle, &t.loadTitle})
        out.push_back({window, *text});
}

std::vector<Text> windowTexts() {
    std::vector<Text> out;
    // The main window: headings, buttons, the mixer, the keyboards' names and every form of the
    // status line.
    for (const char* text : {kTopHeading, kPanelHeading, kOtherRegisters, kLoadingStatus, kMixerHeading, kLevelCaption,
                             kDelayCaption})
        out.push_back({"main", text});
    for (const char* label : kCommandLabels) out.push_back({"main", label});
    KeyboardInfo keyboard;
    keyboard.manualId = 2;
    keyboard.name = "Hauptwerk";
    out.push_back({"main", keyboardLabel(keyboard)});
    StatusFigures figures;
    figures.startupCacheLoading = false;
    for (const char* state : {"off", "loaded", "rebuilt"}) {
        figures.startupCache = state;
        out.push_back({"main", statusText(figures)});
    }
    figures.startupCacheLoading = true;
    out.push_back({"main", statusText(figures)});
    for (std::int32_t stage = 0; stage <= 7; ++stage) {
        figures.bench = {stage, true, 1, 2, 3, 4};
        out.push_back({"main", statusText(figures)});
    }
    figures.bench = {};
    figures.directReadError = 5;
    figures.directReadFailures = 3;
    out.push_back({"main", statusText(figures)});
    // The questions' buttons.
    for (const char* label : {kYesLabel, kNoLabel, kCancelLabel}) out.push_back({"question", label});

    // The setter.
    addControls(out, "setter", setterPanelLayout({{1, "Pedal"}}, 10, 10).controls);
    for (const char* text : {kSetterTitle, kSetterIdleStatus, kSetterArmedStatus}) out.push_back({"setter", text});

    // The crescendo and the combinations.
    addControls(out, "crescendo", crescendoLayout({kCrescendoWindowWidth, kCrescendoWindowHeight}).controls);
    registration::crescendo::View crescendo;
    crescendo.mode = "visible";
    crescendo.errorText = "Wrong organ or unsupported crescendo profile";
    out.push_back({"crescendo", crescendoStatusLine(crescendo, true)});
    crescendo.mode = "blind";
    out.push_back({"crescendo", crescendoStatusLine(crescendo, false)});
    addAid(out, "crescendo", crescendoTexts());
    addControls(out, "combinations",
                combinationsLayout({"Tutti"}, {kCombinationsWindowWidth, kCombinationsWindowHeight}).controls);
    registration::romantic::View combinations;
    out.push_back({"combinations", combinationsStatusLine(combinations, true)});
    out.push_back({"combinations", combinationsStatusLine(combinations, false)});
    out.push_back({"combinations", kCombinationsTitle});
    addAid(out, "combinations", combinationsTexts());

    // The tuning and custom temperament windows.
    addControls(out, "tuning", tuningControls(true));
    for (const std::string& entry : temperamentEntries({})) out.push_back({"tuning", entry});
    settings::TuningSettings tuning;
    for (const bool known : {false, true}) {
        TuningFigures f;
        f.originalKnown = known;
        const TuningLabels labels = tuningLabels(tuning, f);
        for (const std::string* text : {&labels.status, &labels.a1, &labels.flue, &labels.attraction, &labels.time})
            out.push_back({"tuning", *text});
    }
    addControls(out, "custom temperament", customTemperamentControls());

    // The voicing window, its grid's headings and the filter window.
    addControls(out, "voicing", voicingWindowLayout({1700, 860}, 2).controls);
    for (int column = 0; column <= 4; ++column) out.push_back({"voicing", voicingColumnHeading(column, 2, "Hauptwerk")});
    out.push_back({"voicing", kBaseHarmHeading});
    out.push_back({"voicing", kPipeHeading});
    addControls(out, "filter", filterWindowControls({"Hauptwerk"}));

    // The measurement windows: the acoustic calibration window in every state of its test, and the
    // series banner running, finished and failed (the failure's reason is the series' own words,
    // as its files give it, and is not in the table).
    out.push_back({"calibration", kCalibrationTitle});
    for (const CalibrationButton& b : kCalibrationButtons) out.push_back({"calibration", b.label});
    for (std::uint32_t state = 0; state <= 8; ++state)
        for (const bool musical : {false, true}) {
            measure::AcousticView view;
            view.state = state;
            view.voices = 120;
            view.target = 90;
            view.run = 2;
            view.musical = musical;
            out.push_back({"calibration", calibrationStatusText(view)});
        }
    out.push_back({"banner", kBannerTitle});
    out.push_back({"banner", kBannerButtonCaption});
    for (const char* mode : {"streaming", "compressed", "allram"})
        for (int end = 0; end <= 2; ++end) {
            measure::Conductor::Status status;
            status.mode = mode;
            status.workers = 4;
            status.ioWorkers = 2;
            status.buffer = 256;
            status.run = 1;
            status.runs = 3;
            status.speed = 100.0;
            status.stereo = 300;
            status.bestStereo = 320;
            status.bestSpeed = 110.0;
            status.disturbances = 1;
            status.progressIndex = 2;
            status.progressTotal = 5;
            status.finished = end == 1;
            status.failed = end == 2;
            out.push_back({"banner", formatSeriesBanner(status)});
            out.push_back({"banner", seriesBannerProgress(status)});
        }

    // The titles, boxes and file dialogs that no layout holds.
    for (const char* text : {kSetterNotLoadedText, kSetterLoadingText, kSetterBusyAtCloseText, kSetterUnsavedAtCloseCaption,
                             kSetterUnsavedAtCloseText, kSetterRefusedText, kSetterSaveTitle, kSetterLoadTitle,
                             kSetterFilterName, kSetterBusyText, kSetterSaveFailedText, kSetterFolderFailedText,
                             kSetterPointerFailedText, kSetterUnsavedBeforeLoadText, kSetterCaption})
        out.push_back({"setter box", text});
    for (const char* text : {kNoCrescendoText, kCrescendoRowsHeading, kCrescendoCaption})
        out.push_back({"crescendo", text});
    out.push_back({"combinations", kNoCombinationsText});
    for (const char* text : {kVoicingTitle, kVoicingCaption, kVoicingUnsavedText, kVoicingClearAllText,
                             kVoicingNoPipeText, kVoicingNoOrganText, kVoicingSaveTitle, kVoicingLoadTitle,
                             kVoicingFilterName, kFilterFieldMessage})
        out.push_back({"voicing", text});
    out.push_back({"filter", filterWindowTitle(3, "Prinzipal 8'", 60)});
    for (const char* text : {kTuningTitle, kCustomTemperamentTitle, kTemperamentCaption, kTemperamentNameMessage,
                             kTemperamentCentsMessage, kTemperamentIdTakenMessage, kTemperamentNameTakenMessage})
        out.push_back({"tuning", text});
    out.push_back({"tuning", std::string(settings::kTemperamentSaveFailedMessage)});
    out.push_back({"file dialog", kAllFilesFilterName});
    out.push_back({"main", startTitle()});
    settings::DesignerLiveCounters live;
    live.valuesReceived = 4;
    live.unmatchedPipes = 1;
    live.resets = 2;
    out.push_back({"voicing", designerLiveStatusText(live)});

    // What a profile file that cannot be read or written is, as the aids' boxes say it.
    ProfileReadFailure failure;
    failure.limit = 8 << 20;
    for (const auto result : {platform::DocumentRead::notRegular, platform::DocumentRead::tooLarge,
                              platform::DocumentRead::cannotOpen, platform::DocumentRead::readFailed}) {
        failure.result = result;
        failure.mode = 0010000;  // a FIFO
        failure.systemError = 13;
        for (const ProfileKind* kind : {&kRegistrationProfile, &kVoicingProfile})
            out.push_back({"profile box", profileReadFailureText(kind->cannotRead, "", failure)});
    }
    // A profile saved as UTF-16, with its byte-order mark or without one, and one holding a NUL.
    failure.result = platform::DocumentRead::otherEncoding;
    for (const std::string_view bytes : {std::string_view("\xFF\xFE{\0", 4), std::string_view("{\0\"\0", 4),
                                         std::string_view("[\n  1,\0\n", 8)}) {
        failure.encoding = documentEncodingRefusal(bytes);
        out.push_back({"profile box", profileReadFailureText(kRegistrationProfile.cannotRead, "", failure)});
    }
    // A profile the aid refuses, with the reader's reason as the box says it.
    for (const ProfileKind* kind : {&kRegistrationProfile, &kVoicingProfile})
        out.push_back({"profile box", profileRefusedText(*kind, "", "Unexpected end of JSON at JSON offset 10")});
    for (const unsigned mode : {0100000u, 0040000u, 0010000u, 0020000u, 0060000u, 0140000u, 0120000u})
        out.push_back({"profile box", fileKindWords(mode)});
    for (const int error : {1, 2, 5, 13, 17, 20, 21, 22, 24, 28, 30, 36, 40, 122})
        out.push_back({"profile box", systemErrorWords(error)});
    return out;
}

// The lower layers' messages, each composed as its writer composes it, as the window says them.
struct Said {
    std::string window;
    std::string text;  // in the program's words
};

// The verdicts on a piece's notes, one reason and several, for an organ whose manual 1 runs 36..67
// and manual 2 36..96, played by channels 1 and 2 (and, for the host, by every channel).
std::vector<Said> pieceVerdicts() {
    const std::vector<notes::ManualCompass> organ{{1, 36, 67}, {2, 36, 96}};
    std::array<std::int32_t, notes::kChannels> map{};
    map[0] = 1;
    map[1] = 2;
    const notes::NoteRoutes byChannel = notes::NoteRoutes::ofChannelMap(organ, map);
    const notes::NoteRoutes host = notes::NoteRoutes::ofEveryChannel(organ, {1});
    const auto tally = [](const notes::NoteRoutes& routes, std::initializer_list<std::pair<int, int>> struck) {
        notes::NoteTally t;
        for (const auto& [channel, key] : struck)
            t.add(static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(key),
                  routes.fate(static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(key)));
        return t;
    };
    std::vector<Said> out;
    const auto say = [&](const notes::NoteRoutes& routes, const notes::NoteTally& t) {
        out.push_back({"start box", notes::judgeNotes("drums.mid", t, routes).text});
    };
    say(byChannel, tally(byChannel, {{9, 36}, {9, 38}}));
    say(byChannel, tally(byChannel, {{9, 36}, {10, 38}, {0, 60}}));
    say(byChannel, tally(byChannel, {{0, 20}}));
    say(byChannel, tally(byChannel, {{0, 20}, {0, 30}, {0, 100}, {0, 60}, {9, 40}, {0, 72}, {0, 84}, {1, 97}}));
    say(byChannel, tally(byChannel, {{0, 72}, {0, 73}, {1, 72}, {1, 74}}));
    say(host, tally(host, {{3, 72}, {3, 80}, {3, 50}}));
    say(notes::NoteRoutes::ofKeyboard(), tally(notes::NoteRoutes::ofKeyboard(), {{9, 20}, {9, 30}}));
    notes::NoteTally silent = tally(byChannel, {{0, 60}, {0, 64}});
    silent.noStopDrawn();
    say(byChannel, silent);
    say(byChannel, notes::NoteTally{});
    return out;
}

std::vector<Said> messagesFromBelow(const std::filesystem::path& scratch) {
    std::vector<Said> out;
    // The status line: what the audio worker posts, its failures and how long it played.
    const std::uint64_t played = 10'200'000'000;
    const audio::JackServerName server{"default", false};
    const audio::JackServerName named{"o2", true};
    for (const std::string& failure :
         {std::string("the audio server stopped"), audio::jackServerLostText(server), audio::jackServerLostText(named),
          std::string("the ALSA device hw:1 stopped playing (Input/output error)")}) {
        out.push_back({"status", program::errorStatus(program::laterFailureText(failure, played))});
        out.push_back({"status", program::errorStatus(program::laterFailureText(failure, 302'000'000'000))});
    }
    for (const bool midi : {true, false})
        out.push_back({"status", program::asioStatusText("JACK / 48000 Hz / 256 frames", midi)});
    out.push_back({"status", program::audioStatus("api=wasapi;frames=480;format=float32;latency_ms=20")});
    out.push_back({"status", loading::fullRamProgressText(8192, 100000)});
    out.push_back({"status", program::FollowedPeriod{256, 512, "JACK / 48000 Hz / 512 frames"}.text()});
    out.push_back({"status", audio::midiDeviceLostText("USB Keyboard:port 2")});
    out.push_back({"status", audio::midiDeviceJoinedText("USB Keyboard:port 2")});
    for (const char* message : {"series finished", "finished on request", "FAILED: no run passed"})
        out.push_back({"status", program::seriesStatus(message)});
    out.push_back({"status", program::errorStatus(std::string(program::kNoLogicDocument))});
    // Where the organ's check stops the load, as every program says it.
    const std::string where = "\nRegister: P8 | Perspective: P1 | Note: C2 (MIDI 36) | Layer: ";
    for (const std::string& stop :
         {"Sample error: cannot open /o/P8/Close/Main/036.wav: No such file or directory" + where +
              "Main\nFile: /o/P8/Close/Main/036.wav",
          "Sample error: Organ sample reference leaves sample root" + where + "R0\nFile: ../R0/036.wav",
          std::string("Mixed sample rates are not supported: /o/O4/Close/Main/036.wav is recorded at 44100 Hz, the "
                      "recordings loaded before it at 48000 Hz"),
          std::string(loading::kNoRankFolders), std::string(loading::kNoPlayableNotes)}) {
        out.push_back({"status", program::errorStatus(stop)});
        out.push_back({"status", program::startupFailedStatus(stop)});
    }
    // A library call that has waited long, as the status line says it.
    for (const std::string& what : {platform::jackServerWait("jack0"), platform::alsaDeviceWait("hw:0"),
                                    platform::alsaDeviceListWait(), platform::alsaSequencerWait(),
                                    platform::childProgramWait(4242)}) {
        out.push_back({"status", platform::libraryWaitNote(what)});
        // Still under way when the first signal came.
        out.push_back({"status", platform::libraryWaitNote(what, SIGINT)});
    }

    // The startup cache's state, off because the settings folder is a file.
    loading::StartupCacheOutcome outcome;
    out.push_back({"status", program::loadedStatus(2, 122, loading::StartupCacheSession::statusText(outcome))});
    const std::filesystem::path file = scratch / "Sonnarius";
    fixtures::writeWholeFile(file, "not a folder");
    std::string why;
    EXPECT_FALSE(loading::loadOrCreateStartupCacheSecret(file, why));
    outcome.offReason = why;
    out.push_back({"status", loading::StartupCacheSession::statusText(outcome)});
    outcome = {};
    outcome.state = "hit";
    out.push_back({"status", loading::StartupCacheSession::statusText(outcome)});
    outcome.state = "rebuilt";
    for (const char* reason : {"no cache file", "made with another settings folder", "2 sample files changed since the save",
                               "1 sample file changed since the save", "made for another organ: Demo in /organs/demo",
                               "other cache version 7; this player writes version 8", "authentication failed (damaged file)",
                               "the file's 100 bytes are too short to be a startup cache"}) {
        outcome.rebuildReason = reason;
        out.push_back({"status", loading::StartupCacheSession::statusText(outcome)});
    }
    outcome.saveError = "Disk quota exceeded";
    out.push_back({"status", loading::StartupCacheSession::statusText(outcome)});

    // The title's MIDI input.
    audio::MidiOpened midi;
    midi.devices = 3;
    midi.index = 1;
    midi.name = "USB Keyboard";
    for (const auto result : {audio::MidiOpened::Result::Opened, audio::MidiOpened::Result::NoDevice,
                              audio::MidiOpened::Result::IndexOutside, audio::MidiOpened::Result::QueryFailed,
                              audio::MidiOpened::Result::OpenFailed, audio::MidiOpened::Result::StartFailed}) {
        midi.result = result;
        out.push_back({"title", audio::midiTitleText(midi)});
    }

    // The "Audio output" box of the start: the device's refusals.
    out.push_back({"start box", "Audio output"});
    out.push_back({"start box", audio::jackServerMissingText(server, {44100, 512})});
    out.push_back({"start box", audio::jackServerMissingText(named, {})});
    // A server the probe could not ask: a close left behind still waits for it.
    for (const char* why : {"a JACK client this program closed is still waiting for the server, which has not answered "
                            "for 10 s; no other client can be opened",
                            "a JACK client this program closed is still waiting for the server, and the program was "
                            "asked to end; no other client is opened"})
        out.push_back({"start box", audio::jackServerUnaskedText(why)});
    out.push_back({"start box", audio::deviceRateRefusal("JACK", 48000, 44100, 256)});
    out.push_back({"start box", audio::deviceRateRefusal("ALSA:hw:0", 48000, 0, 0)});
    out.push_back({"start box", audio::devicePeriodRefusal("JACK", 512, 256, 256, 256, 0)});
    out.push_back({"start box", audio::devicePeriodRefusal("JACK", 512, 64, 4096, 256, 0)});
    out.push_back({"start box", audio::devicePeriodRefusal("ALSA:hw:0", 32, 64, 4096, 0, 0)});

    // The start's warning of a band profile file it cannot use (bandsfile=), saying why and where.
    fixtures::writeWholeFile(scratch / "bands.bin", "not a table");
    for (const std::filesystem::path& bands : {scratch / "missing.bin", scratch, scratch / "bands.bin"})
        out.push_back({"start box", "Band profile file could not be read (bandsfile=): " + samples::loadBandProfileFile(bands)});

    // The start's refusals of a logic document that is no UTF-8 text or does not fit the organ.
    out.push_back({"start box", "Cannot open logicjson file: /x/logic.json " +
                                    documentEncodingRefusal(std::string_view("[\n  1,\0\n", 8))});
    out.push_back({"start box", std::string("logicjson= /x/logic.json: ") + program::kTremulantLogicMissing});
    // The memory refusals, each with where its figure came from.
    out.push_back({"status", program::errorStatus(base::memoryRanOutText("while the engine was made or played"))});
    for (const char* origin : {"MemAvailable", "the cgroup's limit less its use, below MemAvailable"}) {
        loading::FullRamSetup fullRam;
        fullRam.memory = {true, std::uint64_t{2} << 30, std::uint64_t{8} << 30, origin};
        try {
            loading::preloadFullRam({}, 0, fullRam);
        } catch (const std::exception& e) {
            out.push_back({"status", program::errorStatus(e.what())});
        }
    }
    // A reference run's scripted answers it cannot take.
    out.push_back({"start box", "Reference run"});
    for (const char* answers : {"1 start\nsoon start\n", "1 stop\n", "3 start\n2 abort\n"})
        out.push_back({"start box", "SONNARIUS_REFERENCE_ANSWERS: " + measure::parseScriptedAnswers(answers, "/x/a.txt").error});
    // What follows the record of organ preferences or a setter file, shown as it was found.
    for (const std::string& text : {std::string("{} x"), std::string("{}\0", 3)}) {
        try {
            settings::parsePreferencesDocument(text, settings::kOrganPreferencesFormat, "org", true);
        } catch (const std::exception& e) {
            out.push_back({"status", e.what()});
        }
        try {
            settings::parseFlatStringMap(text);
        } catch (const std::exception& e) {
            out.push_back({"status", e.what()});
        }
    }

    // The "MIDI file" box of the start and the launcher's reasons: what of a piece cannot play.
    for (const Said& verdict : pieceVerdicts()) out.push_back(verdict);

    // What the setter's status line says of a profile it refused.
    testing::LoadedSetter setter;
    for (const char* profile :
         {"{", "{}", R"({"format":"another"})",
          R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":"another organ"})"}) {
        setter.setter.postProfileLoad(std::make_shared<const std::string>(profile));
        setter.drain();
        out.push_back({"setter", setter.setter.statusText()});
    }
    // And the crescendo's of another organ's profile.
    testing::LoadedAids aids;
    aids.crescendo.postProfileLoad(std::make_shared<const std::string>(testing::LoadedAids::foreignCrescendoProfile(30)));
    aids.combinations.postProfileLoad(std::make_shared<const std::string>("{}"));
    aids.settle();
    out.push_back({"crescendo", aids.crescendo.view()->errorText});
    out.push_back({"combinations", aids.combinations.view()->errorText});
    return out;
}

// What the check finds: the English words and the stand-in spellings that German windows showed,
// and nothing in German words that merely hold the same letters, nor in names.
TEST(WindowLanguage, TheCheckFindsEnglishWordsAndStandInSpellings) {
    for (const char* foreign :
         {"Audio output", "ERROR: the audio server stopped after 10.2 s of playing",
          "Start-Cache: aus (the settings folder /x is a regular file, not a folder)",
          "Registrierungen: Tractura im Player", "Belegung geaendert", "Kein MIDI-Eingabegeraet gefunden",
          "Alle Benutzerwerte loeschen", "Bitte Schliessen erneut ausführen", "STOP - AUSSETZER HOERBAR",
          "Diese Logikdatei enthält keine Crescendo-Properties.", "Designer-Live: 2 | Resets: 1", "gross",
          // Numbers with a decimal point, and ASCII quotation marks.
          "FEHLER: der Audioserver wurde nach 34.6 s Spielzeit beendet", "Aktuell a¹ = 440.0 Hz", "DSP: 12.5%",
          "Laden 0.25 s", "zum Beispiel \"jackd -d dummy\"", "der Modus muss \"blind\" sein",
          // Three dots where the windows write "…", a sentence after "FEHLER: " in small letters, a1.
          "Speichern unter...", "Profil laden...", "FEHLER: der Audioserver wurde beendet",
          "Auch A darf abweichen; a1 ist die gewählte Grundreferenz.",
          // The windows' typography: a number apart from its unit, grouped from a thousand on, an en
          // dash in a range and a title, one blank between words.
          "DSP: 0,5% (max 20,6%)", "Windmodell: Effektstärke (0-200 %)", "Sonnarius v1.55 Vivatrax1 - Orgelspieltisch",
          "Swell  (Manual 3)", "der JACK-Server läuft mit 44100 Hz"})
        EXPECT_NE(fixtures::germanTextFaults(foreign), std::vector<std::string>{}) << foreign;
    for (const char* german :
         {"Schließen", "Aktuell a¹ = 440,0 Hz", "Zuerst die Orgel laden", "Quelle", "neue Werte", "ausschließlich",
          "STOP – AUSSETZER HÖRBAR", "organjson=<Pfad zur .organ.json>", "„sonnarius-organ-project“",
          "JACK_DEFAULT_SERVER", "Stimmen: 12/4.096 | DSP: 12,5 % (max 90,1 %)", "bei 17.464 Stimmen",
          "Sonnarius v1.55 Vivatrax1", "Tool 1.0.0-sim", "Version 1.2.3", "der Modus muss „blind“ sein",
          "zum Beispiel „jackd -r 44.1“", "SonnariusStart_v140.log", "Speichern unter …", "Freie Kombin…",
          "FEHLER: Der Audioserver wurde beendet", "FEHLER: midionly braucht midibench=", "Stimmung (a¹)"})
        EXPECT_EQ(fixtures::germanTextFaults(german), std::vector<std::string>{}) << german;
}

TEST(WindowLanguage, EveryWindowTextIsGerman) {
    const std::vector<Text> texts = windowTexts();
    EXPECT_GT(texts.size(), 100u);
    for (const Text& t : texts) {
        EXPECT_FALSE(t.text.empty()) << t.window;
        EXPECT_EQ(fixtures::germanTextFaults(t.text), std::vector<std::string>{}) << t.window << ": " << t.text;
        EXPECT_EQ(t.text.find(base::kWithoutGermanWords), std::string::npos) << t.window << ": " << t.text;
    }
}

// The lower layers compose their messages for the terminal and the start log, mostly in English;
// each reaches a window through the table's German words ("ERROR: the audio server stopped after
// 10.2 s of playing" stood in the status line, "Start-Cache: aus (the settings folder ...)" too).
TEST(WindowLanguage, MessagesFromBelowAreSaidInGerman) {
    fixtures::TempFolder scratch;
    for (const Said& s : messagesFromBelow(scratch.path())) {
        EXPECT_TRUE(base::hasWindowWords(s.text)) << s.window << ": no German words for \"" << s.text << "\"";
        const std::string shown = base::windowWords(s.text);
        EXPECT_EQ(fixtures::germanTextFaults(fixtures::withoutPaths(shown)), std::vector<std::string>{})
            << s.window << ": " << shown;
    }
}

// The status line's path from the worker to the window, as the window shows it.
TEST(WindowLanguage, TheStatusLineSaysAStoppedServerInGerman) {
    const struct {
        std::string posted;
        const char* shown;
    } cases[] = {
        {program::errorStatus(program::laterFailureText("the audio server stopped", 10'200'000'000)),
         "FEHLER: Der Audioserver wurde nach 10,2 s Spielzeit beendet"},
        {program::errorStatus(
             program::laterFailureText(audio::jackServerLostText({"default", false}), 302'000'000'000)),
         "FEHLER: Der Audioserver wurde beendet: es läuft kein JACK-Server mehr (beim Start lief er noch) (nach 5 min "
         "02 s Spielzeit)"},
        {program::loadedStatus(2, 122,
                               "off (the settings folder /x/Sonnarius cannot be used: /x/Sonnarius is a regular "
                               "file, not a folder)"),
         "2 Register, 122 Pfeifen geladen | Start-Cache: aus (der Einstellungsordner /x/Sonnarius ist nicht nutzbar: "
         "/x/Sonnarius ist eine reguläre Datei, kein Ordner)"},
        {program::errorStatus("Duplicate rank ID at a place no table names"),
         "FEHLER: Meldung ohne deutsche Fassung: \u201eDuplicate rank ID at a place no table names\u201c"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::windowWords(c.posted), c.shown) << c.posted;
    StatusFigures figures;
    figures.startupCacheLoading = false;
    figures.startupCache = "off (sample container mounted)";
    EXPECT_NE(statusText(figures).find("Start-Cache: aus (ein Sample-Container ist eingebunden)"), std::string::npos)
        << statusText(figures);
    EXPECT_EQ(startupFailureText("No valid playable sample notes found in selected register folders"),
              "START FEHLGESCHLAGEN: In den gewählten Registerordnern wurden keine spielbaren Samples gefunden");
}

// The lower layers write their numbers in English; the window says each quantity as German writes
// it ("nach 34.6 s Spielzeit" and "bei 15718 Stimmen" stood beside "17.464 Stimmen", "48000 Hz"
// too), and names, codes and commands as they are. Read back for the terminal, the numbers are English again.
TEST(WindowLanguage, QuantitiesAreSaidAsGermanNumbers) {
    const struct {
        std::string english;
        std::string german;
    } cases[] = {
        {program::errorStatus(program::laterFailureText("the audio server stopped", 34'600'000'000)),
         "FEHLER: Der Audioserver wurde nach 34,6 s Spielzeit beendet"},
        {"FAILED: audio dropouts at 15718 voices (the audio server stopped)",
         "FEHLGESCHLAGEN: Audio-Aussetzer bei 15.718 Stimmen (der Audioserver wurde beendet)"},
        {audio::deviceRateRefusal("JACK", 48000, 44100, 256),
         "der JACK-Server läuft mit 44.100 Hz; die Orgel braucht 48.000 Hz (bitte den Server mit 48.000 Hz starten, zum "
         "Beispiel „jackd -d alsa -r 48000 -p 256“)"},
        // Codes, channels and piston numbers are no quantities.
        {"general piston 1234: the file is empty", "Generalpiston 1234: die Datei ist leer"},
        // The reference run's rate and block are the engine's own, grouped as every quantity.
        {audio::referenceOutputRefusal(44100, 512, false),
         "ein Referenzlauf (SONNARIUS_REFERENCE_ROOT) spielt mit " + shownWhole(kReferenceRateHz, NumberStyle::german) +
             " Hz in Blöcken von " + shownWhole(kReferenceBlockFrames, NumberStyle::german) +
             " Frames; dieser würde mit 44.100 Hz in Blöcken von 512 Frames spielen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::windowWords(c.english), c.german);
        EXPECT_EQ(base::terminalWords(c.german), c.english);
    }
}

// A box of the start ("Audio output" stood as its title) in the window's words, its text a sentence.
TEST(WindowLanguage, AStartBoxSaysItsCaptionAndTextInGerman) {
    const StartBoxWords refusal = startBoxWords("Audio output", audio::deviceRateRefusal("JACK", 48000, 44100, 256));
    EXPECT_EQ(refusal.caption, "Audioausgabe");
    EXPECT_EQ(refusal.text.rfind("Der JACK-Server läuft mit 44.100 Hz; die Orgel braucht 48.000 Hz (bitte den Server "
                                 "mit 48.000 Hz starten, zum Beispiel „jackd -d alsa -r 48000 -p 256“)",
                                 0),
              0u)
        << refusal.text;
    const StartBoxWords piece = startBoxWords(
        "MIDI file", "drums.mid: 2 of its 2 notes cannot play: 2 on MIDI channel 10 reach no manual (midimap= maps "
                     "channels 1 and 2); the piece plays nothing");
    EXPECT_EQ(piece.text,
              "drums.mid: 2 seiner 2 Noten können nicht spielen: 2 Noten erreichen kein Manual (MIDI-Kanal 10, von "
              "midimap= belegt: Kanäle 1 und 2); das Stück spielt nichts");
    const StartBoxWords usage = startBoxWords("Invalid argument", "midionly requires midibench=<MIDI file>");
    EXPECT_EQ(usage.caption, "Ungültiges Argument");
    EXPECT_EQ(usage.text, "midionly braucht midibench=<MIDI-Datei>");
    const StartBoxWords german = startBoxWords("Sonnarius: Startargument fehlt",
                                               "Kein Samplepfad übergeben. Bitte die Startargumente prüfen (erstes "
                                               "Argument: Sample-Ordner).");
    EXPECT_EQ(german.caption, "Sonnarius: Startargument fehlt");
    EXPECT_EQ(german.text.rfind("Kein Samplepfad übergeben.", 0), 0u);
}

// Each pair of the table says the same in both languages: the same placeholders, each read back
// as it was filled, and a German side without English words or stand-in spellings.
TEST(WindowLanguage, TheTableSaysEachTextInGerman) {
    // Each placeholder with its kind: a name (0), a quantity (1) or a message (2).
    const auto placeholders = [](std::string_view text) {
        std::set<std::pair<int, int>> found;
        for (std::size_t at = 0; at < text.size(); ++at)
            if (const int index = placeholderAt(text, at); index >= 0)
                found.insert({index, messagePlaceholderAt(text, at) ? 2 : numberPlaceholderAt(text, at) ? 1 : 0});
        return found;
    };
    std::set<std::string_view> english;
    for (const base::WordPair& pair : base::wordTable()) {
        EXPECT_EQ(placeholders(pair.english), placeholders(pair.german)) << pair.english;
        EXPECT_TRUE(english.insert(pair.english).second) << "twice: " << pair.english;
        for (const std::string_view side : {pair.english, pair.german}) {
            EXPECT_TRUE(base::hasLetter(side)) << side;
            // A quantity is said in the reader's convention: "nach 34.6 s Spielzeit" stood in a
            // German window.
            EXPECT_EQ(fixtures::unmarkedQuantities(side), std::vector<std::string>{}) << side;
            for (std::size_t at = 0; at + 2 * kPlaceholderLength <= side.size(); ++at)
                EXPECT_FALSE(placeholderAt(side, at) >= 0 && placeholderAt(side, at + kPlaceholderLength) >= 0)
                    << "two placeholders side by side: " << side;
        }
        // Filled with names that are no words, the German side has no foreign word.
        const std::string german = formatText(pair.german, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
        EXPECT_EQ(fixtures::germanTextFaults(german), std::vector<std::string>{}) << pair.german;
    }
}

}  // namespace
}  // namespace sonnarius::windows
