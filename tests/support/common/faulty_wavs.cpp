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

}  // namespace

std::string FaultyWav::messageFor(const std::filesystem::path& file) const {
    std::string text = message;
    for (std::size_t at = text.find("<file>"); at != std::string::npos; at = text.find("<file>", at))
        text.replace(at, 6, file.string());
    return text;
}

std::vector<FaultyWav> faultyWavs() {
    // "fmt " at byte 12, "smpl" (one loop) at 36, the next chunk at 104.
    std::vector<FaultyWav> cases;
    cases.push_back({"data chunk longer than the file", looped().chunk("data", pcm24Bytes(audio()), 6000).bytes(),
                     "bad RIFF chunk length: the \"data\" chunk of <file> at byte 104 claims 6000 bytes; the file "
                     "holds 600 after its header"});
    cases.push_back(
        {"16-bit Main",
         WavBuilder().fmt(1, 2, 48000, 16).smpl(60, 0, {{10, 50}}).data(std::vector<std::uint8_t>(400)).bytes(),
         "requires PCM24 WAV (1-8 channels): <file> holds 16-bit integer PCM, 2 channels, 48000 Hz"});
    cases.push_back({"more loops than the smpl chunk holds", head().smpl(60, 0, {{10, 50}}, 2).pcm24(audio()).bytes(),
                     "bad smpl loops: the \"smpl\" chunk of <file> at byte 36 declares 2 loops; its 60 bytes hold 1"});
    cases.push_back({"backward loop", head().smpl(60, 0, {{10, 50, 2}}).pcm24(audio()).bytes(),
                     "only forward loops supported: loop 1 of <file> is of type 2 (backward), not 0 (forward)"});
    cases.push_back({"alternating loop", head().smpl(60, 0, {{10, 50, 1}}).pcm24(audio()).bytes(),
                     "only forward loops supported: loop 1 of <file> is of type 1 (alternating), not 0 (forward)"});
    {
        // An odd-length chunk written without its pad byte: the "data" header that follows starts one
        // byte before where the walk looks, so it reads "ata" and the size's first byte as an id
        // and a size ending in the audio's first byte (0x10).
        std::vector<std::uint8_t> bytes = looped().chunk("LIST", {1, 2, 3}).pcm24(audio()).bytes();
        bytes.erase(bytes.begin() + 115);  // the pad byte after the 3-byte body at 112
        cases.push_back({"odd-length chunk without its pad byte", bytes,
                         "bad RIFF chunk length: the \"ataX\" chunk of <file> at byte 116 claims 268435458 bytes; "
                         "the file holds 599 after its header"});
    }
    cases.push_back({"loop ending at the recording's end", head().smpl(60, 0, {{10, kFrames}}).pcm24(audio()).bytes(),
                     "invalid loop markers: loop 1 of <file> runs from frame 10 to frame 100; a loop ends after it "
                     "starts and before the end of the recording's 100 frames"});
    cases.push_back({"empty loop", head().smpl(60, 0, {{50, 50}}).pcm24(audio()).bytes(),
                     "invalid loop markers: loop 1 of <file> runs from frame 50 to frame 50; a loop ends after it "
                     "starts and before the end of the recording's 100 frames"});
    cases.push_back({"cue marker at the end", looped().cue(1, kFrames).pcm24(audio()).bytes(),
                     "invalid cue marker: the cue marker of <file> is at frame 100, past the recording's 100 frames"});
    cases.push_back({"audio of no whole frames", looped().data(std::vector<std::uint8_t>(601)).bytes(),
                     "nonintegral frames: the \"data\" chunk of <file> holds 601 bytes, no whole number of its 6-byte "
                     "frames (24-bit, 2 channels)"});
    cases.push_back({"short smpl chunk", head().chunk("smpl", std::vector<std::uint8_t>(20)).pcm24(audio()).bytes(),
                     "bad smpl: the \"smpl\" chunk of <file> at byte 36 holds 20 bytes, fewer than the 36 before its "
                     "loops"});
    cases.push_back(
        {"short fmt chunk",
         WavBuilder().chunk("fmt ", std::vector<std::uint8_t>(14)).smpl(60, 0, {{10, 50}}).pcm24(audio()).bytes(),
         "bad fmt: the \"fmt \" chunk of <file> at byte 12 holds 14 bytes, fewer than the 16 of its fields"});
    cases.push_back({"two data chunks", looped().pcm24(audio()).pcm24(audio()).bytes(),
                     "two data chunks: <file> has a second \"data\" chunk at byte 712"});
    {
        std::vector<std::uint8_t> bytes = looped().pcm24(audio()).bytes();
        bytes[3] = 'X';
        cases.push_back({"not RIFF/WAVE", bytes, "not RIFF/WAVE: <file> does not begin with \"RIFF\" and \"WAVE\""});
    }
    cases.push_back(
        {"no data chunk", looped().bytes(), "requires PCM24 WAV (1-8 channels): <file> holds no data chunk"});
    return cases;
}

}  // namespace sonnarius::fixtures
