#pragma once
#include <atomic>
#include <cstdio>
#include <cstdlib>

// The one instance of a subsystem's state object that the process-wide names of that subsystem
// reach while it lives. The program's entry (a sntool command, a test) constructs the owner and
// installs it for the owner's lifetime; installations nest, so a test that installs its own owner
// gets the previous one back when its owner goes away. Install before the threads that read it
// start and uninstall after they stopped.
namespace sonnarius {

template <class Owner>
class Installed {
public:
    explicit Installed(Owner& owner) : previous_(current_.exchange(&owner, std::memory_order_acq_rel)) {}
    ~Installed() { current_.store(previous_, std::memory_order_release); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    // The installed owner, or null.
    static Owner* find() { return current_.load(std::memory_order_acquire); }
    // The installed owner; reaching for one that is not installed is a wiring fault of the caller.
    static Owner& get() {
        Owner* owner = find();
        if (owner == nullptr) {
            std::fputs("sonnarius: a subsystem was used before its owner was installed\n", stderr);
            std::abort();
        }
        return *owner;
    }

private:
    Owner* previous_;
    inline static std::atomic<Owner*> current_{nullptr};
};

}  // namespace sonnarius
