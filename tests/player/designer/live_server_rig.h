#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player/designer/live_remote_server.h"
#include "player/logic/logic_runtime.h"
#include "tests/support/common/line_client.h"

namespace sonnarius::live::testing {

// A small logic: an input key, a stop state with an analog level and a calculated property.
inline const char* const kSmallLogic = R"({
  "format": "sonnarius-organ-logic", "schemaVersion": 1,
  "entities": [
    {"id": "k", "type": "key", "properties": {"down": {"type": "bool"}}},
    {"id": "s", "type": "stop", "properties": {
        "on": {"type": "bool", "mode": "state"},
        "level": {"type": "float", "initial": 0.5}}},
    {"id": "c", "type": "calc", "properties": {
        "out": {"type": "bool", "mode": "calculated", "expression": "k.down && s.on"}}}
  ]
})";

// A logic of `count` input properties with long paths, for replies of several megabytes.
inline std::string wideLogic(int count) {
    std::string text = R"({"format": "sonnarius-organ-logic", "schemaVersion": 1, "entities": [)";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += R"({"id": "an_entity_with_a_rather_long_name_to_make_the_snapshot_large_)" + std::to_string(i) +
                R"(", "type": "key", "properties": {"down": {"type": "bool"}}})";
    }
    return text + "]}";
}

// A server over a loaded logic, started on a free port of 127.0.0.1. Its idle and stalled limits
// count on the rig's clock, which stands still until the test moves it: no client is dropped because
// a loaded machine let the test's reads come late.
struct ServerRig {
    explicit ServerRig(const std::string& logic = kSmallLogic, bool startNow = true) : logicText(logic) {
        std::vector<logic::Diagnostic> diagnostics;
        loaded = runtime.load(logicText, diagnostics);
        server->setClock([stands = clock] { return stands->load(); });
        server->setSampleSetId("set:test");
        server->setLogSink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(logMutex);
            logLines.emplace_back(line);
        });
        if (startNow) start();
    }
    ~ServerRig() { server->stop(); }

    // Starts on a port that was free a moment ago, trying another when a parallel test took it.
    void start() {
        std::string error;
        for (int attempt = 0; attempt < 20; ++attempt) {
            port = fixtures::freeLoopbackPort();
            if (server->start(runtime, logicText, port, error)) return;
            if (error != "Live control port already in use") break;
        }
        ADD_FAILURE() << "the server did not start: " << error;
    }

    // A connected client.
    std::unique_ptr<fixtures::LineClient> connect() {
        auto client = std::make_unique<fixtures::LineClient>();
        EXPECT_TRUE(client->connect(port));
        return client;
    }

    std::string logicText;
    logic::LogicRuntime runtime;
    bool loaded = false;
    // The server's milliseconds (setClock); a test moves them.
    std::shared_ptr<std::atomic<std::uint64_t>> clock = std::make_shared<std::atomic<std::uint64_t>>(1000);
    std::shared_ptr<LiveRemoteServer> server = makeLiveRemoteServer();
    std::uint16_t port = 0;
    std::vector<std::string> logged() {
        std::lock_guard<std::mutex> lock(logMutex);
        return logLines;
    }

    std::mutex logMutex;
    std::vector<std::string> logLines;  // written by the server thread
};

}  // namespace sonnarius::live::testing
