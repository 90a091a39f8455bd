#pragma once
#include <cmath>

// Normal deviates (mean 0, σ 1) from uniform numbers in [0, 1) by the polar form of the
// Box–Muller method: a round draws points in the square until one falls inside the unit circle
// (and off its centre) and yields two deviates; the second serves the next draw. The owner's
// thread only.
namespace sonnarius {

class PolarNormal {
public:
    // `uniform` is called for two numbers per try.
    template <class Uniform>
    double next(Uniform&& uniform) {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        double u = 0.0;
        double v = 0.0;
        double s = 0.0;
        do {
            u = 2.0 * uniform() - 1.0;
            v = 2.0 * uniform() - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double factor = std::sqrt(-2.0 * std::log(s) / s);
        spare_ = v * factor;
        haveSpare_ = true;
        return u * factor;
    }

private:
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

}  // namespace sonnarius
