// Where `quelltap demo` finds and makes its speech: $QUELLTAP_SPEECH_DIR
// only when it names a folder, the installed data folder never written, the
// per-user cache for what the installation lacks, the true reason when
// speech cannot be made, and a speech file cut short refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quelltap::simworld {
namespace {

namespace fs = std::filesystem;
using quelltap::testing::ReadFile;
using quelltap::testing::ScopedTempDir;
using quelltap::testing::WriteFile;

const std::string kTool = QUELLTAP_BUILD_DIR "/tools/quelltap/quelltap";
const std::string kBuiltData = QUELLTAP_BUILD_DIR "/share/quelltap";
const std::vector<std::string> kSpeech = {"speech-1.wav", "speech-2.wav", "speech-3.wav"};

struct Result {
  int code = -1;
  std::string out, err;
};

// Runs `PROGRAM demo` in the current (temporary) directory with the
// environment changed by `env` (arguments of env(1)).
Result Demo(const std::string& program, const std::string& env, const std::string& out = "out") {
  const std::string command = "env -u QUELLTAP_SPEECH_DIR -u XDG_CACHE_HOME " + env + " '" + program +
                              "' demo --speed 0 --no-table --out " + out + " >cmd.out 2>cmd.err";
  const int status = std::system(command.c_str());
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile("cmd.out");
  r.err = ReadFile("cmd.err");
  return r;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An installed tree whose data folder has the script but lost its speech:
// TREE/bin/quelltap (a copy, so that it finds TREE/share/quelltap) and
// TREE/share/quelltap/make-speech.sh.
std::string TreeWithoutSpeech(const std::string& tree) {
  fs::create_directories(tree + "/bin");
  fs::create_directories(tree + "/share/quelltap");
  fs::copy_file(kTool, tree + "/bin/quelltap");
  fs::copy_file(kBuiltData + "/make-speech.sh", tree + "/share/quelltap/make-speech.sh");
  return tree + "/bin/quelltap";
}

void ExpectTheBuiltSpeechIn(const std::string& dir) {
  for (const std::string& f : kSpeech) {
    ASSERT_TRUE(fs::is_regular_file(dir + "/" + f)) << dir << "/" << f;
    // make-speech.sh gives the same bytes every time.
    EXPECT_EQ(ReadFile(dir + "/" + f), ReadFile(kBuiltData + "/speech/" + f)) << dir << "/" << f;
  }
}

TEST(SpeechLookup, RefusesAFolderThatIsNotThereAndMakesNone) {
  ScopedTempDir dir;
  WriteFile(dir.File("file"), "x");
  struct Case {
    std::string speech_dir, says;
  } cases[] = {
      {dir.File("typo"), "which does not exist"},
      {dir.File("typo/a/b/c"), "which does not exist"},
      {dir.File("file"), "which is not a folder"},
      {dir.File("file/speech"), "which does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speech_dir);
    const Result r = Demo(kTool, "QUELLTAP_SPEECH_DIR='" + c.speech_dir + "'");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "quelltap demo: QUELLTAP_SPEECH_DIR names \"" + c.speech_dir + "\", " + c.says +
                         "; give an existing folder\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir.File("typo")));
    EXPECT_EQ(ReadFile(dir.File("file")), "x");
    EXPECT_FALSE(fs::exists(dir.File("out")));
  }
}

TEST(SpeechLookup, MakesSpeechInTheFolderGiven) {
  ScopedTempDir dir;
  fs::create_directory(dir.File("speech"));
  const Result made = Demo(kTool, "QUELLTAP_SPEECH_DIR='" + dir.File("speech") + "'");
  ASSERT_EQ(made.code, 0) << made.err;
  ExpectTheBuiltSpeechIn(dir.File("speech"));
  EXPECT_EQ(Listing(dir.File("speech")), kSpeech);  // no temporary left
  // The same calls as with the built speech.
  const Result built = Demo(kTool, "", "out-built");
  ASSERT_EQ(built.code, 0) << built.err;
  EXPECT_EQ(ReadFile(dir.File("out/calls.jsonl")), ReadFile(dir.File("out-built/calls.jsonl")));
}

// The installed speech missing: made in the user's cache, the data folder
// (the package's files) left exactly as it was.
TEST(SpeechLookup, MakesWhatTheInstallationLacksInTheUserCache) {
  ScopedTempDir dir;
  const std::string program = TreeWithoutSpeech(dir.File("tree"));
  const std::string data = dir.File("tree/share/quelltap");
  struct Case {
    std::string env, cache;
  } cases[] = {
      {"HOME='" + dir.File("home") + "'", dir.File("home/.cache/quelltap/speech")},
      {"HOME=/nonexistent XDG_CACHE_HOME='" + dir.File("xdg") + "'", dir.File("xdg/quelltap/speech")},
      // A relative XDG_CACHE_HOME is to be ignored.
      {"HOME='" + dir.File("home2") + "' XDG_CACHE_HOME=relative", dir.File("home2/.cache/quelltap/speech")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    fs::remove_all(dir.File("out"));
    const Result r = Demo(program, c.env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("4 recorded"), std::string::npos) << r.out;
    ExpectTheBuiltSpeechIn(c.cache);
    EXPECT_EQ(Listing(data), std::vector<std::string>{"make-speech.sh"});
    EXPECT_FALSE(fs::exists("relative"));
    struct stat st {};
    ASSERT_EQ(::stat(c.cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // a cache folder is the user's own
  }
  // Once made, the cache is used as it is: no script needed.
  fs::remove(data + "/make-speech.sh");
  fs::remove_all(dir.File("out"));
  const Result again = Demo(program, cases[0].env);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(fs::is_empty(data));
}

// Missing speech that cannot be made: the reason, and where to make it
// instead; nothing written.
TEST(SpeechLookup, SaysWhyMissingSpeechCannotBeMade) {
  ScopedTempDir dir;
  const std::string program = TreeWithoutSpeech(dir.File("tree"));
  const std::string installed = dir.File("tree/share/quelltap/speech/speech-1.wav");
  const std::string hint = "; set QUELLTAP_SPEECH_DIR to a folder that can be written\n";
  fs::create_directory(dir.File("locked"));
  fs::create_directory(dir.File("empty"));
  struct Case {
    bool other_user;
    std::string env, err;
  } cases[] = {
      // nobody's home is /nonexistent.
      {true, "HOME=/nonexistent",
       "quelltap demo: speech file \"" + installed +
           "\" is missing, and the folder to make it in, \"/nonexistent/.cache/quelltap/speech\", "
           "cannot be made: Permission denied" + hint},
      {true, "QUELLTAP_SPEECH_DIR='" + dir.File("locked") + "'",
       "quelltap demo: speech file \"" + dir.File("locked/speech-1.wav") + "\" is missing, and \"" +
           dir.File("locked") + "\" cannot be written to make it: Permission denied" + hint},
      {false, "-u HOME",
       "quelltap demo: speech file \"" + installed +
           "\" is missing, and there is no folder of the user to make it in (neither XDG_CACHE_HOME "
           "nor HOME is set)" + hint},
      // The script cannot run: what it needs, and what it said.
      {false, "PATH=/nonexistent QUELLTAP_SPEECH_DIR='" + dir.File("empty") + "'",
       "quelltap demo: speech file \"" + dir.File("empty/speech-1.wav") + "\" is missing; make it with " +
           dir.File("tree/share/quelltap/make-speech.sh") + " " + dir.File("empty") +
           " (needs espeak-ng and sox): /usr/bin/env: \xE2\x80\x98" "bash\xE2\x80\x99: No such file or "
           "directory\n"},
  };
  const bool root = ::geteuid() == 0;
  if (root) {
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
    fs::permissions(dir.path(), fs::perms::others_write | fs::perms::group_write, fs::perm_options::remove);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    if (c.other_user && !root) continue;  // root writes everywhere: the test drops to nobody
    const std::string env =
        c.other_user ? "setpriv --reuid=65534 --regid=65534 --clear-groups env " + c.env : c.env;
    const Result r = Demo(program, env, dir.File("out-" + std::to_string(&c - cases)));
    EXPECT_EQ(r.code, 1);
    // The reason of the script is given in the C locale's quotes or the user's.
    if (c.env.rfind("PATH=", 0) == 0) {
      EXPECT_EQ(r.err.substr(0, r.err.find(": /usr/bin/env")), c.err.substr(0, c.err.find(": /usr/bin/env")));
      EXPECT_NE(r.err.find("bash"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(fs::is_empty(dir.File("locked")));
    EXPECT_TRUE(fs::is_empty(dir.File("empty")));
    EXPECT_EQ(Listing(dir.File("tree/share/quelltap")), std::vector<std::string>{"make-speech.sh"});
    EXPECT_FALSE(fs::exists(dir.File("out-" + std::to_string(&c - cases))));
  }
}

// A speech file cut short plays as a shorter call: refused, in the form of
// any other unusable speech file, with exit code 2, the file left as it is.
TEST(SpeechLookup, RefusesASpeechFileCutShort) {
  ScopedTempDir dir;
  const std::string speech = dir.File("speech");
  struct Case {
    const char* what;
    size_t keep;  // bytes of speech-2.wav kept; 0 for all
    std::string says;
  } cases[] = {
      {"56 bytes of sound", 44 + 56, "56 bytes of sound where its header says "},
      {"a header alone", 44, "0 bytes of sound where its header says "},
      {"one byte short", 0, "bytes of sound where its header says "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(speech);
    fs::create_directory(speech);
    for (const std::string& f : kSpeech) fs::copy_file(kBuiltData + "/speech/" + f, speech + "/" + f);
    const std::string whole = ReadFile(speech + "/speech-2.wav");
    ASSERT_EQ(whole.compare(36, 4, "data"), 0) << "sox's header is 44 bytes";
    const std::string cut = whole.substr(0, c.keep == 0 ? whole.size() - 1 : c.keep);
    WriteFile(speech + "/speech-2.wav", cut);
    const Result r = Demo(kTool, "QUELLTAP_SPEECH_DIR='" + speech + "'");
    EXPECT_EQ(r.code, 2);
    const std::string header_says = std::to_string(whole.size() - 44);
    EXPECT_EQ(r.err, "quelltap demo: \"" + speech + "/speech-2.wav\": " +
                         (c.keep == 0 ? std::to_string(whole.size() - 45) + " " : std::string()) + c.says +
                         header_says + "; need the whole file (remove it, and it is made again)\n");
    EXPECT_EQ(ReadFile(speech + "/speech-2.wav"), cut);
    EXPECT_EQ(Listing(speech), kSpeech);
    EXPECT_FALSE(fs::exists(dir.File("out")));
  }
  // Removed, it is made again, whole.
  fs::remove(speech + "/speech-2.wav");
  const Result r = Demo(kTool, "QUELLTAP_SPEECH_DIR='" + speech + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  ExpectTheBuiltSpeechIn(speech);
}

// The refusal in the same form as that of a speech file of another rate.
TEST(SpeechLookup, RefusesSpeechOfAnotherRateInTheSameForm) {
  ScopedTempDir dir;
  const std::string speech = dir.File("speech");
  fs::create_directory(speech);
  for (const std::string& f : kSpeech) fs::copy_file(kBuiltData + "/speech/" + f, speech + "/" + f);
  fs::remove(speech + "/speech-2.wav");
  ASSERT_EQ(std::system(("sox '" + kBuiltData + "/speech/speech-2.wav' -r 16000 '" + speech +
                         "/speech-2.wav'").c_str()),
            0);
  const Result r = Demo(kTool, "QUELLTAP_SPEECH_DIR='" + speech + "'");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("quelltap demo: \"" + speech + "/speech-2.wav\": 16000 Hz", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(dir.File("out")));
}

}  // namespace
}  // namespace quelltap::simworld
