/*
 * Lays out one set of start-up figures as a two-line CSV text and writes it to disk.
 * startupCsvText puts the column names down first and then a Row, which sets the commas and turns
 * bytes into MiB and microseconds into milliseconds; writeStartupCsv hands that text to the
 * platform's output layer and words a failure. Names and values are paired by position alone, so
 * the sequence of row calls has to follow kColumns.
 */
#include "player/base/startup_csv.h"
#include "common/shown_name.h"

#include "platform/output_failures.h"
#include "platform/debug_output.h"

#include <array>
#include <charconv>
#include <string_view>

namespace sonnarius::base {

namespace {

// Adding, removing or moving a name here calls for the same change among the row calls in
// startupCsvText and, if the count changes, in the array size and the static_assert.
constexpr std::array<std::string_view, 54> kColumns = {
    "version",
    "mode",
    "startup_cache_status",
    "startup_load_ms",
    "startup_cache_mib",
    "loaded_registers",
    "loaded_pipes",
    "loaded_main_sources",
    "loaded_release_sources",
    "cache_limit_mib",
    "io_workers",
    "startup_read_ahead",
    "startup_mapped_active",
    "startup_mapped_copy_mib",
    "startup_mapped_copy_ms",
    "startup_physical_read_mib",
    "startup_file_read_ms",
    "startup_buffer_hits",
    "startup_refills",
    "startup_directory_scan_ms",
    "startup_indexed_directories",
    "startup_sample_load_ms",
    "startup_cache_index_ms",
    "startup_meta_enabled",
    "startup_meta_headers_restored",
    "startup_meta_files_verified",
    "startup_meta_verify_ms",
    "startup_wax_cached_headers",
    "startup_wax_verify_ms",
    "startup_wax_reader_ms",
    "startup_wax_probe_ms",
    "startup_wax_header_enabled",
    "startup_wax_readers_restored",
    "startup_cache_auth_ms",
    "startup_cache_auth_mib",
    "startup_cache_auth_ok",
    "startup_cache_auth_failed",
    "startup_working_set_mib",
    "startup_private_mib",
    "startup_skip_cached_probes_enabled",
    "startup_skipped_probe_sources",
    "startup_skipped_probe_pages",
    "startup_unexpected_page_fallbacks",
    "r2_prefetch_mode",
    "r2_resident_pages",
    "r2_resident_mib",
    "r2_resident_restored",
    "r2_resident_fallback_reads",
    "fullram_mode",
    "fullram_expected_pages",
    "fullram_loaded_pages",
    "fullram_resident_mib",
    "fullram_preload_ms",
    "fullram_missing_samples",
};

constexpr double kBytesPerMib = 1048576.0;
constexpr std::uint64_t kPcm24PageBytes = 98304;   // 16,384 stereo frames of 24-bit samples
constexpr std::uint64_t kFloatPageBytes = 131072;  // 16,384 stereo frames of 32-bit floats

// Builds the row field by field; numbers are written without the locale.
class Row {
public:
    // The value goes in unquoted, so it must hold no comma, quote or line break; the words passed
    // here are fixed ones.
    void text(std::string_view value) {
        separate();
        out_.append(value);
    }
    template <typename Int>
    void integer(Int value) {
        separate();
        // A 64-bit integer takes at most 20 characters, sign included; to_chars writes no
        // terminator, and its ptr marks the end for append.
        char digits[24];
        out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    }
    void flag(bool value) { text(value ? "1" : "0"); }
    void fixed3(double value) {
        separate();
        // The largest 64-bit count divided by 1000 has 17 digits before the point, so 64
        // characters hold it with its three decimals.
        char digits[64];
        out_.append(digits, std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 3).ptr);
    }
    void ms(std::uint64_t microseconds) { fixed3(static_cast<double>(microseconds) / 1000.0); }
    void mib(std::uint64_t bytes) { fixed3(static_cast<double>(bytes) / kBytesPerMib); }

