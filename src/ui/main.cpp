#include <cstdio>

int main() {
  std::puts("Kelvane: the main window is not built yet.");
  return 0;
}
