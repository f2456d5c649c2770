#pragma once
// TempDir: a fresh, empty folder under $TMPDIR (or /tmp), removed with everything in it
// when the object goes out of scope.
//
//   ORB::Test::TempDir dir;
//   std::string p = dir.Path();          // no trailing slash
//   std::string f = dir.File("a.json");  // dir.Path() + "/a.json" (not created)
#include <string>

namespace ORB::Test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace ORB::Test
