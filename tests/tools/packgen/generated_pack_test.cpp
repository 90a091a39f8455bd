// The pack and MIDI piece the build generated: read by the player's own organ, logic, WAVE and
// MIDI readers (and the MIDI file by Debian's midicsv), and sized for the plan's containers and
// for a few hundred voices at speed 10 on three manuals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/pack/container_plan.h"
#include "launcher/pack/data_pack.h"
#include "launcher/pack/entry_synthesis.h"
#include "player/logic/logic_runtime.h"
#include "player/midifile/midi_file.h"
#include "player/organ/organ_project.h"
#include "player/samples/riff_wave.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tools/packgen/generated_pack.h"
#include "tools/packgen/pack_waves.h"
#include "tools/packgen/perftest_piece.h"

using namespace sonnarius;

namespace {

// Reads the whole file in binary. A file that cannot be opened gives an empty vector rather than
// an error, so a caller that indexes the result must check its size first.
std::vector<std::uint8_t> fileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The build's pack, loaded once for the whole suite.
const pack::DataPack& generatedPack() {
    // The static is initialised on the first call only, so whichever test asks first pays for the
    // load and the others share the same object. That is why it is handed out as const.
    static const std::unique_ptr<pack::DataPack> loaded = [] {
        auto p = std::make_unique<pack::DataPack>();
        std::string error;
        // ADD_FAILURE is used because the ASSERT macros return without a value, which this lambda
        // cannot do. The failure is charged to the test that asked first; later callers get the
        // same pack with no new message.
        if (!pack::loadDataPack(fileBytes(sonnarius::build_tree::perftestPack), *p, error))
            ADD_FAILURE() << sonnarius::build_tree::perftestPack << ": " << error;
        return p;
    }();
    return *loaded;
}

organ::Organ organOf(const std::string& text) {
    organ::OrganJsonReader reader(text);
    return organ::buildOrgan(reader.parseDocument());
}

// The program `name` in a folder of PATH, or "" when none holds it.
std::string programOnPath(const std::string& name) {
    // An unset PATH is treated like an empty one: the stream holds no folder, the loop does not
    // run and the answer is "".
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry between two colons means the current folder: "/usr/bin::/bin" is tried as
        // /usr/bin, then ".", then /bin. The first folder with an executable match wins.
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

}  // namespace

// Collects the files named by the organ text, then looks each pack record up among them, so a name
// or a release flag that differs between the two is caught. The last part drives the pack's logic
// with one stop and one key.
TEST(GeneratedPack, ThePlayersReadersAcceptItsOrganAndLogicAndEveryRecordIsAFileOfTheOrgan) {
    const pack::DataPack& p = generatedPack();
    EXPECT_TRUE(p.groups[1].samples.empty());
    EXPECT_TRUE(p.groups[1].organText.empty());
    const organ::Organ o = organOf(p.organJson(0));
    ASSERT_EQ(o.manuals.size(), 3u);
    EXPECT_EQ(o.manuals.begin()->first, 2);
    EXPECT_EQ(o.manuals.rbegin()->first, 4);
    ASSERT_EQ(o.perspectives.size(), 3u);
    EXPECT_EQ(o.ranks.size(), 24u);

    // Every file of every rank is a record (release flag by its layer) and every record a file.
    std::map<std::string, bool> files;
    std::map<int, int> completeRanksPerManual;
    std::map<std::string, int> manualOfDivision;
    for (const auto& d : o.divisions) manualOfDivision[d.id] = d.manualId;
    for (const auto& [id, rank] : o.ranks) {
        // Notes 36 to 96 are 61 pipes. The rank counts as complete only if it has just those and
        // each of the four layers holds three perspectives.
        bool complete = rank.pipes.size() == 61;
        for (int note = 36; note <= 96; ++note) {
            const auto pipe = rank.pipes.find(note);
            ASSERT_NE(pipe, rank.pipes.end()) << rank.name << " " << note;
            for (const char* layer : {"Main", "R0", "R1", "R2"}) {
                const auto l = pipe->second.layers.find(layer);
                ASSERT_NE(l, pipe->second.layers.end());
                complete = complete && l->second.size() == 3;
                for (const auto& [perspective, file] : l->second) {
                    EXPECT_EQ(file.rfind(rank.samplePath + "/", 0), 0u) << file;
                    // The stored value is the release flag expected of the record: false for Main,
                    // true for R0 to R2. emplace reports false when the path is already there, so
                    // two pipes, layers or perspectives sharing one file fail here.
                    EXPECT_TRUE(files.emplace(file, std::string(layer) != "Main").second) << file;
                }
            }
        }
        // A division id that no division declares would read as manual 0 here, add a key 0 to the
        // counts and so fail the comparison of the whole map below.
        if (complete) ++completeRanksPerManual[manualOfDivision[rank.divisionId]];
    }
    EXPECT_EQ(completeRanksPerManual, (std::map<int, int>{{2, 8}, {3, 8}, {4, 8}}));
    // With all 24 ranks complete this is 24 * 61 * 4 layers * 3 perspectives = 17568 records.
    ASSERT_EQ(p.groups[0].samples.size(), files.size());
    for (const pack::PackSample& s : p.groups[0].samples) {
        const auto f = files.find(s.name);
        ASSERT_NE(f, files.end()) << s.name;
        EXPECT_EQ(s.release, f->second) << s.name;
    }

    // The logic plays a pipe from a held key of a drawn stop's manual.
    logic::LogicRuntime runtime;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(runtime.load(p.logicJson(0), diagnostics));
    // Starts as true so that the false expected below can only come from getDigital writing it.
    bool active = true;
    ASSERT_TRUE(runtime.getDigital("pipe_305_60.active", active));
    EXPECT_FALSE(active);
    EXPECT_TRUE(runtime.setInputAndFlush("stop_stop305.selected", true, 0));
    EXPECT_TRUE(runtime.setInputAndFlush("manual_3_key_60.down", true, 1));
    ASSERT_TRUE(runtime.getDigital("pipe_305_60.active", active));
    EXPECT_TRUE(active);
    // The variable still holds true from the read before, so false again shows a real answer: key
    // 60 of manual 3 with stop 305 leaves pipe 205 silent.
    ASSERT_TRUE(runtime.getDigital("pipe_205_60.active", active));
    EXPECT_FALSE(active);
}

TEST(GeneratedPack, RecordsCarryRealWaveHeadersAndTheValuesOfTheirRelease) {
    const pack::DataPack& p = generatedPack();
    std::size_t mains = 0, releases = 0;
    for (const pack::PackSample& s : p.groups[0].samples) {
        const auto m = parseSampleMetadata(s.metadata.data(), s.metadata.size());
        ASSERT_TRUE(m.has_value()) << s.name;
        EXPECT_EQ(m->sourceKind, 1);
        const samples::RiffWaveInfo info = samples::parseRiffWave(*m, s.name, samples::kStreamedWords);
        EXPECT_EQ(info.formatTag, 1);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.sampleRate, 48000u);
        EXPECT_EQ(info.bitsPerSample, 24);
        // A frame is two channels of three bytes, hence 6 bytes.
        EXPECT_EQ(info.dataSize, m->frames * 6);
        EXPECT_TRUE(s.quality > -199 && s.quality <= -66) << s.name;  // the values the self-check counts
        if (!s.release) {
            ++mains;
            ASSERT_EQ(info.loops.size(), 1u) << s.name;
            EXPECT_GT(info.loops[0].start, 0u);
            EXPECT_LT(info.loops[0].start, info.loops[0].end);
            EXPECT_LT(info.loops[0].end, m->frames);
            // The cue lies on the frame directly after the loop's last one; as the loop ends
            // before the last frame count, the cue is at most m->frames.
            EXPECT_EQ(info.cueFrame, info.loops[0].end + 1);
            // A main recording has no release decay and carries NaN for it. NaN compares unequal
            // even to itself, so it has to be tested with isnan.
            EXPECT_TRUE(std::isnan(s.releaseDecay));
            continue;
        }
        ++releases;
        EXPECT_TRUE(info.loops.empty());
        // The length is in seconds: 36000 frames at 48000 Hz would be 0.75.
        EXPECT_FLOAT_EQ(s.releaseLength, static_cast<float>(m->frames) / 48000.0f);
        EXPECT_LT(s.releaseDecay, 0.0f);
        EXPECT_GT(s.releaseDecay, -30.0f);
        // The eight times must rise strictly, so the single check of the last one against the
        // release length bounds them all.
        for (std::size_t e = 1; e < 8; ++e) EXPECT_LT(s.decayTimes[e - 1], s.decayTimes[e]) << s.name;
        EXPECT_LE(s.decayTimes[7], s.releaseLength);
    }
    EXPECT_EQ(mains, 24u * 61 * 3);
    // Each main recording has the three releases R0, R1 and R2, so 4392 mains go with 13176
    // releases.
    EXPECT_EQ(releases, 3 * mains);
}

