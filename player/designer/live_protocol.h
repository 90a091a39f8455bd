#pragma once
#include <locale.h>
#include <cstddef>
#include <string>
#include <string_view>

#include "player/designer/live_link_state.h"

namespace sonnarius::live {

inline constexpr std::size_t kMaxGuiProperties = 64;  // paths of one GSNAP

// The designer link's line protocol: one command line in, exactly one reply line out.
//
// Lines are matched byte for byte. Arguments of GSNAP, VOICE and the wind commands are read as
// from a text stream in the classic locale (white space separates them; a number ends at the first
// byte that cannot continue it, and the rest counts as the next argument); SET splits at the first
// space after the word and converts its value with strtod in the "C" locale. No number read or
// written here depends on the process's locale.
class LiveLineHandler {
public:
    explicit LiveLineHandler(LiveLinkState& state);
    ~LiveLineHandler();
    LiveLineHandler(const LiveLineHandler&) = delete;
    LiveLineHandler& operator=(const LiveLineHandler&) = delete;

    // Executes one line (its line feed and a carriage return before it already removed) and
    // writes the whole reply, ending in a line feed, into `reply`. Property, voicing and wind
    // commands are pushed into their rings here; one its full ring cannot take is answered
    // "ERR busy " followed by the line (nothing of it was taken), except a key's release, which
    // is kept (LiveLinkState::oweWrite) and answered "OK".
    void answer(std::string_view line, std::string& reply);

private:
    void snapshot(std::string& reply) const;
    void partialSnapshot(std::string_view arguments, std::string& reply) const;
    void set(std::string_view arguments, std::string& reply);
    void voice(std::string_view arguments, std::string& reply);
    void voicingReset(std::string_view identity, std::string& reply);
    void windStatus(std::string_view identity, std::string& reply) const;
    void windEdit(std::uint8_t kind, std::string_view arguments, std::string& reply);
    void appendEntry(std::string& reply, std::size_t index) const;
    // "OK", or when its ring was full "ERR busy <the line>".
    void accepted(bool taken, std::string& reply) const;

    LiveLinkState& state_;
    std::string_view line_;  // the line being answered
    locale_t classic_;  // for strtod_l
};

}  // namespace sonnarius::live
