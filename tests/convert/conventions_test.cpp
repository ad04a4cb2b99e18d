// The conventions every quelltap command keeps, as a table over the
// commands: results on standard output, every failure on standard error as
// "quelltap CMD: FILE: reason" (CLI11's usage errors too), the exit codes,
// -q/--quiet, -v/--verbose, -V/--version, help CMD, and --force before an
// existing output is replaced. Host only: runs the program through the shell.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "convert/convert_support.h"
#include "data/speech.h"
#include "support/test_support.h"

namespace quelltap::testing {
namespace {

#ifdef QUELLTAP_CMD

namespace fs = std::filesystem;

struct CmdResult {
  int exit_code;
  std::string out;
  std::string err;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ConventionsTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  CodecSettings settings;
  std::string Path(const std::string& n) { return dir.File(n); }

  // `script` is a shell line run in the test's folder; $Q is the program.
  CmdResult Sh(const std::string& script) {
    WriteFile(Path(".script"), "cd '" + dir.path() + "' && Q='" + QUELLTAP_CMD + "' && " + script);
    const int status = std::system(("timeout 60 sh '" + Path(".script") + "' >'" + Path(".stdout") +
                                    "' 2>'" + Path(".stderr") + "' </dev/null")
                                       .c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(Path(".stdout")),
            ReadFile(Path(".stderr"))};
  }
  // `args` after the program.
  CmdResult Q(const std::string& args) { return Sh("\"$Q\" " + args); }

  // The commands this build has, from the program's own list.
  std::vector<std::string> Commands() {
    const CmdResult r = Q("--help");
    std::vector<std::string> names;
    bool in_list = false;
    for (const std::string& line : Lines(r.out)) {
      if (line == "commands:") {
        in_list = true;
      } else if (in_list && line.empty()) {
        break;
      } else if (in_list) {
        names.push_back(line.substr(2, line.find(' ', 2) - 2));
      }
    }
    return names;
  }

  void MakeInputs() {
    WriteFile(Path("a.rec"), SpeechRecordFile(100));
    WriteFile(Path("s.json"), R"({"devices": [{"kind": "usb", "lines": 2}],
      "calls": [{"line": 1, "at": 0.2, "rings": 1, "talk": 1.28}]})");
    ASSERT_EQ(std::system(
                  ("sox -n -r 8000 -c 1 -b 16 '" + Path("t.wav") + "' synth 0.5 sine 440").c_str()),
              0);
    // The key 1, which the detector reports.
    ASSERT_EQ(std::system(("sox -n -r 8000 -c 1 -b 16 '" + Path("keys.wav") +
                           "' synth 0.2 sine 697 sine 1209 remix - pad 0.2 0.5 gain -6")
                              .c_str()),
              0);
  }
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ConventionsTest, TopLevelHelpVersionAndUnknownCommands) {
  const CmdResult help = Q("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(Has(help.out, "usage: quelltap <command>"));
  EXPECT_EQ(Q("help").out, help.out);
  EXPECT_EQ(Q("-h").out, help.out);
  for (const char* v : {"-V", "--version"}) {
    const CmdResult r = Q(v);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string("quelltap ") + QUELLTAP_VERSION_TEXT + "\n");
    EXPECT_EQ(r.err, "");
  }
  CmdResult r = Q("");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "usage: quelltap"));
  r = Q("frobnicate");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quelltap: unknown command 'frobnicate' (see quelltap help)\n");
  r = Q("help frobnicate");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "quelltap help: unknown command 'frobnicate' (see quelltap help)\n");
  for (const std::string& line : Lines(help.out)) EXPECT_LE(line.size(), 79u) << line;
}

