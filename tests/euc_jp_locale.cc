#include "euc_jp_locale.h"

#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace truly::testing {

namespace {

constexpr const char* kName = "ja_JP.EUC-JP";

// The folder the locale is made in, removed when the tests end.
class LocaleFolder {
 public:
  ~LocaleFolder() {
    if (!path_.empty()) {
      (void)std::system(("rm -rf '" + path_ + "'").c_str());
    }
  }

  // Makes the locale on first use; an empty string when it is there.
  std::string make() {
    if (!path_.empty()) return {};
    char folder[] = "/tmp/truly-locale-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return "mkdtemp failed";
    path_ = folder;
    const std::string command = "localedef -i ja_JP -f EUC-JP --no-archive '" +
                                path_ + "/" + kName + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot run localedef";
    char buffer[256];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      output.append(buffer, got);
    }
    if (::pclose(pipe) != 0) {
      return "localedef -i ja_JP -f EUC-JP failed (the tests need Debian's "
             "locales package): " +
             output;
    }
    return {};
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

LocaleFolder folder;

}  // namespace

std::string use_euc_jp() {
  if (std::string why = folder.make(); !why.empty()) return why;
  // glibc looks at LOCPATH whenever it loads a locale; C.UTF-8 is still
  // found with it set.
  ::setenv("LOCPATH", folder.path().c_str(), 1);
  if (std::setlocale(LC_CTYPE, kName) == nullptr) {
    return std::string("setlocale(LC_CTYPE, \"") + kName + "\") failed";
  }
  return {};
}

void use_utf8() { (void)std::setlocale(LC_ALL, "C.UTF-8"); }

}  // namespace truly::testing
