/*
 * Rewords a start box's caption and text separately, the text as a sentence.
 */
#include "player/windows/start_box.h"

#include "player/base/window_words.h"

namespace sonnarius::windows {

StartBoxWords startBoxWords(std::string_view caption, std::string_view text) {
    return {base::windowWords(caption), base::windowSentence(text)};
}

}  // namespace sonnarius::windows
