/*
 * Loads a rank's pipe samples, either whole into memory or as streamed sources, and hands out
 * their stereo frames. loadRankSamples walks the notes and perspectives, resolves the files of the
 * layers and passes them to loadSampleLayer, which chooses between openSource and readResidentWav.
 * Both ways end in a SampleData: with a source its frames come page by page, without one they lie
 * in its own vector, and frameCount and frameRange hide the difference. A perspective with an
 * unusable set of layers is skipped, while a file that cannot be read throws and ends the rank's
 * load.
 */
#include "player/stream/sample_data.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/text.h"
#include "player/foundation/organ_sample_path.h"
#include "player/foundation/perspective_names.h"
#include "player/foundation/start_log.h"
#include "player/stream/render_scope.h"
#include "player/stream/stream_counters.h"
#include "player/stream/stream_service.h"

namespace sonnarius::snstream {
namespace {

std::uint32_t le32(const std::uint8_t* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* b) { return std::uint16_t(b[0] | b[1] << 8); }

// The move into d.source comes last because it leaves s null. frames stays empty here: with a
// source set, frameCount and frameRange do not look at it.
SampleData fromSource(std::shared_ptr<Source> s) {
    SampleData d;
    d.rate = s->rate();
    d.channels = s->channels();
    d.bits = s->bits();
    d.pitch = s->pitch();
    d.loops = s->loops();
    d.cue = s->cue();
    d.source = std::move(s);
    return d;
}

bool hasUsableLayer(const OrganSampleLookup& lookup, const std::string& layer, std::filesystem::path& out) {
    auto p = lookup.resolve(layer);
    if (!p) return false;
    out = *p;
    return true;
}

}  // namespace

std::uint64_t SampleData::frameCount() const {
    if (source) return source->frames();
    return channels ? frames.size() / channels : 0;
}

// Gives a pointer to interleaved stereo floats from frame f on and the number of frames readable
// there, which can be fewer than n. {nullptr, 0} means there is no such run: not stereo, n of 0, f
// at or past the end, 24-bit pages, or no page to be had.
std::pair<const float*, std::uint64_t> SampleData::frameRange(std::uint64_t f, std::uint64_t n) const {
    if (!source) {
        const std::uint64_t total = frameCount();
        if (channels != 2 || f >= total || n == 0) return {nullptr, 0};
        return {frames.data() + 2 * f, std::min(n, total - f)};
    }
    const Source& s = *source;
    if (s.pcm24Pages() || s.channels() != 2 || n == 0 || f >= s.frames()) return {nullptr, 0};
    const std::uint64_t p = f / kPageFrames, o = f % kPageFrames;
    const float* page = s.pageFloatsForThread(p);
    if (!page) return {nullptr, 0};
    // A run stops at the page's end, because the next page need not follow it in memory: 10 frames
    // before that end, a request for 64 gets 10.
    const std::uint64_t avail = std::min({n, s.frames() - f, kPageFrames - o});
    if (RenderRecord* rec = currentRenderRecord()) rec->samplesServed += 2 * avail;
    // Only a run that starts on a multiple of 256 frames renews the page's last use: f = 512 does,
    // f = 513 does not.
    if (f % 256 == 0) source->renewLastUse(p);
    return {page + 2 * o, avail};
}

StreamingChoice streamingChoiceFor(const std::string& word) {
    if (word == "mainram") return {false, true};
    if (word == "allram") return {false, false};
    return {true, true};
}

SampleData readResidentWav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open sample " + path.string());
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("Invalid WAV");
    SampleData d;
    std::uint16_t tag = 0;
    const std::uint8_t* data = nullptr;
    std::uint64_t dataSize = 0;
    for (std::uint64_t pos = 12; pos + 8 <= file.size();) {
        const std::uint8_t* ch = file.data() + pos;
        const std::uint64_t size = le32(ch + 4);
        // A size that runs past the end of the file is cut to the bytes there are, so a truncated
        // data chunk still yields samples.
        const std::uint64_t avail = std::min<std::uint64_t>(size, file.size() - pos - 8);
        const std::uint8_t* body = ch + 8;
        if (std::memcmp(ch, "fmt ", 4) == 0 && avail >= 16) {
            tag = le16(body);
            d.channels = le16(body + 2);
            d.rate = le32(body + 4);
            d.bits = le16(body + 14);
        } else if (std::memcmp(ch, "smpl", 4) == 0 && avail >= 36) {
            // The note number plus a fraction in units of 2^-32 of a semitone: 60 and 0x80000000
            // give 60.5.
            d.pitch = le32(body + 12) + le32(body + 16) * std::ldexp(1.0, -32);
            const std::uint32_t n = le32(body + 28);
            if ((avail - 36) / 24 < n) throw std::runtime_error("Invalid smpl loop count");
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint8_t* l = body + 36 + 24 * i;
                if (le32(l + 4) != 0) throw std::runtime_error("Only forward loops supported");
                d.loops.push_back({le32(l + 8), le32(l + 12)});
            }
        } else if (std::memcmp(ch, "cue ", 4) == 0 && avail >= 28) {
            // Takes the sample offset of the first cue point, the last of its six 32-bit fields; a
            // count of 0 leaves d.cue alone.
            if (le32(body) != 0) d.cue = le32(body + 24);
        } else if (std::memcmp(ch, "data", 4) == 0) {
            data = body;
            dataSize = avail;
        }
        // Chunks are padded to an even length, so a size of 5 moves on by 8 + 5 + 1 = 14. pos has
        // 64 bits, so an oversized chunk ends the loop instead of wrapping.
        pos += 8 + size + (size & 1);
    }
    const bool pcm = tag == 1 && d.bits >= 8 && d.bits <= 32 && d.bits % 8 == 0;
    const bool flt = tag == 3 && d.bits == 32;
    if (!data || !(pcm || flt) || d.channels == 0 || d.rate == 0) throw std::runtime_error("Unsupported WAV format");
    const unsigned bytes = d.bits / 8;
    const std::uint64_t samples = dataSize / bytes;
    d.frames.resize(samples - samples % d.channels);
    for (std::uint64_t i = 0; i < d.frames.size(); ++i) {
        const std::uint8_t* b = data + i * bytes;
        if (flt) {
            std::memcpy(&d.frames[i], b, 4);
            continue;
        }
        if (bytes == 1) {
            d.frames[i] = (static_cast<int>(b[0]) - 128) / 128.0f;
            continue;
        }
        std::uint32_t u = 0;
        for (unsigned k = 0; k < bytes; ++k) u |= std::uint32_t(b[k]) << (8 * k);
        // Moving the sample to the top of the 32 bits and back extends its sign: 16-bit 0x8000
        // becomes -32768, and scaled by 2^-15 it is -1.0.
        const unsigned shift = 32 - d.bits;
        const auto v = static_cast<std::int32_t>(u << shift) >> shift;
        d.frames[i] = static_cast<float>(std::ldexp(static_cast<double>(v), -static_cast<int>(d.bits - 1)));
    }
    return d;
}

