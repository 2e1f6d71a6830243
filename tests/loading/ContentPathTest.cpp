// Finding the content folder: the variable, an installed tree beside the program, the build's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/app/ContentPath.h"

namespace {

namespace fs = std::filesystem;

TEST(ContentPath, VariableThenInstalledTreeThenBuildTimeFolder) {
  char tmpl[] = "/tmp/quadfit-content-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  // An installed prefix, and a program in a bin folder with nothing beside it.
  fs::create_directories(root / "prefix/bin");
  fs::create_directories(root / "prefix/share/quadfit/data");
  fs::create_directories(root / "bare/bin");
  fs::create_directories(root / "bare/share/quadfit");  // no data: not a content folder
  const std::string installed = (root / "prefix/bin/quadfit").string();
  const std::string bare = (root / "bare/bin/quadfit").string();

  struct Case {
    const char* env;
    std::string exe;
    std::string expected;
  };
  const Case cases[] = {
      {"/elsewhere", installed, "/elsewhere"},
      {nullptr, installed, (root / "prefix/share/quadfit").string()},
      {"", installed, (root / "prefix/share/quadfit").string()},  // set but empty: unset
      {nullptr, bare, "/built/content"},
      {nullptr, "", "/built/content"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qf::LocateContentDir(c.env, c.exe, "/built/content"), c.expected)
        << (c.env ? c.env : "(unset)") << " " << c.exe;
  }
  fs::remove_all(root);
}

}  // namespace
