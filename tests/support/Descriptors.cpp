/*
 * Asks the Linux kernel about the running process, through FIONREAD for one socket and the entries
 * under /proc/self for the rest; nothing is kept between calls.
 */
#include "Descriptors.h"

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

int PendingBytes(int fd) {
  int pending = 0;
  if (::ioctl(fd, FIONREAD, &pending) != 0) return 0;
  return pending;
}

int OpenDescriptorCount() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(folder)) count += entry->d_name[0] == '.' ? 0 : 1;
  ::closedir(folder);
  return count - 1;  // the folder's own descriptor
}

int OpenSocketCount() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(folder)) {
    struct stat status {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    // stat() follows the link to the open object, so S_ISSOCK judges the descriptor's target. The
    // folder's own descriptor is a directory and needs no subtraction here.
    if (entry->d_name[0] != '.' && ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
      ++count;
  }
  ::closedir(folder);
  return count;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // For "VmRSS:  5120 kB", atol starts after the six characters of the label, skips the blanks
    // and stops at the unit: 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}
