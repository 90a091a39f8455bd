// A stand-in for the player as a load-test host, for the engine executor's tests. It reads the
// plan named by SONNARIUS_REFERENCE_IXTAL, notes its arguments, environment and folder in the run
// folder, and then does what "fake-host.script" in its working folder says:
//   start=ready | ready-api | refuse | refuse-quiet | exit3 | refuse-box | loader-stopped | sample-error | box | hang
//         | said-exit (says why and exits 3, the sound library warning after it) | killed (a signal ends it)
//         | server-crash (stops the server, then crashes: SIGSEGV, saying nothing)
//         | log-error-exit (its start log's last line an error, exits 1 with nothing on standard error)
//         | said-hang (says where it is on standard error and hangs)
//         | ready-folder (a folder where ready.txt goes; says so and hangs)
//         | ready-malformed (ready, its message's frames "m\x01ny", no number)
//   requests=ignore: the host never reads a request (one in a folder's place stays where it is)
//   stage<N>=pass | fail | refuse | box | die | hang | idle-clean | idle-drops | idle-stalled
//            | server-lost | server-gone | unanswered | server-crash | server-hang | malformed | nul
//            | windows-folder | windows-short | trace-folder
//            (a stage without a line passes; malformed: an answer whose max_pipes, on its line 5, is
//            "lots"; nul: an answer with a NUL byte on its line 2; windows-folder: an answer counting
//            2 windows with a folder where their table goes; windows-short: one counting 3 windows
//            whose table holds 2; trace-folder: a folder where the series' trace.csv goes; refuse: the output
//   refused the run's configuration, answered as the player answers it; idle-*: the full answer of
//   an idle run of 20 s, clean or with 7 dropouts, or of one of 31 s in which the host was stopped
//   for 25 s; server-lost: the audio server went away while the run played, answered and said in
//   FAILED.txt as the player does, and the host ends with 1; server-gone: the same while it
//   waited, said in FAILED.txt only; unanswered: plays and says on standard error that it could
//   not write the answer, as the player does; server-crash: the server stops and the host crashes
//   without a word; server-hang: the server stops and the host never answers)
// FAKE_HOST_SCRIPT, when set, names the script instead (for a launcher that makes the working folder
// itself; each start adds a line to the script's name followed by ".starts"), and
// FAKE_HOST_SERVER_PID a JACK server that server-lost stops (SIGTERM) first, as a server that went
// away.
// With the arguments "--guard PROGRAM" it is instead a launcher stand-in: it starts PROGRAM as the
// launcher starts its host, prints the host's process id and waits to be killed.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/procedure/host_process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Whole, as the real host writes its answers: a temporary name, then a rename.
void publish(const fs::path& path, const std::string& text) {
    writeFile(path.string() + ".part", text);
    fs::rename(path.string() + ".part", path);
}

