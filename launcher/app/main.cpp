// SonnariusPerfTest: the load-test launcher, a wizard window that measures how much organ this
// computer can play.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/app/embedded_engine.h"
#include "launcher/app/launcher_entry.h"
#include "common/installed.h"
#include "platform/run_files.h"
#include "platform/standard_output.h"
#include "platform/termination_signals.h"

#ifdef SONNARIUS_EMBED_HOST
// The player, the test piece and the data pack, linked into the program as they were built.
#define SONNARIUS_BLOB(name, file)                                                        \
    asm(".section .rodata\n.balign 16\n.global " #name "_begin\n" #name "_begin:\n"       \
        ".incbin \"" file "\"\n.global " #name "_end\n" #name "_end:\n.byte 0\n.previous\n")
SONNARIUS_BLOB(sonnarius_blob_host, SONNARIUS_EMBED_HOST);
SONNARIUS_BLOB(sonnarius_blob_piece, SONNARIUS_EMBED_PIECE);
SONNARIUS_BLOB(sonnarius_blob_pack, SONNARIUS_EMBED_PACK);
extern "C" const std::uint8_t sonnarius_blob_host_begin[], sonnarius_blob_host_end[];
extern "C" const std::uint8_t sonnarius_blob_piece_begin[], sonnarius_blob_piece_end[];
extern "C" const std::uint8_t sonnarius_blob_pack_begin[], sonnarius_blob_pack_end[];

namespace {

sonnarius::pack::PackResource blob(const std::uint8_t* begin, const std::uint8_t* end) {
    return [begin, end] {
        return std::optional<std::span<const std::uint8_t>>(
            std::span<const std::uint8_t>(begin, static_cast<std::size_t>(end - begin)));
    };
}

}  // namespace
#endif

int main(int argc, char** argv) {
    namespace app = sonnarius::app;
    const std::vector<std::string> args(argv + 1, argv + argc);
    sonnarius::platform::failWritesPastFileSizeLimit();
    sonnarius::platform::guardStandardDescriptors();
    // The termination signals are taken from here on, before any thread starts: the window closes
    // on the first as on its close button, and a second ends the process at once, whatever the
    // start or a library call is doing.
    sonnarius::platform::TerminationSignals signals;
    // The run's files for the output layer: nothing the launcher writes takes the place of a file
    // it reads (its settings, a profile).
    sonnarius::platform::RunFiles runFiles;
    const sonnarius::Installed<sonnarius::platform::RunFiles> installedRunFiles(runFiles);
    app::LauncherEnvironment environment;
    environment.signals = &signals;
    std::error_code ec;
    environment.programPath = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) environment.programPath = argv[0];
#ifdef SONNARIUS_EMBED_HOST
    sonnarius::procedure::EmbeddedArtifacts artifacts;
    artifacts.pack = blob(sonnarius_blob_pack_begin, sonnarius_blob_pack_end);
    artifacts.host = blob(sonnarius_blob_host_begin, sonnarius_blob_host_end);
    artifacts.piece = blob(sonnarius_blob_piece_begin, sonnarius_blob_piece_end);
    app::EmbeddedEngine engine(std::move(artifacts));
    environment.engine = &engine;
#endif
    return sonnarius::platform::finishStandardOutput("SonnariusPerfTest", app::runLauncher(args, environment));
}
