/*
 * Writes the option records as text in three sections, stream, loading and samples, by appending
 * lines to one string in source order. The two macros pass a field to the overloads of add(),
 * which pick the text form from the field's type. One macro takes the printed name from the field
 * itself, the other takes it as a literal. A new option needs its own line here, as nothing lists
 * the fields automatically.
 */
#include "player/loading/option_records_text.h"

#include <atomic>
#include <cstdint>

namespace sonnarius::loading {

namespace {

class Fields {
public:
    void heading(const char* name) { text += std::string("[") + name + "]\n"; }
    // Overload resolution chooses this for a bool, which prints as 0 or 1. A pointer would also
    // convert to bool and print 1, so text fields need an overload of their own.
    void add(const char* name, bool value) { line(name, value ? "1" : "0"); }
    void add(const char* name, std::int64_t value) { line(name, std::to_string(value)); }
    void add(const char* name, std::uint64_t value) { line(name, std::to_string(value)); }
    // Without this exact match an int would convert equally well to bool and to the 64-bit types,
    // and the call would be ambiguous. Smaller integers promote to int and so print as numbers,
    // not as characters.
    void add(const char* name, int value) { add(name, static_cast<std::int64_t>(value)); }
    void add(const char* name, std::uint32_t value) { add(name, static_cast<std::uint64_t>(value)); }
    template <class T>
    void add(const char* name, const std::atomic<T>& value) {
        // The loaded plain value goes through overload resolution again, so an atomic bool still
        // prints as 0 or 1.
        add(name, value.load());
    }
    std::string text;

private:
    void line(const char* name, const std::string& value) { text += std::string(name) + "=" + value + "\n"; }
};

}  // namespace

// Both macros expect a local Fields named f. Here #name turns the field's identifier into the
// printed name, so renaming the field changes the output.
#define SN_FIELD(record, name) f.add(#name, record.name)
// A field printed under the name its option's documentation gives it, where the code's name says
// more about how the field is kept (the unit, or that the option only asks for it).
#define SN_NAMED(record, field, name) f.add(name, record.field)

std::string optionRecordsText(const snstream::StreamSettings& s, const snstream::LoadOptionFlags& l,
                              const LoadConfig& c, const samples::SampleReadOptions& r) {
    Fields f;
    f.heading("stream");
    SN_FIELD(s, cacheMiB);
    SN_FIELD(s, ioWorkers);
    SN_FIELD(s, ioBatch);
    SN_FIELD(s, ioQueueDirect);
    SN_FIELD(s, ioPrune);
    SN_FIELD(s, ioExpire);
    SN_FIELD(s, ioAge);
    SN_NAMED(s, ioAgeThresholdMs, "ioAgeThreshold");
    SN_FIELD(s, ioAgeTurn);
    SN_FIELD(s, ioPathAffinity);
    SN_FIELD(s, ioSpecCap);
    SN_FIELD(s, ioSpecAdaptive);
    SN_NAMED(s, streamPrio, "streamPriority");
    SN_NAMED(s, releaseNextPrio, "releaseNextPriority");
    SN_FIELD(s, releaseQueueReserve);
    SN_FIELD(s, releaseTurn);
    SN_FIELD(s, releaseAhead);
    SN_FIELD(s, releaseCacheAdaptive);
    SN_FIELD(s, urgentRelease);
    SN_FIELD(s, blockMiss);
    SN_FIELD(s, fastMiss);
    SN_FIELD(s, missLevel);
    SN_FIELD(s, mainDeadline);
    SN_FIELD(s, mainLeadMs);
    SN_FIELD(s, mainTurn);
    SN_FIELD(s, mainStart);
    SN_FIELD(s, mainStartTurn);
    SN_FIELD(s, mainStartLeadMs);
    SN_FIELD(s, mainFollow);
    SN_FIELD(s, mainFollowLeadMs);
    SN_FIELD(s, mainFollowReserve);
    SN_FIELD(s, r2Prefetch);
    SN_FIELD(s, pagePool);
    SN_NAMED(s, cacheFormatPcm24, "cachePcm24");

    f.heading("loading");
    SN_NAMED(l, residentForm, "residentRequested");
    SN_NAMED(l, containerForm, "snc2Requested");
    SN_FIELD(l, streamSnc2);
    SN_FIELD(l, residentSnc2);
    SN_FIELD(l, residentWax);
    SN_FIELD(l, residentCtr);
    SN_FIELD(l, streamBudgetGiven);
    SN_FIELD(l, streamMode);
    SN_FIELD(l, streamBudgetMiB);
    SN_NAMED(l, streamGraceMs, "streamGrace");
    SN_NAMED(l, streamIo, "streamIoWorkers");
    SN_FIELD(l, streamAhead);
    SN_NAMED(l, headMainMs, "headMain");
    SN_NAMED(l, headRelMs, "headRelease");
    SN_FIELD(l, streamPinLoops);
    SN_FIELD(l, streamPinMs);
    SN_FIELD(l, streamRetryMs);
    SN_NAMED(l, streamStaleMs, "streamStallMs");
    SN_FIELD(l, streamAheadLimit);
    SN_NAMED(l, streamMainPrio, "streamMainPriority");
    SN_FIELD(l, streamIoPriority);
    // An array has no matching add(), so its four values are joined by hand: 1, 2, 3 and 4 print
    // as "streamStall=1,2,3,4".
    f.text += "streamStall=" + std::to_string(l.streamStall[0]) + "," + std::to_string(l.streamStall[1]) + "," +
              std::to_string(l.streamStall[2]) + "," + std::to_string(l.streamStall[3]) + "\n";
    SN_FIELD(l, streamTestDrop);
    SN_FIELD(l, loopLeadMs);
    SN_FIELD(c, reserveBytes);

    f.heading("samples");
    // This name and residentCtr also appear under "loading", from another record; the heading is
    // what tells the two lines apart.
    SN_FIELD(r, residentWax);
    SN_FIELD(r, residentCtr);
    SN_FIELD(r, waxCrypto);
    SN_FIELD(r, waxHandles);
    SN_NAMED(r, waxDirectAsked, "waxDirect");
    SN_NAMED(r, waxBlockCacheAsked, "waxBlockCache");
    SN_FIELD(r, waxDirectHandles);
    SN_FIELD(r, containerShare);
    SN_NAMED(r, containerThreadHandles, "streamThreadHandles");
    SN_FIELD(r, streamDirect);
    SN_FIELD(r, snc2Main);
    SN_FIELD(r, snc2Verify);
    return f.text;
}

#undef SN_FIELD
#undef SN_NAMED

}  // namespace sonnarius::loading
