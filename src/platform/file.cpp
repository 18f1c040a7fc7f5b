/*
 * Draws from a generator that each thread seeds once for itself, so threads share no state and
 * need no lock.
 */
#include "platform/file.h"

#include <random>

namespace vanteo::platform {

std::string random_letters(std::size_t count) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // Both ends are included and sizeof counts the closing zero: 37 - 2 = 35, the index of '9'.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string letters;
    for (std::size_t i = 0; i < count; ++i) letters += kLetters[pick(random)];
    return letters;
}

}  // namespace vanteo::platform
