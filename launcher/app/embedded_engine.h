#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/app/engine_support.h"
#include "launcher/pack/data_pack.h"
#include "launcher/procedure/embedded_artifacts.h"

// The engine support of a launcher that carries the player, the test piece and the data pack:
// the self-check over them, and the engine executor that extracts the player into a work folder
// on the chosen drive and measures with it. Made by the program's entry; main thread.
namespace sonnarius::app {

class EmbeddedEngine final : public EngineSupport {
public:
    explicit EmbeddedEngine(procedure::EmbeddedArtifacts artifacts)
        : artifacts_(std::move(artifacts)), store_(artifacts_.pack) {}

    bool resourcesPresent() override { return procedure::resourcesPresent(artifacts_); }
    int checkEmbedded(procedure::SelfCheckReport& report, std::string& failure) override {
        return procedure::checkEmbedded(report, artifacts_, store_, failure);
    }
    bool loadTestData(std::string& error) override { return store_.ensure(error); }
    std::unique_ptr<procedure::RunExecutor> createEngineExecutor(const std::string& driveRoot, bool testsWrite,
                                                                 const procedure::AudioDevice* device,
                                                                 std::int32_t latencyMs, std::string& containerPath,
                                                                 const procedure::RunLimits& limits,
                                                                 std::string& error) override;

private:
    procedure::EmbeddedArtifacts artifacts_;
    pack::DataPackStore store_;
};

}  // namespace sonnarius::app
