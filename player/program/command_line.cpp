/*
 * Turns the program's arguments into RunOptions in ordered passes: cache= at any position, then
 * seven positional words, then the options from index 8 on. One OptionReader serves the whole last
 * pass and writes through references into the options, the key source, the text for a malformed
 * option and the notes, so an option sees what the earlier ones stored. What depends on several
 * arguments is settled after that pass: the poly limit against the final pool size, and the
 * content key from the source that won. readRunOption uses the same reader for one argument on
 * options that already exist.
 */
#include "player/program/command_line.h"
#include "common/shown_name.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/owner_only_file.h"
#include "player/base/leading_numbers.h"
#include "player/base/option_warnings.h"
#include "player/engine/render/render_coordinator.h"

namespace sonnarius::program {

// Takes four fifths of the processors, rounded down, but at least 1 and at most kMaxRenderWorkers.
// With 8 processors floor(6.4) gives 6; with 1, floor(0.8) gives 0, which is raised to 1. A count
// of 0 processors is taken as 1.
std::uint32_t defaultRenderWorkerCount(std::uint32_t processors) {
    const std::uint32_t h = std::max<std::uint32_t>(processors, 1);
    const auto eighty = static_cast<std::uint32_t>(std::floor(0.8 * h));
    return std::min(std::min(h, engine::render::kMaxRenderWorkers), std::max<std::uint32_t>(1, eighty));
}

// A request is bounded by the processors and by kMaxRenderWorkers, so 12 workers on 8 processors
// become at most 8. The result is never 0.
std::uint32_t clampRenderWorkerCount(std::uint32_t n, std::uint32_t processors) {
    if (n == 0) return 1;
    return std::min(n, std::min(std::max<std::uint32_t>(processors, 1), engine::render::kMaxRenderWorkers));
}

// Looks at every argument after the program's name, positionals included, and only for the exact
// text. The size test keeps begin() + 1 within an empty span.
bool asksForMidiDspComparison(std::span<const std::string> args) {
    return args.size() > 1 &&
           std::any_of(args.begin() + 1, args.end(), [](const std::string& a) { return a == "mididsp=compare"; });
}

namespace {

using base::readLeadingDecimal;
using base::readLeadingSigned;
using base::readLeadingUnsigned;
using base::readLenientInteger;
using base::tenthsOfDecibel;

// The upper bound is applied last, so it wins should lo ever exceed hi.
template <class T>
T clampTo(T v, T lo, T hi) {
    return std::min(std::max(v, lo), hi);
}

// Where the content key comes from; the last of samplekey= and samplekeyfile= wins, the
// environment only when neither is given.
struct KeySource {
    // Only noted while the options are read and parsed after the last one, so a key that a later
    // argument replaces yields no error.
    enum class Kind { none, text, file } kind = Kind::none;
    std::string value;
};

// Returns an empty text on success and the error message otherwise; key is assigned only on
// success. The messages name the file, never the text read from it.
std::string readKeyFile(const std::string& path, std::optional<samples::SampleKeyBytes>& key) {
    std::string text;
    switch (platform::readOwnerOnlyFile(path, 256, text)) {
        case platform::OwnerOnlyRead::ok: break;
        case platform::OwnerOnlyRead::notPrivate:
            return "samplekeyfile must be a regular file readable only by its owner (mode 0600): " + shownName(path);
        case platform::OwnerOnlyRead::tooLarge: return std::string(kInvalidSampleKey) + " (" + shownName(path) + ")";
        case platform::OwnerOnlyRead::cannotOpen:
        case platform::OwnerOnlyRead::readFailed: return "Cannot read samplekeyfile: " + shownName(path);
    }
    // A line feed after the digits is what an editor or `echo` leaves.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // Only a std::runtime_error becomes a message here; an exception of another type goes on to
    // the caller.
    try {
        key = samples::parseSampleKey(text);
    } catch (const std::runtime_error&) {
        return std::string(kInvalidSampleKey) + " (" + shownName(path) + ")";
    }
    return {};
}

// Serves both samplekey= and the environment's key. Unlike the text of a key file, this one is not
// trimmed, and the message does not repeat it, so a mistyped key does not show up in the output.
std::string parseKeyText(std::string_view text, std::optional<samples::SampleKeyBytes>& key) {
    try {
        key = samples::parseSampleKey(text);
    } catch (const std::runtime_error&) {
        return std::string(kInvalidSampleKey);
    }
    return {};
}

// Recognises one argument at a time. is() matches a key and leaves the text after it in value_,
// which the value helpers then read, so a helper must follow an is() that returned true. The
// referenced objects must outlive the reader, since everything it learns goes straight into them.
class OptionReader {
public:
    OptionReader(RunOptions& o, const CommandLineContext& c, KeySource& key, std::string& malformed,
                 std::vector<std::string>* notes = nullptr)
        : o_(o), c_(c), key_(key), malformed_(malformed), notes_(notes) {}

