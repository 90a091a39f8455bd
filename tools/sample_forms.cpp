/*
 * Takes the options that say how recordings are stored and puts the matching access in place. The
 * options are checked first and gathered in a SampleForms; SampleAccess then mounts the container
 * and wires the sources from it.
 */
#include "tools/sample_forms.h"

#include <cstdlib>
#include <stdexcept>

#include "common/shown_name.h"
#include "player/samples/sample_key.h"

namespace sonnarius::tool {

SampleForms takeSampleForms(Args& args) {
    SampleForms forms;
    std::string sampleFormat, keyText;
    takeOption(args, "--sampleformat", sampleFormat);
    if (!sampleFormat.empty() && sampleFormat != "wax") throw UsageError{"--sampleformat is wax"};
    takeOption(args, "--container", forms.container);
    // The environment is consulted only if the option was not taken, so --key wins over the
    // variable.
    if (!takeOption(args, "--key", keyText))
        if (const char* env = std::getenv("SONNARIUS_SAMPLE_KEY")) keyText = env;
    if ((!forms.container.empty() || !sampleFormat.empty()) && keyText.empty())
        throw UsageError{"--container and --sampleformat wax need --key or SONNARIUS_SAMPLE_KEY"};
    // A key given without either form is still parsed, so a malformed one is refused even then.
    if (!keyText.empty()) {
        try {
            forms.sources.waxKey = samples::parseSampleKey(keyText);
        } catch (const std::exception& e) {
            throw UsageError{std::string("--key: ") + e.what()};  // the key itself is never shown
        }
    }
    forms.sources.sampleFormatWax = sampleFormat == "wax";
    return forms;
}

SampleAccess::SampleAccess(const SampleForms& forms, const std::filesystem::path& sampleRoot) {
    if (!forms.container.empty()) {
        refuseNonRegularFile(forms.container);
        // An empty string reports success.
        const std::string error = mount_.mount(forms.container, forms.sources.waxKey.data(), sampleRoot);
        if (!error.empty()) throw std::runtime_error("container " + shownName(forms.container) + ": " + error);
    }
    // Plain files need no wiring. The wiring is declared after the mount and so is destroyed
    // before it.
    if (!forms.container.empty() || forms.sources.sampleFormatWax) sources_.emplace(forms.sources);
}

}  // namespace sonnarius::tool
