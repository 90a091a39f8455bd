/*
 * Pins the exact bytes of the startup diagnostics table, one CSV header and one row, and the way
 * that table reaches disk. The text comes from startupCsvText, which formats a StartupFigures
 * without touching a file; writeStartupCsv puts the same text on disk and returns an empty string,
 * or the reason it failed. The first three tests compare text only, and the last two run inside a
 * temporary current folder because the default file name is relative. A new column has to be added
 * to kHeader, to distinctFigures and to the expected row at the same position.
 */
#include "player/base/startup_csv.h"

#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_platform_services.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

using namespace sonnarius;
using namespace sonnarius::base;

namespace {

// Ends in CRLF like the row. Its length is also used to cut the header off, so a header that
// differs in length shifts every row comparison below.
const char* const kHeader =
    "version,mode,startup_cache_status,startup_load_ms,startup_cache_mib,loaded_registers,loaded_pipes,"
    "loaded_main_sources,loaded_release_sources,cache_limit_mib,io_workers,startup_read_ahead,"
    "startup_mapped_active,startup_mapped_copy_mib,startup_mapped_copy_ms,startup_physical_read_mib,"
    "startup_file_read_ms,startup_buffer_hits,startup_refills,startup_directory_scan_ms,"
    "startup_indexed_directories,startup_sample_load_ms,startup_cache_index_ms,startup_meta_enabled,"
    "startup_meta_headers_restored,startup_meta_files_verified,startup_meta_verify_ms,"
    "startup_wax_cached_headers,startup_wax_verify_ms,startup_wax_reader_ms,startup_wax_probe_ms,"
    "startup_wax_header_enabled,startup_wax_readers_restored,startup_cache_auth_ms,startup_cache_auth_mib,"
    "startup_cache_auth_ok,startup_cache_auth_failed,startup_working_set_mib,startup_private_mib,"
    "startup_skip_cached_probes_enabled,startup_skipped_probe_sources,startup_skipped_probe_pages,"
    "startup_unexpected_page_fallbacks,r2_prefetch_mode,r2_resident_pages,r2_resident_mib,"
    "r2_resident_restored,r2_resident_fallback_reads,fullram_mode,fullram_expected_pages,"
    "fullram_loaded_pages,fullram_resident_mib,fullram_preload_ms,fullram_missing_samples\r\n";

// Counters mostly get a number of their own, so two swapped columns change the row. Sizes and
// times are chosen to show the conversion: 3.5 MiB prints as 3.500 and 1234567 us as 1234.567 ms.
base::StartupFigures distinctFigures() {
    base::StartupFigures f;
    f.benchmark = true;
    f.cacheStatus = 2;
    f.loadMs = 12345;
    f.cacheBytes = 3 * 1048576 + 524288;  // 3.5 MiB
    f.loadedRegisters = 7;
    f.loadedPipes = 427;
    f.mainSources = 400;
    f.releaseSources = 380;
    f.cacheLimitMib = 8192;
    f.ioWorkers = 8;
    f.readAhead = true;
    f.mappedActive = 2;
    f.mappedCopyBytes = 1048576;
    f.mappedCopyUs = 1500;
    f.physicalReadBytes = 10 * 1048576;
    f.fileReadUs = 999;
    f.bufferHits = 11;
    f.refills = 12;
    f.directoryScanUs = 250;
    f.indexedDirectories = 13;
    f.sampleLoadUs = 1234567;
    f.cacheIndexUs = 1;
    f.metaEnabled = true;
    f.metaHeadersRestored = 14;
    f.metaFilesVerified = 15;
    f.metaVerifyUs = 16000;
    f.waxCachedHeaders = 17;
    f.waxVerifyUs = 18;
    f.waxReaderUs = 19;
    f.waxProbeUs = 20;
    f.waxHeaderEnabled = false;
    f.waxReadersRestored = 21;
    f.cacheAuthUs = 22;
    // A single byte is far below a thousandth of a MiB, so the column reads 0.000, while the count
    // of 23 beside it stays whole.
    f.cacheAuthBytes = 1;
    f.cacheAuthOk = 23;
    f.cacheAuthFailed = 24;
    f.workingSetBytes = 512 * 1048576ull;
    // The 1048 bytes over 256 MiB are about 0.000999 MiB, so the column rounds up to 256.001;
    // cutting off digits would give 256.000.
    f.privateBytes = 256 * 1048576ull + 1048;
    f.skipCachedProbesEnabled = true;
    f.skippedProbeSources = 25;
    f.skippedProbePages = 26;
    f.unexpectedPageFallbacks = 27;
    f.r2PrefetchMode = 2;
    f.r2ResidentPages = 10;
    // Has no column of its own: it sets the page size behind r2_resident_mib. Ten pages of 96 KiB
    // are 0.9375 MiB, printed as 0.938.
    f.cacheFormatPcm24 = true;
    f.r2ResidentRestored = 28;
    f.r2ResidentFallbackReads = 29;
    f.fullRamMode = true;
    f.fullRamExpectedPages = 30;
    f.fullRamLoadedPages = 31;
    f.fullRamResidentBytes = 2 * 1048576;
    f.fullRamPreloadMs = 32;
    f.fullRamMissingSamples = 33;
    return f;
}

}  // namespace

