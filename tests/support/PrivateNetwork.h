#pragma once

#include <initializer_list>

// Moves the calling thread into a network namespace of its own (unshare(CLONE_NEWNET),
// root only), with its loopback up, and back on destruction. Sockets it makes and
// programs it starts meanwhile live there: a test can drop or delay packets with nft
// rules there without touching the machine's own network.
class PrivateNetwork {
 public:
  PrivateNetwork();
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;
  // The namespace exists and its loopback is up.
  bool Ready() const { return ready_; }

 private:
  int original_ = -1;
  bool entered_ = false;
  bool ready_ = false;
};

// Runs a program (looked up on PATH) with its standard output discarded and waits for
// it; true when it exits with 0.
bool RunProgram(std::initializer_list<const char*> arguments);