    const std::string& str() const { return out_; }

private:
    void separate() {
        // Counting fields rather than testing out_ keeps the comma right even after an empty first
        // field.
        if (fields_++ > 0) out_.push_back(',');
    }
    std::string out_;
    std::size_t fields_ = 0;
};

std::string_view cacheStatusText(int status) {
    if (status == 1) return "loaded";
    if (status == 2) return "rebuilt";
    return "unknown";
}

}  // namespace

std::string startupCsvText(const StartupFigures& f) {
    std::string text;
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        if (i > 0) text.push_back(',');
        text.append(kColumns[i]);
    }
    text.append("\r\n");

    Row row;
    row.text("1.27b");
    row.text(f.benchmark ? "benchmark" : "play");
    row.text(cacheStatusText(f.cacheStatus));
    // Already whole milliseconds: ms() would divide by 1000 a second time.
    row.integer(f.loadMs);
    row.mib(f.cacheBytes);
    row.integer(f.loadedRegisters);
    row.integer(f.loadedPipes);
    row.integer(f.mainSources);
    row.integer(f.releaseSources);
    row.integer(f.cacheLimitMib);
    row.integer(f.ioWorkers);
    row.flag(f.readAhead);
    row.integer(f.mappedActive);
    row.mib(f.mappedCopyBytes);
    row.ms(f.mappedCopyUs);
    row.mib(f.physicalReadBytes);
    row.ms(f.fileReadUs);
    row.integer(f.bufferHits);
    row.integer(f.refills);
    row.ms(f.directoryScanUs);
    row.integer(f.indexedDirectories);
    row.ms(f.sampleLoadUs);
    row.ms(f.cacheIndexUs);
    row.flag(f.metaEnabled);
    row.integer(f.metaHeadersRestored);
    row.integer(f.metaFilesVerified);
    row.ms(f.metaVerifyUs);
    row.integer(f.waxCachedHeaders);
    row.ms(f.waxVerifyUs);
    row.ms(f.waxReaderUs);
    row.ms(f.waxProbeUs);
    row.flag(f.waxHeaderEnabled);
    row.integer(f.waxReadersRestored);
    row.ms(f.cacheAuthUs);
    row.mib(f.cacheAuthBytes);
    row.integer(f.cacheAuthOk);
    row.integer(f.cacheAuthFailed);
    row.mib(f.workingSetBytes);
    row.mib(f.privateBytes);
    row.flag(f.skipCachedProbesEnabled);
    row.integer(f.skippedProbeSources);
    row.integer(f.skippedProbePages);
    row.integer(f.unexpectedPageFallbacks);
    row.integer(f.r2PrefetchMode);
    row.integer(f.r2ResidentPages);
    // Pages become bytes first, by the page size of the cache's format: 32 pages give 3.000 MiB as
    // 24-bit samples and 4.000 MiB as floats.
    row.mib(f.r2ResidentPages * (f.cacheFormatPcm24 ? kPcm24PageBytes : kFloatPageBytes));
    row.integer(f.r2ResidentRestored);
    row.integer(f.r2ResidentFallbackReads);
    row.flag(f.fullRamMode);
    row.integer(f.fullRamExpectedPages);
    row.integer(f.fullRamLoadedPages);
    row.mib(f.fullRamResidentBytes);
    row.integer(f.fullRamPreloadMs);
    row.integer(f.fullRamMissingSamples);
    // This counts the names; the row calls above have to be kept at the same number by hand.
    static_assert(kColumns.size() == 54);

    text.append(row.str());
    text.append("\r\n");
    return text;
}

std::string writeStartupCsv(const StartupFigures& figures, const std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    // If no absolute path can be formed, the given one is used; binding the reference copies
    // neither.
    const std::filesystem::path& target = ec ? file : absolute;
    const std::string error = platform::writeOutputFile("startup table", target, startupCsvText(figures));
    if (error.empty()) return {};
    const std::string failure = shownName(target) + ": " + error;
    debugOutput("Sonnarius: cannot write startup diagnostics CSV " + failure + "\n");
    return failure;
}

}  // namespace sonnarius::base
