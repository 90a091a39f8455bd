#include "tests/support/common/faulty_wavs.h"

#include "tests/support/common/wav_builder.h"

namespace sonnarius::fixtures {

namespace {

constexpr std::uint32_t kFrames = 100;

// 100 stereo frames; the first byte of the audio is 0x10 (see the missing pad byte below).
std::vector<std::int32_t> audio() {
    std::vector<std::int32_t> samples(2 * kFrames);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int32_t>(16 + 4096 * i);
    return samples;
}

WavBuilder head() { return WavBuilder().fmt(1, 2, 48000, 24); }
WavBuilder looped() { return head().smpl(60, 0, {{10, 50}}); }

// Each reader's words for one fault: resident (and sntool wav-info), streamed, noise.
using Words = std::array<const char*, 3>;
constexpr Words kChunkLength{"bad RIFF chunk length", "bad RIFF chunk length", "invalid RIFF chunk bounds"};
constexpr Words kFormat{"v0.1 requires PCM24 WAV (1-8 channels)", "Expected PCM24 stereo WAV",
                        "noise requires mono/stereo PCM24 WAV/WAX"};
// A noise skips the record.
constexpr Words kLoopType{"only forward loops supported in v0.1", "Only forward loops supported", nullptr};
// A one-shot noise plays no loop, and a looping one judges only the loop it plays.
constexpr Words kLoopMarkers{"invalid loop markers", "Invalid loop markers", nullptr};

}  // namespace

std::string FaultyWav::messageFor(const std::filesystem::path& file, WavReader reader) const {
    const auto index = static_cast<std::size_t>(reader);
    std::string text = std::string(words[index]) + ": " + found[index];
    for (std::size_t at = text.find("<file>"); at != std::string::npos; at = text.find("<file>", at))
        text.replace(at, 6, file.string());
    return text;
}

std::vector<FaultyWav> faultyWavs() {
    // "fmt " at byte 12, "smpl" (one loop) at 36, the next chunk at 104.
    std::vector<FaultyWav> cases;
    cases.push_back(
        {"data chunk longer than the file", looped().chunk("data", pcm24Bytes(audio()), 6000).bytes(), kChunkLength,
         {"the \"data\" chunk of <file> at byte 104 claims 6000 bytes; the file holds 600 after its header"}});
    cases.push_back(
        {"16-bit Main",
         WavBuilder().fmt(1, 2, 48000, 16).smpl(60, 0, {{10, 50}}).data(std::vector<std::uint8_t>(400)).bytes(),
         kFormat, {"<file> holds 16-bit integer PCM, 2 channels, 48000 Hz"}});
    cases.push_back({"more loops than the smpl chunk holds", head().smpl(60, 0, {{10, 50}}, 2).pcm24(audio()).bytes(),
                     Words{"bad smpl loops", "Invalid smpl loop count", "bad noise loop count"},
                     {"the \"smpl\" chunk of <file> at byte 36 declares 2 loops; its 60 bytes hold 1"}});
    cases.push_back({"backward loop", head().smpl(60, 0, {{10, 50, 2}}).pcm24(audio()).bytes(), kLoopType,
                     {"loop 1 of <file> is of type 2 (backward), not 0 (forward)"}});
    cases.push_back({"alternating loop", head().smpl(60, 0, {{10, 50, 1}}).pcm24(audio()).bytes(), kLoopType,
                     {"loop 1 of <file> is of type 1 (alternating), not 0 (forward)"}});
    {
        // An odd-length chunk written without its pad byte: the "data" header that follows starts one
        // byte before where the walk looks, so it reads "ata" and the size's first byte as an id
        // and a size ending in the audio's first byte (0x10).
        std::vector<std::uint8_t> bytes = looped().chunk("LIST", {1, 2, 3}).pcm24(audio()).bytes();
        bytes.erase(bytes.begin() + 115);  // the pad byte after the 3-byte body at 112
        cases.push_back({"odd-length chunk without its pad byte", bytes, kChunkLength,
                         {"the \"ataX\" chunk of <file> at byte 116 claims 268435458 bytes; the file holds 599 after "
                         "its header"}});
    }
    cases.push_back({"loop ending at the recording's end", head().smpl(60, 0, {{10, kFrames}}).pcm24(audio()).bytes(),
                     kLoopMarkers,
                     {"loop 1 of <file> runs from frame 10 to frame 100; a loop ends after it starts and before the end "
                     "of the recording's 100 frames"}});
    cases.push_back({"empty loop", head().smpl(60, 0, {{50, 50}}).pcm24(audio()).bytes(), kLoopMarkers,
                     {"loop 1 of <file> runs from frame 50 to frame 50; a loop ends after it starts and before the end "
                     "of the recording's 100 frames"}});
    cases.push_back({"cue marker at the end", looped().cue(1, kFrames).pcm24(audio()).bytes(),
                     Words{"invalid cue marker", "Invalid PCM frame count or cue marker", nullptr},
                     {"the cue marker of <file> is at frame 100, past the recording's 100 frames"}});
    // Both markers wrong: the resident reader judges the loops first, the streamed one the cue.
    cases.push_back(
        {"loop and cue marker past the end",
         head().smpl(60, 0, {{10, kFrames}}).cue(1, kFrames).pcm24(audio()).bytes(),
         Words{"invalid loop markers", "Invalid PCM frame count or cue marker", nullptr},
         {"loop 1 of <file> runs from frame 10 to frame 100; a loop ends after it starts and before the end "
          "of the recording's 100 frames",
          "the cue marker of <file> is at frame 100, past the recording's 100 frames",
          "loop 1 of <file> runs from frame 10 to frame 100; a loop ends after it starts and before the end "
          "of the recording's 100 frames"}});
    cases.push_back(
        {"audio of no whole frames", looped().data(std::vector<std::uint8_t>(601)).bytes(),
         Words{"nonintegral frames", "Expected PCM24 stereo WAV", "noise requires mono/stereo PCM24 WAV/WAX"},
         {"the \"data\" chunk of <file> holds 601 bytes, no whole number of its 6-byte frames (24-bit, 2 "
         "channels)"}});
    cases.push_back({"empty data chunk", looped().data({}).bytes(),
                     Words{"v0.1 requires PCM24 WAV (1-8 channels)", "Invalid PCM frame count or cue marker",
                           "noise requires mono/stereo PCM24 WAV/WAX"},
                     {"<file> holds an empty data chunk"}});
    cases.push_back({"short smpl chunk", head().chunk("smpl", std::vector<std::uint8_t>(20)).pcm24(audio()).bytes(),
                     Words{"bad smpl", "bad smpl", "short noise smpl chunk"},
                     {"the \"smpl\" chunk of <file> at byte 36 holds 20 bytes, fewer than the 36 before its loops"}});
    cases.push_back(
        {"short fmt chunk",
         WavBuilder().chunk("fmt ", std::vector<std::uint8_t>(14)).smpl(60, 0, {{10, 50}}).pcm24(audio()).bytes(),
         Words{"bad fmt", "bad fmt", "short noise fmt chunk"},
         {"the \"fmt \" chunk of <file> at byte 12 holds 14 bytes, fewer than the 16 of its fields"}});
    cases.push_back({"two data chunks", looped().pcm24(audio()).pcm24(audio()).bytes(),
                     Words{"two data chunks", "two data chunks", "multiple noise data chunks"},
                     {"<file> has a second \"data\" chunk at byte 712"}});
    {
        std::vector<std::uint8_t> bytes = looped().pcm24(audio()).bytes();
        bytes[3] = 'X';
        cases.push_back({"not RIFF/WAVE", bytes, Words{"not RIFF/WAVE", "Invalid WAV", "not a RIFF/WAVE noise sample"},
                         {"<file> does not begin with \"RIFF\" and \"WAVE\""}});
    }
    cases.push_back({"no data chunk", looped().bytes(), kFormat, {"<file> holds no data chunk"}});
    {
        // Its head and no more: fewer than 20 bytes.
        std::vector<std::uint8_t> bytes = looped().bytes();
        bytes.resize(16);
        cases.push_back({"head alone", bytes, kFormat, {"<file> holds no data chunk"}});
    }
    // A case that gives one finding gives it for every reader.
    for (FaultyWav& c : cases)
        if (c.found[1].empty()) c.found[1] = c.found[2] = c.found[0];
    return cases;
}

}  // namespace sonnarius::fixtures