SampleData openStreamedMain(const std::filesystem::path& path, bool keepEntryResident) {
    return fromSource(openSource(path, true, false, keepEntryResident));
}

SampleData openStreamedRelease(const std::filesystem::path& path, bool deferReleasePages, bool keepEntryResident) {
    return fromSource(openSource(path, false, deferReleasePages, keepEntryResident));
}

std::wstring midiNoteName(int note) {
    static const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Rounds down for negative notes too: 60 gives C4, and -1 gives -12 / 12 - 1 = -2 with index
    // 11, so B-2.
    const int octave = (note >= 0 ? note / 12 : (note - 11) / 12) - 1;
    const int index = ((note % 12) + 12) % 12;
    return utf8ToWide(std::string(names[index]) + std::to_string(octave) + " (MIDI " + std::to_string(note) + ")");
}

// A failure is logged with the register, note and layer it belongs to and then rethrown.
// loadRankSamples does not catch it, so one bad file ends the whole rank.
SampleData loadSampleLayer(const SampleLayerContext& ctx, const std::filesystem::path& path,
                           const std::string& layerName, bool isMain, bool deferReleasePages) {
    try {
        const bool keep = chunkStreamingActive().load() != 0 &&
                          isLayerResident(loadConfig().effectiveMode, sampleLayerKind(layerName));
        if (isMain && ctx.streamMain) return openStreamedMain(path, keep);
        if (!isMain && ctx.streamRelease) return openStreamedRelease(path, deferReleasePages, keep);
        return readResidentWav(path);
    } catch (const std::exception& e) {
        std::wstring text = L"Sample error: " + toWideMessage(e.what());
        text += L"\nRegister: " + utf8ToWide(ctx.rankFolder.filename().string());
        text += L" | Perspective: " + utf8ToWide(perspectiveFolderNames.nameAt(ctx.perspective));
        text += L" | Note: " + midiNoteName(ctx.midiNote);
        text += L" | Layer: " + utf8ToWide(layerName);
        text += L"\nFile: " + utf8ToWide(path.string());
        startLogSampleError(text);
        throw;
    }
}

// Points each perspective at the first one with equal main loops; only the loops are compared, not
// the audio. If sets 0 and 2 share their loops and 1 differs, map becomes {0, 1, 0} while count
// stays 3. A missing perspective keeps -1.
void mergeIdenticalPerspectiveSets(NoteSampleSets& note) {
    note.count = 0;
    note.map = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (!note.sets[i]) continue;
        ++note.count;
        note.map[i] = i;
        for (int j = 0; j < i; ++j) {
            if (!note.sets[j]) continue;
            if (note.sets[i]->main.loops == note.sets[j]->main.loops) {
                note.map[i] = note.map[j];
                break;
            }
        }
    }
}

