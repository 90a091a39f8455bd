/*
 * Turns a set of run values into key=value lines and writes them as one file in the results
 * folder. effectiveText builds the complete text in memory, and writeEffectiveText hands it over
 * in a single call, so formatting is finished before the file is touched. Neither keeps state
 * between calls.
 */
#include "player/audio/effective_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/output_failures.h"

namespace sonnarius::audio {

std::string effectiveText(const EffectiveValues& v) {
    // Adds the line end itself, so the key "sample_rate" with the value "48000" gives
    // "sample_rate=48000" and a newline.
    auto line = [](const char* key, const std::string& value) { return std::string(key) + "=" + value + "\n"; };
    auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    std::string text = "version=Sonnarius v1.55 Vivatrax1; instrumented Beta 1 66ef8f6\n";
    text += line("render_workers", std::to_string(v.renderWorkers));
    text += line("io_workers", std::to_string(v.ioWorkers));
    text += line("cache_limit_bytes", std::to_string(v.cacheLimitBytes));
    text += line("ram_target_mib", std::to_string(v.ramTargetMiB));
    text += line("sample_rate", std::to_string(v.sampleRate));
    text += line("asio_frames", std::to_string(v.asioFrames));
    text += line("device", v.device);
    text += line("input_latency_frames", std::to_string(v.inputLatencyFrames));
    text += line("output_latency_frames", std::to_string(v.outputLatencyFrames));
    text += line("render_mode", v.renderMode);
    // Written as a word, unlike the other booleans, which go through flag as 1 or 0.
    text += line("main_path", v.preparedMainPath ? "prepared" : "legacy");
    text += line("loaded_perspectives", std::to_string(v.loadedPerspectives));
    text += line("dsp_mode", std::to_string(v.dspMode));
    text += line("full_dsp", flag(v.fullDsp));
    text += line("stops", std::to_string(v.stops));
    text += line("startup_cache_restored", flag(v.startupCacheRestored));
    text += line("technical_muted", flag(v.technicalMuted));
    return text;
}

bool writeEffectiveText(const std::filesystem::path& resultsFolder, const EffectiveValues& values, std::string& error) {
    const std::filesystem::path path = resultsFolder / "effective.txt";
    // Whole or not at all, never into a FIFO or a device in its place; a failure is the run's.
    if (std::string failed = platform::writeOutputFile("effective values", path, effectiveText(values));
        !failed.empty()) {
        // An empty string from writeOutputFile means success, so a non-empty one is the reason;
        // error keeps its old content when the write succeeds.
        error = std::move(failed);
        return false;
    }
    return true;
}

}  // namespace sonnarius::audio