// Per command: help, version, a usage error, a failure on a file, and the
// common options.
TEST_F(ConventionsTest, EveryCommandKeepsTheConventions) {
  MakeInputs();
  struct Case {
    std::string command;
    std::string fails;         // arguments that fail on a file
    int fails_with;            // its exit code
    std::string failure;       // the start of its one line on standard error
    std::string works;         // arguments that work
    bool quiet_prints;         // -q still prints results on standard output
    std::string verbose_says;  // a library line that -v shows on standard error
  } cases[] = {
      {"agc", "a.rec missing.rec", 2, "quelltap agc: missing.rec: no such file; left as it is",
       "a.rec", false, "Kv_AgcRecordFile"},
      {"convert", "missing.rec", 2, "quelltap convert: missing.rec: no such file", "--pcm a.rec",
       false, "ConvertPcmFileToPcmWaveFile"},
      {"detect", "missing.wav", 2,
       "quelltap detect: missing.wav: cannot be read: ", "keys.wav --hook off", true, "DLL OK"},
      {"info", "missing.rec", 2, "quelltap info: missing.rec: no such file", "a.rec", true, ""},
      {"run", "missing.json", 2, "quelltap run: missing.json: cannot read the file: ",
       "s.json --speed 0 --no-table --out out", true, "DLL OK"},
      {"demo", "--out s.json", 2, "quelltap demo: s.json is not a directory",
       "--speed 0 --no-table --out out", true, "DLL OK"},
  };
  const std::vector<std::string> commands = Commands();
  ASSERT_GE(commands.size(), 3u);
  size_t covered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    bool present = false;
    for (const std::string& name : commands) present |= name == c.command;
    if (!present) continue;  // a build without the simulated hardware
    ++covered;
    fs::remove_all(Path("out"));

    // Help: standard output, 0, within 80 columns, the same through `help CMD`.
    const CmdResult help = Q(c.command + " --help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(Has(help.out, "Usage: quelltap " + c.command)) << help.out;
    for (const char* option : {"-q", "-v,--verbose", "-V,--version"}) {
      EXPECT_TRUE(Has(help.out, option)) << option;
    }
    for (const std::string& line : Lines(help.out)) EXPECT_LE(line.size(), 79u) << line;
    EXPECT_EQ(Q("help " + c.command).out, help.out);
    EXPECT_EQ(Q("help " + c.command).exit_code, 0);

    for (const char* v : {" -V", " --version"}) {
      const CmdResult r = Q(c.command + v);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, std::string("quelltap ") + QUELLTAP_VERSION_TEXT + "\n");
    }

    // A usage error: one line in the common form, nothing on standard output.
    CmdResult r = Q(c.command + " --no-such-option");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("quelltap " + c.command + ": ", 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;

    // A failure on a file.
    r = Q(c.command + " " + c.fails);
    EXPECT_EQ(r.exit_code, c.fails_with) << r.err;
    EXPECT_TRUE(Has(r.err, c.failure)) << r.err;
    for (const std::string& line : Lines(r.err)) {
      EXPECT_EQ(line.rfind("quelltap " + c.command + ": ", 0), 0u) << line;
    }
    EXPECT_FALSE(Has(r.out, "missing")) << r.out;

    // Quiet and normal runs: no library line anywhere, results on standard output.
    fs::remove_all(Path("out"));
    fs::remove(Path("a.wav"));
    const CmdResult normal = Q(c.command + " " + c.works);
    EXPECT_EQ(normal.exit_code, 0) << normal.err;
    EXPECT_FALSE(normal.out.empty());
    if (!c.verbose_says.empty()) {
      EXPECT_FALSE(Has(normal.out + normal.err, c.verbose_says)) << normal.out << normal.err;
    }
    for (const char* q : {" -q ", " --quiet "}) {
      fs::remove_all(Path("out"));
      fs::remove(Path("a.wav"));
      r = Q(c.command + q + c.works);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (c.quiet_prints) {
        EXPECT_FALSE(r.out.empty());
      } else {
        EXPECT_EQ(r.out, "");
      }
    }
    for (const char* v : {" -v ", " --verbose "}) {
      fs::remove_all(Path("out"));
      fs::remove(Path("a.wav"));
      r = Q(c.command + v + c.works);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      if (!c.verbose_says.empty()) {
        EXPECT_TRUE(Has(r.err, c.verbose_says)) << r.err;
        EXPECT_FALSE(Has(r.out, c.verbose_says)) << r.out;
      }
    }
  }
  EXPECT_GE(covered, 3u);
}

