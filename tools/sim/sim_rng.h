// Deterministic random numbers for the simulator: the same seed gives the same stream on every
// platform and standard library, so a seed names a reproducible flight.
#pragma once

#include <cmath>
#include <cstdint>

// Mixes up to three words into one well-spread word (the splitmix64 finaliser).
inline uint64_t simMix(uint64_t a, uint64_t b = 0, uint64_t c = 0)
{
    uint64_t z = a + 0x9E3779B97F4A7C15ull * (b + 1) + 0xD1B54A32D192ED03ull * (c + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class SimRng
{
public:
    explicit SimRng(uint64_t seed) : state(seed) {}

    uint64_t next()
    {
        state += 0x9E3779B97F4A7C15ull;
        return simMix(state);
    }
    // uniform in [0, 1)
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // uniform integer in [0, n)
    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>((next() >> 32) % n) : 0; }
    bool chance(double p) { return uniform() < p; }
    double normal()
    {
        const double u1 = 1.0 - uniform();
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    // Poisson-distributed count; exact for small means, normal approximation above 40.
    uint32_t poisson(double mean)
    {
        if (!(mean > 0.0)) {
            return 0;
        }
        if (mean > 40.0) {
            const double x = std::floor(mean + std::sqrt(mean) * normal() + 0.5);
            return x > 0.0 ? static_cast<uint32_t>(x) : 0;
        }
        const double limit = std::exp(-mean);
        double p = uniform();
        uint32_t k = 0;
        while (p > limit) {
            p *= uniform();
            ++k;
        }
        return k;
    }

private:
    uint64_t state;
};