    // True when the argument is one of the options of RunOptions.
    bool read(std::string_view a) {
        // Set before the groups run, as they match and warn through text_. The chain stops at the
        // first group that knows the argument; true means that the key was recognised, not that
        // its value was accepted.
        text_ = a;
        return readDocumentOption() || readRunModeOption(a) || readMidiRoutingOption() || readAudioOutputOption(a) ||
               readRenderOption(a) || readPolyphonyOption() || readVoiceEngineOption(a) || readTuningOption() ||
               readMemoryOption(a);
    }

private:
    // Documents, paths and sample key.
    bool readDocumentOption() {
        // The comma expression stores the value and then yields true. The value may be empty, and
        // the last argument with the same key wins.
        if (is("organjson=")) return o_.organJson = value_, true;
        if (is("logicjson=")) return o_.logicJson = value_, true;
        if (is("container=")) return o_.containerPath = value_, true;
        if (is("samplekey=")) return key_ = {KeySource::Kind::text, std::string(value_)}, true;
        if (is("samplekeyfile=")) {
            // The file is not opened here: readCommandLine reads it after the last option, and
            // only if this source is still the current one.
            o_.sampleKeyFile = value_;
            return key_ = {KeySource::Kind::file, std::string(value_)}, true;
        }
        if (is("bandsfile=")) return o_.bandsFile = value_, true;
        if (is("record=")) return o_.recordPath = value_, true;
        if (is("midibench=")) return o_.midiBenchFile = value_, true;
        if (is("derivedout=")) return o_.derivedOut = value_, true;
        if (is("bandsout=")) return o_.bandsOut = value_, true;
        if (is("qualityout=")) return o_.qualityOut = value_, true;
        return false;
    }
    // Run mode, benchmark playback, reference runs and designer link.
    bool readRunModeOption(std::string_view a) {
        // These match as whole text, so another word after mididsp= is not recognised here. The
        // compare form sets only its flag and leaves dspMode and the mode word as they were.
        if (a == "mididsp=normal") return o_.midiDspWord = "normal", o_.dspMode = DspMode::Plain, true;
        if (a == "mididsp=full") return o_.midiDspWord = "full", o_.dspMode = DspMode::Full, true;
        if (a == "mididsp=compare") return o_.midiDspCompare = true, true;
        // A value that is no number sets 1.3 instead of keeping an earlier speed, and the argument
        // is recorded as given either way. midistart= and midiend= do the same with 0.
        if (is("speed=")) return givenPieceTiming(), o_.midiSpeed = decimalValue("the speed is 1.3").value_or(1.3), true;
        if (is("midistart="))
            return givenPieceTiming(), o_.midiStartSeconds = decimalValue("read as 0").value_or(0.0), true;
        if (is("midiend=")) return givenPieceTiming(), o_.midiEndSeconds = decimalValue("read as 0").value_or(0.0), true;
        if (is("maxstops=")) {
            // unsignedValue has already warned about text that is no number, so the second branch
            // adds a warning only for a real 0. Both cases keep the earlier limit.
            if (auto v = unsignedValue(); v && *v != 0)
                o_.maxStops = *v;
            else if (v)
                warn("0 is ignored; it does not limit the rank folders loaded");
            return true;
        }
        if (is("refmanuals=")) return readReferenceManuals(), true;
        if (is("refstops=")) return unsignedTo(o_.referenceStops), true;
        if (is("liveport=")) {
            // Text that is no number leaves the link off; a number that is no port is a mistake.
            const std::int32_t port = lenientValue("the designer link stays off");
            // Port 70000 or -1 fills malformed_, while 0 changes nothing. The first malformed
            // option is the one kept, so a later mistake does not hide it.
            if (port >= 1 && port <= 65535)
                o_.livePort = port;
            else if (port != 0 && malformed_.empty())
                malformed_ = std::string(text_) + ": the designer link port must be 1 to 65535 (0: no designer link)";
            return true;
        }
        if (a == "stressdsp=1") return o_.stressDsp = true, true;
        if (onOff("window=", o_.window)) return true;
        return false;
    }
    // Keeps one entry per key, as written and in the order of last use: speed=1.1, midiend=30,
    // speed=1.2 leaves midiend=30 and speed=1.2. It needs an argument containing "=", which its
    // callers have matched; without one the key would be empty and every entry would be erased.
    void givenPieceTiming() {
        const std::string_view key = text_.substr(0, text_.find('=') + 1);
        std::erase_if(o_.pieceTimingGiven, [&](const std::string& given) { return given.starts_with(key); });
        o_.pieceTimingGiven.emplace_back(text_);
    }
    // MIDI routing.
    bool readMidiRoutingOption() {
        if (is("midimanual=")) return signedTo(o_.midiManual), true;
        if (is("midimap=")) return readMidiMap(), true;
        return false;
    }
    // Audio output.
    bool readAudioOutputOption(std::string_view a) {
        if (is("asiodriver=")) return o_.asioDriverName = value_, true;
        if (is("audiodevice=")) return o_.audioDevice = value_, true;
        if (is("wasapimode=")) {
            o_.wasapiMode = value_ == "exclusive" || value_ == "shared" ? std::string(value_) : "auto";
            // The stored mode is compared with the text given, so wasapimode=auto passes without a
            // warning while a misspelt word gets one.
            if (value_ != o_.wasapiMode)
                warn("\"" + std::string(value_) + "\" is neither exclusive nor shared; the mode is auto");
            return true;
        }
        if (is("audiolatency=")) {
            // Limited without a warning: -5 becomes 0 and 3000 becomes 1000.
            if (auto v = signedValue()) o_.audioLatencyMs = clampTo(*v, 0, 1000);
            return true;
        }
        // Has to stand before the asioframes= test, which would read "auto" as a value that is no
        // number and ignore it.
        if (a == "asioframes=auto") return o_.asioFrames = 0, true;
        if (is("asioframes=")) {
            // A number outside the range is dropped rather than clamped: asioframes=8 keeps the
            // earlier setting. 0 is outside too, so only the word auto stores it.
            if (auto v = signedValue(); v && *v >= 16 && *v <= 8192)
                o_.asioFrames = *v;
            else if (v)
                warn(std::to_string(*v) + " lies outside 16..8192; the option is ignored");
            return true;
        }
        if (is("asiowarmup=")) {
            if (auto v = unsignedValue()) o_.asioWarmupMs = std::min<std::uint32_t>(*v, 5000);
            return true;
        }
        if (onOff("mmcss=", o_.mmcss)) return true;
        return false;
    }
    // Render workers and render path.
    bool readRenderOption(std::string_view a) {
        // Read after the positionals, so it overrides the sixth one. Text that is neither auto nor
        // a number keeps the earlier count.
        if (is("workers=")) {
            if (value_ == "auto")
                o_.renderWorkers = defaultRenderWorkerCount(c_.processors);
            else if (auto v = unsignedValue())
                o_.renderWorkers = clampRenderWorkerCount(*v, c_.processors);
            return true;
        }
        if (a == "pinworkers=1") return o_.pinWorkers = true, true;
        if (is("workerspin=")) {
            if (auto v = unsignedValue()) o_.workerSpinUs = std::min<std::uint32_t>(*v, 20000);
            return true;
        }
        if (a == "threadcycles=1") return o_.threadCycles = true, true;
        if (a == "renderpath=direct") return o_.renderPath = 0, true;
        if (a == "renderpath=borrow") return o_.renderPath = 1, true;
        if (a == "renderpath=copy") return o_.renderPath = 2, true;
        if (a == "mainpath=legacy") return o_.mainPath = 0, true;
        if (a == "mainpath=prepared") return o_.mainPath = 1, true;
        if (onOff("moddsp=", o_.modDsp) || onOff("voiceprofile=", o_.voiceProfile)) return true;
        return false;
    }
    // Polyphony.
    bool readPolyphonyOption() {
        if (is("poolslots=")) {
            if (auto v = unsignedValue()) o_.poolSlots = clampTo<std::uint32_t>(*v, 512, 16384);
            return true;
        }
        if (is("poly=") || is("stereopoly=")) {
            // The bound uses the pool size read so far: after poolslots=1000, poly=5000 becomes
            // 3000. A poolslots= that is to widen this bound must therefore come first. polyGiven
            // is set only for a readable number; otherwise the limit goes on following the pool.
            if (auto v = unsignedValue()) {
                o_.polyLimit = clampTo<std::uint32_t>(*v, 3, 3 * o_.poolSlots);
                o_.polyGiven = true;
            }
            return true;
        }
        if (is("polymgr=")) {
            // 0 turns the manager off, 1 turns it on and 2 also turns on the staged form. Numbers
            // beyond are clamped, so 5 acts as 2, and text that is no number is read as 0.
            const std::int32_t mode = clampTo(lenientValue(), 0, 2);
            o_.polyManager = mode >= 1;
            o_.polyStaged = mode == 2;
            return true;
        }
        if (is("polydebug=")) return o_.polyDebug = lenientValue() != 0, true;
        // Keeps the low seven bits: 200 becomes 72. The cast to unsigned comes first, so -1
        // selects all seven and gives 127.
        if (is("polystages=")) return o_.polyStages = static_cast<std::uint32_t>(lenientValue()) & 0x7f, true;
        if (is("polyfloor=")) return tenthsTo(o_.polyFloorTenthsDb), true;
        if (is("polymargin=")) return tenthsTo(o_.polyMarginTenthsDb), true;
        if (is("polysilence=")) return tenthsTo(o_.polySilenceTenthsDb), true;
        if (is("fadeat=")) {
            if (auto v = unsignedValue()) {
                // One option sets both percentages, the manager's as well, and keeps them within
                // 1..99.
                o_.fadeAtPercent = clampTo<std::uint32_t>(*v, 1, 99);
                o_.managerFadeAtPercent = o_.fadeAtPercent;
            }
            return true;
        }
        if (is("tails=")) {
            // 0 is accepted here; only the upper end is limited.
            if (auto v = unsignedValue()) o_.releaseTails = std::min<std::uint32_t>(*v, 16);
            return true;
        }
        if (is("tailfade=")) {
            if (auto v = unsignedValue()) o_.tailFadeMs = clampTo<std::uint32_t>(*v, 50, 2000);
            return true;
        }
        return false;
    }
    // Voice engine switches.
    bool readVoiceEngineOption(std::string_view a) {
        if (onOff("heldblock=", o_.heldBlock)) return true;
        if (a == "heldblockverify=1") return o_.heldBlockVerify = true, true;
        if (onOff("heldfuse=", o_.heldFuse)) return true;
        // Switches compared as whole text are read in one direction only: prefetchlist=0 is known
        // here, prefetchlist=1 is not and is left to the layers' tables or the unknown arguments.
        if (a == "prefetchlist=0") return o_.prefetchList = false, true;
        if (a == "polygather=0") return o_.polyGather = false, true;
        // onOff leaves its field alone unless its own key matches, so this chain changes at most
        // one of the three.
        if (onOff("releaseblock=", o_.releaseBlock) || onOff("releaseonworkers=", o_.releaseOnWorkers) ||
            onOff("blockpeak=", o_.blockPeak))
            return true;
        if (a == "blockpeakcheck=1") return o_.blockPeakCheck = true, true;
        if (a == "loopprefetchonce=0") return o_.loopPrefetchOnce = false, true;
        if (onOff("windlp=", o_.windLowpass)) return true;
        if (a == "lowpasslanes=0") return o_.lowpassLanes = false, true;
        if (onOff("releasepair=", o_.releasePair)) return true;
        if (a == "releasetable=legacy") return o_.releaseTable = 0, true;
        if (a == "releasetable=table") return o_.releaseTable = 1, true;
        if (is("couplingrestartcents=")) {
            // Converts cents to the relative change of frequency, 2^(cents/1200) - 1: 1200 cents
            // give 1.0, 100 give about 0.0595 and 0 gives 0. The tests keep infinite, NaN and
            // negative values out of the stored ratio.
            if (auto v = decimalValue(); v && std::isfinite(*v) && *v >= 0.0)
                o_.couplingRestartRatio = static_cast<float>(std::exp2(*v / 1200.0) - 1.0);
            else if (v)
                warn("the cents must be a finite number of 0 or more; the option is ignored");
            return true;
        }
        if (is("quiettail=")) {
            // Decibels become a linear amplitude factor: -60 gives 0.001.
            if (auto v = decimalValue()) o_.quietTailGain = static_cast<float>(std::pow(10.0, *v / 20.0));
            return true;
        }
        if (is("repitchlinear=")) {
            // This one stays in decibels, limited to -200..0; the options before and after it
            // store a linear gain.
            if (auto v = decimalValue()) o_.repitchLinearDb = static_cast<float>(clampTo(*v, -200.0, 0.0));
            return true;
        }
        if (is("releaselinear=")) {
            if (auto v = decimalValue())
                o_.releaseLinearGain = *v < 0.0 ? static_cast<float>(std::pow(10.0, *v / 20.0)) : 0.0f;
            return true;
        }
        return false;
    }
    // Tuning and voicing overrides.
    bool readTuningOption() {
        if (is("pitchcents=")) {
            // The finite test comes before the clamp because clampTo lets a NaN through: both of
            // its comparisons with one are false.
            if (auto v = decimalValue(); v && std::isfinite(*v))
                o_.pitchCents = clampTo(*v, -100.0, 100.0);
            else if (v)
                warn("the cents must be a finite number; the option is ignored");
            return true;
        }
        if (is("windpercent=")) {
            if (auto v = signedValue()) o_.windPercent = clampTo(*v, 0, 200);
            return true;
        }
        if (is("attractionpercent=")) {
            if (auto v = signedValue()) o_.attractionPercent = clampTo(*v, 0, 100);
            return true;
        }
        if (is("forcefilter=")) return readForcedFilters(), true;
        return false;
    }
    // Memory, loading mode and caches.
    bool readMemoryOption(std::string_view a) {
        // Claimed so that it does not end up among the unknown arguments; nothing is stored here.
        if (is("cache=")) return true;  // read by the pre-pass
        if (is("ramlimit=")) {
            // Limited to 4096..32768 MiB without a note, unlike fullramlimit= below.
            if (auto v = unsignedValue()) o_.ramLimitMiB = clampTo<std::uint32_t>(*v, 4096, 32768);
            return true;
        }
        if (onOff("fullram=", o_.fullRam)) return true;
        if (a == "fullramformat=float32") return o_.fullRamFloat32 = true, true;
        if (a == "fullramformat=pcm24") return o_.fullRamFloat32 = false, true;
        if (is("fullramlimit=")) {
            if (auto v = unsignedValue()) {
                // fullramlimit=512 becomes 1024 and is noted; 2048 is taken as given and stays
                // silent.
                o_.fullRamLimitMiB = clampTo<std::uint32_t>(*v, 1024, 131072);
                // A limit the player does not take as given is said: fullram=1 refuses or
                // passes an organ by it.
                if (o_.fullRamLimitMiB != *v && notes_ != nullptr)
                    notes_->push_back("WARNING: " + std::string(text_) + ": the full-RAM limit is " +
                                      std::to_string(o_.fullRamLimitMiB) + " MiB (it lies within 1024..131072 MiB)");
            }
            return true;
        }
        if (onOff("loadcache=", o_.loadCache) || onOff("startupread=", o_.startupRead) ||
            onOff("startupmeta=", o_.startupMeta) || onOff("startupprobe=", o_.startupProbe))
            return true;
        if (a == "sampleformat=wav") return o_.sampleFormatWax = false, true;
        if (a == "sampleformat=wax") return o_.sampleFormatWax = true, true;
        if (onOff("waxheader=", o_.waxHeader) || onOff("waxreader=", o_.waxReader)) return true;
        return false;
    }
    // The keys end in "=", so "poly=" does not match polymgr=2. An argument shorter than the key
    // simply compares unequal. value_ changes only on a match and is a view into the argument.
    bool is(std::string_view key) {
        if (text_.substr(0, key.size()) != key) return false;
        value_ = text_.substr(key.size());
        return true;
    }
    // "key=0" and "key=1" exactly.
    bool onOff(std::string_view key, bool& field) {
        // The length test demands exactly one character after the key. window=2 or window=01
        // therefore returns false, leaves the field alone and falls through to the later tests.
        if (text_.size() != key.size() + 1 || !is(key) || (value_ != "0" && value_ != "1")) return false;
        field = value_ == "1";
        return true;
    }
    // A value not taken as written is said, naming the argument; the start goes on.
    void warn(std::string_view what) {
        // Without a notes list the warning is dropped; the option is handled the same way.
        if (notes_ != nullptr) notes_->push_back(base::optionWarning(text_, what));
    }
    // An empty text from numberReadingWarning means that there is nothing to report, so no blank
    // note is added.
    void warnAboutNumber(std::string_view part, bool read, std::string_view rest, std::string_view outcome) {
        const std::string warning = base::numberReadingWarning(text_, part, read, rest, outcome);
        if (!warning.empty() && notes_ != nullptr) notes_->push_back(warning);
    }
    // The value read as a number, warning about text after the number or a value that is none;
    // `outcome` says what the option does then.
    static constexpr std::string_view kIgnored = "the option is ignored";
    // The number is returned even when other text follows it; the rest serves only the warning. An
    // empty optional means that no number was found, and the caller decides what then holds.
    std::optional<std::uint32_t> unsignedValue(std::string_view outcome = kIgnored) {
        std::string_view rest;
        const auto v = readLeadingUnsigned(value_, &rest);
        warnAboutNumber(value_, v.has_value(), rest, outcome);
        return v;
    }
    std::optional<std::int32_t> signedValue(std::string_view outcome = kIgnored) {
        std::string_view rest;
        const auto v = readLeadingSigned(value_, &rest);
        warnAboutNumber(value_, v.has_value(), rest, outcome);
        return v;
    }
    std::optional<double> decimalValue(std::string_view outcome = kIgnored) {
        std::string_view rest;
        const auto v = readLeadingDecimal(value_, &rest);
        warnAboutNumber(value_, v.has_value(), rest, outcome);
        return v;
    }
    std::int32_t lenientValue(std::string_view outcome = "read as 0") {
        std::string_view rest;
        const std::int32_t v = readLenientInteger(value_, &rest);
        // This reader returns a plain number, so whether it found one is told from the rest: if
        // that is still the whole value, nothing was read.
        warnAboutNumber(value_, rest != value_, rest, outcome);
        return v;
    }
    // The field keeps its earlier value when no number can be read, as in the two helpers below.
    void unsignedTo(std::uint32_t& field) {
        if (auto v = unsignedValue()) field = *v;
    }
    void signedTo(std::int32_t& field) {
        if (auto v = signedValue()) field = *v;
    }
    void tenthsTo(std::optional<std::int32_t>& field) {
        if (auto v = decimalValue()) field = tenthsOfDecibel(*v);
    }
    void readReferenceManuals() {
        // A later refmanuals= replaces the earlier list instead of adding to it.
        o_.referenceManuals.clear();
        std::string_view list = value_;
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string_view part = list.substr(0, comma);
            std::string_view rest;
            const auto v = readLeadingSigned(part, &rest);
            if (!v) {
                // The numbers before the bad part stay: "1,x,3" leaves only 1.
                warn("\"" + std::string(part) + "\" is not a manual number; the list ends before it");
                return;
            }
            if (!rest.empty()) warnAboutNumber(part, true, rest, {});
            o_.referenceManuals.push_back(*v);
            if (comma == std::string_view::npos) return;
            // A trailing comma leaves an empty list and so ends the loop without a warning: "1,2,"
            // gives 1 and 2.
            list.remove_prefix(comma + 1);
        }
    }
    // Filter words separated by "," or "+", each one of lp, tone, presence and bp as a whole word;
    // any other word forces nothing and is named.
    void readForcedFilters() {
        struct Word {
            std::string_view word;
            int flag;
        };
        // Each flag is a bit of its own, so words combine: "lp+presence" gives 1 | 4 = 5.
        static constexpr Word kWords[] = {{"lp", 1}, {"tone", 2}, {"presence", 4}, {"bp", 8}};
        std::string unknown;
        std::string_view list = value_;
        while (!list.empty()) {
            const std::size_t end = list.find_first_of(",+");
            const std::string_view word = list.substr(0, end);
            const auto known =
                std::find_if(std::begin(kWords), std::end(kWords), [&](const Word& w) { return w.word == word; });
            if (known != std::end(kWords))
                o_.forceFilterMask |= known->flag;
            else if (!word.empty())
                unknown += (unknown.empty() ? "\"" : ", \"") + std::string(word) + "\"";
            if (end == std::string_view::npos) break;
            list.remove_prefix(end + 1);
        }
        if (!unknown.empty()) warn(unknown + " forces nothing: the filter words are lp, tone, presence and bp");
    }
    // Two whole signed numbers joined by ":"; false for anything else.
    static bool wholeMapPair(std::string_view pair, std::int32_t& channel, std::int32_t& manual) {
        // The split is at the first colon, so "1:2:3" fails: text remains after the second number.
        const std::size_t colon = pair.find(':');
        if (colon == std::string_view::npos) return false;
        std::string_view channelRest, manualRest;
        const auto c = readLeadingSigned(pair.substr(0, colon), &channelRest);
        const auto m = readLeadingSigned(pair.substr(colon + 1), &manualRest);
        if (!c || !m || !channelRest.empty() || !manualRest.empty()) return false;
        // The outputs are written only once both halves have passed.
        channel = *c;
        manual = *m;
        return true;
    }
    // "channel:manual" pairs separated by ",", each two whole numbers with a channel 1..16. A pair
    // that is not one makes the option malformed, naming the pair: the start ends rather than play
    // with a routing nobody asked for.
    void readMidiMap() {
        std::string_view list = value_;
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string_view pair = list.substr(0, comma);
            // An empty pair is skipped, so a doubled or trailing comma does no harm.
            if (!pair.empty()) {
                std::int32_t channel = 0;
                std::int32_t manual = 0;
                const std::string named = std::string(text_) + ": the pair \"" + std::string(pair) + "\" ";
                if (!wholeMapPair(pair, channel, manual)) {
                    if (malformed_.empty())
                        malformed_ =
                            named + "is not CHANNEL:MANUAL (a MIDI channel 1..16 and a manual id, whole numbers)";
                    // Reading stops at the first bad pair. Pairs before it are already in midiMap,
                    // so a caller has to look at the malformed text before using the map.
                    return;
                }
                if (channel < 1 || channel > 16) {
                    if (malformed_.empty())
                        malformed_ = named + "names MIDI channel " + std::to_string(channel) + "; channels are 1..16";
                    return;
                }
                // Channels count from 1 and the table from 0: "10:2" stores manual 2 at index 9.
                // The range test above keeps the index within 0..15, and a channel named twice
                // keeps the last manual.
                o_.midiMap[static_cast<std::size_t>(channel - 1)] = manual;
            }
            if (comma == std::string_view::npos) return;
            list.remove_prefix(comma + 1);
        }
    }