TEST(GeneratedPack, ItsRecordsShareEntriesAtEveryPlannedSizeAndFitTheSmallestContainer) {
    const pack::DataPack& p = generatedPack();
    const pack::Snc2Ratios ratios = pack::estimateSnc2Ratios(p);
    EXPECT_GT(ratios[0][pack::kMainWave], 0.3);
    EXPECT_LT(ratios[0][pack::kMainWave], 1.0);
    pack::SampleClasses classes;
    // Sums the estimated size of the pack if each sample had an entry of its own. It must exceed
    // 10.8 GiB by 2 percent, about 11.02 GiB, so that even the largest plan cannot avoid sharing.
    double recorded = 0;
    for (const pack::PackSample& s : p.groups[0].samples) {
        const auto m = parseSampleMetadata(s.metadata.data(), s.metadata.size());
        recorded += pack::estimateEntryBytes(m->frames, ratios[0][s.release ? 1 : 0]);
        // Samples with the same release flag and the same paged length fall into one class; the
        // map counts how many samples each class has.
        ++classes[{s.release, pack::pagedFrames(m->frames)}];
    }
    // Above the largest planned container (10.8 GiB): samples of one length always share.
    EXPECT_GT(recorded, 10.8 * 1.02 * 1073741824.0);
    for (double gib : {2.0, 10.8}) EXPECT_FALSE(pack::planContainer(p, 0, gib, ratios).oneEntryPerSample) << gib;
    // One entry per class stays below a quarter GiB, the smallest container the figures use.
    EXPECT_LT(pack::estimatePlanBytes(classes, 0, 0, ratios, 1), 0.25 * 1073741824.0);
}

