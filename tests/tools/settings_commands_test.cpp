#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

using namespace sonnarius;

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out;
};

// Runs sntool with arguments that the test controls (no user input reaches the shell).
RunResult sntool(const std::string& arguments) {
    RunResult r;
    FILE* pipe = ::popen((std::string("'") + SNTOOL_PATH + "' " + arguments + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return r;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

TEST(SntoolIdentity, PrintsBothIdentities) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "organ.json", "{}");
    const RunResult r = sntool("identity '" + (tmp / "organ.json").string() + "'");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "sampleset: manifest-v1-f2213fa8c3a36109\n"
              "voicing: manifest-v1-f2213fa8c3a36109/voicing-cbf29ce484222325\n");
    fixtures::writeWholeFile(tmp / "bad.json", "{\"ranks\": [1]}");
    EXPECT_EQ(sntool("identity '" + (tmp / "bad.json").string() + "'").exitCode, 1);
    EXPECT_EQ(sntool("identity").exitCode, 2);
}

TEST(SntoolTemperaments, ListsBuiltInThenCustomOfTheSettingsFolder) {
    fixtures::TempFolder tmp;
    const auto folder = tmp / "Sonnarius" / "temperaments";
    std::filesystem::create_directories(folder);
    fixtures::writeWholeFile(folder / "t.json",
                             "{\"format\": \"sonnarius-temperament\", \"schemaVersion\": 1, \"id\": \"custom-mine\", "
                             "\"name\": \"Meine\", \"cents\": [0,0,0,0,0,0,0,0,0,0,0,0]}");
    RunResult r;
    {
        fixtures::ScopedEnv elsewhere("APPDATA", (tmp / "elsewhere").c_str());
        r = sntool("temperaments");
    }
    fixtures::ScopedEnv appdata("APPDATA", tmp.path().c_str());
    const RunResult withCustom = sntool("temperaments");
    EXPECT_EQ(withCustom.exitCode, 0);
    EXPECT_EQ(withCustom.out.rfind("equal Gleichstufig\npythagorean Pythagoreisch\nmeantone-quarter Mitteltönig 1/4-Komma\n", 0),
              0u);
    EXPECT_NE(withCustom.out.find("neidhardt-iii Neidhardt 1724 III\ncustom-mine Meine\n"), std::string::npos);
    EXPECT_EQ(r.out.find("custom-mine"), std::string::npos);
}
