// Writes the seed corpora of the harnesses from our own writers: make_fuzz_seeds OUTDIR makes
// OUTDIR/<harness>/ for each harness and fills it with small valid files (and a few near misses)
// of the form that harness reads, sealed with the harnesses' key.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_parser.h"
#include "common/quality_table.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/voiced_organ.h"
#include "launcher/pack/data_pack.h"
#include "player/loading/startup_cache.h"
#include "player/samples/phase_record.h"
#include "player/samples/sample_tables.h"
#include "player/settings/custom_temperament.h"
#include "player/settings/organ_voicing.h"
#include "player/settings/perspective_mixer.h"
#include "player/settings/preferences_document.h"
#include "player/settings/tuning_settings.h"
#include "tests/launcher/procedure/small_pack.h"
#include "tests/support/common/coded_entry.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/common/sample_pack.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/common/wav_builder.h"
#include "tests/support/common/wax_writer.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_organ_plan.h"
#include "tools/demo/demo_piece.h"
#include "tools/demo/organ_logic.h"

namespace {

using namespace sonnarius;
using namespace sonnarius::demo;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// One harness's seed folder. The three add overloads all end in the one that takes bytes, which
// opens the file truncated: a name used twice within a corpus leaves only the later seed, and a
// rerun over the same OUTDIR replaces files of the same name but leaves others in place.
class Corpus {
public:
    Corpus(const fs::path& root, const std::string& harness) : folder_(root / harness) {
        // Makes missing parents too, and accepts a folder that is already there, so OUTDIR need
        // not exist and may be reused.
        fs::create_directories(folder_);
    }
    void add(const std::string& name, const Bytes& bytes) {
        // Binary mode, since a text stream on Windows would turn each 0x0A byte into two and shift
        // everything after it.
        std::ofstream out(folder_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Tested after the write, so a file that could not be opened is caught here as well: its
        // stream is still in the failed state.
        if (!out) throw std::runtime_error("cannot write " + (folder_ / name).string());
    }
    // Copies by the string's length, not up to a terminator, so the NUL bytes within the command
    // line and script seeds reach the file.
    void add(const std::string& name, const std::string& text) { add(name, Bytes(text.begin(), text.end())); }
    // A control byte (or bytes) in front of the file.
    void add(const std::string& name, const Bytes& prefix, const Bytes& bytes) {
        // The prefix comes first because the harness takes its control bytes off the front and
        // reads the rest as the file. A braced {0} at the call is a vector with one zero byte, not
        // an empty one.
        Bytes all = prefix;
        all.insert(all.end(), bytes.begin(), bytes.end());
        add(name, all);
    }

private:
    fs::path folder_;
};

Bytes pcm(fixtures::SignalKind kind, std::size_t frames, std::uint32_t seed = 1) {
    return fixtures::toPcm24(fixtures::makeSignal(kind, frames, seed));
}

// Frame by frame, channel by channel within the frame: 120 frames of 2 channels give 240 values in
// the order f0c0, f0c1, f1c0 and so on. The channel count must be the one given to fmt(), or the
// data no longer fits its header.
std::vector<std::int32_t> interleaved(std::size_t frames, unsigned channels) {
    std::vector<std::int32_t> values;
    for (std::size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c) values.push_back(fixtures::patternSample(f, c));
    return values;
}

// A matched pair: the logic is derived from this very organ text, so the two must be kept and
// passed on together.
struct Documents {
    std::string organ;
    std::string logic;
};

Documents demoDocuments(int ranks, int perspectives) {
    DemoOrganOptions options;
    options.ranks = ranks;
    options.perspectives = perspectives;
    options.noteStep = 12;
    const std::string organ = demoOrganJson(makeDemoOrganPlan(options));
    return {organ, makeOrganLogicJson(organ)};
}

void jsonSeeds(Corpus& c, const Documents& small) {
    c.add("organ.json", small.organ);
    c.add("logic.json", small.logic);
    c.add("scalars.json",
          std::string(R"([0,-0.0,1e308,-1E-320,123456789012345678901,true,false,null,"\u00e9\ud83c\udfb9\n\"",{}])"));
    // Seven levels deep: the outer object, the object of "a", four arrays and the object inside
    // them.
    c.add("nested.json", std::string(R"({"a":{"b":[[[[{"c":"d"}]]]],"e":""},"f":[1,2.5e-3]})"));
}

// The launcher's tests' data pack (one rank per manual), its waveforms cut to a few frames to keep
// the seeds small; the reader sees the same layout.
pack::DataPack smallDataPack() {
    pack::DataPack p;
    std::string error;
    // The loader reports failure through its result and the error text; it becomes an exception
    // here so that main prints the text and stops instead of writing seeds from a half-filled
    // pack.
    if (!pack::loadDataPack(fixtures::smallPackEnvelope(), p, error)) throw std::runtime_error(error);
    for (auto& group : p.waves)
        for (pack::PackWave& wave : group) {
            // The minimum keeps a short waveform from being padded: 5000 values become 64, while
            // 40 stay 40. The right side then takes the left's new length, so both channels leave
            // with equal lengths whatever they had before.
            wave.left.resize(std::min<std::size_t>(wave.left.size(), 64));
            wave.right.resize(wave.left.size());
        }
    return p;
}

// Needs a pack with at least one group, since the first one's texts are taken without a check.
void launcherJsonSeeds(Corpus& c, const pack::DataPack& small) {
    c.add("organ.json", small.groups[0].organText);
    c.add("logic.json", small.groups[0].logicText);
    c.add("reply.json", std::string(R"({"ok":true,"duplicate":false,"id":42,"detail":"\u00e9 \ud83c\udfb9 K\u00f6ln"})"));
    c.add("utf8.json", std::string("[\"Orgel K\xC3\xB6ln \xF0\x9F\x8E\xB9\",-0,1e-310,{\"\":null}]"));
}

// The leading byte tells the harness what follows: 0 a bare body, 1 the compressed envelope. The
// bodies are written in three format versions so that mutations start from each of them; the
// envelope holds the version the serializer takes by default.
void dataPackSeeds(Corpus& c, const pack::DataPack& small) {
    for (const std::uint32_t version : {1u, 3u, 5u}) {
        const Bytes body = pack::serializeDataPackBody(small, version);
        c.add("body-v" + std::to_string(version) + ".bin", Bytes{0}, body);
    }
    c.add("envelope.bin", Bytes{1}, pack::compressDataPackBody(pack::serializeDataPackBody(small)));
}

void wavSeeds(Corpus& c) {
    using fixtures::WavBuilder;
    c.add("pcm24-loop.wav", WavBuilder()
                                .fmt(1, 2, 48000, 24)
                                .smpl(60, 0x80000000u, {{10, 90, 0}})
                                .cue(1, 20)
                                .pcm24(interleaved(120, 2))
                                .bytes());
    c.add("pcm24-mono-nosmpl.wav", WavBuilder().fmt(1, 1, 44100, 24).pcm24(interleaved(64, 1)).bytes());
    // 400 bytes at 4 bytes a frame are 100 whole frames; the float file below has 256 bytes at 4 a
    // frame, so 64 frames of zeros.
    c.add("pcm16.wav", WavBuilder().fmt(1, 2, 44100, 16).data(Bytes(400, 0x11)).bytes());
    c.add("float32.wav", WavBuilder().fmt(3, 1, 48000, 32).data(Bytes(256, 0)).bytes());
    c.add("extensible.wav", WavBuilder()
                                .fmtExtensible(1, 2, 48000, 24)
                                .smpl(69, 0, {{0, 30, 0}, {40, 60, 0}})
                                .pcm24(interleaved(80, 2))
                                .bytes());
    // The LIST body has 5 bytes, and RIFF pads a chunk to an even length, so the next chunk starts
    // 6 bytes after the body's start. A reader that skips by the size alone lands one byte early
    // and misses the smpl chunk, which here comes after the audio.
    c.add("odd-chunk-after.wav", WavBuilder()
                                     .fmt(1, 2, 48000, 24)
                                     .pcm24(interleaved(10, 2))
                                     .chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'})
                                     .smpl(60, 0, {{1, 8, 0}})
                                     .bytes());
    c.add("plain.wav", fixtures::buildPlainWav(pcm(fixtures::SignalKind::OrganTone, 200)));
}

// One spec is changed step by step, so the order matters: what a step sets stays for the files
// after it. The extra chunk of odd-list.wax is therefore in empty.wax too.
void waxSeeds(Corpus& c) {
    // The first byte picks the reading form (see fuzz_wax.cpp): one seed per form.
    fixtures::WaxSpec spec;
    spec.key = fuzz::fuzzKey();
    spec.pcm = pcm(fixtures::SignalKind::OrganTone, 300);
    const Bytes small = fixtures::buildWax(spec);
    // The bound must follow Form::count in fuzz_wax.cpp. The harness takes the byte modulo that
    // count, so a seed with 6 would only repeat form 0, and a new form would get no seed until the
    // bound is raised.
    for (std::uint8_t form = 0; form < 6; ++form) c.add("small-form" + std::to_string(form) + ".wax", {form}, small);
    // At 6 bytes a frame, 11000 frames are 66000 bytes: one full block of 65532 and 468 bytes in
    // the second.
    spec.pcm = pcm(fixtures::SignalKind::WhiteNoise, 11000);  // two blocks, the second short
    c.add("two-blocks.wax", {0}, fixtures::buildWax(spec));
    c.add("two-blocks-ctr.wax", {4}, fixtures::buildWax(spec));
    spec.pcm = pcm(fixtures::SignalKind::Ramp, 7);
    spec.extraChunkAfterData = {1, 2, 3};
    c.add("odd-list.wax", {2}, fixtures::buildWax(spec));
    // No audio at all: the harness still opens and reads such a file, but leaves out the restored
    // reader, which it tries only for a size above zero.
    spec.pcm.clear();
    c.add("empty.wax", {3}, fixtures::buildWax(spec));
}

void containerSeeds(Corpus& c, const Documents& small) {
    const fixtures::SampleKey& key = fuzz::fuzzKey();
    const Bytes wav = fixtures::buildPlainWav(pcm(fixtures::SignalKind::OrganTone, 600));
    const fixtures::SplitWav split = fixtures::splitWav(wav);

    // The three tables are keyed by the names under which the samples are added below; rename a
    // sample and its key here has to change with it.
    std::map<std::string, samples::PhaseRecord> phases;
    samples::PhaseRecord record;
    record.measurements[0] = {0.5, -0.25, 1.0, 512, 0.75};
    record.match.points[0] = {{10, 0.5f}, {200, 0.25f}};
    record.match.analysed = 1;
    phases["ranks/101/060.wav"] = record;
    std::map<std::string, samples::BandProfile> bands;
    samples::BandProfile profile;
    // Binary 101: bits 0 and 2, the two slots that get a value below; slot 1 stays out of the
    // mask.
    profile.mask = 0x5;
    profile.slots[0][0] = 3;
    profile.slots[2][24] = 7;
    bands["ranks/101/060.wav"] = profile;
    const std::map<std::string, float> quality{{"ranks/101/060.wav", -42.5f}, {"ranks/101/061.wav", 0.0f}};

    fixtures::ContainerWriter full(key);
    full.plainFile("organ.json", small.organ)
        .table("startup/phases", samples::serializePhaseTable(phases))
        .table("startup/bands", samples::serializeBandProfiles(bands))
        .table("startup/quality", serializeQualityTable(quality))
        .rawSample("ranks/101/060.wav", split.pcm, split.metadata, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        .entry(fixtures::codedSampleEntry("ranks/101/061.wav", split.pcm, split.metadata, key));
    // Built once, so the three seeds differ in their control byte alone.
    const Bytes fullBytes = full.build();
    for (std::uint8_t form = 0; form < 3; ++form)
        c.add("full-form" + std::to_string(form) + ".snorg", {form}, fullBytes);

    fixtures::ContainerWriter twoSlots(key);
    twoSlots.plainFile("Organ.JSON", "{}")
        .entry(fixtures::codedSampleEntry("a\\B.wav", split.pcm, split.metadata, key, 3));
    // The list is replaced first and its second slot changed afterwards; the other way round the
    // assignment would wipe the generation. Both must happen before build().
    twoSlots.slots() = {fixtures::FooterSlotSpec{}, fixtures::FooterSlotSpec{}};
    twoSlots.slots()[1].generation = 2;
    c.add("two-slots.snorg", {1}, twoSlots.build());

    fixtures::ContainerWriter empty(key);
    c.add("empty.snorg", {0}, empty.build());
}

void codedSeeds(Corpus& c) {
    const fixtures::SampleKey& key = fuzz::fuzzKey();
    struct Case {
        const char* name;
        fixtures::SignalKind kind;
        std::size_t frames;
        std::uint8_t form;
    };
    const Case cases[] = {
        {"tone", fixtures::SignalKind::OrganTone, 3000, 0},        {"noise", fixtures::SignalKind::WhiteNoise, 2100, 1},
        {"jumps", fixtures::SignalKind::FullScaleJumps, 700, 2},   {"silence", fixtures::SignalKind::Silence, 5000, 0},
        {"square", fixtures::SignalKind::FullScaleSquare, 257, 1}, {"ramp-one", fixtures::SignalKind::Ramp, 1, 0},
    };
    for (const Case& k : cases) {
        // Sixteen control bytes go before the entry. Parentheses matter: braces would make a
        // vector of two bytes, and the indexes below would run past its end.
        Bytes controls(16, 0);
        controls[0] = k.form;
        controls[1] = static_cast<std::uint8_t>(k.frames % 2);
        // The cast keeps the low 8 bits: 3000 frames give 1000, stored as 232, while 257 frames
        // give 85, stored whole.
        controls[2] = static_cast<std::uint8_t>(k.frames / 3);  // a frame position
        controls[10] = 0xFF;                                    // and a count
        c.add(std::string(k.name) + ".p2s1", controls,
              fixtures::buildCodedEntry(k.name, pcm(k.kind, k.frames), key).stored);
    }
}

void liveSeeds(Corpus& c) {
    c.add("hello", std::string("HELLO\nVHELLO\nWHELLO\nSNAP\n"));
    c.add("gsnap", std::string("GSNAP stop_principal8.selected swell.position\nGSNAP\nGSNAP nothing\n"));
    // Good lines first, then near misses: a value that is not a number, and a SET with nothing
    // after it.
    c.add("set", std::string("SET stop_principal8.selected 1\nSET swell.position 0.25\nSET pipe_101_60.active 1\n"
                             "SET manual_1_key_60.down 2\nSET swell.position nan\nSET\n"));
    c.add("voice", std::string("VOICE fuzz-sample-set 101 60 -3.5 0 0 0 0 0 1.5 -2 0.5 3 0.25 -1 -2 0 -3 0\n"
                               "VRESET fuzz-sample-set\nVRESET other\n"));
    // The fourth line ends in CR LF among lines that end in LF. The last one tries number forms:
    // 1e400 is beyond a double, 0x10 is hexadecimal and -0 is negative zero.
    c.add("wind", std::string("WSTAT fuzz-sample-set\nWRES fuzz-sample-set 1 2 3\nWCHE fuzz-sample-set 101 1 2\n"
                              "WRNK fuzz-sample-set 101 0.5 0.25 1 -1\r\nWRES fuzz-sample-set 1e400 0x10 -0\n"));
}

// Startup cache files for the setup of fuzz_startup_cache.cpp (the harness re-seals the trailer):
// a plain record with a loop and a page, a WAX record with its block table, and a phase record.
void startupCacheSeeds(Corpus& c) {
    Bytes out;
    // The writer appends to out, so its calls and the direct inserts build one run of bytes, and
    // their order is the file's layout. Moving a line moves a field.
    ByteWriter w(out);
    const std::string identity = loading::startupCacheIdentity("fuzz layout");
    // Appends one sample record. The key goes in as its length and then its bytes, without a
    // terminator, so the parser knows where the fixed fields begin.
    const auto record = [&](const std::string& key, bool wax) {
        w.u32(static_cast<std::uint32_t>(key.size()));
        out.insert(out.end(), key.begin(), key.end());
        const std::uint64_t frames = 20000;
        w.u64(frames);
        w.u32(48000);
        w.u32(2);
        w.u64(44);
        w.u32(24);
        w.u32(100);
        w.f64(60.0);
        // One loop, then its two positions, both inside the 20000 frames.
        w.u32(1);
        w.u32(1000);
        w.u32(9000);
        // The 44 bytes before the audio plus 6 for each frame: 120044.
        w.u64(44 + 6 * frames);
        w.u64(133000000000000000ull);  // last-write time
        w.u64(133000000000000001ull);  // change time
        w.u64(2049);                   // device
        w.u64(1234567);                // inode
        // The flag and the branch below come from the same value, so the parser expects the WAX
        // fields exactly where they were written; in a plain record the page follows the flag
        // directly.
        w.u8(wax ? 1 : 0);
        if (wax) {
            w.u64(44);
            w.u64(6 * frames);
            out.insert(out.end(), 40, 0x5A);  // digest and nonce base
            // Rounds up, so a last partial block gets its tag too: 120000 bytes give 185531 /
            // 65532 = 2 blocks, and so 32 bytes of tags.
            const std::uint32_t blocks = static_cast<std::uint32_t>((6 * frames + 65531) / 65532);
            w.u32(blocks);
            out.insert(out.end(), std::size_t(blocks) * 16, 0x33);
        }
        w.u32(1);
        w.u32(0);
        w.u32(64);  // a short page: served by no Source, but parsed
        out.insert(out.end(), 64, 0x11);
    };
    out.insert(out.end(), {'S', 'N', 'S', 'T', 'A', 'R', 'T', '1'});
    w.u32(loading::kStartupCacheVersion);
    w.u32(0);
    // This 2 and the 1 after it match the two sample records and the one phase record written
    // below; adding a record means changing them as well.
    w.u32(2);
    w.u32(1);
    // The names of the harness's secret and key, so that its mutations reach the records.
    std::array<std::uint8_t, 32> secret{};
    // The same fill, layout name and key as setupFor in fuzz_startup_cache.cpp. Both ids are
    // computed from them, so a change on one side alone leaves these seeds with ids of another
    // setup.
    secret.fill(7);
    const auto folderId = loading::startupCacheFolderId(secret);
    const auto keyId = loading::startupCacheKeyId(loading::startupCacheHmacKey(fuzz::fuzzKey(), secret));
    out.insert(out.end(), folderId.begin(), folderId.end());
    out.insert(out.end(), keyId.begin(), keyId.end());
    w.u32(static_cast<std::uint32_t>(identity.size()));
    out.insert(out.end(), identity.begin(), identity.end());
    record("Rank/Main/60.wav", false);
    record("Rank/Main/61.wax", true);
    // The path the harness asks findPhaseRecord for after loading.
    const std::string phaseKey = "Rank/Main/60.wav";
    w.u32(static_cast<std::uint32_t>(phaseKey.size()));
    out.insert(out.end(), phaseKey.begin(), phaseKey.end());
    samples::PhaseRecord phase;
    phase.measurements[2] = {0.5, 0.5, 1.0, 256, 0.5};
    phase.match.analysed = 1;
    phase.match.points[2] = {{100, 0.5f}, {400, 0.75f}};
    samples::writePhaseRecord(out, phase);
    // Room for the seal: the harness overwrites the last 32 bytes with the HMAC of all before
    // them. Without these zeros it would overwrite the end of the phase record.
    out.insert(out.end(), 32, 0);  // the trailer
    c.add("two-records.cache", out);
}

// The player's command line as scripts/demo.sh gives it (arguments after the program, NUL
// between them), and a key file ('K', then its content).
void commandLineSeeds(Corpus& c) {
    const std::vector<std::string> demo = {"/organ",     "-1",         "wasapi",       "0",
                                           "midionly",   "1",          "mainstream",   "organjson=/organ/organ.json",
                                           "logicjson=/organ/logic.json", "midibench=/organ/demo.mid", "speed=1",
                                           "mididsp=normal", "refstops=100", "record=/run/demo.wav",
                                           "audiodevice=null", "wasapimode=exclusive", "midimap=1:2,2:1,3:9",
                                           "poly=300", "streammode=4", "streambudget=64", "cache=512", "liveport=7000"};
    std::string line;
    // The NUL goes before each argument but the first, so there is none at the end. It is built by
    // count because the literal "\0" would convert to an empty string and run the arguments
    // together.
    for (const std::string& a : demo) line += (line.empty() ? "" : std::string(1, '\0')) + a;
    c.add("demo-line", line);
    c.add("key-file", "K000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n");
}

// A render script (first byte even) and a route script (odd) over the demo organ.
void scriptSeeds(Corpus& c) {
    DemoOrganOptions options;
    // As many ranks as the organ in fuzz_scripts.cpp, so that the stops the script names exist
    // there.
    options.ranks = 6;
    const std::string stops = demoStopScript(makeDemoOrganPlan(options));
    // The swell line uses the name "swell", the one the harness passes to the reader.
    c.add("render", std::string(1, '\0') + stops +
                        "on 60 @0ms\non 64 ch 1 @10ms\noff 60 ch 1 @500ms\nswell swell 50% @600ms\n"
                        "coupler swell_to_great on @700ms\nalloff @900ms\n");
    c.add("route", std::string(1, '\1') +
                       "0 stop stop101 on\n10 key 2 60 on\n20 key 2 60 off\n30 transpose 2\n40 coupler swell_to_great on\n"
                       "50 key 1 36 on\n");
}

// One document of each kind fuzz_settings reads (first byte: its kind).
void settingsSeeds(Corpus& c) {
    using namespace sonnarius::settings;
    // The leading bytes 0 to 4 in this function follow the cases of the switch in
    // fuzz_settings.cpp. The ids "fuzz-organ" and "fuzz-set" are also the ones it passes to the
    // readers.
    c.add("preferences", std::string(1, '\0') +
                             formatPreferencesDocument("fuzz-organ", {{"tuning", "{\"a\": 1}"}, {"mixer", "[1, 2]"}},
                                                       kOrganPreferencesFormat));
    TuningSettings tuning;
    tuning.transpose = 2;
    c.add("tuning", std::string(1, '\1') + writeTuningSettings(tuning, "fuzz-set"));
    // The same two perspectives, in the same order, as the defaults the harness reads the document
    // against.
    c.add("mixer", std::string(1, '\2') +
                       writePerspectiveMixer("fuzz-set", mixerPerspectives({"close", "rear"}, MixerValues{-3, 6, 0, 12, 0, 0})));
    OrganVoicing voicing;
    // Built from the organ text the harness loads at its start, with the same predicate, so the
    // profile written here is read over the same organ.
    voicing.buildOrganLayer(parseJson(fuzz::kVoicedOrgan), [](int) { return true; });
    voicing.userVoicing[{1, 60}].gainDb = 2;
    voicing.userVoicing[{2, 60}].pitchCents = -5;
    c.add("voicing", std::string(1, '\3') + formatVoicingProfile(voicing));
    CustomTemperament temperament;
    temperament.name = "Werckmeister eigen";
    // The id is derived from the name, so the name has to be set first.
    temperament.id = customTemperamentId(temperament.name);
    temperament.cents = {0, -10, -8, -6, -10, -2, -12, -4, -8, -12, -4, -8};
    c.add("temperament", std::string(1, '\4') + formatCustomTemperament(temperament));
}

}  // namespace

// Returns 0 when every corpus is written, 2 for a wrong argument count and 1 for a failure. The
// first exception ends the run, and the seeds written up to then stay on disk.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_seeds OUTDIR\n";
        return 2;
    }
    try {
        const fs::path root = argv[1];
        const Documents small = demoDocuments(2, 1);
        const Documents standard = demoDocuments(6, 2);
        // The second argument becomes the folder's name and has to be the harness's own name, here
        // and for each corpus below.
        Corpus json(root, "fuzz_json");
        jsonSeeds(json, small);
        Corpus organ(root, "fuzz_organ");
        organ.add("small.json", small.organ);
        organ.add("standard.json", standard.organ);
        Corpus logic(root, "fuzz_logic");
        logic.add("small.json", small.logic);
        logic.add("standard.json", standard.logic);
        Corpus wav(root, "fuzz_wav");
        wavSeeds(wav);
        Corpus wax(root, "fuzz_wax");
        waxSeeds(wax);
        Corpus container(root, "fuzz_container");
        containerSeeds(container, small);
        Corpus coded(root, "fuzz_coded_entry");
        codedSeeds(coded);
        Corpus live(root, "fuzz_live_line");
        liveSeeds(live);
        Corpus startup(root, "fuzz_startup_cache");
        startupCacheSeeds(startup);
        Corpus midi(root, "fuzz_midi");
        midi.add("demo.mid", sonnarius::demo::demoPieceSmf());
        Corpus commandLine(root, "fuzz_command_line");
        commandLineSeeds(commandLine);
        Corpus scripts(root, "fuzz_scripts");
        scriptSeeds(scripts);
        Corpus settingsDocuments(root, "fuzz_settings");
        settingsSeeds(settingsDocuments);
        // The launcher's plan and a hand-written stand-alone one, and near misses of each.
        Corpus plans(root, "fuzz_series_plan");
        plans.add("launcher.plan",
                  "mode=allram\nmidi=piece.mid\nout=run\nworkers=1,2,4\nbuffers=256,512\ncontrol=1\nruns=1\n"
                  "trace_callbacks=0\nsettle_seconds=2\npause_seconds=0.5\nmin_drain_seconds=0.3\nmax_drain_seconds=20\n");
        // run_seconds=0 sits on the lower limit that fuzz_series_plan.cpp accepts, and manuals 2
        // and 3 are both among the three it fits the plan to.
        plans.add("standalone.plan",
                  "# a series\nmidi=piece.mid\nout=series\nworkers=4,8\nbuffers=128\nio_workers=2\nspeeds=50,100\n"
                  "variants=4817\nmanuals=2,3\nstart_percent=40\nstep_ratio=1.25\nrun_seconds=0\nno_abort=1\n");
        plans.add("nan.plan", "midi=a.mid\nout=b\nstart_percent=nan\n");
        // 4294967295 is the largest unsigned 32-bit value: it overflows nothing there, so it takes
        // a check against the run limit to refuse it.
        plans.add("range.plan", "midi=a.mid\nout=b\nruns=4294967295\nbuffers=0\n");
        Corpus requests(root, "fuzz_run_request");
        requests.add("run.txt", "seq=3\nworkers=2\nbuffer=256\nmanuals=2\nspeed=100\nseconds=5\n");
        requests.add("hold.txt", "seq=4\nhold=61\nspeed=100\nseconds=2\n");
        requests.add("quit.txt", "quit=1\n");
        // Infinity, and a finite number that fits a double but no 64-bit integer, for whatever
        // turns seconds into a count.
        requests.add("inf.txt", "seq=5\nspeed=inf\nseconds=1e300\n");
        const pack::DataPack smallPack = smallDataPack();
        Corpus launcherJson(root, "fuzz_launcher_json");
        launcherJsonSeeds(launcherJson, smallPack);
        Corpus dataPack(root, "fuzz_data_pack");
        dataPackSeeds(dataPack, smallPack);
    } catch (const std::exception& e) {
        std::cerr << "make_fuzz_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
