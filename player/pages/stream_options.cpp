/*
 * Turns command-line arguments into two plain records by way of two constant tables, one for the
 * page-stream service and one for loading and chunk streaming. A record's constructor fills it
 * from the initial values in its table, setStreamDefaults then lays the start values over the
 * stream record, and applyStreamOption offers each argument to both tables. Rows whose value needs
 * more than a range check call one of the handler functions, which report a refused value and
 * leave the setting as it was. Some load options also raise flags shared with others, and
 * residentFormsOnly later reads the combined result.
 */
#include "player/pages/stream_options.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include "player/base/leading_numbers.h"
#include "player/samples/sample_read_options.h"

namespace sonnarius::snstream {
namespace {

using samples::customRow;
using samples::field;
using samples::flagRow;
using samples::onOffRow;
using samples::signedRow;
using samples::switchRow;
using samples::unsignedRow;
using R = samples::OptionRange;
using S = StreamSettings;
using L = LoadOptionFlags;

// Numbers from a closed set; any other value leaves the setting.
template <auto Member, int... Allowed>
bool oneOf(S& s, const samples::OptionValue& value) {
    const auto v = value.readUnsigned(value.text);
    if (!v) return false;
    // The fold is true when the number differs from each allowed one. For iobatch=3 all three
    // comparisons hold, so it is refused; for iobatch=2 the comparison with 2 fails and the value
    // goes on to be stored.
    if (((*v != static_cast<std::uint32_t>(Allowed)) && ...)) {
        // The list in the message is built from the same template arguments as the check, so the
        // two cannot drift apart. The separator goes in front of a number once the string is no
        // longer empty, which gives "1, 2, 4" for iobatch=.
        std::string allowed;
        ((allowed += (allowed.empty() ? "" : ", ") + std::to_string(Allowed)), ...);
        value.warn(std::to_string(*v) + " is not one of " + allowed + "; the option is ignored");
        return false;
    }
    s.*Member = static_cast<int>(*v);
    return true;
}

// Zero is allowed beside the range, which a plain range row could not express: walkPending applies
// no speculative limit when the setting is 0. Values between are refused, not clamped, so
// iospeccap=8 keeps the earlier setting while 16 and 512 are both taken.
bool specCap(S& s, const samples::OptionValue& value) {
    const auto v = value.readUnsigned(value.text);
    if (!v) return false;
    if (*v != 0 && (*v < 16 || *v > 512)) {
        value.warn(std::to_string(*v) + " is neither 0 nor within 16..512; the option is ignored");
        return false;
    }
    s.ioSpecCap = static_cast<int>(*v);
    return true;
}

// clang-format off
constexpr samples::OptionRow<S> kStreamRows[] = {
    // key                         form and range                  field                              initial  entry default
    unsignedRow<S>("cache=", R::Clamp, 256, 12288,                 field<&S::cacheMiB>,               8192),
    unsignedRow<S>("ioworkers=", R::Clamp, 1, kMaxIoWorkers,       field<&S::ioWorkers>,              8),
    customRow<S>("iobatch=", &oneOf<&S::ioBatch, 1, 2, 4>,         field<&S::ioBatch>,                0,       4),
    switchRow<S>("ioqueue=legacy", 0,                              field<&S::ioQueueDirect>,          1),
    switchRow<S>("ioqueue=direct", 1,                              field<&S::ioQueueDirect>,          1),
    onOffRow<S>("ioprune=",                                        field<&S::ioPrune>,                0,       1),
    onOffRow<S>("ioexpire=",                                       field<&S::ioExpire>,               0),
    onOffRow<S>("ioage=",                                          field<&S::ioAge>,                  0,       1),
    unsignedRow<S>("ioagethreshold=", R::Clamp, 10, 500,           field<&S::ioAgeThresholdMs>,       0,       40),
    unsignedRow<S>("ioageturn=", R::Clamp, 0, 64,                  field<&S::ioAgeTurn>,              0,       8),
    onOffRow<S>("iopathaffinity=",                                 field<&S::ioPathAffinity>,         0,       1),
    customRow<S>("iospeccap=", &specCap,                           field<&S::ioSpecCap>,              0,       256),
    unsignedRow<S>("iospecadaptive=", R::Ignore, 0, 2,             field<&S::ioSpecAdaptive>,         0,       2),
    onOffRow<S>("streamprio=",                                     field<&S::streamPrio>,             0,       1),
    onOffRow<S>("releasenextprio=",                                field<&S::releaseNextPrio>,        0,       1),
    unsignedRow<S>("releaseqreserve=", R::Clamp, 0, 128,           field<&S::releaseQueueReserve>,    0,       64),
    unsignedRow<S>("releaseturn=", R::Clamp, 0, 128,               field<&S::releaseTurn>,            0,       8),
    switchRow<S>("releaseahead=0", 0,                              field<&S::releaseAhead>,           0,       2),
    switchRow<S>("releaseahead=1", 1,                              field<&S::releaseAhead>,           0,       2),
    switchRow<S>("releaseahead=2", 2,                              field<&S::releaseAhead>,           0,       2),
    switchRow<S>("releasecache=legacy", 0,                         field<&S::releaseCacheAdaptive>,   0,       0),
    switchRow<S>("releasecache=adaptive", 1,                       field<&S::releaseCacheAdaptive>,   0,       0),
    onOffRow<S>("urgentrelease=",                                  field<&S::urgentRelease>,          0,       1),
    onOffRow<S>("blockmiss=",                                      field<&S::blockMiss>,              0,       1),
    onOffRow<S>("fastmiss=",                                       field<&S::fastMiss>,               0,       1),
    onOffRow<S>("misslevel=",                                      field<&S::missLevel>,              0,       1),
    onOffRow<S>("maindeadline=",                                   field<&S::mainDeadline>,           0,       0),
    unsignedRow<S>("mainlead=", R::Clamp, 50, 1000,                field<&S::mainLeadMs>,             250),
    unsignedRow<S>("mainturn=", R::Clamp, 0, 64,                   field<&S::mainTurn>,               16),
    onOffRow<S>("mainstart=",                                      field<&S::mainStart>,              0,       1),
    unsignedRow<S>("mainstartturn=", R::Clamp, 0, 64,              field<&S::mainStartTurn>,          0,       16),
    unsignedRow<S>("mainstartlead=", R::Clamp, 50, 600,            field<&S::mainStartLeadMs>,        0,       250),
    onOffRow<S>("mainfollow=",                                     field<&S::mainFollow>,             0,       1),
    unsignedRow<S>("mainfollowlead=", R::Clamp, 50, 600,           field<&S::mainFollowLeadMs>,       0,       250),
    unsignedRow<S>("mainfollowreserve=", R::Clamp, 0, 256,         field<&S::mainFollowReserve>,      0,       64),
    switchRow<S>("r2prefetch=noteon", 0,                           field<&S::r2Prefetch>,             0,       1),
    switchRow<S>("r2prefetch=0", 0,                                field<&S::r2Prefetch>,             0,       1),
    switchRow<S>("r2prefetch=delayed", 1,                          field<&S::r2Prefetch>,             0,       1),
    switchRow<S>("r2prefetch=1", 1,                                field<&S::r2Prefetch>,             0,       1),
    switchRow<S>("r2prefetch=resident", 2,                         field<&S::r2Prefetch>,             0,       1),
    switchRow<S>("r2prefetch=2", 2,                                field<&S::r2Prefetch>,             0,       1),
    onOffRow<S>("pagepool=",                                       field<&S::pagePool>,               0,       1),
    switchRow<S>("cacheformat=pcm24", 1,                           field<&S::cacheFormatPcm24>,       0),
    switchRow<S>("cacheformat=float32", 0,                         field<&S::cacheFormatPcm24>,       0),
};

// "auto" or 0..4; any other value is not used but still asks for a container form.
bool streamMode(L& f, const samples::OptionValue& value) {
    // Raised before the value is looked at, so streammode=9 also makes residentFormsOnly false
    // although no mode is stored.
    f.containerForm = true;
    if (value.text == "auto") {
        // A stored -1 differs from the row's initial -3, which lets a reader of the record tell a
        // chosen auto from no usable value.
        f.streamMode = -1;
        return true;
    }
    const auto n = value.readUnsigned(value.text, "it is neither auto nor 0..4; the plan picks the mode");
    // The number is unsigned, so the upper bound is the one test needed. streammode=2 followed by
    // streammode=7 leaves the mode at 2.
    if (n && *n <= 4) f.streamMode = static_cast<int>(*n);
    else if (n) value.warn(std::to_string(*n) + " is neither auto nor 0..4; the plan picks the mode");
    // True even when no mode was stored, since containerForm has been set by then. The other
    // handlers return false for a value they refuse.
    return true;
}

// The budget's bytes must fit 64 bits. A leading minus (which would wrap to a budget no byte count
// holds) or a larger number leaves the budget as it was.
bool streamBudget(L& f, const samples::OptionValue& value) {
    // Set before the number is read, so the flag stays up when the value is refused and
    // streamBudgetMiB still holds its earlier number.
    f.streamBudgetGiven = true;
    std::string_view rest;
    const auto mib = base::readLeadingUnsigned64(value.text, &rest);
    samples::option_detail::warnAboutReading(value, mib.has_value(), rest);
    if (!mib) return false;
    // One MiB is 2^20 bytes, so the largest budget that passes is 17592186044415 MiB. One more
    // would be exactly 2^64 bytes and shift to 0.
    if (*mib > (std::numeric_limits<std::uint64_t>::max() >> 20)) {
        value.warn("a budget of " + std::to_string(*mib) + " MiB has more bytes than 64 bits hold; the option is "
                   "ignored");
        return false;
    }
    f.streamBudgetMiB = *mib;
    return true;
}

// Up to four comma-separated numbers, the missing ones 0 and any after the fourth ignored; one
// that cannot be read leaves all four as they were.
bool streamStall(L& f, const samples::OptionValue& value) {
    // The numbers gather in this local array and reach the record through the copy at the end, so
    // a return from the middle of the loop changes nothing. An argument of 5,10 ends as 5, 10, 0,
    // 0.
    std::uint64_t values[4] = {};
    std::string_view text = value.text;
    bool more = false;
    for (std::uint64_t& stored : values) {
        const auto comma = text.find(',');
        // Without a comma, find gives npos and substr takes all of the remaining text as the last
        // number.
        const auto v = value.readUnsigned(text.substr(0, comma), "the four values stay as they were");
        if (!v) return false;
        stored = *v;
        // Still true after the loop when a comma followed the fourth number, because a missing
        // comma breaks out earlier. For 1,2,3,4,5 the text left for the warning is then "5".
        more = comma != std::string_view::npos;
        if (!more) break;
        text.remove_prefix(comma + 1);
    }
    if (more) value.warn("\"" + std::string(text) + "\" after the fourth number is ignored");
    std::copy(std::begin(values), std::end(values), f.streamStall);
    return true;
}

// A zero, which is also the row's initial value, clears the option's own flag and nothing else:
// containerForm may have been raised by another option and must survive. The setters below follow
// the same rule, so resetting the rows does not depend on their order.
void setStreamSnc2(L& f, std::int64_t on) {
    f.streamSnc2 = on != 0;
    if (!on) return;
    f.containerForm = true;
    chunkStreamingActive().exchange(1);  // early value; the mode decision overrides it
}
// The resident forms build on one another: the AES-CTR form is made from the resident WAX form,
// and the resident snc2 form from the AES-CTR one, so each asks for the forms below it.
void setResidentSnc2(L& f, std::int64_t on) {
    f.residentSnc2 = on != 0;
    if (!on) return;
    // The lower flags are written directly and not through their setters, so residentForm keeps
    // its value. With containerForm raised, residentFormsOnly is false either way.
    f.residentWax = f.residentCtr = true;
    f.containerForm = true;
}
void setResidentWax(L& f, std::int64_t on) {
    // Raised here but not lowered, because residentctr=1 may have raised it too.
    f.residentWax = on != 0;
    if (on) f.residentForm = true;
}
void setResidentCtr(L& f, std::int64_t on) {
    // residentctr=1 ends with both the WAX and the CTR flag set. residentFormsOnly is then true as
    // long as no option has raised containerForm.
    f.residentCtr = on != 0;
    if (!on) return;
    f.residentWax = true;
    f.residentForm = true;
}

// The zeros in the R::Any rows are placeholders, not bounds. streammode= starts at -3, a value its
// handler does not store. streamstall= has neither field nor initial value, as the record's own
// initialiser zeroes that array.
constexpr samples::OptionRow<L> kLoadRows[] = {
    // key                         form and range                  field                              initial
    customRow<L>("streammode=", &streamMode,                       field<&L::streamMode>,             -3),
    customRow<L>("streambudget=", &streamBudget,                   field<&L::streamBudgetMiB>,        1024),
    unsignedRow<L>("streamgrace=", R::Any, 0, 0,                   field<&L::streamGraceMs>,          3000),
    unsignedRow<L>("streamio=", R::Clamp, 1, 32,                   field<&L::streamIo>,               8),
    unsignedRow<L>("streamaheadlimit=", R::Any, 0, 0,              field<&L::streamAheadLimit>,       16384),
    unsignedRow<L>("streamahead=", R::Clamp, 1, 8,                 field<&L::streamAhead>,            2),
    unsignedRow<L>("headmain=", R::Any, 0, 0,                      field<&L::headMainMs>,             80),
    unsignedRow<L>("headrel=", R::Any, 0, 0,                       field<&L::headRelMs>,              60),
    flagRow<L>("streampinloops=",                                  field<&L::streamPinLoops>,         1),
    unsignedRow<L>("streampinms=", R::Any, 0, 0,                   field<&L::streamPinMs>,            0),
    unsignedRow<L>("streamretryms=", R::Any, 0, 0,                 field<&L::streamRetryMs>,          10),
    unsignedRow<L>("streamstalems=", R::Any, 0, 0,                 field<&L::streamStaleMs>,          1500),
    flagRow<L>("streammainprio=",                                  field<&L::streamMainPrio>,         1),
    signedRow<L>("streamiopri=", R::Any, 0, 0,                     field<&L::streamIoPriority>,       0),
    customRow<L>("streamstall=", &streamStall),
    flagRow<L>("streamtestdrop=",                                  field<&L::streamTestDrop>,         0),
    switchRow<L>("streamsnc2=1", 1,                                &setStreamSnc2,                    0),
    switchRow<L>("residentsnc2=1", 1,                              &setResidentSnc2,                  0),
    switchRow<L>("residentwax=1", 1,                               &setResidentWax,                   0),
    switchRow<L>("residentctr=1", 1,                               &setResidentCtr,                   0),
    unsignedRow<L>("loopleadms=", R::Any, 0, 0,                    field<&L::loopLeadMs>,             300),
};
// clang-format on

}  // namespace

// The record's members have no initialisers, so a new field needs a row in the table or it starts
// indeterminate. Rows that share a field, such as the three for releaseahead=, must repeat the
// same initial value.
StreamSettings::StreamSettings() { samples::resetOptions(streamOptionTable(), *this); }
// The in-class initialisers have already run when this body starts. They cover the members without
// an initial value in a row: residentForm, containerForm, streamBudgetGiven and streamStall.
LoadOptionFlags::LoadOptionFlags() { samples::resetOptions(loadOptionTable(), *this); }

// The table is a constant with static storage, so the span stays valid for the whole run and can
// be used by a record constructed during static initialisation.
std::span<const samples::OptionRow<StreamSettings>> streamOptionTable() { return kStreamRows; }
std::span<const samples::OptionRow<LoadOptionFlags>> loadOptionTable() { return kLoadRows; }

// Must run before the arguments are applied, since it writes over the record. ioBatch is 0 after
// construction and becomes 4 here; an iobatch=2 read earlier would be lost.
void setStreamDefaults() {
    samples::applyStartDefaults(streamOptionTable(), streamSettings());
    samples::setSampleReadStartDefaults(samples::sampleReadOptions());
}

bool applyStreamOption(std::string_view arg, StreamSettings& s, LoadOptionFlags& f,
                       std::vector<std::string>* warnings) {
    // Both tables get the argument whatever the first one answers. The load table's call stands to
    // the left of the || below, where short-circuiting cannot skip it.
    const bool stream = samples::applyOption(streamOptionTable(), arg, s, warnings);
    return samples::applyOption(loadOptionTable(), arg, f, warnings) || stream;
}

// Works on the process-wide records and passes no warning list, so a refused value is not reported
// to the caller.
bool applyStreamOption(std::string_view arg) { return applyStreamOption(arg, streamSettings(), loadOptionFlags()); }

std::uint64_t pageCacheBudgetBytes(const StreamSettings& settings) {
    std::uint64_t mib = settings.cacheMiB;
    // The cache= row clamps to 256..12288, so this floor acts when cacheMiB was set in another
    // way: 10 becomes 64 MiB, or 67108864 bytes. The usual 8192 gives 8589934592 bytes.
    if (mib < 64) mib = 64;
    return mib << 20;
}

}  // namespace sonnarius::snstream
