// fuzz_driver.cpp -- runs a fuzz target over files without a fuzzer: each argument that is a
// file is one input, each folder gives all its files; arguments starting with '-' (libFuzzer
// flags) are ignored. Builds without libFuzzer use it to run the corpus and the kept crashes.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static bool read_file(const std::string &path, std::vector<uint8_t> *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  uint8_t buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      fprintf(stderr, "%s: no such input %s\n", argv[0], argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      inputs.push_back(argv[i]);
      continue;
    }
    DIR *d = opendir(argv[i]);
    if (d == nullptr) return 1;
    std::vector<std::string> names;
    for (dirent *e; (e = readdir(d)) != nullptr;)
      if (e->d_name[0] != '.') names.push_back(std::string(argv[i]) + "/" + e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    inputs.insert(inputs.end(), names.begin(), names.end());
  }
  std::vector<uint8_t> data;
  for (const std::string &path : inputs) {
    if (!read_file(path, &data)) {
      fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  fprintf(stderr, "%s: %zu inputs run\n", argv[0], inputs.size());
  return 0;
}
