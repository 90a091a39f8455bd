#pragma once
#include <chrono>
#include <ctime>

#include "launcher/app/test_record.h"
#include "tests/support/common/temp_folder.h"

// A finished test with a figure in every place the report and the payload read one, so that their
// golden texts pin every field. Started 2026-11-22 15:29:07 UTC.
namespace sonnarius::app::testing {

// Local time one hour ahead of UTC, whatever the machine's zone.
struct OneHourEast {
    sonnarius::fixtures::ScopedEnv zone{"TZ", "XYZ-1"};
    OneHourEast() { tzset(); }
    ~OneHourEast() { tzset(); }
};

inline TestRecord finishedRecord(std::int32_t language = 1) {
    namespace p = procedure;
    TestRecord r;
    r.toolVersion = "1.0.0";
    r.engineVersion = "perftest-0fa2ddf";
    r.lang = language;
    r.testerName = "Anna \"Orgel\" M\u00fcller";
    r.testerEmail = "anna@example.org";
    r.startUtc = std::chrono::system_clock::time_point(std::chrono::seconds(1795361347));
    r.durationS = 1884.4;
    r.system.cpuName = "Test CPU 8-Core";
    r.system.coresPhysical = 8;
    r.system.coresLogical = 16;
    r.system.ramTotalGb = 31.9;
    r.system.ramFreeGb = 27.44;
    r.system.ramSpeedMts = 5600;
    r.system.ramModules = 2;
    r.system.ramType = "DDR5";
    r.system.diskModel = "Test NVMe 2TB";
    r.system.diskBus = "NVMe";
    r.system.diskType = "SSD";
    r.system.diskFreeGb = 1234;
    r.system.testDrive = "/home";
    r.system.os = "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)";
    r.system.power = {3, true, true};
    r.powerAtEnd = {5, true, true};
    r.powerAtEndKnown = true;
    r.driver = "JACK: default (2 playback ports)";
    r.api = "asio";
    r.frames = 256;
    r.sampleRate = 48000;
    r.testDataGb = 8.5;
    r.poolSlots = 16384;
    r.workerCounts = {8, 13, 16};
    r.planFrames = 256;
    r.doubledFrames = 512;

    p::EngineResult& e = r.result;
    // 8,500.625 MiB in 4.69 s: 1,812.5 MiB/s.
    e.disk.writeMBps = 1812.5;
    e.disk.writeSeconds = 4.69;
    e.disk.writeBytes = 8913551360;
    e.disk.readSmall.perSecond = {{41000, 640.6, 0.2, 1.1}, {42000, 656.3, 0.2, 1.3}};
    e.disk.readSmall.peakReadsPerSecond = 42000;
    e.disk.readSmall.steadyReadsPerSecond = 41500.4;
    e.disk.readSmall.medianReadsPerSecond = 41500;
    e.disk.readSmall.meanMiBps = 648.45;
    e.disk.readSmall.p99LatencyMs = 1.25;
    e.disk.readSmall.maxLatencyMs = 3.5;
    e.disk.readLarge.blockKiB = 256;
    e.disk.readLarge.threads = 4;
    e.disk.readLarge.perSecond = {{9000, 2250.0, 0.4, 2.0}};
    e.disk.readLarge.peakReadsPerSecond = 9000;
    e.disk.readLarge.steadyReadsPerSecond = 9000;
    e.disk.readLarge.medianReadsPerSecond = 9000;
    e.disk.readLarge.meanMiBps = 2300.25;
    e.disk.readLarge.p99LatencyMs = 4;
    e.disk.readLarge.maxLatencyMs = 9;
    e.disk.readLarge.collapseSecond = 12;
    e.disk.readLarge.collapsed = true;
    e.disk.readLarge.slowSeconds = 3;
    e.disk.readLarge.longestSlowRun = 2;

    const auto stage = [](std::uint32_t workers, std::uint32_t frames, double value, bool measured) {
        p::StageRun s;
        s.workers = workers;
        s.frames = frames;
        s.status = p::kStatusMeasured;
        s.value = value;
        s.speed = 42.5;
        s.measured = measured;
        s.baseLoad = 0.05;
        s.loadPerVoice = 0.0004;
        s.residualP95 = 0.012;
        s.r2 = 0.991;
        s.valueRatio = 1.02;
        return s;
    };
    e.stages = {stage(8, 256, 1520.4, true), stage(13, 256, 2301.6, false), stage(16, 256, 2800.5, true),
                stage(16, 512, 3100.0, true)};
    p::StageRun streaming = stage(16, 256, 2500.7, true);
    streaming.mode = p::kModeStreaming;
    e.stages.push_back(streaming);

    p::RunPoint run;
    run.workers = 16;
    run.frames = 256;
    run.speed = 40.0;
    run.maxStereo = 2790.0;
    run.meanLoad = 0.61;
    run.maxLoad = 0.83;
    run.pass = true;
    run.anchor = true;
    e.runs.push_back(run);
    run.speed = 44.0;
    run.maxStereo = 3011.0;
    run.maxLoad = 1.02;
    run.pass = false;
    run.anchor = false;
    e.runs.push_back(run);

    e.streamStatus = p::kStatusMeasured;
    e.streamWorkers = 16;
    e.streamFrames = 256;
    e.streamMaxPassVoices = 2600;
    e.diskBoundVoices = 9000.2;
    e.loadsPerVoice = 3.2;
    e.mainMisses = 2;
    e.releaseMisses = 1;
    e.meanLoadMs = 0.8;
    e.peakLoadMs = 4.5;
    e.streamPerSecond = {120, 133};

    e.holdStatus = p::kStatusFailed;
    e.holdReason = "ASIO sample rate rejected: organ=48000 device=44100";
    e.holdWorkers = 16;
    e.holdFrames = 256;
    e.holdMin = 70;
    e.holdMax = 90;
    e.voicesPerHeldKey = 12.5;
    e.holdSweeps = {80, 85};

    e.recWorkers = 16;
    e.recFrames = 256;
    e.recSerialFraction = 0.031;
    e.recValue = 2800.5;
    e.recVoices = 2240;
    e.usPerVoice = 2.13;
    e.recBaseLoad = 0.05;
    e.pinMode = "pin1";
    e.streamValue = 2500.7;
    return r;
}

}  // namespace sonnarius::app::testing