TEST(StartupCsv, HeaderAndOneRowWithUnits) {
    EXPECT_EQ(base::startupCsvText(distinctFigures()),
              std::string(kHeader) +
                  "1.27b,benchmark,rebuilt,12345,3.500,7,427,400,380,8192,8,1,2,1.000,1.500,10.000,0.999,11,12,"
                  "0.250,13,1234.567,0.001,1,14,15,16.000,17,0.018,0.019,0.020,0,21,0.022,0.000,23,24,512.000,"
                  "256.001,1,25,26,27,2,10,0.938,28,29,1,30,31,2.000,32,33\r\n");
}

TEST(StartupCsv, ModeCacheStatusAndPageSize) {
    struct Case {
        bool benchmark;
        int status;
        bool pcm24;
        const char* mode;
        const char* statusText;
        // Eight pages make 1.000 MiB at 128 KiB a page and 0.750 MiB at 96 KiB, the size used with
        // pcm24.
        const char* r2Mib;  // 8 resident pages
    };
    // Status 1 and 2 have words of their own; 0 and 3, on either side of them, must both come out
    // as unknown.
    const Case cases[] = {
        {false, 1, false, "play", "loaded", "1.000"},
        {true, 2, true, "benchmark", "rebuilt", "0.750"},
        {false, 0, false, "play", "unknown", "1.000"},
        {false, 3, true, "play", "unknown", "0.750"},
    };
    for (const Case& c : cases) {
        base::StartupFigures f;
        f.benchmark = c.benchmark;
        f.cacheStatus = c.status;
        f.cacheFormatPcm24 = c.pcm24;
        f.r2ResidentPages = 8;
        const std::string text = base::startupCsvText(f);
        const std::string row = text.substr(std::string(kHeader).size());
        // rfind with position 0 matches only at the start of the row, so this is a prefix test.
        // The zeros are the load time and cache size left at their defaults.
        EXPECT_EQ(row.rfind(std::string("1.27b,") + c.mode + "," + c.statusText + ",0,0.000,", 0), 0u) << row;
        // The leading comma makes 8 a whole field, so a number merely ending in 8 cannot match.
        EXPECT_NE(row.find(std::string(",8,") + c.r2Mib + ",0,0,0,"), std::string::npos) << row;
    }
}

TEST(StartupCsv, NumbersIgnoreTheLocale) {
    // A comma locale in the process must not change the figures.
    std::locale previous = std::locale::global(std::locale::classic());
    // Changes the C library's locale only; the C++ global locale stays classic. A null result
    // means the locale is not installed and nothing was changed.
    const char* comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (comma == nullptr) comma = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    base::StartupFigures f;
    f.cacheBytes = 524288;
    const std::string row = base::startupCsvText(f).substr(std::string(kHeader).size());
    // Both locales are put back before the skip and the check, since GTEST_SKIP returns at once
    // and later tests would otherwise run with the comma locale.
    std::setlocale(LC_NUMERIC, "C");
    std::locale::global(previous);
    if (comma == nullptr) GTEST_SKIP() << "no comma locale installed";
    // With a decimal comma, 524288 bytes would print as 0,500 and split into two columns.
    EXPECT_EQ(row.rfind("1.27b,play,unknown,0,0.500,", 0), 0u) << row;
}

TEST(StartupCsv, EveryStartRewritesTheFileWithOneRow) {
    fixtures::TempFolder tmp;
    fixtures::CurrentFolder cd(tmp.path());
    base::StartupFigures first;
    first.loadedPipes = 1;
    base::writeStartupCsv(first);
    base::StartupFigures second;
    second.loadedPipes = 2;
    base::writeStartupCsv(second);
    // Comparing the whole file shows that the first row is gone and that no second header was
    // appended.
    EXPECT_EQ(fixtures::readWholeFile(tmp / base::kStartupCsvFileName), base::startupCsvText(second));
    EXPECT_FALSE(std::filesystem::exists(tmp / (std::string(base::kStartupCsvFileName) + ".tmp")));
}

// A table that cannot be written says which file and why, on the debug output and to the caller
// (the player names it on the terminal and ends with exit code 1).
TEST(StartupCsv, AnUnwritableFileIsNamedWithWhy) {
    fixtures::TempFolder tmp;
    fixtures::CurrentFolder cd(tmp.path());
    // A regular file in the place of a folder makes the write fail with "Not a directory" whatever
    // the user's rights, which a permission bit would not do for root.
    fixtures::writeWholeFile(tmp / "not-a-folder", "x");
    fixtures::CapturedDebugOutput debug;
    const std::filesystem::path file = std::filesystem::path("not-a-folder") / base::kStartupCsvFileName;
    const std::string failed = base::writeStartupCsv(base::StartupFigures{}, file);
    const std::string absolute = (tmp / file).string();
    // The path went in relative, yet the message has to carry the absolute one.
    EXPECT_EQ(failed.rfind(absolute + ": ", 0), 0u) << failed;
    EXPECT_NE(failed.find("Not a directory"), std::string::npos) << failed;
    EXPECT_EQ(debug.text(), "Sonnarius: cannot write startup diagnostics CSV " + failed + "\n");
    // The same call with the default name succeeds here, which ties the empty result to success.
    EXPECT_EQ(base::writeStartupCsv(base::StartupFigures{}), "");
}
