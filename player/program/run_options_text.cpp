/*
 * Writes the run's settings out as text for a report. The run options are listed by hand, line by
 * line, through one FieldLines collector whose text is taken at the end. The report then puts that
 * list under its heading and appends the text of the loading layer's records and of the engine's
 * records, which are derived from the same options during the call.
 */
#include "player/program/run_options_text.h"

#include "player/loading/option_records_text.h"
#include "player/program/engine_records.h"
#include "player/program/field_lines.h"

namespace sonnarius::program {

// A field added to RunOptions appears only once a line for it is added here. The name is typed
// apart from the member, so a rename has to change both.
std::string runOptionsText(const RunOptions& o) {
    FieldLines l;
    l.add("sampleRoot", o.sampleRoot.string());
    l.number("midiDeviceIndex", o.midiDeviceIndex);
    l.add("asio", o.asio);
    // A scoped enum does not convert to a number by itself, so the cast picks its underlying
    // value: Wasapi gives 1.
    l.number("outputApi", static_cast<int>(o.outputApi));
    l.number("asioDriverIndex", o.asioDriverIndex);
    l.add("bench", o.bench);
    l.add("midiOnly", o.midiOnly);
    l.add("streamMain", o.streamMain);
    l.add("streamRelease", o.streamRelease);
    l.add("ramModeWord", o.ramModeWord);
    l.add("organJson", o.organJson);
    l.add("logicJson", o.logicJson);
    l.add("containerPath", o.containerPath);
    // Only the presence of the key is tested and its bytes are not read, so two different keys
    // give the same line.
    l.add("sampleKey", o.sampleKey ? "given" : "");
    l.add("bandsFile", o.bandsFile);
    l.add("recordPath", o.recordPath);
    l.add("midiBenchFile", o.midiBenchFile);
    l.add("derivedOut", o.derivedOut);
    l.add("bandsOut", o.bandsOut);
    l.add("qualityOut", o.qualityOut);
    l.add("midiDspWord", o.midiDspWord);
    l.number("midiSpeed", o.midiSpeed);
    l.number("midiStartSeconds", o.midiStartSeconds);
    l.number("midiEndSeconds", o.midiEndSeconds);
    // Without a limit this is the largest 32-bit value, 4294967295, not 0.
    l.number("maxStops", o.maxStops);
    // The comma goes before every element but the first: manuals 1 and 3 give "1,3", and an empty
    // list gives an empty value.
    std::string manuals;
    for (std::size_t i = 0; i < o.referenceManuals.size(); ++i) {
        if (i > 0) manuals += ',';
        manuals += std::to_string(o.referenceManuals[i]);
    }
    l.add("referenceManuals", manuals);
    l.number("referenceStops", o.referenceStops);
    l.number("livePort", o.livePort);
    l.add("stressDsp", o.stressDsp);
    l.add("window", o.window);
    l.number("midiManual", o.midiManual);
    // There are 16 entries whatever is mapped, and entry i belongs to channel i + 1. With only
    // channel 2 sent to manual 3 the text starts "0,3,0".
    std::string map;
    for (std::size_t i = 0; i < o.midiMap.size(); ++i) {
        if (i > 0) map += ',';
        map += std::to_string(o.midiMap[i]);
    }
    l.add("midiMap", map);
    l.add("asioDriverName", o.asioDriverName);
    l.add("audioDevice", o.audioDevice);
    l.add("wasapiMode", o.wasapiMode);
    l.number("audioLatencyMs", o.audioLatencyMs);
    l.number("asioFrames", o.asioFrames);
    l.number("asioWarmupMs", o.asioWarmupMs);
    l.add("mmcss", o.mmcss);
    l.add("pinWorkers", o.pinWorkers);
    l.number("workerSpinUs", o.workerSpinUs);
    l.add("threadCycles", o.threadCycles);
    l.number("renderPath", o.renderPath);
    l.number("mainPath", o.mainPath);
    l.add("modDsp", o.modDsp);
    l.add("voiceProfile", o.voiceProfile);
    l.number("poolSlots", o.poolSlots);
    l.number("polyLimit", o.polyLimit);
    l.add("polyManager", o.polyManager);
    l.add("polyStaged", o.polyStaged);
    l.add("polyDebug", o.polyDebug);
    // The stage bits go out as one plain number: the default 0x7f, stages 0 to 6, is 127.
    l.number("polyStages", o.polyStages);
    // These are optionals so that a given 0 stays distinct from a value that was not given.
    l.optional("polyFloorTenthsDb", o.polyFloorTenthsDb);
    l.optional("polyMarginTenthsDb", o.polyMarginTenthsDb);
    l.optional("polySilenceTenthsDb", o.polySilenceTenthsDb);
    l.number("fadeAtPercent", o.fadeAtPercent);
    l.optional("managerFadeAtPercent", o.managerFadeAtPercent);
    l.number("releaseTails", o.releaseTails);
    l.number("tailFadeMs", o.tailFadeMs);
    l.add("heldBlock", o.heldBlock);
    l.add("heldBlockVerify", o.heldBlockVerify);
    l.add("heldFuse", o.heldFuse);
    l.add("prefetchList", o.prefetchList);
    l.add("polyGather", o.polyGather);
    l.add("releaseBlock", o.releaseBlock);
    l.add("releaseOnWorkers", o.releaseOnWorkers);
    l.add("blockPeak", o.blockPeak);
    l.add("blockPeakCheck", o.blockPeakCheck);
    l.add("loopPrefetchOnce", o.loopPrefetchOnce);
    l.add("windLowpass", o.windLowpass);
    l.add("lowpassLanes", o.lowpassLanes);
    l.add("releasePair", o.releasePair);
    l.number("releaseTable", o.releaseTable);
    l.number("couplingRestartRatio", o.couplingRestartRatio);
    l.number("quietTailGain", o.quietTailGain);
    l.number("repitchLinearDb", o.repitchLinearDb);
    l.number("releaseLinearGain", o.releaseLinearGain);
    // An untouched pitch is NaN, and the two percentages after it are -1, so none of them reads as
    // a setting of 0.
    l.number("pitchCents", o.pitchCents);
    l.number("windPercent", o.windPercent);
    l.number("attractionPercent", o.attractionPercent);
    l.number("forceFilterMask", o.forceFilterMask);
    // This is the option as given, not the effective cache: without cache= it is 0, although the
    // run then uses a default size.
    l.number("cacheMiB", o.cacheMiB);
    l.number("ramLimitMiB", o.ramLimitMiB);
    l.add("fullRam", o.fullRam);
    l.add("fullRamFloat32", o.fullRamFloat32);
    l.number("fullRamLimitMiB", o.fullRamLimitMiB);
    l.add("loadCache", o.loadCache);
    l.add("startupRead", o.startupRead);
    l.add("startupMeta", o.startupMeta);
    l.add("startupProbe", o.startupProbe);
    l.add("sampleFormatWax", o.sampleFormatWax);
    l.add("waxHeader", o.waxHeader);
    l.add("waxReader", o.waxReader);
    l.number("renderWorkers", o.renderWorkers);
    l.number("dspMode", static_cast<int>(o.dspMode));
    return l.take();
}

// The engine's records are built anew from the options at each call, so the report shows the
// settings as they stand at that moment. Only the "[run]" heading is written here; the two other
// texts must bring their own.
std::string optionRecordsReport(const RunOptions& options, const loading::PlayerOptionRecords& r) {
    return "[run]\n" + runOptionsText(options) + loading::optionRecordsText(r.stream, r.load, r.config, r.samples) +
           engineRecordsText(engineRecordsFor(options, r.stream, r.load));
}

}  // namespace sonnarius::program
