// A fresh directory below /tmp for a test, removed with everything in it at
// the end, and the reading of a file's whole text.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kwtest {

class TempDir {
 public:
  TempDir() {
    char path[] = "/tmp/kw_test_XXXXXX";
    path_ = mkdtemp(path) != nullptr ? path : "";
  }
  ~TempDir() {
    if (!path_.empty()) (void)!system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file of the directory and returns its full path.
  std::string Write(const std::string& name, const std::string& text) const {
    std::string full = path_ + "/" + name;
    std::ofstream(full) << text;
    return full;
  }

 private:
  std::string path_;
};

// The whole content of a file ("" when it cannot be read).
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kwtest
