#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/polling/child_process.h"
#include "tests/support/polling/pipe_reading.h"

extern char** environ;

// The JACK keyboard helper (sonnarius_test_keyboard, tests/support/audio/keyboard) run as a program
// of its own beside the player, as a person's keyboard program runs: played a step at a time
// through its standard input, each step waited for until it answers.
namespace sonnarius::audio::testing {

class KeyboardProcess {
public:
    // Starts `program NAME` on the server of JACK_DEFAULT_SERVER and waits for its port.
    KeyboardProcess(const std::string& program, const std::string& name) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {program, name};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        ready_ = pid_ > 0 && answer().rfind("ready ", 0) == 0;
    }
    ~KeyboardProcess() { end(); }
    KeyboardProcess(const KeyboardProcess&) = delete;
    KeyboardProcess& operator=(const KeyboardProcess&) = delete;

    // Its port is on the graph.
    bool ready() const { return ready_; }
    // One step ("on 60", "connect Sonnarius MIDI:midi_in") and its answer ("sent on 60 1"); empty
    // when none came within the common patience.
    std::string step(const std::string& line) {
        const std::string text = line + "\n";
        if (in_ < 0 || ::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
        return answer();
    }
    // Ends it as a program that is killed ends, its client going with it; waits for its end.
    void kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        end();
    }

private:
    // The next line of its standard output, without the line end; empty when none came.
    std::string answer() { return fixtures::readLineWithin(out_, pending_).value_or(""); }
    // Closes its input (it closes its client then) and waits for it, killing it after minutes.
    void end() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        if (pid_ > 0) fixtures::ChildProcess(pid_).wait();
        pid_ = -1;
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool ready_ = false;
    std::string pending_;
};

}  // namespace sonnarius::audio::testing
