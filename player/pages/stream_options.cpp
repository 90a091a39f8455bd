#include "player/pages/stream_options.h"

#include <charconv>
#include <string>


namespace sonnarius::snstream {
namespace {

template <class T>
bool parseNumber(std::string_view text, T& out) {
    if (text.empty()) return false;
    T v{};
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return false;
    out = v;
    return true;
}

// How a value outside its range is treated.
enum class Range { Any, Clamp, Ignore };

template <class A, class T>
void setRanged(std::string_view text, A& target, T lo, T hi, Range range) {
    std::int64_t v = 0;
    if (!parseNumber(text, v)) return;
    if (range == Range::Clamp) {
        if (v < static_cast<std::int64_t>(lo)) v = static_cast<std::int64_t>(lo);
        if (v > static_cast<std::int64_t>(hi)) v = static_cast<std::int64_t>(hi);
    } else if (range == Range::Ignore) {
        if (v < static_cast<std::int64_t>(lo) || v > static_cast<std::int64_t>(hi)) return;
    }
    target.exchange(static_cast<T>(v));
}

void setU64(std::string_view text, std::atomic<std::uint64_t>& target) {
    std::uint64_t v = 0;
    if (parseNumber(text, v)) target.exchange(v);
}

void setOnOff(std::string_view text, std::atomic<bool>& target) {
    std::uint64_t v = 0;
    if (parseNumber(text, v)) target.exchange(v != 0);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

void setStreamDefaults() {
    StreamSettings& s = streamSettings();
    s.ioBatch.exchange(4);
    s.ioPrune.exchange(true);
    s.ioAge.exchange(true);
    s.ioAgeThresholdMs.exchange(40);
    s.ioAgeTurn.exchange(8);
    s.ioPathAffinity.exchange(true);
    s.ioSpecCap.exchange(256);
    s.ioSpecAdaptive.exchange(2);
    s.streamPrio.exchange(true);
    s.releaseNextPrio.exchange(true);
    s.releaseQueueReserve.exchange(64);
    s.releaseTurn.exchange(8);
    s.releaseAhead.exchange(2);
    s.releaseCacheAdaptive.exchange(false);
    s.urgentRelease.exchange(true);
    s.blockMiss.exchange(true);
    s.fastMiss.exchange(true);
    s.missLevel.exchange(true);
    s.mainDeadline.exchange(false);
    s.mainStart.exchange(true);
    s.mainStartTurn.exchange(16);
    s.mainStartLeadMs.exchange(250);
    s.mainFollow.exchange(true);
    s.mainFollowLeadMs.exchange(250);
    s.mainFollowReserve.exchange(64);
    s.r2Prefetch.exchange(static_cast<int>(R2Prefetch::Delayed));
    s.pagePool.exchange(true);
    s.renderPathBorrow.exchange(true);
    s.mainPathLegacy.exchange(true);
    s.waxDirect.exchange(true);
    s.startupRead.exchange(true);
    s.modDsp.exchange(true);
}

bool applyStreamOption(std::string_view arg, StreamSettings& s, LoadOptionFlags& f) {
    // Whole-argument switches first.
    struct Switch { const char* text; void (*apply)(StreamSettings&, LoadOptionFlags&); };
    static const Switch switches[] = {
        {"ioqueue=legacy", [](StreamSettings& s, LoadOptionFlags&) { s.ioQueueDirect.exchange(false); }},
        {"ioqueue=direct", [](StreamSettings& s, LoadOptionFlags&) { s.ioQueueDirect.exchange(true); }},
        {"releasecache=legacy", [](StreamSettings& s, LoadOptionFlags&) { s.releaseCacheAdaptive.exchange(false); }},
        {"releasecache=adaptive", [](StreamSettings& s, LoadOptionFlags&) { s.releaseCacheAdaptive.exchange(true); }},
        {"r2prefetch=noteon", [](StreamSettings& s, LoadOptionFlags&) { s.r2Prefetch.exchange(0); }},
        {"r2prefetch=0", [](StreamSettings& s, LoadOptionFlags&) { s.r2Prefetch.exchange(0); }},
        {"r2prefetch=delayed", [](StreamSettings& s, LoadOptionFlags&) { s.r2Prefetch.exchange(1); }},
        {"r2prefetch=1", [](StreamSettings& s, LoadOptionFlags&) { s.r2Prefetch.exchange(1); }},
        {"r2prefetch=resident", [](StreamSettings& s, LoadOptionFlags&) { s.r2Prefetch.exchange(2); }},
        {"r2prefetch=2", [](StreamSettings& s, LoadOptionFlags&) { s.r2Prefetch.exchange(2); }},
        {"releaseahead=0", [](StreamSettings& s, LoadOptionFlags&) { s.releaseAhead.exchange(0); }},
        {"releaseahead=1", [](StreamSettings& s, LoadOptionFlags&) { s.releaseAhead.exchange(1); }},
        {"releaseahead=2", [](StreamSettings& s, LoadOptionFlags&) { s.releaseAhead.exchange(2); }},
        {"cacheformat=pcm24", [](StreamSettings& s, LoadOptionFlags&) { s.cacheFormatPcm24.exchange(true); }},
        {"cacheformat=float32", [](StreamSettings& s, LoadOptionFlags&) { s.cacheFormatPcm24.exchange(false); }},
        {"streamdirect=1", [](StreamSettings& s, LoadOptionFlags&) { s.streamDirect.exchange(true); }},
        {"streamsharedhandle=1", [](StreamSettings& s, LoadOptionFlags&) { s.streamSharedHandle.exchange(true); }},
        {"streamsnc2=1", [](StreamSettings&, LoadOptionFlags& f) {
             f.streamSnc2 = true;
             f.containerForm = true;
             chunkStreamingActive().exchange(1);
         }},
        {"residentsnc2=1", [](StreamSettings&, LoadOptionFlags& f) { f.residentSnc2 = true; f.containerForm = true; }},
        {"residentwax=1", [](StreamSettings&, LoadOptionFlags& f) { f.residentWax = true; f.residentForm = true; }},
        {"residentctr=1", [](StreamSettings&, LoadOptionFlags& f) { f.residentCtr = true; f.residentForm = true; }},
        {"snc2main=0", [](StreamSettings& s, LoadOptionFlags&) { s.snc2Main.exchange(false); }},
        {"containershare=1", [](StreamSettings& s, LoadOptionFlags&) { s.containerShare.exchange(true); }},
    };
    for (const Switch& sw : switches) {
        if (arg == sw.text) {
            sw.apply(s, f);
            return true;
        }
    }
    // On/off switches written as key=0 / key=1.
    struct Flag { const char* key; std::atomic<bool> StreamSettings::*field; };
    static const Flag flags[] = {
        {"ioprune=", &StreamSettings::ioPrune}, {"ioexpire=", &StreamSettings::ioExpire},
        {"ioage=", &StreamSettings::ioAge}, {"iopathaffinity=", &StreamSettings::ioPathAffinity},
        {"streamprio=", &StreamSettings::streamPrio}, {"releasenextprio=", &StreamSettings::releaseNextPrio},
        {"urgentrelease=", &StreamSettings::urgentRelease}, {"blockmiss=", &StreamSettings::blockMiss},
        {"fastmiss=", &StreamSettings::fastMiss}, {"misslevel=", &StreamSettings::missLevel},
        {"maindeadline=", &StreamSettings::mainDeadline}, {"mainstart=", &StreamSettings::mainStart},
        {"mainfollow=", &StreamSettings::mainFollow}, {"pagepool=", &StreamSettings::pagePool},
    };
    for (const Flag& fl : flags) {
        std::string_view key = fl.key;
        if (arg == std::string(key) + "0") { (s.*fl.field).exchange(false); return true; }
        if (arg == std::string(key) + "1") { (s.*fl.field).exchange(true); return true; }
    }
    // Key=value options matched by prefix.
    auto value = [&](std::string_view key, std::string_view& out) {
        if (!startsWith(arg, key)) return false;
        out = arg.substr(key.size());
        return true;
    };
    std::string_view v;
    if (value("streammode=", v)) {
        f.containerForm = true;
        std::int64_t n = 0;
        if (v == "auto") f.streamMode = -1;
        else if (parseNumber(v, n) && n >= 0 && n <= 4) f.streamMode = static_cast<int>(n);
        return true;
    }
    if (value("ramreserve=", v)) { parseNumber(v, f.ramReserveMiB); return true; }
    if (value("streambudget=", v)) {
        f.streamBudgetGiven = true;
        setU64(v, s.streamBudgetMiB);
        return true;
    }
    if (value("streamgrace=", v)) { setU64(v, s.streamGraceMs); return true; }
    if (value("streamio=", v)) { setRanged(v, s.streamIo, 1, 32, Range::Clamp); return true; }
    if (value("streamaheadlimit=", v)) { setU64(v, s.streamAheadLimit); return true; }
    if (value("streamahead=", v)) { setRanged(v, s.streamAhead, 1, 8, Range::Clamp); return true; }
    if (value("headmain=", v)) { setU64(v, s.headMainMs); return true; }
    if (value("headrel=", v)) { setU64(v, s.headRelMs); return true; }
    if (value("streampinloops=", v)) { setOnOff(v, s.streamPinLoops); return true; }
    if (value("streampinms=", v)) { setU64(v, s.streamPinMs); return true; }
    if (value("streamretryms=", v)) { setU64(v, s.streamRetryMs); return true; }
    if (value("streamstalems=", v)) { setU64(v, s.streamStaleMs); return true; }
    if (value("streammainprio=", v)) { setOnOff(v, s.streamMainPrio); return true; }
    if (value("streamiopri=", v)) {
        std::int64_t n = 0;
        if (parseNumber(v, n)) s.streamIoPriority.exchange(n);
        return true;
    }
    if (value("streamstall=", v)) {
        // Up to four comma-separated numbers; a part that does not parse leaves its setting.
        for (int i = 0; i < 4 && !v.empty(); ++i) {
            auto comma = v.find(',');
            setU64(v.substr(0, comma), s.streamStall[i]);
            v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
        }
        return true;
    }
    if (value("streamtestdrop=", v)) { setOnOff(v, s.streamTestDrop); return true; }
    if (value("snc2verify=", v)) { setU64(v, s.snc2Verify); return true; }
    if (value("loopleadms=", v)) { setU64(v, s.loopLeadMs); return true; }
    if (value("cache=", v)) { setRanged(v, s.cacheMiB, std::uint64_t{256}, std::uint64_t{12288}, Range::Clamp); return true; }
    if (value("ioworkers=", v)) { setRanged(v, s.ioWorkers, 1, 16, Range::Clamp); return true; }
    if (value("iobatch=", v)) {
        std::int64_t n = 0;
        if (parseNumber(v, n) && (n == 1 || n == 2 || n == 4)) s.ioBatch.exchange(static_cast<int>(n));
        return true;
    }
    if (value("ioagethreshold=", v)) { setRanged(v, s.ioAgeThresholdMs, 10, 500, Range::Clamp); return true; }
    if (value("ioageturn=", v)) { setRanged(v, s.ioAgeTurn, 0, 64, Range::Clamp); return true; }
    if (value("iospeccap=", v)) {
        std::int64_t n = 0;
        if (parseNumber(v, n) && (n == 0 || (n >= 16 && n <= 512))) s.ioSpecCap.exchange(static_cast<int>(n));
        return true;
    }
    if (value("iospecadaptive=", v)) { setRanged(v, s.ioSpecAdaptive, 0, 2, Range::Ignore); return true; }
    if (value("releaseqreserve=", v)) { setRanged(v, s.releaseQueueReserve, 0, 128, Range::Clamp); return true; }
    if (value("releaseturn=", v)) { setRanged(v, s.releaseTurn, 0, 128, Range::Clamp); return true; }
    if (value("mainlead=", v)) { setRanged(v, s.mainLeadMs, 50, 1000, Range::Clamp); return true; }
    if (value("mainturn=", v)) { setRanged(v, s.mainTurn, 0, 64, Range::Clamp); return true; }
    if (value("mainstartturn=", v)) { setRanged(v, s.mainStartTurn, 0, 64, Range::Clamp); return true; }
    if (value("mainstartlead=", v)) { setRanged(v, s.mainStartLeadMs, 50, 600, Range::Clamp); return true; }
    if (value("mainfollowlead=", v)) { setRanged(v, s.mainFollowLeadMs, 50, 600, Range::Clamp); return true; }
    if (value("mainfollowreserve=", v)) { setRanged(v, s.mainFollowReserve, 0, 256, Range::Clamp); return true; }
    return false;
}

bool applyStreamOption(std::string_view arg) {
    return applyStreamOption(arg, streamSettings(), loadOptionFlags());
}

std::uint64_t pageCacheBudgetBytes(const StreamSettings& settings) {
    std::uint64_t mib = settings.cacheMiB.load();
    if (mib < 64) mib = 64;
    return mib << 20;
}

}  // namespace sonnarius::snstream
