/*
 * Checks that one stereo recording gives the same audio whether it is a plain WAV, a WAX file or a
 * container entry, and that broken input is refused with an exact message. FormsEnv writes the
 * recording in the wanted form, and the path it returns is opened as a streamed Source through
 * make or as a resident layer. The tests then move pages through their states by hand and compare
 * samples, page states and process-wide counters with the plain file or with the source PCM.
 * Options and switches are global, so they have to be set after the environment is built and
 * before the read they are meant to affect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "player/loading/r2_cue_pages.h"
#include "player/loading/resident_layer.h"
#include "player/loading/rank_loading.h"
#include "player/loading/sample_source_hooks.h"
#include "player/pages/render_scope.h"
#include "player/samples/container_entry.h"
#include "player/samples/container_registry.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/wav_file.h"
#include "player/samples/wax_block_cache.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/sample_pack.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/common/wav_builder.h"
#include "tests/support/common/wax_writer.h"
#include "tests/support/loading/scoped_sample_loading.h"
#include "tests/support/pages/stream_test_env.h"
#include "tests/support/realtime/realtime_guard.h"
#include "tests/support/samples/scoped_sample_reading.h"

using namespace sonnarius::samples;

using namespace sonnarius;
using namespace sonnarius::loading;
using namespace sonnarius::snstream;
using snstream::testing::StreamTestEnv;

namespace {

// Seven pages, the last one short; a main keeps page 0 at construction, an R1 release pages 3 and 4.
constexpr std::uint64_t kFrames = 100000;

// Built on the first call and shared by the tests from then on. It holds 100000 stereo frames of 6
// bytes, 600000 bytes in all. Callers may keep pointers into it, because the static vector lives
// until the program ends and is const.
const std::vector<std::uint8_t>& recording() {
    static const auto pcm = fixtures::toPcm24(fixtures::makeSignal(fixtures::SignalKind::OrganTone, kFrames, 5));
    return pcm;
}

// Decodes one sample straight from the PCM bytes, without the code under test. Frame 2, channel 1
// starts at byte 6 * 2 + 3 * 1 = 15. The caller keeps frame below kFrames and channel below 2, as
// nothing is checked here.
float recordedValue(std::uint64_t frame, std::uint32_t channel) {
    const std::uint8_t* b = recording().data() + 6 * frame + 3 * channel;
    std::int32_t v = std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16);
    // Extends the sign of the 24-bit value: 0xFFFFFF becomes 0x7FFFFF and then -1, while 0x7FFFFF
    // becomes 0xFFFFFF and then 0x7FFFFF again. Without it negative samples would read as large
    // positive ones.
    v = (v ^ 0x800000) - 0x800000;
    // Dividing by 2^23 maps the range to -1.0 up to just below 1.0. The tests compare with exact
    // equality, so this scaling has to agree bit for bit with the readers' own.
    return static_cast<float>(v) * (1.0f / 8388608.0f);
}

// Fresh owners in the entry's order with the player's Source data provider wired in.
struct FormsEnv : fixtures::PlentyOfMemory, StreamTestEnv {
    // The body runs after the bases and members are built, so key already has its value when it is
    // copied into the setup. WAX reading is switched on here for the whole environment; one test
    // turns it off again to see the refusal.
    FormsEnv() {
        loading::SampleSourceSetup setup;
        setup.waxKey = key;
        setup.sampleFormatWax = true;
        loading::installSampleSourceHooks(setup);
    }
    // Creates the parent folders but not the file, so the writers below can open the path at once.
    std::filesystem::path file(const std::string& relative) {
        const auto f = folder.path() / relative;
        std::filesystem::create_directories(f.parent_path());
        return f;
    }
    std::filesystem::path plainWav(const std::string& relative) {
        const auto f = file(relative);
        const auto bytes = fixtures::buildPlainWav(recording());
        fixtures::writeWholeFile(f, std::string(bytes.begin(), bytes.end()));
        return f;
    }
    // The default tamper leaves the file as the writer makes it; a test passes its own to damage
    // the file.
    std::filesystem::path wax(const std::string& relative, fixtures::WaxTamper tamper = {}) {
        const auto f = file(relative);
        fixtures::WaxSpec spec;
        spec.pcm = recording();
        spec.key = key;
        spec.tamper = tamper;
        fixtures::writeWax(f, spec);
        return f;
    }
    // Mounts a container with one sample entry at `relative` (folder() is the base directory).
    std::filesystem::path entry(const std::string& relative, fixtures::ContainerEntrySpec spec) {
        // Name and kind are set here whatever the caller put in the spec. The name has to equal
        // the path relative to the mount's base directory, since the returned path is that base
        // plus the name.
        spec.name = relative;
        spec.kind = kEntrySample;
        fixtures::ContainerWriter writer(key);
        writer.entry(std::move(spec));
        writer.write(folder.path() / "organ.snorg");
        EXPECT_EQ(mountContainer(folder.path() / "organ.snorg", key.data(), folder.path()), "");
        // No file is written at this path: the entry exists just inside organ.snorg and is reached
        // through the mount. The container must therefore be mounted before the path is opened.
        return folder.path() / relative;
    }
    // Splits the WAV into its audio and the bytes around it, because a container stores the audio
    // as the entry's content and the rest as metadata. It uses the same organ.snorg name as
    // entry(), so an environment is meant for one container.
    std::filesystem::path rawEntry(const std::string& relative) {
        const fixtures::SplitWav split = fixtures::splitWav(fixtures::buildPlainWav(recording()));
        fixtures::ContainerWriter writer(key);
        writer.rawSample(relative, split.pcm, split.metadata, {4, 5, 6});
        writer.write(folder.path() / "organ.snorg");
        EXPECT_EQ(mountContainer(folder.path() / "organ.snorg", key.data(), folder.path()), "");
        return folder.path() / relative;
    }
    std::filesystem::path codedEntry(const std::string& relative) {
        const fixtures::SplitWav split = fixtures::splitWav(fixtures::buildPlainWav(recording()));
        return entry(relative, fixtures::codedSampleEntry(relative, split.pcm, split.metadata, key));
    }

    fixtures::ScopedSampleLoading sampleLoading;
    fixtures::SampleKey key = fixtures::testSampleKey(3);
};

// One way of storing the recording. Calling make writes the file or container under the given
// layer folder and may also change the global read options, so it has to run before its path is
// opened.
struct Form {
    const char* name;
    bool ctrInMemory;  // the reader holds the audio counter-mode encrypted in memory
    std::function<std::filesystem::path(FormsEnv&, const std::string& folder)> make;
};

const Form kForms[] = {
    {"WAX read block by block", false, [](FormsEnv& e, const std::string& f) { return e.wax(f + "/pipe.wax"); }},
    {"WAX resident, counter mode", true,
     [](FormsEnv& e, const std::string& f) {
         // Both options are set before the path is handed back, because the caller opens the
         // Source right afterwards and the reader's form depends on them.
         sampleReadOptions().residentWax = true;
         sampleReadOptions().residentCtr = true;
         return e.wax(f + "/pipe.wax");
     }},
    {"container raw entry", false, [](FormsEnv& e, const std::string& f) { return e.rawEntry(f + "/pipe.wav"); }},
    {"container coded entry", false, [](FormsEnv& e, const std::string& f) { return e.codedEntry(f + "/pipe.wav"); }},
    {"container coded entry, re-encrypted", true,
     [](FormsEnv& e, const std::string& f) {
         // The stored entry is the same as in the case before; this option alone makes the
         // difference between the two forms.
         sampleReadOptions().reencryptedPlainForm = true;
         return e.codedEntry(f + "/pipe.wav");
     }},
};

// Loads every page that is not resident yet; a Source with a reader reads pages 1 and 2 in one batch.
void loadAllPages(Source& s) {
    // Pages that were resident from construction are left as they are. The others go from Absent
    // to Queued first, the state from which the loads below take them.
    for (std::uint64_t p = 0; p < s.pageCount(); ++p)
        if (s.state(p) == PageState::Absent) {
            ASSERT_TRUE(s.casState(p, PageState::Absent, PageState::Queued));
        }
    // The batch is tried when both pages are waiting. In the layers used here they are, since a
    // main starts with page 0 and an R1 release with pages 3 and 4.
    if (s.hasReader() && s.state(1) == PageState::Queued && s.state(2) == PageState::Queued) {
        // The expected 3 is not a count of pages, since just two are read.
        EXPECT_EQ(s.loadPages(1, 2), 3u);
    }
    // Takes what the batch left over, pages 0 and 3 to 6 where they were queued. A Source without
    // a reader gets every queued page through this loop, so both ways of loading are compared with
    // each other.
    for (std::uint64_t p = 0; p < s.pageCount(); ++p)
        if (s.state(p) == PageState::Queued) {
            EXPECT_TRUE(s.loadPage(p, nullptr)) << p;
        }
}

}  // namespace

// Opens the plain file and the other form side by side, compares what construction gave, then
// loads the rest and compares whole pages. Main and R1 are both run because they keep different
// pages from the start.
TEST(SourceForms, EveryFormGivesThePlainFilesFramesPageByPage) {
    for (const Form& form : kForms) {
        for (const char* folder : {"Main", "R1"}) {
            FormsEnv env;
            const bool isMain = std::string(folder) == "Main";
            // The plain copy lies under its own root but in a folder of the same layer name, so
            // the two Sources do not collide and still count as the same layer. It is opened
            // before form.make changes any read option.
            auto plain = env.make(env.plainWav(std::string("plain/") + folder + "/pipe.wav"), isMain);
            auto s = env.make(form.make(env, folder), isMain);
            const std::string what = std::string(form.name) + " " + folder;
            ASSERT_TRUE(s->hasReader()) << what;
            EXPECT_EQ(s->frames(), kFrames) << what;
            EXPECT_EQ(s->rate(), plain->rate()) << what;
            EXPECT_EQ(s->pitch(), plain->pitch()) << what;
            EXPECT_EQ(s->cue(), plain->cue()) << what;
            EXPECT_EQ(s->loops(), plain->loops()) << what;
            ASSERT_EQ(s->pageCount(), 7u) << what;
            for (std::uint64_t p = 0; p < 7; ++p) {
                // This has to come before loadAllPages, which would make the pages resident and
                // hide a difference in what construction keeps.
                EXPECT_EQ(s->isInitialResident(p), plain->isInitialResident(p)) << what << " page " << p;
                EXPECT_EQ(s->state(p), plain->state(p)) << what << " page " << p;
            }
            loadAllPages(*plain);
            loadAllPages(*s);
            for (std::uint64_t p = 0; p < 7; ++p) {
                ASSERT_NE(s->pageData(p), nullptr) << what << " page " << p;
                // Compares the full page, including what follows the end of the audio. The last
                // page starts at frame 98304 and holds 1696 frames, so the remaining 14688 must
                // match the plain file too.
                EXPECT_EQ(std::memcmp(s->pageData(p), plain->pageData(p), kFloatPageBytes), 0) << what << " page " << p;
            }
            // The last frame is checked against the PCM itself, so an error shared by both Sources
            // would still show here.
            EXPECT_EQ(s->readSample(kFrames - 1, 1), recordedValue(kFrames - 1, 1)) << what;
        }
    }
}

// Each case builds a file or container with one defect, then opens it and compares the whole error
// text. The other parts are kept valid so that the check in question is the one that refuses.
TEST(SourceForms, ConstructionErrorsOfContainerAndWaxSources) {
    const auto samples = [](std::uint32_t frames) {
        std::vector<std::int32_t> v(2 * frames);
        // Gives interleaved values from -50000 to 49999, well inside 24 bits. For example i = 103
        // gives 100631 % 100000 - 50000 = -49369.
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int32_t>(i * 977 % 100000) - 50000;
        return v;
    };
    // A container entry whose WAV bytes around the audio come from `wav` (1000 stereo frames).
    const auto entryFrom = [&](const fixtures::WavBuilder& wav) {
        // The stored audio is 1000 frames of 6 bytes, 6000 bytes, whatever header the builder
        // describes. A case can thus change the header without touching the audio.
        fixtures::ContainerEntrySpec spec;
        spec.stored = fixtures::pcm24Bytes(samples(1000));  // nonce 0, key unused: content is never checked here
        spec.plainSize = spec.stored.size();
        spec.extra = serializeSampleMetadata(wav.metadata());
        return spec;
    };
    const auto good = [&] { return fixtures::WavBuilder().fmt(1, 2, 48000, 24).pcm24(samples(1000)); };
    struct Case {
        const char* name;
        std::function<std::filesystem::path(FormsEnv&)> make;
        std::function<std::string(const std::filesystem::path&)> message;
    };
    const auto fixed = [](const char* text) {
        return [text](const std::filesystem::path&) { return std::string(text); };
    };
    // The text with "<file>" standing for the entry's path.
    const auto named = [](const char* text) {
        return [text](const std::filesystem::path& p) {
            std::string message = text;
            message.replace(message.find("<file>"), 6, p.string());
            return message;
        };
    };
    const std::vector<Case> cases = {
        {"metadata cut short",
         [&](FormsEnv& e) {
             // Dropping one byte is enough to make the metadata unreadable, while the entry itself
             // still mounts.
             auto spec = entryFrom(good());
             spec.extra.pop_back();
             return e.entry("Main/a.wav", spec);
         },
         [](const std::filesystem::path& p) { return "Invalid container sample metadata: " + p.string(); }},
        {"metadata names more audio than the entry holds",
         [&](FormsEnv& e) {
             auto spec = entryFrom(good());
             auto m = *parseSampleMetadata(spec.extra.data(), spec.extra.size());
             // One stereo frame more than is stored: the metadata claims 6006 bytes against 6000.
             m.audioBytes += 6;
             spec.extra = serializeSampleMetadata(m);
             return e.entry("Main/a.wav", spec);
         },
         [](const std::filesystem::path& p) { return "Container sample length mismatch: " + p.string(); }},
        {"header is not RIFF",
         [&](FormsEnv& e) {
             auto spec = entryFrom(good());
             auto m = *parseSampleMetadata(spec.extra.data(), spec.extra.size());
             m.header[0] = 'X';
             spec.extra = serializeSampleMetadata(m);
             return e.entry("Main/a.wav", spec);
         },
         named("Invalid WAV: <file> does not begin with \"RIFF\" and \"WAVE\"")},
        {"mono header",
         [&](FormsEnv& e) {
             return e.entry("Main/a.wav", entryFrom(fixtures::WavBuilder().fmt(1, 1, 48000, 24).pcm24(samples(1000))));
         },
         named("Expected PCM24 stereo WAV: <file> holds 24-bit integer PCM, 1 channel, 48000 Hz")},
        {"16-bit header",
         [&](FormsEnv& e) {
             // The data is 6000 bytes long, as large as the stored audio, so the lengths agree and
             // the refusal comes from the 16-bit format.
             return e.entry(
                 "Main/a.wav",
                 entryFrom(fixtures::WavBuilder().fmt(1, 2, 48000, 16).data(std::vector<std::uint8_t>(6000))));
         },
         named("Expected PCM24 stereo WAV: <file> holds 16-bit integer PCM, 2 channels, 48000 Hz")},
        {"7999 Hz header",
         [&](FormsEnv& e) {
             // Channels and bit depth are the accepted ones, so the rate alone is at fault.
             return e.entry("Main/a.wav", entryFrom(fixtures::WavBuilder().fmt(1, 2, 7999, 24).pcm24(samples(1000))));
         },
         named("Expected PCM24 stereo WAV: <file> holds 24-bit integer PCM, 2 channels, 7999 Hz")},
        {"cue at the frame count", [&](FormsEnv& e) { return e.entry("R0/a.wav", entryFrom(good().cue(1, 1000))); },
         named("Invalid PCM frame count or cue marker: the cue marker of <file> is at frame 1000, past the recording's "
               "1000 frames")},
        {"loop end at the frame count",
         [&](FormsEnv& e) {
             // The frames are numbered 0 to 999, so a loop ending at 1000 is the first one out of
             // range. The cue case above uses the same bound.
             return e.entry("Main/a.wav", entryFrom(good().smpl(60, 0, {{10, 1000}})));
         },
         named("Invalid loop markers: loop 1 of <file> runs from frame 10 to frame 1000; a loop ends after it "
               "starts and before the end of the recording's 1000 frames")},
        {"backward loop in the header",
         [&](FormsEnv& e) {
             return e.entry("Main/a.wav", entryFrom(good().smpl(60, 0, {{10, 100, 1}})));
         },
         named("Only forward loops supported: loop 1 of <file> is of type 1 (alternating), not 0 (forward)")},
        {"damaged entry",
         [&](FormsEnv& e) {
             // The audio and metadata stay intact and just the recorded digest no longer belongs
             // to them. The error gives the entry's name inside the container, not the full path,
             // hence the fixed text.
             auto spec = entryFrom(good());
             spec.digest = std::array<std::uint8_t, 32>{};
             return e.entry("Main/a.wav", spec);
         },
         fixed("container entry digest mismatch: Main/a.wav")},
        {"WAX whose first block does not authenticate",
         [](FormsEnv& e) {
             fixtures::WaxTamper t;
             t.flipTag = true;
             return e.wax("Main/a.wax", t);
         },
         fixed("WAX AES-GCM authentication failed")},
    };
    for (const Case& c : cases) {
        FormsEnv env;
        // Stands outside the try block: building and mounting the file must succeed, and the
        // expected refusal has to come from opening it.
        const auto path = c.make(env);
        try {
            // A case with "cue" in its name is opened as a release, the others as a Main. The
            // names are therefore part of the test, and a new case called after a cue changes
            // layer.
            env.make(path, std::string(c.name).find("cue") == std::string::npos);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message(path)) << c.name;
        }
    }
}

// Reads one frame of a page that is not loaded and checks whether the read itself loads it. That
// takes both the diagnostic switch and audio held in memory in counter-mode form; in the other
// cases the read returns silence and leaves the page Requested.
TEST(SourceForms, DiagnosticReadLoadsMissingCounterModePagesOnTheRenderThread) {
    struct Case {
        const char* form;  // a name from kForms, or "plain WAV"
        bool diagnostic;
        bool loads;
    };
    const Case cases[] = {
        {"WAX resident, counter mode", true, true},
        {"container coded entry, re-encrypted", true, true},
        {"WAX resident, counter mode", false, false},  // switch off: silence and a request
        {"container raw entry", true, false},          // in memory, but not in the counter-mode block form
        {"WAX read block by block", true, false},      // would wait for the disk
        {"plain WAV", true, false},
    };
    // Frame 81927, the eighth of page 5. A Main keeps page 0 from construction, so this page is
    // surely missing.
    const std::uint64_t frame = 5 * kPageFrames + 7;
    for (const Case& c : cases) {
        FormsEnv env;
        std::filesystem::path path;
        for (const Form& f : kForms)
            if (std::string(f.name) == c.form) path = f.make(env, "Main");
        // The plain WAV case arrives here because its name matches no entry of kForms. The other
        // names must match exactly, or they would end up with the plain file too.
        if (path.empty()) path = env.plainWav("Main/pipe.wav");
        auto s = env.make(path, true);
        diagnosticSyncRead().store(c.diagnostic);
        // The counter belongs to the process and is not reset here, so the test compares the
        // difference over this one read.
        const auto before = streamCounters().syncPageReads.load();
        float value;
        {
            // The scope covers the read alone and has closed before the value, page state and
            // counters are checked.
            RenderStatsScope scope;
            value = s->readSample(frame, 1);
        }
        EXPECT_EQ(value, c.loads ? recordedValue(frame, 1) : 0.0f) << c.form << " " << c.diagnostic;
        EXPECT_EQ(s->state(5), c.loads ? PageState::Resident : PageState::Requested) << c.form << " " << c.diagnostic;
        EXPECT_EQ(streamCounters().syncPageReads.load() - before, c.loads ? 1u : 0u) << c.form;
        // The reader count must be back at zero whether the read loaded the page or gave silence.
        EXPECT_EQ(s->inFlightReaders(), 0) << c.form;
    }
}

// Settling may leave the cue page in memory or release it, and the test follows both the page and
// the committed bytes. The cue page stays for an R2 layer in Resident mode; the other modes, and
// an R0 layer, lose both initial pages.
TEST(SourceForms, R2CuePagesSettleByTheR2PrefetchSetting) {
    struct Case {
        const char* folder;
        R2Prefetch mode;
        bool deferred;
        bool cueKept;
    };
    const Case cases[] = {
        {"R2", R2Prefetch::Resident, false, true},  {"R2", R2Prefetch::Resident, true, true},
        {"R2", R2Prefetch::Delayed, false, false},  {"R2", R2Prefetch::NoteOn, true, false},
        {"R0", R2Prefetch::Resident, false, false},
    };
    for (const Case& c : cases) {
        StreamTestEnv env;
        fixtures::WavSpec spec;
        spec.frames = 100000;
        // Page 3 covers frames 49152 to 65535, so the cue lies 9000 frames into it.
        spec.cue = 58152;  // initial pages 3 and 4
        auto s = env.make(env.wav(std::string(c.folder) + "/a.wav", spec), false, c.deferred);
        // Taken after construction, so the pages a Source commits when it is made are not counted
        // in the change.
        const auto before = streamCounters().committedPageBytes.load();
        const std::size_t kept = loading::settleR2CuePages({s.get()}, c.mode);
        const std::string what = std::string(c.folder) + (c.deferred ? " deferred" : "");
        EXPECT_EQ(kept, c.cueKept ? 1u : 0u) << what;
        EXPECT_EQ(s->pageData(3) != nullptr, c.cueKept) << what;
        EXPECT_EQ(s->isPageResident(3), c.cueKept) << what;
        // The page after the cue page is dropped in all the cases, even where the cue page is
        // kept.
        EXPECT_EQ(s->pageData(4), nullptr) << what;
        EXPECT_FALSE(s->isInitialResident(4)) << what;
        // The unsigned difference wraps when memory was given back; the cast turns it into the
        // negative number expected.
        const std::int64_t change = static_cast<std::int64_t>(streamCounters().committedPageBytes.load() - before);
        // Counts pages kept minus pages already committed, and a deferred Source starts with none.
        // Resident gives 1 - 2 = -1 page, Resident deferred 1 - 0 = +1, Delayed 0 - 2 = -2 and
        // NoteOn deferred 0.
        const std::int64_t expected =
            (c.cueKept ? 1 : 0) * std::int64_t(kFloatPageBytes) - (c.deferred ? 0 : 2) * std::int64_t(kFloatPageBytes);
        EXPECT_EQ(change, expected) << what;
    }
    StreamTestEnv env;
    fixtures::WavSpec spec;
    spec.frames = 100000;
    spec.cue = 58152;
    const auto file = env.wav("R2/a.wav", spec);
    auto s = env.make(file, false, true);
    // Works because the Source is deferred: its cue page has not been read yet, so settling has to
    // open the file, which is now gone. Otherwise the page would already be in memory.
    std::filesystem::remove(file);
    try {
        loading::settleR2CuePages({s.get()}, R2Prefetch::Resident);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "the resident R2 cue page of " + file.string() +
                                " could not be read: cannot be opened: No such file or directory");
    }
}

// Loads each form whole into memory and compares it with the plain file's own reader. A null
// source means the frames are held in the layer itself, not streamed.
TEST(SourceForms, ResidentLayersOfEveryFormMatchThePlainFile) {
    for (const Form& form : kForms) {
        FormsEnv env;
        const loading::SampleData plain = readWavV01(env.plainWav("plain/Main/pipe.wav"));
        const loading::SampleData d = loading::readResidentLayer(form.make(env, "Main"), true);
        EXPECT_EQ(d.source, nullptr) << form.name;
        EXPECT_EQ(d.rate, plain.rate) << form.name;
        EXPECT_EQ(d.channels, 2u) << form.name;
        EXPECT_EQ(d.pitch, plain.pitch) << form.name;
        EXPECT_EQ(d.cue, plain.cue) << form.name;
        EXPECT_EQ(d.loops, plain.loops) << form.name;
        EXPECT_TRUE(d.frames == plain.frames) << form.name;
    }
    FormsEnv env;
    const auto wax = env.wax("Main/pipe.wax");
    // The environment had switched this on. With it off the loader must refuse the WAX file with a
    // clear error instead of taking its bytes for audio.
    sourceHooks().sampleFormatWax.store(false);
    try {
        loading::readResidentLayer(wax, true);
        ADD_FAILURE() << "a WAX file read as plain audio";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "WAX source without sampleformat=wax");
    }
}

// Puts the four layers into one container and loads them under the "mainram" choice. Main must
// come back resident and the three releases as Sources, with the same audio in both.
TEST(SourceForms, MainramWithAContainerInModeTwoStreamsOnlyTheReleases) {
    FormsEnv env;
    fixtures::ContainerWriter writer(env.key);
    const fixtures::SplitWav split = fixtures::splitWav(fixtures::buildPlainWav(recording()));
    const char* layers[] = {"Main", "R0", "R1", "R2"};
    for (const char* layer : layers) writer.rawSample(std::string(layer) + "/pipe.wav", split.pcm, split.metadata, {7});
    writer.write(env.folder.path() / "organ.snorg");
    ASSERT_EQ(mountContainer(env.folder.path() / "organ.snorg", env.key.data(), env.folder.path()), "");
    // The mode and the chunk streaming flag are global and have to be set before the layers are
    // loaded below.
    loading::loadConfig().effectiveMode = 2;
    chunkStreamingActive().store(1);
    loading::SampleLayerContext ctx;
    const loading::StreamingChoice choice = loading::streamingChoiceFor("mainram");
    ctx.streamMain = choice.streamMain;
    ctx.streamRelease = choice.streamRelease;
    ctx.midiNote = 60;
    for (const char* layer : layers) {
        const bool isMain = std::string(layer) == "Main";
        const loading::SampleData d =
            loadSampleLayer(ctx, env.folder.path() / layer / "pipe.wav", layer, isMain, false);
        EXPECT_EQ(d.source == nullptr, isMain) << layer;
        EXPECT_EQ(loading::frameCount(d), kFrames) << layer;
        const std::uint64_t f = 3 * kPageFrames + 11;  // the cue page of a release, resident from the start
        // A resident layer has no Source, so its interleaved frames are indexed directly: frame
        // 49163, left channel, is element 98326.
        const float left = d.source ? d.source->readSample(f, 0) : d.frames[2 * f];
        EXPECT_EQ(left, recordedValue(f, 0)) << layer;
    }
}

namespace {

// Records whether any released block still holds a stretch of the recording's plain audio.
class PlainAudioInReleasedMemory : public fixtures::ReleaseObserver {
public:
    // Keeps the pointer without copying, so the plain bytes must outlive the observer. The test
    // passes memory of recording(), which does.
    PlainAudioInReleasedMemory(const std::uint8_t* plain, std::size_t length) : plain_(plain), length_(length) {}
    void released(const void* block, std::size_t size) noexcept override {
        // A block shorter than the stretch cannot contain it whole.
        if (size < length_) return;
        const auto* bytes = static_cast<const std::uint8_t*>(block);
        // Counts blocks, not occurrences. It finds the exact PCM bytes and nothing else: samples
        // already converted to float, or a stretch split over two blocks, do not match.
        if (std::search(bytes, bytes + size, plain_, plain_ + length_) != bytes + size) ++found;
    }
    int found = 0;

private:
    const std::uint8_t* plain_;
    std::size_t length_;
};

}  // namespace

TEST(SourceForms, ABatchOfPagesLeavesNoPlainAudioInReleasedMemory) {
    // Pages 1 and 2 are read in one batch: the decrypted bytes of both pass through the batch buffer.
    const std::uint64_t pageBytes = kPageFrames * 6;
    for (const Form& form : kForms) {
        FormsEnv env;
        auto s = env.make(form.make(env, "R1"), false);
        ASSERT_TRUE(s->hasReader()) << form.name;
        // Both pages must be waiting before the batch. An R1 release starts with pages 3 and 4, so
        // these two are normally still Absent.
        for (std::uint64_t p : {1u, 2u}) {
            if (s->state(p) == PageState::Absent) {
                ASSERT_TRUE(s->casState(p, PageState::Absent, PageState::Queued));
            }
        }
        // If either page were in another state the batch might not decrypt it, and the observer
        // would find nothing without having tested anything.
        ASSERT_EQ(s->state(1), PageState::Queued) << form.name;
        ASSERT_EQ(s->state(2), PageState::Queued) << form.name;
        // 48 bytes from the middle of page 2: the organ tone does not repeat them elsewhere.
        PlainAudioInReleasedMemory observer(recording().data() + 2 * pageBytes + pageBytes / 2, 48);
        // The observer was built just before this call and is still alive after it, so buffers
        // released during the batch are searched. Its stretch starts at byte 245760, which is
        // frame 40960, in the middle of page 2.
        EXPECT_EQ(s->loadPages(1, 2), 3u) << form.name;
        EXPECT_EQ(observer.found, 0) << form.name << ": a released buffer still held decrypted audio";
    }
}
