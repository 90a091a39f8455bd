#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The JACK server's period as a test found it, kept in the test's work folder. A test sets the
// server's period for its runs and puts it back at its end; a launcher killed outright (SIGKILL)
// cannot, and the next setup page would call the test's period the server's own. The next start,
// when it removes that folder, puts the recorded period back. File system and the JACK server.
namespace sonnarius::procedure {

inline constexpr const char* kServerPeriodFile = "SonnariusPerfTest.period";

struct ServerPeriodRecord {
    std::string server;                      // the server's name (JACK_DEFAULT_SERVER, else "default")
    std::uint32_t period = 0;                // its period in frames before the test
    std::vector<std::uint32_t> testPeriods;  // the periods the test's runs may set
};

// "server=", "period=" and "test_periods=" lines.
std::string serverPeriodText(const ServerPeriodRecord& record);
// The record of such a text; empty when a line is missing or a number is not one.
std::optional<ServerPeriodRecord> parseServerPeriodText(std::string_view text);

// Writes the record into the work folder (whole, through a temporary file); the empty string or
// why not, naming the file.
std::string writeServerPeriodRecord(const std::filesystem::path& workFolder, const ServerPeriodRecord& record);
// The record a work folder holds: a regular file of this user (never a link) of at most 4 KiB;
// empty otherwise. Read as what a stopped run left (platform::readLeftFile): no input of the run,
// so it never keeps the folder that holds it.
std::optional<ServerPeriodRecord> readServerPeriodRecord(const std::filesystem::path& workFolder);

// What putting a recorded period back came to.
struct PeriodRestore {
    enum class Outcome {
        nothing,  // no such server, already at its period, or at a period the test never set
        done,     // set back
        refused,  // the server refused the period
        later,    // another test holds the server now: its period is that test's to set
    };
    Outcome outcome = Outcome::nothing;
    // As said on standard error: "set the JACK server 'default' back to its period of 1024
    // frames: a test that ended without putting it back had left it at 256 frames", or why it
    // could not be; empty for nothing and later.
    std::string text;
    int holder = 0;  // later: the process of the test that holds the server; 0 when not known
};

// Puts the recorded period back where the test left its server: the server this process reaches
// has the record's name, no test holds it now (the claim a running test keeps), and it runs at one
// of the test's periods, not at the recorded one.
PeriodRestore restoreServerPeriod(const ServerPeriodRecord& record);

// The record of a stopped test whose period could not be put back yet (another test held the
// server) is kept beside the work folders, in `root`, under kServerPeriodFile, until a later start
// puts it back: what follows of `record`, said as the lines of cleanUpStoppedTests. `kept` is true
// for the record kept so at an earlier start, which goes once nothing is left to put back. Every
// line as it is to be said: the restore's, and "kept the JACK server 'default''s own period of 1024
// frames in <root>/SonnariusPerfTest.period: another load test holds the server now (process
// 4242); a start after that test has ended puts it back".
std::vector<std::string> putBackServerPeriod(const ServerPeriodRecord& record, const std::filesystem::path& root,
                                             bool kept);

}  // namespace sonnarius::procedure
