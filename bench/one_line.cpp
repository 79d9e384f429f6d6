// The trivial program of the door benchmark: starts, prints one line and ends, so that
// what the door's start-up costs beyond any program's start shows as a ratio.
#include <cstdio>

int main() {
  std::puts("one line");
  return 0;
}