    RunOptions& o_;
    const CommandLineContext& c_;
    KeySource& key_;
    // Filled by the first malformed option only; empty means that none was found.
    std::string& malformed_;
    // May be null, and warnings are then not kept.
    std::vector<std::string>* notes_;
    // Both views point into the argument passed to read() and are valid only while that argument
    // lives.
    std::string_view text_;
    std::string_view value_;
};

// A missing argument leaves its options at their defaults. Nothing here adds a note: an unreadable
// number quietly takes its fallback, -1 for the MIDI device and 0 for the ASIO driver.
void readPositionals(std::span<const std::string> args, const CommandLineContext& c, RunOptions& o) {
    const auto at = [&](std::size_t i) -> const std::string* { return i < args.size() ? &args[i] : nullptr; };
    if (const auto* a = at(1)) o.sampleRoot = std::filesystem::path(*a);
    if (const auto* a = at(2)) o.midiDeviceIndex = readLeadingSigned(*a).value_or(-1);
    if (const auto* a = at(3)) {
        o.outputApiWord = *a;
        o.asio = *a == "asio";
        // Every word other than wasapi and mme selects WaveOutOrAsio; the asio flag above tells
        // the two apart.
        o.outputApi = *a == "wasapi" ? OutputApi::Wasapi : *a == "mme" ? OutputApi::Mme : OutputApi::WaveOutOrAsio;
    }
    if (const auto* a = at(4)) o.asioDriverIndex = readLeadingSigned(*a).value_or(0);
    if (const auto* a = at(5)) {
        o.modeWord = *a;
        struct Mode {
            const char* word;
            bool midiOnly;
            DspMode dsp;
        };
        static constexpr Mode kModes[] = {{"midionly", true, DspMode::Full},
                                          {"bench", false, DspMode::Plain},
                                          {"benchpitch", false, DspMode::PitchBench},
                                          {"benchgain", false, DspMode::GainBench},
                                          {"benchfull", false, DspMode::Full}};
        // A word outside the table is still kept in modeWord but sets neither bench nor the DSP
        // mode. midionly counts as a benchmark too.
        for (const Mode& m : kModes)
            if (*a == m.word) {
                o.bench = true;
                o.midiOnly = m.midiOnly;
                o.dspMode = m.dsp;
            }
    }
    if (const auto* a = at(6)) {
        // Unreadable text gives the default count here, whereas workers= would keep the earlier
        // one.
        if (*a == "auto")
            o.renderWorkers = defaultRenderWorkerCount(c.processors);
        else if (auto v = readLeadingUnsigned(*a))
            o.renderWorkers = clampRenderWorkerCount(*v, c.processors);
        else
            o.renderWorkers = defaultRenderWorkerCount(c.processors);
    }
    if (const auto* a = at(7)) {
        // mainram stops streaming for the main part only, allram for the releases as well. Any
        // other word streams both and is recorded as mainstream.
        o.streamMain = *a != "mainram" && *a != "allram";
        o.streamRelease = *a != "allram";
        o.ramModeWord = *a == "mainram" || *a == "allram" ? *a : "mainstream";
    }
}

}  // namespace

