// Runs the model of relays that nest (tests/support/RelayModel.h) on scripts made from the
// input's bytes: members arrive, leave, say lines and fail unnoticed so that relays find
// them and run their departures nested; every error box runs more of the script inside
// it. Every member that stays must receive exactly what the plain reference says, in the
// order of posting, and the host must list exactly them and show the boxes expected.

#include <cstdint>
#include <cstdio>

#include "FuzzSupport.h"
#include "RelayModel.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  StartFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteChoices choices(data, size);
  RelayModel model;
  const std::string mismatch = model.Run(choices);
  if (!mismatch.empty()) {
    std::fprintf(stderr, "%s\n", mismatch.c_str());
    Violation("every member receives what the reference says");
  }
  return 0;
}