// convert never replaces an existing file unless --force is given; the
// refusal names the file and leaves it as it was.
TEST_F(ConventionsTest, AnExistingOutputIsReplacedOnlyWithForce) {
  MakeInputs();
  WriteFile(Path("b.rec"), SpeechRecordFile(60));
  ASSERT_EQ(Q("convert a.rec").exit_code, 0);
  const std::string gsm = ReadFile(Path("a.wav"));
  ASSERT_EQ(gsm.size(), 60u + 50 * 65);

  struct Case {
    const char* args;
    int exit_code;
    std::string out;
    std::string err;
    size_t a_wav_bytes;  // afterwards
  } cases[] = {
      {"convert a.rec", 2, "", "quelltap convert: a.rec: a.wav exists (--force replaces it)\n",
       gsm.size()},
      {"convert --pcm a.rec", 2, "",
       "quelltap convert: a.rec: a.wav exists (--force replaces it)\n", gsm.size()},
      // The others are still converted; the exit code tells of the one refused.
      {"convert --pcm a.rec b.rec", 2, "b.rec -> b.wav\n",
       "quelltap convert: a.rec: a.wav exists (--force replaces it)\n", gsm.size()},
      {"convert --pcm --force a.rec", 0, "a.rec -> a.wav\n", "", 44u + 100 * 320},
      {"convert -f a.rec", 0, "a.rec -> a.wav\n", "", gsm.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CmdResult r = Q(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(Path("a.wav")).size(), c.a_wav_bytes);
  }
  EXPECT_TRUE(ReadFile(Path("a.wav")) == gsm);  // the same bytes again
  // Not even a file of another kind is replaced without --force.
  fs::remove(Path("a.wav"));
  fs::create_symlink("/dev/null", Path("a.wav"));
  const CmdResult r = Q("convert a.rec");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("a.wav"))));
}

// Progress shows on a terminal only, and not with -q.
TEST_F(ConventionsTest, ProgressOnlyOnATerminal) {
  MakeInputs();
  WriteFile(Path("b.rec"), SpeechRecordFile(3000));
  CmdResult r = Q("agc a.rec b.rec");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "a.rec: 1 gain pass applied\nb.rec: 1 gain pass applied\n");
  r = Sh("\"$Q\" agc a.rec b.rec 2>&1 | cat");  // a pipe is no terminal either
  EXPECT_FALSE(Has(r.out, "["));
  // On a terminal: the bar by bytes (the second file weighs 30 times the
  // first), on standard error, erased before each result line.
  r = Sh("script -qec \"'$Q' agc a.rec b.rec\" /dev/null");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "] ") && Has(r.out, "% 2/2 b.rec")) << r.out;
  EXPECT_TRUE(Has(r.out, "[........................]   0% 1/2 a.rec")) << r.out;
  EXPECT_TRUE(Has(r.out, "100% 2/2 b.rec")) << r.out;
  EXPECT_TRUE(Has(r.out, "\r\033[Ka.rec: 1 gain pass applied")) << r.out;
  r = Sh("script -qec \"'$Q' agc -q a.rec b.rec\" /dev/null");
  EXPECT_EQ(r.out, "");
}

#ifdef QUELLTAP_MAN_DIR
// A manual page per command, made from its help: every option of the help
// is there, and man renders it without a warning.
TEST_F(ConventionsTest, EveryCommandHasAManualPage) {
  std::vector<std::string> pages = {"quelltap"};
  for (const std::string& c : Commands()) pages.push_back("quelltap-" + c);
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    const std::string file = std::string(QUELLTAP_MAN_DIR) + "/" + page + ".1";
    ASSERT_TRUE(fs::exists(file));
    const CmdResult r = Sh("MANWIDTH=80 man --warnings -l '" + file + "' | col -b");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    if (page == "quelltap") continue;
    const std::string command = page.substr(9);
    const CmdResult help = Q("help " + command);
    EXPECT_EQ(help.exit_code, 0);
    if (!Has(help.out, "Usage: ")) continue;  // a help of one paragraph
    EXPECT_TRUE(Has(r.out, "quelltap " + command + " [OPTIONS]")) << r.out;
    for (const std::string& line : Lines(help.out)) {
      if (line.rfind("  -", 0) != 0) continue;
      const std::string option = line.substr(2, line.find(' ', 2) - 2);
      EXPECT_TRUE(Has(r.out, option)) << option;
    }
  }
}
#endif  // QUELLTAP_MAN_DIR

#endif  // QUELLTAP_CMD

}  // namespace
}  // namespace quelltap::testing