// Mistakes do not end the reading: they come back in the malformed text, the key error, the notes
// and the unknown arguments, and the caller decides what to do about them.
ParsedCommandLine readCommandLine(std::span<const std::string> args, const CommandLineContext& context) {
    ParsedCommandLine parsed;
    RunOptions& o = parsed.options;

    // 1. cache= anywhere, positionals included.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a.substr(0, 6) != "cache=") continue;
        // Held within 256..12288 MiB, so cache=0 stores 256 and not the 0 that effectiveCacheMiB
        // turns into 8192. An unreadable number leaves cacheMiB alone, but the layers still get
        // the argument.
        if (auto v = readLeadingUnsigned(a.substr(6))) o.cacheMiB = std::min<std::uint32_t>(std::max(*v, 256u), 12288);
        if (context.layers != nullptr) context.layers->apply(a, &parsed.notes);
    }
    // 2. Seven positionals.
    readPositionals(args, context, o);
    // 3. Options from the eighth argument on; each also reaches the layers' tables.
    KeySource key;
    OptionReader reader(o, context, key, parsed.malformed, &parsed.notes);
    for (std::size_t i = 8; i < args.size(); ++i) {
        const std::string_view a = args[i];
        const bool known = reader.read(a);
        // The layers are asked even when the reader knew the argument, since one option may
        // concern both. cache= is left out because the first pass has already applied it.
        const bool layer =
            context.layers != nullptr && a.substr(0, 6) != "cache=" && context.layers->apply(a, &parsed.notes);
        if (!known && !layer) parsed.unknownArguments.emplace_back(a);
    }
    // 4. Without poly= the limit follows the pool. A limit read before a smaller poolslots= is
    // brought back into 3..3 x poolSlots, so the limit never exceeds what the pool can hold.
    if (!o.polyGiven) o.polyLimit = 3 * o.poolSlots;
    // With poly=9000 read while the pool had 4096 slots and poolslots=1000 after it, the limit
    // drops from 9000 to 3000.
    o.polyLimit = clampTo<std::uint32_t>(o.polyLimit, 3, 3 * o.poolSlots);

    // The content key: the command line's samplekey= or samplekeyfile=, else the environment.
    switch (key.kind) {
        case KeySource::Kind::text: parsed.sampleKeyError = parseKeyText(key.value, o.sampleKey); break;
        case KeySource::Kind::file: parsed.sampleKeyError = readKeyFile(key.value, o.sampleKey); break;
        case KeySource::Kind::none:
            // An empty variable counts as not set. The environment is not a fallback for a bad key
            // on the command line: that one is reported as the error.
            if (context.environmentKey != nullptr && *context.environmentKey != '\0')
                parsed.sampleKeyError = parseKeyText(context.environmentKey, o.sampleKey);
            break;
    }
    return parsed;
}

