/*
 * Implements the four C functions as forwards through a table of function pointers. The first call
 * builds the table: it works out the candidate paths from the executable's location, opens the
 * first library that loads and looks up each function in it. A failure on the way ends the
 * process, so code that gets the table can call its pointers without a check.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/delayload.h"
#include "timing/quenda.h"
#include "util/message.h"

#ifndef QUENDA_LIBDIR_FROM_BINDIR
#define QUENDA_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace quenda::platform {
namespace {

constexpr const char* kLibraryName = "libquenda.so";

std::string executableDirectory() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
  // counts as a failure.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The paths at which libquenda.so is looked for, in order.
std::vector<std::string> timingLibraryCandidates() {
  std::string dir = executableDirectory();
  if (dir.empty()) return {};
  // For /opt/q/bin/tool these are /opt/q/bin/libquenda.so and /opt/q/bin/../lib/libquenda.so. The
  // macro must be a string literal, as it is joined to its neighbours.
  return {dir + "/" + kLibraryName, dir + "/" QUENDA_LIBDIR_FROM_BINDIR "/" + kLibraryName};
}

[[noreturn]] void giveUp(const std::string& line) {
  printError(line);
  std::exit(kMissingLibraryExitCode);
}

// The pointer types come from the header's declarations and so follow a change of signature there.
struct TimingLibrary {
  decltype(&::startTiming) start = nullptr;
  decltype(&::endTiming) end = nullptr;
  decltype(&::getTimings) timings = nullptr;
  decltype(&::outputToCMD) output = nullptr;

  TimingLibrary() {
    std::vector<std::string> candidates = timingLibraryCandidates();
    if (candidates.empty())
      giveUp(std::string("cannot load ") + kLibraryName +
             ": the program's own directory cannot be read from /proc/self/exe");
    void* handle = nullptr;
    std::string path, reasons;
    for (const std::string& candidate : candidates) {
      // RTLD_NOW makes unresolved symbols fail here, where the next candidate can still be tried,
      // and not in a later call.
      handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle) {
        path = candidate;
        break;
      }
      const char* why = dlerror();
      reasons += (reasons.empty() ? "" : "; ") + std::string(why ? why : candidate);
    }
    if (!handle)
      giveUp(std::string("cannot load ") + kLibraryName +
             "; install it beside the program or in its lib directory (" + reasons + ")");
    bind(handle, path, "startTiming", start);
    bind(handle, path, "endTiming", end);
    bind(handle, path, "getTimings", timings);
    bind(handle, path, "outputToCMD", output);
  }

  template <typename F>
  static void bind(void* handle, const std::string& path, const char* name, F& slot) {
    // Clears an older error, so that the text read below belongs to this lookup.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) {
      const char* why = dlerror();
      giveUp(path + " lacks the function " + name + " (" + (why ? why : "null symbol") + ")");
    }
    slot = reinterpret_cast<F>(symbol);
  }
};

const TimingLibrary& library() {
  // Bound once, at the first call of any of the four functions, and kept
  // until the process ends.
  static const TimingLibrary bound;
  return bound;
}

}  // namespace
}  // namespace quenda::platform

extern "C" {

int64_t startTiming() { return quenda::platform::library().start(); }

int64_t endTiming() { return quenda::platform::library().end(); }

int64_t getTimings(int64_t start, int64_t end) {
  return quenda::platform::library().timings(start, end);
}

void outputToCMD(const char* text) { quenda::platform::library().output(text); }

}  // extern "C"
