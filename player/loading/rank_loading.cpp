#include "player/loading/rank_loading.h"
#include "common/shown_name.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "platform/regular_file.h"
#include "platform/text.h"
#include "player/base/memory_ran_out.h"
#include "player/base/start_log.h"
#include "player/loading/load_config.h"
#include "player/loading/loop_defect.h"
#include "player/loading/loop_lead_in.h"
#include "player/loading/recording_header.h"
#include "player/loading/release_analysis.h"
#include "player/loading/resident_layer.h"
#include "player/organ/organ_sample_path.h"
#include "player/organ/perspective_limit.h"
#include "player/pages/page_read_buffer.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_service.h"
#include "player/samples/riff_wave.h"

namespace sonnarius::loading {
namespace {

SampleData fromSource(std::shared_ptr<snstream::Source> s) {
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

// "Octave4/Close, F6 (MIDI 89), layer R0 from <file>": which layer of which pipe (the file left out
// when `said` names it already).
std::string layerWhere(const SampleLayerContext& ctx, const std::string& layerName, const std::filesystem::path& path,
                       const std::string& said = {}) {
    std::string where = shownName(ctx.rankFolder.filename()) + "/" + ctx.perspective + ", " +
                        wideToUtf8(midiNoteName(ctx.midiNote)) + ", layer " + layerName;
    if (said.find(shownName(path)) == std::string::npos) where += " from " + shownName(path);
    return where;
}

// "Sample error: <why>\nRegister: ... | Layer: <layer>\nFile: <path>".
std::wstring sampleErrorText(const SampleLayerContext& ctx, const char* why, const std::string& layerName,
                             const std::filesystem::path& path) {
    std::wstring text = L"Sample error: " + toWideMessage(why);
    text += L"\nRegister: " + utf8ToWide(shownName(ctx.rankFolder.filename()));
    text += L" | Perspective: " + utf8ToWide(ctx.perspective);
    text += L" | Note: " + midiNoteName(ctx.midiNote);
    text += L" | Layer: " + utf8ToWide(layerName);
    text += L"\nFile: " + utf8ToWide(shownName(path));
    return text;
}

// A recording loaded but left out is said, never dropped in silence: one line names why, the
// rank, pipe, layer and file.
void sayRefused(const RankLoadRequest& req, const SampleLayerContext& ctx, const std::string& why,
                const std::string& layerName, const std::filesystem::path& path) {
    std::string text = "Sample refused: " + why;
    text += " | Register: " + shownName(ctx.rankFolder.filename());
    text += " | Perspective: " + ctx.perspective;
    text += " | Note: " + wideToUtf8(midiNoteName(ctx.midiNote));
    text += " | Layer: " + layerName;
    text += " | File: " + shownName(path);
    if (req.layerRefused)
        req.layerRefused(text);
    else
        base::startLogString(text);
}

// A reference the load refuses (absolute, leaving the sample root) stops it; said as a sample error
// that names the pipe, its layer and the reference as the document writes it.
bool hasUsableLayer(const organ::OrganSampleLookup& lookup, const std::string& layer, std::filesystem::path& out,
                    const SampleLayerContext& ctx, const organ::OrganRank& rank, const std::string& perspectiveId) {
    std::optional<std::filesystem::path> p;
    try {
        p = lookup.resolve(layer);
    } catch (const std::runtime_error& e) {
        const std::string& reference = rank.pipes.at(ctx.midiNote).layers.at(layer).at(perspectiveId);
        throw SampleLayerError(e.what(), wideToUtf8(sampleErrorText(ctx, e.what(), layer, reference)));
    }
    if (!p) return false;
    out = *p;
    return true;
}

// The layers a pipe lists in one perspective, in the document's order ("R0, R1, R2"); "none" when
// the pipe lists no recording in any perspective; empty when it lists some elsewhere only.
std::string listedLayers(const organ::OrganRank& rank, int note, const std::string& perspectiveId) {
    const auto pipe = rank.pipes.find(note);
    if (pipe == rank.pipes.end()) return {};
    std::string listed;
    bool anywhere = false;
    for (const auto& [layer, files] : pipe->second.layers) {
        anywhere = anywhere || !files.empty();
        if (files.count(perspectiveId) != 0) listed += (listed.empty() ? "" : ", ") + layer;
    }
    return !listed.empty() || anywhere ? listed : "none";
}

// "Rank <id> (<name>): not loaded <why>: MIDI 60 in close (lists R0), ...".
std::string pipesLeftOutLine(const organ::OrganRank& rank, const char* why,
                             const std::vector<IncompleteReleases>& pipes) {
    std::string line = "Rank " + std::to_string(rank.id) + " (" + rank.name + "): not loaded " + why + ":";
    for (std::size_t i = 0; i < pipes.size(); ++i)
        line += std::string(i == 0 ? " " : ", ") + "MIDI " + std::to_string(pipes[i].midiNote) + " in " +
                pipes[i].perspective + " (lists " + pipes[i].listed + ")";
    return line;
}

// A looped main whose loops could never be played is refused here, where it can be seen, rather
// than ending its player at the first note.
bool refuseUnplayableLoops(const RankLoadRequest& req, const SampleLayerContext& ctx, const SampleData& main,
                           const std::string& layerName, const std::filesystem::path& path) {
    const LoopError defect = firstLoopDefect(main);
    if (defect == LoopError::None || defect == LoopError::NoLoops) return false;  // no loops: the callers' rule
    sayRefused(req, ctx, loopErrorText(defect), layerName, path);
    return true;
}

// Why a tremulant pair cannot stand in for its Main and releases; empty when it can.
std::string tremulantMismatch(const SampleData& main, const SampleData& release, const SampleData& pipeMain,
                              const std::string& releaseName) {
    if (main.loops.empty()) return "a tremulant recording without loops";
    if (main.rate != pipeMain.rate)
        return "a tremulant recording at " + std::to_string(main.rate) + " Hz, its pipe's Main at " +
               std::to_string(pipeMain.rate) + " Hz";
    if (release.rate != pipeMain.rate)
        return "its tremulant release " + releaseName + " at " + std::to_string(release.rate) +
               " Hz, its pipe's Main at " + std::to_string(pipeMain.rate) + " Hz";
    return {};
}

// A resident layer with the streamed one's rule: a pipe's recordings are stereo. The resident
// reader itself takes 1 to 8 channels; without this a mono Main loaded resident (allram, sntool
// render) was dropped without a word where the streamed one stops the load with its file named.
SampleData stereoResidentLayer(const std::filesystem::path& path, bool isMain) {
    SampleData layer = readResidentLayer(path, isMain);
    samples::checkStereoRecording(layer.channels, layer.rate, shownName(path));
    return layer;
}

}  // namespace

StreamingChoice streamingChoiceFor(const std::string& word) {
    if (word == "mainram") return {false, true};
    if (word == "allram") return {false, false};
    return {true, true};
}

SampleData openStreamedMain(const std::filesystem::path& path, bool keepEntryResident) {
    return fromSource(snstream::openSource(path, true, false, keepEntryResident));
}

SampleData openStreamedRelease(const std::filesystem::path& path, bool deferReleasePages, bool keepEntryResident) {
    return fromSource(snstream::openSource(path, false, deferReleasePages, keepEntryResident));
}

std::wstring midiNoteName(int note) {
    static const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int octave = (note >= 0 ? note / 12 : (note - 11) / 12) - 1;
    const int index = ((note % 12) + 12) % 12;
    return utf8ToWide(std::string(names[index]) + std::to_string(octave) + " (MIDI " + std::to_string(note) + ")");
}

SampleData loadSampleLayer(const SampleLayerContext& ctx, const std::filesystem::path& path,
                           const std::string& layerName, bool isMain, bool deferReleasePages) {
    try {
        // Every reader below opens the file as it is: a FIFO would hold the start up for ever and a
        // device would be read as audio, so only a regular file goes on.
        if (const std::string what = platform::notRegularFileText(path); !what.empty())
            throw std::runtime_error("the recording " + shownName(path) + " " + what);
        const bool keep = snstream::chunkStreamingActive().load() != 0 &&
                          isLayerResident(loadConfig().effectiveMode, sampleLayerKind(layerName));
        if (!isMain)
            return ctx.streamRelease ? openStreamedRelease(path, deferReleasePages, keep)
                                     : stereoResidentLayer(path, false);
        SampleData main = ctx.streamMain ? openStreamedMain(path, keep) : stereoResidentLayer(path, true);
        main.loopLeadIn = loopLeadIns(main);
        return main;
    } catch (const base::MemoryRanOut& e) {
        // The machine's or its limit's failure, not the file's: said with what asked, how much and
        // for which layer.
        throw e.during("while loading " + layerWhere(ctx, layerName, path, e.asked));
    } catch (const std::bad_alloc&) {
        throw base::MemoryRanOut("while loading the samples (" + layerWhere(ctx, layerName, path) + ")");
    } catch (const std::exception& e) {
        const std::wstring text = sampleErrorText(ctx, e.what(), layerName, path);
        base::startLogSampleError(text);
        throw SampleLayerError(e.what(), wideToUtf8(text));
    }
}

SampleData readLayerHeader(const SampleLayerContext& ctx, const std::filesystem::path& path,
                           const std::string& layerName) {
    try {
        const samples::RiffWaveInfo info = readRecordingHeaderOrThrow(path);
        const std::string name = shownName(path);
        samples::checkRecording(info, name, samples::kStreamedWords);
        samples::checkStereoRecording(info.channels, info.sampleRate, name);
        SampleData d;
        d.rate = info.sampleRate;
        d.channels = info.channels;
        d.bits = info.bitsPerSample;
        d.pitch = info.pitch;
        d.loops = info.loops;
        d.cue = info.cueFrame;
        return d;
    } catch (const std::bad_alloc&) {
        throw base::MemoryRanOut("while reading the header of " + layerWhere(ctx, layerName, path));
    } catch (const std::exception& e) {
        throw SampleLayerError(e.what(), wideToUtf8(sampleErrorText(ctx, e.what(), layerName, path)));
    }
}

std::string incompleteReleasesText(bool r0, bool r1, bool r2) {
    std::string listed, missing;
    const std::pair<bool, const char*> releases[] = {{r0, "R0"}, {r1, "R1"}, {r2, "R2"}};
    for (const auto& [present, name] : releases) {
        std::string& list = present ? listed : missing;
        list += (list.empty() ? "" : ", ") + std::string(name);
    }
    return "lists " + listed + " but not " + missing + " (a pipe has all three releases R0, R1, R2 or none)";
}

std::string incompleteReleasesLine(const organ::OrganRank& rank, const std::vector<IncompleteReleases>& pipes) {
    return pipesLeftOutLine(rank, "for incomplete releases (a pipe has all three releases R0, R1, R2 or none)", pipes);
}

std::string missingMainLine(const organ::OrganRank& rank, const std::vector<IncompleteReleases>& pipes) {
    return pipesLeftOutLine(
        rank, "without a Main recording (a pipe sounds from its Main, with all three releases or none)", pipes);
}

RankSamples loadRankSamples(const RankLoadRequest& req) {
    RankSamples loaded;
    loaded.rate = req.organRate;
    // The first pages of the rank's streamed layers are read through one buffer, not one each.
    std::optional<snstream::PageReadBuffer> readBuffer;
    std::optional<snstream::PageReadBufferScope> useReadBuffer;
    if (req.reading == LayerReading::load && (req.choice.streamMain || req.choice.streamRelease) &&
        !snstream::currentPageReadBuffer()) {
        useReadBuffer.emplace(readBuffer.emplace());
    }
    const organ::OrganRank& rank = *req.rank;
    const std::filesystem::path rankFolder = std::filesystem::path(rank.samplePath);
    const bool hasDamper = req.dampers != nullptr && req.dampers->count(rank.id) != 0;
    // One decision for every reading: loaded, or judged from the headers alone (a header read
    // before taken as it is).
    const auto loadLayer = [&req](const SampleLayerContext& ctx, const std::filesystem::path& path,
                                  const std::string& layerName, bool isMain, bool deferReleasePages) {
        if (req.reading == LayerReading::load) return loadSampleLayer(ctx, path, layerName, isMain, deferReleasePages);
        if (req.knownHeader)
            if (std::optional<SampleData> known = req.knownHeader(path)) return std::move(*known);
        return readLayerHeader(ctx, path, layerName);
    };
    const std::size_t perspectives =
        std::min({req.perspectives.size(), req.perspectiveCount, organ::kMaxPerspectives});
    for (int note = kLowestLoadedNote; note <= kHighestLoadedNote; ++note) {
        if ((note - 36) % 12 == 0 && req.noteStarted) req.noteStarted(note);
        NoteSampleSets sets;
        for (std::size_t pi = 0; pi < perspectives; ++pi) {
            const organ::OrganSampleLookup lookup(req.sampleRoot, rank, note, req.perspectives[pi].id);
            SampleLayerContext ctx;
            ctx.streamMain = req.choice.streamMain;
            ctx.streamRelease = req.choice.streamRelease;
            ctx.perspective = req.perspectives[pi].folder;
            ctx.rankFolder = rankFolder;
            ctx.midiNote = note;
            std::filesystem::path mainFile, r0, r1, r2;
            std::array<std::array<std::filesystem::path, 2>, 2> tremulantFiles;
            const std::string& perspectiveId = req.perspectives[pi].id;
            const auto has = [&](const std::string& layer, std::filesystem::path& out) {
                return hasUsableLayer(lookup, layer, out, ctx, rank, perspectiveId);
            };
            if (!has("Main", mainFile)) {
                // Nothing sounds without the Main: a pipe that lists other recordings here is said,
                // never dropped in silence.
                if (const std::string listed = listedLayers(rank, note, perspectiveId);
                    !listed.empty() && req.missingMain)
                    req.missingMain(note, static_cast<int>(pi), listed);
                continue;
            }
            const bool h0 = has("R0", r0), h1 = has("R1", r1), h2 = has("R2", r2);
            const int releases = int(h0) + int(h1) + int(h2);
            if (releases == 1 || releases == 2) {
                // Not loaded, as a pipe needs all three releases or none; said, never silent.
                if (req.incompleteReleases) {
                    std::string listed;
                    for (const auto& [present, name] : {std::pair{h0, "R0"}, std::pair{h1, "R1"}, std::pair{h2, "R2"}})
                        if (present) listed += (listed.empty() ? "" : ", ") + std::string(name);
                    req.incompleteReleases(note, static_cast<int>(pi), listed);
                }
                continue;
            }
            // Without the recordings only the document's rule above is decided.
            if (req.reading == LayerReading::none) continue;
            auto set = std::make_unique<PipeSampleSet>();
            if (releases == 0) {
                set->main = loadLayer(ctx, mainFile, "Main", true, false);
                if (!hasDamper && (!set->main.loops.empty() || set->main.cue != 0)) {
                    if (req.loopedWithoutDamper) req.loopedWithoutDamper(note);
                    continue;
                }
                if (set->main.pitch < 1.0) set->main.pitch = note;
                set->mainOnly = true;
            } else if (releases == 3) {
                // A release whose phase data the startup cache holds needs none of its pages now:
                // R0 (and a tremulant release in its place) gives them all up once the phase data
                // is in, R2 all but a cue page kept resident, which it asks for itself. Deferring
                // them keeps a start from the cache from asking it for pages no save stores.
                const auto defer = [&](const std::filesystem::path& main) {
                    return ctx.streamRelease && req.deferReleasePages && req.deferReleasePages(main);
                };
                const bool deferReleases = defer(mainFile);
                set->main = loadLayer(ctx, mainFile, "Main", true, false);
                if (refuseUnplayableLoops(req, ctx, set->main, "Main", mainFile)) continue;
                if (set->main.loops.empty()) {
                    sayRefused(req, ctx, "a Main with releases has no loop to sustain on", "Main", mainFile);
                    continue;
                }
                set->r0 = loadLayer(ctx, r0, "R0", false, deferReleases);
                set->r1 = loadLayer(ctx, r1, "R1", false, false);
                set->r2 = loadLayer(ctx, r2, "R2", false, deferReleases);
                const char* pairs[2][2] = {{"Tr", "RTr"}, {"Tr2", "RTr2"}};
                for (int v = 0; v < (req.tremulants ? 2 : 0); ++v) {
                    std::filesystem::path& tm = tremulantFiles[v][0];
                    std::filesystem::path& tr = tremulantFiles[v][1];
                    const bool hasMain = has(pairs[v][0], tm);
                    const bool hasRelease = has(pairs[v][1], tr);
                    if (hasMain != hasRelease) {
                        // Half a pair plays nothing: said, with the half that is there.
                        sayRefused(req, ctx, std::string("a tremulant pair without its ") + pairs[v][hasMain ? 1 : 0],
                                   pairs[v][hasMain ? 0 : 1], hasMain ? tm : tr);
                        tm.clear();
                        tr.clear();
                        continue;
                    }
                    if (!hasMain) continue;
                    SampleData m = loadLayer(ctx, tm, pairs[v][0], true, false);
                    SampleData r = loadLayer(ctx, tr, pairs[v][1], false, defer(tm));
                    if (refuseUnplayableLoops(req, ctx, m, pairs[v][0], tm)) continue;
                    if (const std::string why = tremulantMismatch(m, r, set->main, pairs[v][1]); !why.empty()) {
                        sayRefused(req, ctx, why, pairs[v][0], tm);
                        continue;
                    }
                    attachTremulantSamples(*set, v, std::move(m), std::move(r), tm);
                }
            }
            if (set->main.channels != 2) continue;
            if (loaded.rate == 0) loaded.rate = set->main.rate;
            if (set->main.rate != loaded.rate)
                throw std::runtime_error("Mixed sample rates are not supported: " + shownName(mainFile) +
                                         " is recorded at " + std::to_string(set->main.rate) +
                                         " Hz, the recordings loaded before it at " + std::to_string(loaded.rate) +
                                         " Hz");
            if (!set->mainOnly) {
                const std::pair<const SampleData*, const std::filesystem::path*> releaseFiles[] = {
                    {&set->r0, &r0}, {&set->r1, &r1}, {&set->r2, &r2}};
                for (const auto& [r, file] : releaseFiles)
                    if (r->rate != loaded.rate || r->channels != 2)
                        throw std::runtime_error("Release stereo/rate mismatch: " + file->string() + " has " +
                                                 std::to_string(r->channels) + " channels at " +
                                                 std::to_string(r->rate) + " Hz; its Main " + shownName(mainFile) +
                                                 " has 2 at " + std::to_string(loaded.rate) + " Hz");
            }
            set->mainFile = mainFile;
            if (req.phaseData != nullptr && req.reading == LayerReading::load) {
                PhaseDataCounts ignored;
                try {
                    preparePipePhaseData(*set, {r0, r1, r2}, {tremulantFiles[0][0], tremulantFiles[1][0]},
                                         {tremulantFiles[0][1], tremulantFiles[1][1]}, *req.phaseData,
                                         req.phaseCounts != nullptr ? *req.phaseCounts : ignored);
                } catch (const base::MemoryRanOut& e) {
                    throw e.during("while analysing the releases of " + mainFile.string());
                }
            }
            sets.sets[pi] = std::move(set);
        }
        mergeIdenticalPerspectiveSets(sets);
        if (sets.count > 0) loaded.notes.emplace(note, std::move(sets));
    }
    return loaded;
}

}  // namespace sonnarius::loading
