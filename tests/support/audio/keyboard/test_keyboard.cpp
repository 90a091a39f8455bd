// A MIDI keyboard on the JACK graph, played from its standard input: the tests' and a person's
// stand-in for a keyboard plugged in while the player runs. It never starts a server.
//
//   sonnarius_test_keyboard NAME
//
// Its port is "NAME:keys". Each line of standard input is one step:
//   on NOTE [CHANNEL]    the key goes down (velocity 100; channel 1..16, 1 unless given)
//   off NOTE [CHANNEL]   the key goes up
//   connect PORT         its port is connected to PORT (as jack_connect does)
//   quit                 the client closes, as when the end of standard input comes
// Each step is answered on standard output once done: "sent on 60 1" when the message has left in
// a period, "connected PORT" or "not connected PORT", "refused LINE" for a line it cannot read.
// A key held when it ends stays unreleased: its departure is what a player must notice.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/jack_client.h"
#include "tests/support/polling/poll.h"

namespace {

using sonnarius::platform::JackClient;

const char* const kUsage = "usage: sonnarius_test_keyboard NAME\n";
const char* const kHelp =
    "A MIDI keyboard on the JACK graph (the server of JACK_DEFAULT_SERVER), played from standard\n"
    "input, one step a line: 'on NOTE [CHANNEL]', 'off NOTE [CHANNEL]' (channel 1..16, 1 unless\n"
    "given), 'connect PORT', 'quit'. Its port is NAME:keys. Each step is answered on standard output\n"
    "once done ('sent on 60 1', 'connected PORT', 'not connected PORT', 'refused LINE'). The end of\n"
    "standard input closes it; a key held then is never released. Exit 2: a malformed command line;\n"
    "1: no JACK server took the client.\n";

class Keyboard final : public sonnarius::platform::JackClientHandler {
public:
    bool start(const std::string& name, std::string& error) {
        sonnarius::platform::JackOpenResult opened = JackClient::open(name);
        if (opened.client == nullptr) {
            error = opened.error;
            return false;
        }
        client_ = std::move(opened.client);
        port_ = client_->registerMidiOutput("keys");
        if (port_ == nullptr || !client_->setHandler(this) || !client_->activate()) {
            error = "the JACK server refused the keyboard's port";
            return false;
        }
        return true;
    }
    std::string portName() const { return client_->portName(port_); }
    bool connect(const std::string& to) { return client_->connect(portName(), to); }
    // Queues one message and waits until a period has sent it (a minute at most: a server that
    // stopped sends nothing more).
    bool send(std::uint8_t status, std::uint8_t note) {
        pending_.store(0x1000000u | (std::uint32_t{status} << 16) | (std::uint32_t{note} << 8) | 100u);
        return sonnarius::fixtures::pollUntil([&] { return pending_.load() == 0 || client_->serverGone(); },
                                             std::chrono::minutes(1), std::chrono::milliseconds(1)) &&
               pending_.load() == 0;
    }
    void process(std::uint32_t frames) noexcept override {
        void* buffer = client_->portBuffer(port_, frames);
        JackClient::clearMidi(buffer);
        const std::uint32_t message = pending_.exchange(0);
        if (message == 0) return;
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(message >> 16), static_cast<std::uint8_t>(message >> 8),
                                       static_cast<std::uint8_t>(message)};
        JackClient::writeMidi(buffer, 0, bytes, 3);
    }

private:
    std::unique_ptr<JackClient> client_;
    sonnarius::platform::JackPortHandle port_ = nullptr;
    std::atomic<std::uint32_t> pending_{0};
};

// One line of standard input, answered on standard output; false at "quit".
bool step(Keyboard& keyboard, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "quit") return false;
    if (word == "connect") {
        std::string port;
        std::getline(in >> std::ws, port);
        std::cout << (keyboard.connect(port) ? "connected " : "not connected ") << port << std::endl;
        return true;
    }
    int note = -1, channel = 1;
    in >> note;
    if (!(in >> channel)) channel = 1;
    if ((word != "on" && word != "off") || note < 0 || note > 127 || channel < 1 || channel > 16) {
        std::cout << "refused " << line << std::endl;
        return true;
    }
    const auto status = static_cast<std::uint8_t>((word == "on" ? 0x90 : 0x80) | (channel - 1));
    if (keyboard.send(status, static_cast<std::uint8_t>(note)))
        std::cout << "sent " << word << ' ' << note << ' ' << channel << std::endl;
    else
        std::cout << "not sent " << line << std::endl;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage << kHelp;
        return 0;
    }
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        std::cerr << kUsage;
        return 2;
    }
    JackClient::silenceLibraryMessages();
    Keyboard keyboard;
    std::string error;
    if (!keyboard.start(argv[1], error)) {
        std::cerr << "sonnarius_test_keyboard: " << argv[1] << ": " << error << '\n';
        return 1;
    }
    std::cout << "ready " << keyboard.portName() << std::endl;
    for (std::string line; std::getline(std::cin, line);)
        if (!line.empty() && !step(keyboard, line)) break;
    return 0;
}