// Applies one option to existing options and returns whether the reader or the layers knew it. The
// closing steps of readCommandLine do not run: the poly limit is not fitted to a new pool size and
// no key is parsed.
bool readRunOption(std::string_view argument, RunOptions& options, const CommandLineContext& context,
                   std::string& malformed, std::vector<std::string>* warnings) {
    // Takes up what samplekey= and samplekeyfile= name and is then dropped, so options.sampleKey
    // stays as it was.
    KeySource ignoredKey;
    OptionReader reader(options, context, ignoredKey, malformed, warnings);
    const bool known = reader.read(argument);
    const bool layer = context.layers != nullptr && context.layers->apply(argument, warnings);
    return known || layer;
}

std::string unknownArgumentWarning(std::string_view argument) {
    return "WARNING: unknown argument ignored: " + std::string(argument) +
           " (no option has this key, or the switch is not written exactly)";
}

// A stored 0 stands for the default of 8192 MiB. Other values are bounded again, so options filled
// without the first pass obey the same range: 100 gives 256 and 20000 gives 12288.
std::uint32_t effectiveCacheMiB(const RunOptions& options) {
    return options.cacheMiB == 0 ? 8192u
                                 : std::min<std::uint32_t>(std::max<std::uint32_t>(options.cacheMiB, 256), 12288);
}

}  // namespace sonnarius::program