TEST(GeneratedPack, TheWaveformsAreOneSeamlessLoopAndOneRecordingPerRelease) {
    const pack::DataPack& p = generatedPack();
    const pack::PackWave& release = p.waves[0][pack::kReleaseWave];
    const auto segments = pack::findReleaseSegments(release.left, release.right);
    ASSERT_EQ(segments.size(), packgen::defaultReleaseLengths().size());
    for (const pack::ReleaseSegment& s : segments) {
        // At 48000 Hz, 480 frames are 10 ms and the 24000 below are half a second.
        EXPECT_EQ(s.start % 480, 0u);
        EXPECT_GT(s.end - s.start, 24000u);
    }
    // The main waveform wraps without a step larger than the largest step inside it.
    const pack::PackWave& main = p.waves[0][pack::kMainWave];
    ASSERT_EQ(main.left.size(), 192000u);
    // Widened to 64 bits before subtracting, so the difference of two samples of opposite sign
    // cannot overflow.
    std::int64_t largest = 0;
    for (std::size_t i = 1; i < main.left.size(); ++i)
        largest = std::max<std::int64_t>(largest, std::llabs(std::int64_t{main.left[i]} - main.left[i - 1]));
    EXPECT_LE(std::llabs(std::int64_t{main.left.front()} - main.left.back()), largest);
    EXPECT_GT(pack::blockPeak(main.left, main.right, 0, main.left.size()), 0.4 * 8388607);
}

TEST(GeneratedPack, TheSameOptionsGiveTheSameBytes) {
    packgen::GeneratedPackOptions small;
    small.organ.manualIds = {2};
    small.organ.ranksPerManual = 2;
    small.organ.noteStep = 12;
    small.mainWaveSeconds = 0.5;
    small.releaseLengths = {0.6, 0.8};
    const auto first = pack::serializeDataPackBody(packgen::makeGeneratedPack(small));
    // Generating twice in one process catches state carried over from the first call.
    EXPECT_EQ(first, pack::serializeDataPackBody(packgen::makeGeneratedPack(small)));
    // Here the second copy was written during the build, so the piece must also come out the same
    // in another process.
    EXPECT_EQ(packgen::perfTestPieceSmf(), fileBytes(sonnarius::build_tree::perftestMidi));
}

