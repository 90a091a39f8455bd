// The summary a played run prints: the lines that depend on what the run went through.
#include <gtest/gtest.h>

#include <string>

#include "player/program/play_summary.h"

namespace sonnarius::program {
namespace {

// The line of the summary that starts with `key`, without its line end ("" when there is none).
std::string lineOf(const std::string& text, const std::string& key) {
    const auto at = text.find("\n" + key);
    const auto begin = text.rfind(key, 0) == 0 ? 0 : at == std::string::npos ? std::string::npos : at + 1;
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find('\n', begin) - begin);
}

// The output line names every period the output played at, in order: after 256 -> 1024 -> 128 it
// used to name only the last two.
TEST(PlaySummary, TheOutputLineNamesEveryPeriodTheRunPlayedAt) {
    const struct {
        std::vector<std::int32_t> earlier;
        const char* line;
    } cases[] = {
        {{}, "output: JACK / 48000 Hz / 128 frames"},
        {{256}, "output: JACK / 48000 Hz / 128 frames (from 256 frames until the device's period changed)"},
        {{256, 1024},
         "output: JACK / 48000 Hz / 128 frames (from 256 frames, then 1024 frames until the device's period changed)"},
        {{256, 1024, 512, 64},
         "output: JACK / 48000 Hz / 128 frames (from 256 frames, then 1024 frames, then 512 frames, then 64 frames "
         "until the device's period changed)"},
    };
    for (const auto& c : cases) {
        PlaySummary s;
        s.output = "JACK / 48000 Hz / 128 frames";
        s.earlierPeriods = c.earlier;
        EXPECT_EQ(lineOf(playSummaryText(s), "output: "), c.line);
    }
}

// A benchmark that ended names what ended it: midiend= when it was given (it used to say "the MIDI
// file's end" for a piece cut at midiend=20), else the file's own end.
TEST(PlaySummary, ThePlayedSecondsSayWhatEndedThePiece) {
    const struct {
        bool ended;
        double midiEnd;
        const char* line;
    } cases[] = {
        {true, 0, "played seconds: 25.0 (the MIDI file's end)"},
        {true, 20, "played seconds: 25.0 (the end set by midiend=20)"},
        {true, 1.5, "played seconds: 25.0 (the end set by midiend=1.5)"},
        {false, 20, "played seconds: 25.0"},  // ended by a signal before its end
    };
    for (const auto& c : cases) {
        PlaySummary s;
        s.sampleRate = 48000;
        s.frames = 25 * 48000;
        s.scheduleEnded = c.ended;
        s.midiEndSeconds = c.midiEnd;
        EXPECT_EQ(lineOf(playSummaryText(s), "played seconds: "), c.line);
    }
}

// The recording's line names where its take is silence because the recorder could not keep up,
// in each form the line takes; a take the recorder kept up with says only its counts.
TEST(PlaySummary, TheRecordingLineNamesTheTakesGaps) {
    const std::string gaps = "the recorder could not keep up: 11.20 s from 0:12.400 are silence in the take";
    const struct {
        const char* name;
        std::string keptAt, gaps;
        bool cut;
        std::string line;
    } cases[] = {
        {"kept up", "", "", false, "recording: /x/take.wav (3408000 frames, 0 dropped)"},
        {"a gap", "", gaps, false, "recording: /x/take.wav (3408000 frames, 0 dropped; " + gaps + ")"},
        {"a gap in a take that could not take its place", "/x/take.wav.sn-1.tmp", gaps, false,
         "recording: /x/take.wav.sn-1.tmp (3408000 frames, 0 dropped; " + gaps +
             "; it could not take the place of /x/take.wav)"},
        {"a gap in a take a failed write cut short", "/x/take.20250301-201512.wav", gaps, true,
         "recording: /x/take.20250301-201512.wav (3408000 frames, 0 dropped; " + gaps +
             "; cut short by a failed write, /x/take.wav was not written)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaySummary s;
        s.recordPath = "/x/take.wav";
        s.recordedFrames = 3408000;
        s.recordKeptAt = c.keptAt;
        s.recordGaps = c.gaps;
        s.recordCut = c.cut;
        EXPECT_EQ(lineOf(playSummaryText(s), "recording: "), c.line);
    }
}

// The samples the output's limit to full scale changed and the loudest peak, so that a person
// knows to lower the level; the summary said nothing of them.
TEST(PlaySummary, TheClippingLineCountsTheLimitedSamplesAndThePeak) {
    const struct {
        std::uint64_t clipped;
        float peak;
        const char* line;
    } cases[] = {
        {0, 0.0f, "clipping: 0 clipped samples, peak 0 (silence)"},
        {0, 0.5f, "clipping: 0 clipped samples, peak 0.500 (-6.0 dBFS)"},
        {0, 1.0f, "clipping: 0 clipped samples, peak 1.000 (0.0 dBFS)"},
        {1, 1.01f, "clipping: 1 clipped sample, peak 1.010 (+0.1 dBFS); the mix went past full scale: lower the "
                   "perspective mixer's levels"},
        {410218, 2.0f, "clipping: 410218 clipped samples, peak 2.000 (+6.0 dBFS); the mix went past full scale: "
                       "lower the perspective mixer's levels"},
    };
    for (const auto& c : cases) {
        PlaySummary s;
        s.clippedSamples = c.clipped;
        s.peak = c.peak;
        EXPECT_EQ(lineOf(playSummaryText(s), "clipping: "), c.line);
    }
}

// A run that ended after its output had started playing did not fail to start: the reason is said
// with how long it played ("STARTUP FAILED: the audio server stopped" five minutes in, before).
TEST(PlaySummary, ALaterFailureSaysHowLongTheOrganPlayedFirst) {
    const struct {
        std::uint64_t ns;
        const char* text;
    } cases[] = {
        {0, "the audio server stopped after 0.0 s of playing"},
        {420'000'000, "the audio server stopped after 0.4 s of playing"},
        {59'960'000'000, "the audio server stopped after 59.9 s of playing"},
        {60'000'000'000, "the audio server stopped after 1 min 00 s of playing"},
        {302'500'000'000, "the audio server stopped after 5 min 02 s of playing"},
        {7'387'000'000'000, "the audio server stopped after 2 h 03 min 07 s of playing"},
    };
    for (const auto& c : cases) EXPECT_EQ(laterFailureText("the audio server stopped", c.ns), c.text);
}

// The dropout line carries the time the output was late or silent beside its count.
TEST(PlaySummary, TheDropoutLineSaysHowLongTheOutputWasLateOrSilent) {
    PlaySummary s;
    s.dropoutName = "underruns";
    s.dropouts = 177;
    s.lateOrSilentNs = 128'040'000'000;
    EXPECT_EQ(lineOf(playSummaryText(s), "underruns: "), "underruns: 177 (late or silent for 128.0 s)");
}

}  // namespace
}  // namespace sonnarius::program