std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Stops the process and waits (at most 30 s) until it has ended: gone, or a zombie of its parent.
void stopProcess(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 3000; ++i) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const auto state = stat.rfind(") ");
        if (stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

[[noreturn]] void hang() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The server of FAKE_HOST_SERVER_PID goes away, as a server stopped under a running test.
void stopTheServer() {
    if (const char* server = std::getenv("FAKE_HOST_SERVER_PID")) stopProcess(static_cast<pid_t>(std::atoi(server)));
}

// As a player that crashed on its way out once its server had gone: no answer, no word.
[[noreturn]] void crashWithTheServer() {
    stopTheServer();
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
    std::abort();
}

int guard(const char* program) {
    sonnarius::procedure::HostProcess host;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    if (!host.start({program, "--sleep"}, env, fs::current_path(), "/dev/null").empty()) return 1;
    std::printf("%d\n", static_cast<int>(host.pid()));
    std::fflush(stdout);
    hang();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--guard") return guard(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "--sleep") hang();
    const char* planPath = std::getenv("SONNARIUS_REFERENCE_IXTAL");
    if (planPath == nullptr) return 2;
    const auto plan = keyValues(readFile(planPath));
    const fs::path out = plan.at("out");
    const char* scriptFile = std::getenv("FAKE_HOST_SCRIPT");
    const auto script = keyValues(readFile(scriptFile != nullptr ? scriptFile : "fake-host.script"));
    if (scriptFile != nullptr) std::ofstream(std::string(scriptFile) + ".starts", std::ios::app) << "start\n";
    const auto say = [&script](const std::string& key, const std::string& fallback) {
        const auto found = script.find(key);
        return found == script.end() ? fallback : found->second;
    };

    std::string args;
    for (int i = 0; i < argc; ++i) args += std::string(argv[i]) + "\n";
    writeFile(out / "args.txt", args);
    std::string env;
    for (char** e = environ; *e != nullptr; ++e) env += std::string(*e) + "\n";
    writeFile(out / "env.txt", env);
    writeFile(out / "cwd.txt", fs::current_path().string());

    const std::string start = say("start", "ready");
    if (start == "exit3") return 3;
    if (start == "server-crash") crashWithTheServer();
    if (start == "said-exit" || start == "killed") {
        if (start == "said-exit") std::fputs("Player: cannot open the organ\n", stderr);
        std::fputs("ALSA lib seq_hw.c:466:(snd_seq_hw_open) open /dev/snd/seq failed: No such file or directory\n",
                   stderr);
        std::fflush(stderr);
        if (start == "killed") ::raise(SIGKILL);
        return 3;
    }
    if (start == "refuse-box") {
        writeFile("SonnariusMessageBoxes.log", "WAX: A malformed player key\n");
        return 1;
    }
    if (start == "hang") hang();
    if (start == "ready-folder") {
        fs::create_directories(out / "ready.txt");
        writeFile(out / "ready.txt" / "inside", "x");
        std::fputs("Player: cannot write ready.txt\n", stderr);
        std::fflush(stderr);
        hang();
    }
    if (start == "said-hang") {
        std::fputs("Player: waiting for the audio device\n", stderr);
        std::fflush(stderr);
        hang();
    }
    if (start == "log-error-exit") {
        // As a player whose series failed before it could say it was ready, with its terminal lost.
        writeFile("SonnariusStart_v140.log", "12 ms | loading\r\n40 ms | ERROR: cannot replace " +
                                                 (out / "ready.txt").string() + ": system error 28\r\n50 ms | end\r\n");
        return 1;
    }
    if (start == "loader-stopped") {
        writeFile("SonnariusStart_v140.log", "12 ms | loading\r\n345 ms | Loader stopped after sample error: Player cannot read\tx\r\n");
        hang();
    }
    if (start == "sample-error") {
        writeFile("SonnariusStart_v140.log", "9 ms | SAMPLE ERROR: pipe 36\r\n");
        hang();
    }
    if (start == "box") {
        writeFile("SonnariusMessageBoxes.log", "Sonnarius: The PLAYER\r\ncannot open the device\n");
        hang();
    }
    if (start == "refuse") publish(out / "ready.txt", "workers=1\nbuffer=256\nok=0\nmessage=player device busy\n");
    else if (start == "refuse-quiet") publish(out / "ready.txt", "ok=0\n");
    else if (start == "ready-malformed")
        publish(out / "ready.txt", "workers=1\nbuffer=256\nok=1\nmessage=api=jack;frames=m\x01ny\n");
    else if (start == "ready-api")
        publish(out / "ready.txt", "workers=1\nbuffer=256\nok=1\nmessage=api=wasapi-shared;frames=480;format=f32;latency_ms=12\n");
    else publish(out / "ready.txt", "workers=1\nbuffer=256\nok=1\nmessage=JACK / 48000 Hz / 256 frames\n");

    if (say("requests", "") == "ignore") hang();
    for (;;) {
        const fs::path request = out / "request.txt";
        if (!fs::exists(request)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const std::string text = readFile(request);
        fs::remove(request);
        const auto values = keyValues(text);
        if (values.count("quit") != 0) return 0;
        const std::string seq = values.count("seq") != 0 ? values.at("seq") : "0";
        std::ofstream(out / "requests.log", std::ios::app) << text << "--\n";
        const std::string stage = say("stage" + seq, "pass");
        if (stage == "die") return 4;
        if (stage == "ended") {
            // As the player answers the run it plays when a signal ends it.
            publish(out / ("result-" + seq + ".txt"),
                    "seq=" + seq + "\nworkers=1\nbuffer=256\nspeed=100\npass=0\nreason=ended by signal 15 (Terminated)\n"
                    "callbacks=100\nseconds=0.5\nd_output_dropouts=0\n");
            return 1;
        }
        if (stage == "said-die") {
            std::fputs("Player: the output thread ended: device lost\n", stderr);
            std::fflush(stderr);
            return 4;
        }
        if (stage == "unanswered") {
            // As the player says that it played the run but could not write the answer.
            std::fprintf(stderr, "load-test host: request seq %s not answered: cannot write result-%s.txt: No space left "
                                 "on device\n", seq.c_str(), seq.c_str());
            std::fflush(stderr);
            continue;
        }
        if (stage == "hang") continue;
        if (stage == "box") {
            writeFile("SonnariusMessageBoxes.log", "Sonnarius: out of memory in the player\n");
            continue;
        }
        if (stage == "refuse") {
            publish(out / ("result-" + seq + ".txt"),
                    "seq=" + seq + "\npass=0\nreason=configuration failed: driver did not provide the requested "
                                   "buffer size\nwindows=0\n");
            continue;
        }
        if (stage == "malformed" || stage == "nul") {
            publish(out / ("windows-" + seq + ".csv"), "load_permille,voices\n500,12\n");
            publish(out / ("result-" + seq + ".txt"),
                    stage == "malformed" ? "seq=" + seq + "\npass=1\nreason=\nmax_stereo=42\nmax_pipes=lots\nseconds=2\n"
                                         : "seq=" + seq + "\npass=1" + std::string(1, '\0') + "\nmax_stereo=42\n");
            continue;
        }
        if (stage == "windows-folder" || stage == "windows-short" || stage == "trace-folder") {
            if (stage == "windows-folder") fs::create_directory(out / ("windows-" + seq + ".csv"));
            else publish(out / ("windows-" + seq + ".csv"), "load_permille,voices\n500,12\n250,30\n");
            if (stage == "trace-folder") {
                fs::remove(out / "trace.csv");
                fs::create_directory(out / "trace.csv");
            } else {
                std::ofstream(out / "trace.csv", std::ios::app) << "sec," << seq << ",1,0,0,0,0,0,0,0,0,0,0,0,0,100\r\n";
            }
            publish(out / ("result-" + seq + ".txt"), "seq=" + seq + "\npass=1\nwindows=" +
                                                          (stage == "windows-short" ? "3" : "2") + "\nmax_stereo=42\n");
            continue;
        }
        if (stage == "server-crash") crashWithTheServer();
        if (stage == "server-hang") {
            stopTheServer();
            hang();
        }
        if (stage == "server-lost" || stage == "server-gone") {
            if (const char* server = std::getenv("FAKE_HOST_SERVER_PID"))
                stopProcess(static_cast<pid_t>(std::atoi(server)));
            const std::string why = "ended by an error: the audio server stopped";
            writeFile(out / "FAILED.txt", why + "\n");
            if (stage == "server-lost") {
                publish(out / ("windows-" + seq + ".csv"), "mean_permille,max_stereo\n");
                publish(out / ("result-" + seq + ".txt"),
                        "seq=" + seq + "\nworkers=1\nbuffer=256\nspeed=100\nhold=0\nmanuals=3\npass=0\nreason=" + why +
                            "; output_dropouts=1\npeak_permille=400\ncallbacks=700\nover_budget=0\nmax_stereo=210\n"
                            "max_pipes=300\nseconds=3.7\ncpu_system=20\ncpu_process=10\nwindows=0\n");
            }
            return 1;
        }
        if (stage == "idle-stalled") {
            // 31 s at 256 frames are about 5,812 periods; stopped for 25 of them, it played 1,182.
            publish(out / ("windows-" + seq + ".csv"), "mean_permille,max_stereo\n40,0\n");
            publish(
                out / ("result-" + seq + ".txt"),
                "seq=" + seq +
                    "\nworkers=1\nbuffer=256\nspeed=100\nhold=0\nmanuals=0\npass=0\n"
                    "reason=output_dropouts=32 at 4.2 s, stereo 0\npeak_permille=5000\ncallbacks=1182\nover_budget=1\n"
                    "max_stereo=0\nmax_pipes=0\nseconds=31\ncpu_system=3\ncpu_process=1\nwindows=1\n"
                    "d_output_dropouts=32\n");
            continue;
        }
        if (stage == "idle-clean" || stage == "idle-drops") {
            const bool drops = stage == "idle-drops";
            publish(out / ("windows-" + seq + ".csv"), "mean_permille,max_stereo\n40,0\n");
            publish(out / ("result-" + seq + ".txt"),
                    "seq=" + seq + "\nworkers=1\nbuffer=256\nspeed=100\nhold=0\nmanuals=0\npass=" +
                        (drops ? "0\nreason=output_dropouts=7 at 3.5 s, stereo 0" : "1\nreason=") +
                        "\npeak_permille=310.5\ncallbacks=3750\nover_budget=" + (drops ? "2" : "0") +
                        "\nmax_stereo=0\nmax_pipes=0\nseconds=20\ncpu_system=3\ncpu_process=1\nwindows=1\n"
                        "d_output_dropouts=" +
                        (drops ? "7" : "0") + "\n");
            continue;
        }
        publish(out / ("windows-" + seq + ".csv"), "load_permille,voices\n500,12\n250,30\n");
        std::ofstream(out / "trace.csv", std::ios::app)
            << "sec," << seq << ",1,0,0,0,0,0,0,0,0,0,0,0,0,100\r\n"
            << "sec," << seq << ",2,0,0,0,0,0,0,0,0,0,0,0,0,160\r\n";
        publish(out / ("result-" + seq + ".txt"), std::string("seq=") + seq + "\npass=" + (stage == "fail" ? "0" : "1") +
                                                      (stage == "fail" ? "\nreason=output_dropouts=2" : "\nreason=") +
                                                      "\nmax_stereo=42\nseconds=2\nd_info_stream_loads=30\n"
                                                      "d_main_misses=3\nd_release_misses=1\nd_info_stream_load_us=6000\n");
    }
}
