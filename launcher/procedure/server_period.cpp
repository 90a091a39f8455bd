#include "launcher/procedure/server_period.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>

#include "common/shown_name.h"
#include "launcher/procedure/server_claim.h"
#include "platform/atomic_file.h"
#include "platform/jack_client.h"
#include "platform/regular_file.h"
#include "platform/system_error.h"

namespace sonnarius::procedure {

namespace fs = std::filesystem;

namespace {

bool parsePeriod(std::string_view text, std::uint32_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out != 0;
}

std::string frames(std::uint32_t n) { return std::to_string(n) + " frames"; }

}  // namespace

std::string serverPeriodText(const ServerPeriodRecord& record) {
    std::string periods;
    for (const std::uint32_t p : record.testPeriods) periods += (periods.empty() ? "" : ",") + std::to_string(p);
    return "server=" + record.server + "\nperiod=" + std::to_string(record.period) + "\ntest_periods=" + periods + "\n";
}

std::optional<ServerPeriodRecord> parseServerPeriodText(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        if (const std::size_t eq = line.find('='); eq != std::string_view::npos)
            values[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    ServerPeriodRecord record;
    const auto server = values.find("server"), period = values.find("period"), tests = values.find("test_periods");
    if (server == values.end() || server->second.empty() || period == values.end() || tests == values.end() ||
        !parsePeriod(period->second, record.period))
        return std::nullopt;
    record.server = server->second;
    std::string_view list = tests->second;
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        std::uint32_t p = 0;
        if (!parsePeriod(list.substr(0, comma), p)) return std::nullopt;
        record.testPeriods.push_back(p);
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return record;
}

std::string writeServerPeriodRecord(const fs::path& workFolder, const ServerPeriodRecord& record) {
    return platform::writeFileAtomically(workFolder / kServerPeriodFile, serverPeriodText(record));
}

std::optional<ServerPeriodRecord> readServerPeriodRecord(const fs::path& workFolder) {
    // Read to put back what a stopped test changed, before its folder goes: no input of the run,
    // which would keep the folder for good.
    std::string text;
    if (platform::readLeftFile(workFolder / kServerPeriodFile, 4096, text) != platform::RegularFileRead::ok)
        return std::nullopt;
    return parseServerPeriodText(text);
}

PeriodRestore restoreServerPeriod(const ServerPeriodRecord& record) {
    using Outcome = PeriodRestore::Outcome;
    // Another server than the one recorded is none of this record's business.
    if (record.server != platform::JackClient::serverName()) return {};
    const std::string server = "the JACK server '" + record.server + "'";
    // A test that runs on the server now sets its period itself, and puts back what it found.
    const platform::JackClaim claim = platform::JackClient::claim(kServerClaimName);
    if (claim.taken) return {Outcome::later, {}, claim.holder};
    const platform::JackOpenResult probe = platform::JackClient::open("SonnariusPerfTest");
    if (!probe.client) return {};
    const std::uint32_t now = probe.client->bufferSize();
    const auto& tests = record.testPeriods;
    if (now == record.period || std::find(tests.begin(), tests.end(), now) == tests.end()) return {};
    if (!probe.client->setBufferSize(record.period) || probe.client->bufferSize() != record.period)
        return {Outcome::refused,
                "cannot set " + server + " back to its period of " + frames(record.period) +
                    ": it refused (a test that ended without putting it back had left it at " + frames(now) + ")"};
    return {Outcome::done, "set " + server + " back to its period of " + frames(record.period) +
                               ": a test that ended without putting it back had left it at " + frames(now)};
}

namespace {

// The record kept at an earlier start goes once it is put back, or nothing is left to put back.
std::string dropKeptRecord(const fs::path& file) {
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
    return "cannot remove " + shownName(file) + ": " + platform::systemErrorWords(errno);
}

}  // namespace

std::vector<std::string> putBackServerPeriod(const ServerPeriodRecord& record, const fs::path& root, bool kept) {
    std::vector<std::string> lines;
    const PeriodRestore restore = restoreServerPeriod(record);
    if (!restore.text.empty()) lines.push_back(restore.text);
    const fs::path file = root / kServerPeriodFile;
    if (restore.outcome != PeriodRestore::Outcome::later) {
        if (kept)
            if (std::string error = dropKeptRecord(file); !error.empty()) lines.push_back(std::move(error));
        return lines;
    }
    // The test that holds the server puts back the period it found, which is this record's
    // test's: the server's own would be lost with the stopped test's folder.
    const std::string holder =
        restore.holder > 0 ? "process " + std::to_string(restore.holder) : std::string("another process");
    const std::string own = "the JACK server '" + record.server + "''s own period of " + frames(record.period);
    const std::string until = ": another load test holds the server now (" + holder +
                              "); a start after that test has ended puts it back";
    // A record kept earlier stays: it holds the period from before every stopped test.
    if (!kept && !readServerPeriodRecord(root)) {
        if (std::string error = writeServerPeriodRecord(root, record); !error.empty()) {
            lines.push_back("cannot keep " + own + ": " + error);
            return lines;
        }
    }
    lines.push_back("kept " + own + " in " + shownName(file) + until);
    return lines;
}

}  // namespace sonnarius::procedure
