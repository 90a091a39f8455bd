#include "player/program/window_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace sonnarius::program;

namespace {

// What a headless run's terminal shows for the status texts posted in order.
std::string terminalFor(const std::vector<std::string>& posted) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&buffer, &size);
    {
        LogWindowSink sink(out);
        for (const std::string& text : posted) sink.postStatus(text);
    }
    std::fclose(out);
    std::string shown(buffer, size);
    std::free(buffer);
    return shown;
}

}  // namespace

// A failed start is said once: the loader's "ERROR: <error>" and the window's "STARTUP FAILED:"
// restating it (a sample's failure with its "Sample error: " and the lines naming pipe and file).
TEST(LogWindowSink, AFailedStartIsSaidOnceWithWhatTheRestatementAdds) {
    const std::string missing = "Cannot open main recording /o/Oboe8/Rear/Main/086.wav: No such file or directory";
    const struct {
        std::vector<std::string> posted;
        std::string terminal;
    } cases[] = {
        {{"ERROR: Memory ran out", "STARTUP FAILED: Memory ran out"}, "status: ERROR: Memory ran out\n"},
        {{"ERROR: " + missing, "STARTUP FAILED: Sample error: " + missing +
                                   "\nRegister: Oboe8 | Layer: Main\nFile: /o/Oboe8/Rear/Main/086.wav"},
         "status: ERROR: " + missing + "\nRegister: Oboe8 | Layer: Main\nFile: /o/Oboe8/Rear/Main/086.wav\n"},
        // A stop the organ's check found, said whole by both: once.
        {{"ERROR: Sample error: " + missing + "\nRegister: Oboe8 | Layer: Main\nFile: /o/x.wav",
          "STARTUP FAILED: Sample error: " + missing + "\nRegister: Oboe8 | Layer: Main\nFile: /o/x.wav"},
         "status: ERROR: Sample error: " + missing + "\nRegister: Oboe8 | Layer: Main\nFile: /o/x.wav\n"},
        // Another failure than the error before it is its own news.
        {{"ERROR: a", "STARTUP FAILED: b"}, "status: ERROR: a\nstatus: STARTUP FAILED: b\n"},
        {{"Loading", "STARTUP FAILED: b"}, "status: Loading\nstatus: STARTUP FAILED: b\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(terminalFor(c.posted), c.terminal) << c.posted.back();
}
