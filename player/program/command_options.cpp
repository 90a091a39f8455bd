#include "player/program/command_options.h"

#include <span>

#include "common/shown_name.h"
#include "player/loading/load_config.h"
#include "player/loading/player_options.h"
#include "player/pages/stream_options.h"
#include "player/program/layer_option_tables.h"
#include "player/samples/option_table.h"
#include "player/samples/sample_read_options.h"

namespace sonnarius::program {

namespace {

struct CommandUse {
    bool applied = false;
    std::string_view why;
};
constexpr CommandUse kApplied{true, {}};
constexpr CommandUse notApplied(std::string_view why) { return {false, why}; }

// Why sntool render refuses an option: it has a flag of its own for it, or what the option sets
// is none of what a render does (it plays the organ's engine offline into --out, every recording
// loaded into memory first, one block after the other, the same file every run).
constexpr std::string_view kRenderOrgan = "the render's organ is its first argument, ORGAN.json";
constexpr std::string_view kRenderLogic = "--logic LOGIC.json gives the render's logic";
constexpr std::string_view kRenderContainer = "--container FILE mounts the render's container";
constexpr std::string_view kRenderKey = "--key HEX64 (or SONNARIUS_SAMPLE_KEY) gives the render's sample key";
constexpr std::string_view kRenderFormat = "--sampleformat wax reads the render's WAX recordings";
constexpr std::string_view kRenderBands =
    "the player reads a band-profile table with container= as it starts; a render reads none";
constexpr std::string_view kRenderOut = "--out OUT.wav is the render's recording";
constexpr std::string_view kRenderPiece = "--midi FILE.mid is the render's piece";
constexpr std::string_view kRenderExport =
    "the player's export writes the table once loaded and ends: sntool export --bandsout, --qualityout, --derivedout";
constexpr std::string_view kRenderCompare = "it runs the player twice and compares the two takes; a render is one run";
constexpr std::string_view kRenderStress =
    "the pipe records alternate only while a load-test plan's variants= sets bit 3 of the DSP flag word; a render "
    "plays no plan";
constexpr std::string_view kRenderLink =
    "the designer link edits a running organ by hand; a render runs faster than real time and gives the same file "
    "every run (sntool live serves the link)";
constexpr std::string_view kRenderWindow = "a render opens no window";
constexpr std::string_view kRenderManual =
    "nothing plays through it in the player either: MIDI channels reach manuals through midimap=";
constexpr std::string_view kRenderDevice = "a render plays into --out, not an audio device";
constexpr std::string_view kRenderFrames = "--frames N is the render's block size";
constexpr std::string_view kRenderWorkers = "--workers N gives the render's workers";
constexpr std::string_view kRenderReport =
    "its figures go into the player's benchmark report and start log, which a render does not write";
constexpr std::string_view kRenderRepitch =
    "it sets the level of the repitch summary the player's load writes into its start log, which a render does "
    "not write";
constexpr std::string_view kRenderMemory =
    "it sizes what the streaming player holds in memory; a render holds every recording in memory, refused before "
    "loading when it does not fit (--ram-free GIB states the memory free)";
constexpr std::string_view kRenderStartupCache = "the player's startup cache, which a render neither reads nor writes";
constexpr std::string_view kRenderStreaming =
    "page streaming: a render holds every recording in memory and streams no page";
constexpr std::string_view kRenderLoading =
    "the loading mode and chunk streaming of a mounted container: a render holds every recording in memory";
constexpr std::string_view kRenderReading =
    "it sets how the player reads WAX files and container entries while it plays; a render reads every recording "
    "into memory before it renders";

// sntool smf lists a file's notes and judges them against --organ's manuals.
constexpr std::string_view kSmfOther = "sntool smf applies midimap= alone of the player's options";
constexpr std::string_view kSmfTiming = "--speed S, --start MS and --end MS time the file in sntool smf";

// One option or switch of the player's reader, as each command takes it. `key` ending in '='
// stands for every argument that begins with it, another for that argument alone. `sample` is a
// value the player's reader takes, for the table's test.
struct CommandOptionRow {
    std::string_view key;
    std::string_view sample;
    CommandUse render;
    CommandUse smf = notApplied(kSmfOther);
};

// Every option of the player's run options, in the order of the player's reader; the options of
// the layers' tables (page streaming, loading, sample readers) follow as groups, after the rows
// of theirs a command applies.
constexpr CommandOptionRow kCommandOptionRows[] = {
    // Documents, paths and sample key.
    {"organjson=", "o.json", notApplied(kRenderOrgan)},
    {"logicjson=", "l.json", notApplied(kRenderLogic)},
    {"container=", "c.snorg", notApplied(kRenderContainer)},
    {"samplekey=", "00", notApplied(kRenderKey)},
    {"samplekeyfile=", "k.txt", notApplied(kRenderKey)},
    {"bandsfile=", "b.bin", notApplied(kRenderBands)},
    {"record=", "r.wav", notApplied(kRenderOut)},
    {"midibench=", "p.mid", notApplied(kRenderPiece)},
    {"derivedout=", "d.csv", notApplied(kRenderExport)},
    {"bandsout=", "b.csv", notApplied(kRenderExport)},
    {"qualityout=", "q.csv", notApplied(kRenderExport)},
    // Run mode, benchmark playback, reference runs and designer link.
    {"mididsp=compare", "", notApplied(kRenderCompare)},
    {"mididsp=", "full", kApplied},
    {"speed=", "2", kApplied, notApplied(kSmfTiming)},
    {"midistart=", "1", kApplied, notApplied(kSmfTiming)},
    {"midiend=", "2", kApplied, notApplied(kSmfTiming)},
    {"maxstops=", "3", kApplied},
    {"refmanuals=", "2,3", kApplied},
    {"refstops=", "100", kApplied},
    {"liveport=", "5000", notApplied(kRenderLink)},
    {"stressdsp=1", "", notApplied(kRenderStress)},
    {"window=", "0", notApplied(kRenderWindow)},
    // MIDI routing.
    {"midimanual=", "3", notApplied(kRenderManual), notApplied(kRenderManual)},
    {"midimap=", "1:2", kApplied, kApplied},
    // Audio output.
    {"asiodriver=", "JACK", notApplied(kRenderDevice)},
    {"audiodevice=", "null", notApplied(kRenderDevice)},
    {"wasapimode=", "shared", notApplied(kRenderDevice)},
    {"audiolatency=", "10", notApplied(kRenderDevice)},
    {"asioframes=", "256", notApplied(kRenderFrames)},
    {"asiowarmup=", "100", kApplied},
    {"mmcss=", "0", kApplied},
    // Render workers and render path.
    {"workers=", "2", notApplied(kRenderWorkers)},
    {"pinworkers=1", "", kApplied},
    {"workerspin=", "50", kApplied},
    {"threadcycles=1", "", notApplied(kRenderReport)},
    {"renderpath=", "copy", kApplied},
    {"mainpath=", "prepared", kApplied},
    {"moddsp=", "0", kApplied},
    {"voiceprofile=", "1", notApplied(kRenderReport)},
    // Polyphony.
    {"poolslots=", "1024", kApplied},
    {"poly=", "60", kApplied},
    {"stereopoly=", "60", kApplied},
    {"polymgr=", "2", kApplied},
    {"polydebug=", "1", kApplied},
    {"polystages=", "3", kApplied},
    {"polyfloor=", "-60", kApplied},
    {"polymargin=", "6", kApplied},
    {"polysilence=", "-90", kApplied},
    {"fadeat=", "80", kApplied},
    {"tails=", "4", kApplied},
    {"tailfade=", "300", kApplied},
    // Voice engine switches.
    {"heldblock=", "0", kApplied},
    {"heldblockverify=1", "", kApplied},
    {"heldfuse=", "1", kApplied},
    {"prefetchlist=0", "", kApplied},
    {"polygather=0", "", kApplied},
    {"releaseblock=", "0", kApplied},
    {"releaseonworkers=", "0", kApplied},
    {"blockpeak=", "0", kApplied},
    {"blockpeakcheck=1", "", kApplied},
    {"loopprefetchonce=0", "", kApplied},
    {"windlp=", "1", kApplied},
    {"lowpasslanes=0", "", kApplied},
    {"releasepair=", "0", kApplied},
    {"releasetable=", "legacy", kApplied},
    {"couplingrestartcents=", "1", kApplied},
    {"quiettail=", "-90", kApplied},
    {"repitchlinear=", "-60", notApplied(kRenderRepitch)},
    {"releaselinear=", "-50", kApplied},
    // Tuning and voicing overrides.
    {"pitchcents=", "7", kApplied},
    {"windpercent=", "80", kApplied},
    {"attractionpercent=", "50", kApplied},
    {"forcefilter=", "lp", kApplied},
    // Memory, loading mode and caches (cache= is the page cache's too).
    {"cache=", "512", notApplied(kRenderMemory)},
    {"ramlimit=", "8192", notApplied(kRenderMemory)},
    {"fullram=", "1", notApplied(kRenderMemory)},
    {"fullramformat=", "float32", notApplied(kRenderMemory)},
    {"fullramlimit=", "4096", notApplied(kRenderMemory)},
    {"loadcache=", "0", notApplied(kRenderStartupCache)},
    {"startupread=", "0", notApplied(kRenderStartupCache)},
    {"startupmeta=", "0", notApplied(kRenderStartupCache)},
    {"startupprobe=", "0", notApplied(kRenderStartupCache)},
    {"sampleformat=", "wax", notApplied(kRenderFormat)},
    {"waxheader=", "0", notApplied(kRenderReading)},
    {"waxreader=", "0", notApplied(kRenderReading)},
    // The layers' options the engine's records take (engineRecordsFor): the sample players'
    // read-ahead and how a silent read is counted, as a player that holds every recording in
    // memory (allram) takes them.
    {"r2prefetch=", "noteon", kApplied},
    {"misslevel=", "0", kApplied},
    {"loopleadms=", "120", kApplied},
};

// The layers' tables: every other option of theirs is refused alike, with why.
struct LayerOptionGroup {
    bool (*knows)(std::string_view argument);
    CommandUse render;
    CommandUse smf = notApplied(kSmfOther);
};

template <class Record>
bool layerTableKnows(std::span<const samples::OptionRow<Record>> table, std::string_view argument) {
    for (const samples::OptionRow<Record>& row : table) {
        const bool known =
            row.form == samples::OptionForm::Switch ? argument == row.key : argument.starts_with(row.key);
        if (known) return true;
    }
    return false;
}

const LayerOptionGroup kLayerOptionGroups[] = {
    {[](std::string_view a) { return layerTableKnows(snstream::streamOptionTable(), a); },
     notApplied(kRenderStreaming)},
    {[](std::string_view a) { return layerTableKnows(snstream::loadOptionTable(), a); }, notApplied(kRenderLoading)},
    {[](std::string_view a) { return layerTableKnows(loading::loadConfigOptionTable(), a); },
     notApplied(kRenderLoading)},
    {[](std::string_view a) { return layerTableKnows(samples::sampleReadOptionTable(), a); },
     notApplied(kRenderReading)},
};

bool optionRowKnows(std::string_view key, std::string_view argument) {
    return key.ends_with('=') ? argument.starts_with(key) : argument == key;
}

CommandUse commandUseOf(OptionCommand command, const CommandUse& render, const CommandUse& smf) {
    return command == OptionCommand::render ? render : smf;
}

}  // namespace

std::string_view optionCommandName(OptionCommand command) {
    return command == OptionCommand::render ? "sntool render" : "sntool smf";
}

OptionUse optionUse(OptionCommand command, std::string_view argument) {
    for (const CommandOptionRow& row : kCommandOptionRows)
        if (optionRowKnows(row.key, argument)) {
            const CommandUse use = commandUseOf(command, row.render, row.smf);
            return {use.applied, use.why};
        }
    for (const LayerOptionGroup& group : kLayerOptionGroups)
        if (group.knows(argument)) {
            const CommandUse use = commandUseOf(command, group.render, group.smf);
            return {use.applied, use.why};
        }
    // An option of the player's reader that no row names yet: no command applies it.
    return {false, "no command applies an option of the player before the table of command options names it"};
}

std::string readCommandOption(OptionCommand command, std::string_view argument, RunOptions& options,
                              const CommandLineContext& context, std::string& malformed,
                              std::vector<std::string>* warnings) {
    // Whether the player knows it, read into records of its own: a refused option leaves the
    // run's as they were.
    RunOptions scratch = options;
    snstream::StreamSettings stream;
    snstream::LoadOptionFlags load;
    loading::LoadConfig config;
    samples::SampleReadOptions reads;
    PlayerLayerTables layers(loading::PlayerOptionRecords{stream, load, config, reads});
    CommandLineContext probe = context;
    probe.layers = &layers;
    std::string ignored;
    if (!readRunOption(argument, scratch, probe, ignored)) return "unknown player option " + quotedText(argument);
    const OptionUse use = optionUse(command, argument);
    if (!use.applied)
        return "the player's option " + quotedText(argument) + " is not applied by " +
               std::string(optionCommandName(command)) + ": " + std::string(use.why);
    readRunOption(argument, options, context, malformed, warnings);
    return {};
}

std::vector<OptionRowSample> optionRowSamples() {
    std::vector<OptionRowSample> samples;
    for (const CommandOptionRow& row : kCommandOptionRows)
        samples.push_back({row.key, std::string(row.key) + std::string(row.sample)});
    return samples;
}

}  // namespace sonnarius::program