TEST(PerfTestPiece, ThePlayersReaderAndMidicsvReadTheSameFiveTrackFile) {
    const std::vector<std::uint8_t> bytes = fileBytes(sonnarius::build_tree::perftestMidi);
    // The checks below index up to byte 13, the end of the 14-byte header chunk. Its numbers are
    // big-endian, so bytes 9 and 11 are the low halves of their fields, and 1024 is 4 * 256 + 0.
    ASSERT_GE(bytes.size(), 14u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MThd");
    EXPECT_EQ(bytes[9], 1);                      // format 1
    EXPECT_EQ(bytes[11], 5);                     // five tracks
    EXPECT_EQ(bytes[12] * 256 + bytes[13], 1024);  // pulses per quarter note
    const midifile::MidiSequence seq = midifile::readStandardMidiFile(sonnarius::build_tree::perftestMidi, 48000, 1.0);
    EXPECT_EQ(seq.trackCount, 5u);
    std::size_t ons = 0, offs = 0;
    for (const auto& e : seq.events) (e.on ? ons : offs) += 1;
    EXPECT_EQ(ons, offs);
    EXPECT_GT(ons, 500u);

    const std::string midicsv = programOnPath("midicsv");
    // The skip leaves the test here, after the checks with the player's own reader have run.
    if (midicsv.empty()) GTEST_SKIP() << "midicsv is not installed (scripts/install-deps.sh installs it)";
    const fixtures::ProgramRun run = fixtures::runProgram(midicsv, {sonnarius::build_tree::perftestMidi});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::size_t csvOns = 0, csvOffs = 0, tracks = 0;
    std::set<int> keys;
    while (std::getline(lines, line)) {
        if (line.rfind("0, 0, Header, ", 0) == 0) {
            EXPECT_EQ(line, "0, 0, Header, 1, 5, 1024");
        }
        if (line.find(", Start_track") != std::string::npos) ++tracks;
        int track = 0, channel = 0, key = 0, velocity = 0;
        long tick = 0;
        // sscanf returns 5 only when the event name matches and all fields follow; on another
        // event it stops after track and tick with 2.
        if (std::sscanf(line.c_str(), "%d, %ld, Note_on_c, %d, %d, %d", &track, &tick, &channel, &key, &velocity) == 5) {
            ++csvOns;
            keys.insert(key);
            // A note-on of velocity 0 means a note-off in MIDI, and would make the two readers'
            // counts disagree.
            EXPECT_GT(velocity, 0);
        } else if (std::sscanf(line.c_str(), "%d, %ld, Note_off_c, %d, %d", &track, &tick, &channel, &key) == 4) {
            ++csvOffs;
        }
    }
    EXPECT_EQ(tracks, 5u);
    EXPECT_EQ(csvOns, ons);  // no note lies outside 36..96, where the player's reader would drop it
    EXPECT_EQ(csvOffs, offs);
    EXPECT_GE(*keys.begin(), 36);
    EXPECT_LE(*keys.rbegin(), 96);
}

TEST(PerfTestPiece, HeldOnThreeManualsItSoundsAFewHundredStereoVoices) {
    // As the load-test host plays it: a key is down while any track holds it, on each of three
    // manuals whose eight ranks sound from three perspectives (72 stereo voices a key).
    const midifile::MidiSequence seq = midifile::readStandardMidiFile(sonnarius::build_tree::perftestMidi, 48000, 1.0);
    std::map<int, int> count;
    std::size_t held = 0, peak = 0;
    double area = 0;
    std::uint64_t last = 0;
    bool overlapped = false;
    for (const auto& e : seq.events) {
        // Adds the stretch before this event with the number of keys held during it, so it must
        // run before held changes: 2 keys over 4800 frames add 9600. Events must come in frame
        // order, or the unsigned difference would wrap.
        area += static_cast<double>(held) * static_cast<double>(e.frame - last);
        last = e.frame;
        int& c = count[e.note];
        if (e.on) {
            overlapped = overlapped || c > 0;
            // Only the first track to press a key raises held and only the last to let go lowers
            // it. Two tracks on note 60 take its count through 1, 2, 1, 0 while held goes up once
            // and down once.
            if (c++ == 0) ++held;
        } else if (c > 0 && --c == 0) {
            --held;
        }
        peak = std::max(peak, held);
    }
    // The mean runs from frame 0 to the last event, silences included. The bounds of 300 and 700
    // voices mean between about 4.2 and 9.7 keys down on average.
    const double meanVoices = 72.0 * area / static_cast<double>(last);
    EXPECT_TRUE(overlapped);  // two tracks hold one key at once somewhere
    EXPECT_GT(meanVoices, 300.0);
    EXPECT_LT(meanVoices, 700.0);
    // Allows at most 13 keys at once: 13 * 72 is 936, while 14 * 72 is 1008.
    EXPECT_LE(peak * 72, 1000u);
}
