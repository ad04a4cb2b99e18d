// quelltap convert and agc interrupted by SIGINT, SIGTERM, SIGHUP and
// SIGKILL at several moments of long work: the call in progress finishes,
// the command stops and exits 128 + the signal, and the folder holds the
// inputs and complete outputs only — no temporary file, no partial output,
// after SIGKILL too.
// Host only: spawns the program and watches /proc for the moment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "convert/convert_support.h"
#include "support/test_support.h"

extern char** environ;

namespace quelltap::testing {
namespace {

#ifdef QUELLTAP_CMD

namespace fs = std::filesystem;

// 20 minutes of record frames: long enough to be caught in the middle of;
// 2 minutes where the sanitizers make the work ten times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kLongFrames = 6000;
#else
constexpr uint32_t kLongFrames = 60000;
#endif

const std::string& LongRecording() {
  static const std::string bytes = SpeechRecordFile(kLongFrames);
  return bytes;
}

// The moment the signal comes.
enum class Moment {
  kFirstCall,   // while the first file is being worked on
  kLaterCall,   // while the last file is being worked on
  kAfterFirst,  // as soon as the first output is in place
};

const char* MomentName(Moment m) {
  switch (m) {
    case Moment::kFirstCall: return "during the first file";
    case Moment::kLaterCall: return "during the last file";
    case Moment::kAfterFirst: return "once the first file is done";
  }
  return "";
}

// True when process `pid` has `path` open.
bool HasOpen(pid_t pid, const fs::path& path) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(e.path(), link_ec) == path) return true;
  }
  return false;
}

class InterruptTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;

  // Inputs in `work`, their uninterrupted results in `done` (same names).
  void Prepare(const std::vector<std::string>& names, const std::string& args) {
    fs::create_directory(dir.File("ref"));
    for (const std::string& n : names) WriteFile(dir.File("ref/" + n), LongRecording());
    std::string cmd = "cd '" + dir.File("ref") + "' && '" + QUELLTAP_CMD + "' " + args;
    for (const std::string& n : names) cmd += " " + n;
    ASSERT_EQ(std::system((cmd + " >/dev/null").c_str()), 0);
    for (const auto& e : fs::directory_iterator(dir.File("ref"))) {
      done_[e.path().filename().string()] = ReadFile(e.path().string());
    }
  }

  // Runs the command in a fresh `work` folder and sends `signal` at `moment`.
  // Returns the wait status; `hit` tells whether the moment came before the end.
  int RunAndSignal(const std::vector<std::string>& names, const std::vector<std::string>& args,
                   Moment moment, int signal, const std::string& first_output, bool* hit) {
    const fs::path work = dir.File("work");
    fs::remove_all(work);
    fs::create_directory(work);
    for (const std::string& n : names) WriteFile((work / n).string(), LongRecording());
    std::vector<std::string> argv_text = {QUELLTAP_CMD};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    for (const std::string& n : names) argv_text.push_back((work / n).string());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, dir.File("out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.File("err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start the program";
      return -1;
    }
    const fs::path watched =
        moment == Moment::kLaterCall ? work / names.back() : work / names.front();
    *hit = false;
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      if (waitpid(pid, &status, WNOHANG) == pid) return status;  // ended before the moment
      const bool now =
          moment == Moment::kAfterFirst ? fs::exists(work / first_output) : HasOpen(pid, watched);
      if (now) {
        *hit = true;
        kill(pid, signal);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!*hit) kill(pid, SIGKILL);  // bounded, whatever happens
    waitpid(pid, &status, 0);
    return status;
  }

  std::map<std::string, std::string> done_;  // name -> the uninterrupted result
};

// Every file in `work`: an input as it was (or, `treated`, as the
// uninterrupted treatment left it) or a complete output; nothing else.
// Returns the names of the outputs and treated files.
std::vector<std::string> CheckLeftovers(const fs::path& work,
                                        const std::map<std::string, std::string>& done,
                                        const std::string& original) {
  std::vector<std::string> finished;
  for (const auto& e : fs::directory_iterator(work)) {
    const std::string name = e.path().filename().string();
    const auto at = done.find(name);
    if (at == done.end()) {
      ADD_FAILURE() << "a stray file is left: " << name;
      continue;
    }
    const std::string bytes = ReadFile(e.path().string());
    if (bytes == at->second && bytes != original) {
      finished.push_back(name);
    } else if (bytes != original) {
      ADD_FAILURE() << name << " is neither as it was nor complete (" << bytes.size() << " bytes)";
    }
  }
  std::sort(finished.begin(), finished.end());
  return finished;
}

struct Row {
  const char* what;
  std::vector<std::string> args;
  std::string first_output;  // what appears when the first file is done
};

TEST_F(InterruptTest, ConvertAndAgcStopCleanlyAtEveryMoment) {
  const std::vector<std::string> names = {"a1.rec", "a2.rec", "a3.rec"};
  const std::string original = LongRecording();
  const Row rows[] = {
      {"convert --pcm", {"convert", "--pcm"}, "a1.wav"},
      {"agc", {"agc", "--passes", "2"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    done_.clear();
    fs::remove_all(dir.File("ref"));
    std::string joined;
    for (size_t k = 1; k < row.args.size(); ++k) joined += row.args[k] + " ";
    Prepare(names, row.args[0] + " " + joined);
    for (const Moment moment : {Moment::kFirstCall, Moment::kLaterCall, Moment::kAfterFirst}) {
      if (moment == Moment::kAfterFirst && row.first_output.empty()) continue;
      for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(std::string(MomentName(moment)) + ", signal " + std::to_string(signal));
        bool hit = false;
        const int status = RunAndSignal(names, row.args, moment, signal, row.first_output, &hit);
        ASSERT_TRUE(hit) << "the work ended before the moment came";
        const fs::path work = dir.File("work");
        const bool caught = signal != SIGKILL;
        if (caught) {
          ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
          EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
          const std::string err = ReadFile(dir.File("err.txt"));
          EXPECT_NE(err.find("quelltap " + row.args[0] + ": "), std::string::npos) << err;
        } else {
          ASSERT_TRUE(WIFSIGNALED(status));
          EXPECT_EQ(WTERMSIG(status), SIGKILL);
        }
        // SIGKILL cannot be caught: the library's temporaries, unnamed
        // until complete, leave nothing either.
        const std::vector<std::string> finished = CheckLeftovers(work, done_, original);
        if (!caught) continue;
        // The call in progress finished; nothing after it was begun.
        const std::string first = row.first_output.empty() ? names.front() : row.first_output;
        const std::string last = row.first_output.empty() ? names.back() : "a3.wav";
        EXPECT_NE(std::find(finished.begin(), finished.end(), first), finished.end());
        if (moment == Moment::kLaterCall) {
          EXPECT_NE(std::find(finished.begin(), finished.end(), last), finished.end());
        } else if (moment == Moment::kFirstCall) {
          EXPECT_EQ(finished.size(), 1u);
        } else {
          EXPECT_EQ(std::find(finished.begin(), finished.end(), last), finished.end());
        }
        // The inputs of a conversion are kept.
        if (!row.first_output.empty()) {
          for (const std::string& n : names) EXPECT_TRUE(ReadFile((work / n).string()) == original);
        }
      }
    }
  }
}

#endif  // QUELLTAP_CMD

}  // namespace
}  // namespace quelltap::testing