// at() throws for a variant out of range. The pair is complete before the swap, and one that was
// in the slot before is freed when this function returns.
void attachTremulantSamples(PipeSampleSet& set, int variant, SampleData main, SampleData release) {
    auto& slot = set.tremulant.at(static_cast<std::size_t>(variant));
    auto pair = std::make_unique<TremulantSamplePair>();
    pair->main = std::move(main);
    pair->release = std::move(release);
    // The pair's release analysis runs with the release-analysis step; until then it is neutral.
    slot.swap(pair);
}

// organRate goes in and out: 0 means no rate yet, and the first usable main sample sets it.
// Passing the same variable for further ranks holds them to that rate. Notes without a usable
// perspective are absent from the result.
std::map<int, NoteSampleSets> loadRankSamples(const RankLoadRequest& req, std::uint32_t& organRate) {
    std::map<int, NoteSampleSets> notes;
    const OrganRank& rank = *req.rank;
    const std::filesystem::path rankFolder = std::filesystem::path(rank.samplePath);
    for (int note = 36; note <= 96; ++note) {
        NoteSampleSets sets;
        for (std::size_t pi = 0; pi < req.perspectiveIds.size() && pi < 3; ++pi) {
            const OrganSampleLookup lookup(req.sampleRoot, rank, note, req.perspectiveIds[pi]);
            SampleLayerContext ctx;
            ctx.streamMain = req.choice.streamMain;
            ctx.streamRelease = req.choice.streamRelease;
            ctx.perspective = static_cast<int>(pi);
            ctx.rankFolder = rankFolder;
            ctx.midiNote = note;
            std::filesystem::path mainFile, r0, r1, r2;
            if (!hasUsableLayer(lookup, "Main", mainFile)) continue;
            const bool h0 = hasUsableLayer(lookup, "R0", r0), h1 = hasUsableLayer(lookup, "R1", r1),
                       h2 = hasUsableLayer(lookup, "R2", r2);
            // The number of release layers decides the kind of pipe: none makes a main-only set,
            // all three a full one, and one or two skip the perspective.
            const int releases = int(h0) + int(h1) + int(h2);
            auto set = std::make_unique<PipeSampleSet>();
            if (releases == 0) {
                set->main = loadSampleLayer(ctx, mainFile, "Main", true, false);
                if (!req.hasDamper && (!set->main.loops.empty() || set->main.cue != 0)) continue;
                if (set->main.pitch < 1.0) set->main.pitch = note;
                set->mainOnly = true;
            } else if (releases == 3) {
                // Deferral needs both kinds streamed and a yes from the callback, which may be
                // unset. It then applies to R0 and R2, not to R1.
                const bool defer = ctx.streamMain && ctx.streamRelease && req.deferReleasePages &&
                                   req.deferReleasePages(mainFile);
                set->main = loadSampleLayer(ctx, mainFile, "Main", true, false);
                set->r0 = loadSampleLayer(ctx, r0, "R0", false, defer);
                set->r1 = loadSampleLayer(ctx, r1, "R1", false, false);
                set->r2 = loadSampleLayer(ctx, r2, "R2", false, defer);
                const char* pairs[2][2] = {{"Tr", "RTr"}, {"Tr2", "RTr2"}};
                for (int v = 0; v < 2; ++v) {
                    std::filesystem::path tm, tr;
                    if (!hasUsableLayer(lookup, pairs[v][0], tm) || !hasUsableLayer(lookup, pairs[v][1], tr)) continue;
                    SampleData m = loadSampleLayer(ctx, tm, pairs[v][0], true, false);
                    SampleData r = loadSampleLayer(ctx, tr, pairs[v][1], false, false);
                    if (m.channels == 2 && !m.loops.empty() && m.rate == set->main.rate && r.channels == 2 &&
                        r.rate == set->main.rate)
                        attachTremulantSamples(*set, v, std::move(m), std::move(r));
                }
            } else {
                continue;
            }
            // These tests stand before the organ's rate is set, so that a perspective skipped here
            // cannot fix the rate.
            if (set->main.channels != 2 || (!set->mainOnly && set->main.loops.empty())) continue;
            if (organRate == 0) organRate = set->main.rate;
            if (set->main.rate != organRate) throw std::runtime_error("Mixed sample rates are not supported");
            if (!set->mainOnly)
                for (const SampleData* r : {&set->r0, &set->r1, &set->r2})
                    if (r->rate != organRate || r->channels != 2) throw std::runtime_error("Release stereo/rate mismatch");
            sets.sets[pi] = std::move(set);
        }
        mergeIdenticalPerspectiveSets(sets);
        if (sets.count > 0) notes.emplace(note, std::move(sets));
    }
    return notes;
}

}  // namespace sonnarius::snstream
