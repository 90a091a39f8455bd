#pragma once
#include <filesystem>
#include <string>

class wxWindow;

// Screenshots that window smoke tests keep for a person to look at: PNG files in
// "<build tree>/test-artefacts/<suite>/", never committed and never compared.
namespace sonnarius::gui::testing {

std::filesystem::path artefactFolder(const std::string& suite);

// Captures the window and writes "<folder>/<name>.png"; the empty string on success, else why not.
std::string saveScreenshot(wxWindow& window, const std::string& suite, const std::string& name);

}  // namespace sonnarius::gui::testing
