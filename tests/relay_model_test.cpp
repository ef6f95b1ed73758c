// Every message reaches every member it was meant for, exactly once, however relays,
// arrivals and departures nest: random scripts against the real host, each compared with
// a plain reference (tests/support/RelayModel). A failing seed is printed with its steps;
// fuzz/relay_fuzzer.cpp runs the same model from fuzzed bytes.

#include <gtest/gtest.h>

#include "RelayModel.h"

namespace {

TEST(RelayModel, RandomScriptsOfNestedRelaysArrivalsAndDeparturesMatchTheReference) {
  constexpr std::uint32_t kFirstSeed = 20261220;
  constexpr int kScripts = 60;
  for (std::uint32_t seed = kFirstSeed; seed < kFirstSeed + kScripts; ++seed) {
    SeededChoices choices(seed, 120);
    RelayModel model;
    const std::string mismatch = model.Run(choices);
    ASSERT_EQ(mismatch, "") << "seed " << seed;
  }
}

}  // namespace
