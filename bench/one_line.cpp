// The trivial program of the door benchmark: starts, reads every file named on its command
// line to the end (the door directory's files, as the door opens them), prints one line
// and ends, so that what the door's start-up costs beyond any program's start and the
// reading of the same files shows as a ratio.
#include <cstdio>

int main(int argc, char** argv) {
  static char buffer[65536];
  for (int i = 1; i < argc; ++i) {
    std::FILE* file = std::fopen(argv[i], "rb");
    if (file == nullptr) continue;
    while (std::fread(buffer, 1, sizeof buffer, file) == sizeof buffer) {
    }
    std::fclose(file);
  }
  std::puts("one line");
  return 0;
}
