#pragma once

// Test helpers that look at this process's own descriptors and memory.

// Bytes received on the socket fd and not yet read by its owner (0 on failure).
int PendingBytes(int fd);

// The number of open descriptors of this process.
int OpenDescriptorCount();

// The number of open sockets of this process.
int OpenSocketCount();

// The resident memory of this process in KiB (-1 when it cannot be read).
long ResidentKiB();
