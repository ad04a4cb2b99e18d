// quelltap convert, agc and info under the mishaps a new user meets: a full
// disk, a file the user may not read or replace, two inputs for one output, an
// output that is another input, a FIFO, a WAV file from ffmpeg, a file over
// 4 GiB, a file name that is not UTF-8. Each case: the exit code, what the
// messages say, and what is left on disk. Host only: runs the program through
// the shell (std::system), under a time-out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/convert_support.h"
#include "data/speech.h"
#include "quelltap/quelltap.h"
#include "support/test_support.h"

namespace quelltap::testing {
namespace {

#ifdef QUELLTAP_CMD

namespace fs = std::filesystem;

struct ShellRun {
  int exit_code;
  std::string out;
  std::string err;
};

bool CanMountTmpfs() {
  return std::system("unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs /mnt' >/dev/null 2>&1") ==
         0;
}

class CommandsTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  LogCapture log;
  CodecSettings settings;
  std::string Path(const std::string& n) { return dir.File(n); }

  // `script` is a shell line run in the test's folder; $Q is the program.
  ShellRun Sh(const std::string& script) {
    const std::string out = Path(".stdout"), err = Path(".stderr");
    const std::string line =
        "cd '" + dir.path() + "' && export Q='" + QUELLTAP_CMD + "' && " + script;
    WriteFile(Path(".script"), line);
    const int status = std::system(
        ("timeout 60 sh '" + Path(".script") + "' >'" + out + "' 2>'" + err + "' </dev/null")
            .c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
  }

  // The names in the folder (without the runner's own files), sorted.
  std::string Listing(const std::string& sub = "") {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sub.empty() ? dir.path() : Path(sub))) {
      const std::string n = e.path().filename().string();
      if (n[0] != '.') names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& n : names) text += n + " ";
    return text;
  }
};

TEST_F(CommandsTest, ConvertRefusesOrFailsLoudly) {
  const std::string call = SpeechRecordFile(1200);  // 39060 bytes as GSM WAV
  const bool root = ::geteuid() == 0;
  const bool tmpfs = CanMountTmpfs();
  if (!tmpfs) std::printf("no tmpfs here (not root?): the full-disk cases are skipped\n");
  struct Case {
    const char* what;
    std::string script;  // after the files below exist
    int exit_code;
    std::vector<std::string> said;  // each in stdout + stderr
    std::string left;               // Listing() afterwards, "" = not checked
    bool needs_root;
  } cases[] = {
      {"a full disk",
       "mkdir full && unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs full && "
       "$Q convert call.rec --out full; r=$?; ls full > .full; exit $r'",
       1,
       {"quelltap convert: call.rec: cannot write full/call.wav: No space left on device"},
       "call.rec full ",
       true},
      {"a full disk, --pcm over an older file",
       "mkdir full && unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs full && "
       "echo older > full/call.wav && $Q convert --pcm --force call.rec --out full; r=$?; "
       "ls full > .full; cat full/call.wav >> .full; exit $r'",
       1,
       {"quelltap convert: call.rec: ", "No space left on device"},
       "call.rec full ",
       true},
      {"an older file the user may not replace",
       "chmod 755 . && mkdir out && echo older > out/call.wav && chmod 755 out && chmod 644 call.rec && "
       "setpriv --reuid=65534 --regid=65534 --clear-groups $Q convert --pcm -f call.rec --out out",
       1,
       {"quelltap convert: call.rec: cannot create out/call.wav: Permission denied"},
       "call.rec out ",
       true},
      {"an input the user may not read",
       "chmod 600 call.rec && chmod 777 . && setpriv --reuid=65534 --regid=65534 --clear-groups $Q convert call.rec",
       1,
       {"quelltap convert: call.rec: cannot be read: Permission denied"},
       "call.rec ",
       true},
      {"two inputs for one output",
       "mkdir a b out && cp call.rec a/ && cp call.rec b/ && $Q convert a/call.rec b/call.rec --out out",
       2,
       {"quelltap convert: a/call.rec and b/call.rec would both be written to out/call.wav; nothing converted"},
       "a b call.rec out ",
       false},
      {"two inputs for one output, beside them",
       "cp call.rec call.dat && $Q convert call.rec call.dat",
       2,
       {"quelltap convert: call.rec and call.dat would both be written to call.wav; nothing converted"},
       "call.dat call.rec ",
       false},
      {"an output that is another input",
       "echo mine > call.wav && $Q convert --pcm call.rec call.wav",
       2,
       {"quelltap convert: call.wav would be written over the input call.wav; nothing converted"},
       "call.rec call.wav ",
       false},
      {"a GSM WAV file without --pcm",
       "$Q convert call.rec >/dev/null && mv call.wav g.wav && $Q convert g.wav",
       2,
       {"quelltap convert: g.wav: a GSM 6.10 WAV file, not a record file (use --pcm to decode it)"},
       "call.rec g.wav ",
       false},
      {"a FIFO",
       "mkfifo f.rec && $Q convert f.rec",
       2,
       {"quelltap convert: f.rec: a FIFO"},
       "call.rec f.rec ",
       false},
      {"over 4 GiB of zeros: not a recording",
       "truncate -s 5G big.rec && $Q convert big.rec",
       2,
       {"quelltap convert: big.rec: not a record file: 1024 of the first 1024 frames lack the GSM "
        "6.10 signature"},
       "big.rec call.rec ",
       false},
      {"redirected output: one line per file",
       "cp call.rec b.rec && $Q convert call.rec b.rec",
       0,
       {"call.rec -> call.wav\nb.rec -> b.wav\n"},
       "b.rec b.wav call.rec call.wav ",
       false},
      {"on a terminal: each output name and the bar",
       "script -qec \"$Q convert call.rec\" /dev/null",
       0,
       {"call.rec -> call.wav", "[########################] 100% 1/1 call.rec"},
       "call.rec call.wav ",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.needs_root && !root) ||
        (std::string(c.what).find("full disk") != std::string::npos && !tmpfs)) {
      continue;
    }
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    WriteFile(Path("call.rec"), call);
    const ShellRun r = Sh(c.script);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    for (const std::string& s : c.said)
      EXPECT_NE((r.out + r.err).find(s), std::string::npos) << s << "\n" << r.out << r.err;
    if (!c.left.empty()) {
      EXPECT_EQ(Listing(), c.left);
    }
    EXPECT_EQ(ReadFile(Path("call.rec")), call);
    if (fs::exists(Path(".full"))) {
      // What the full disk held afterwards: no partial file; the older one as it was.
      const std::string full = ReadFile(Path(".full"));
      EXPECT_TRUE(full == "" || full == "call.wav\nolder\n") << full;
    }
    if (fs::exists(Path("out/call.wav"))) {
      EXPECT_EQ(ReadFile(Path("out/call.wav")), "older\n");
    }
    if (std::string(c.what) == "an output that is another input") {
      EXPECT_EQ(ReadFile(Path("call.wav")), "mine\n");
    }
  }
}

TEST_F(CommandsTest, AgcFailsLoudlyAndTreatsWavFilesFromFfmpeg) {
  const std::string call = SpeechRecordFile(1200);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::string script;
    int exit_code;
    std::string said;
    bool changed;  // call.rec treated
    bool needs;    // root and a tmpfs
  } cases[] = {
      {"a full disk",
       "mkdir full && unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs full && cp call.rec full/ && "
       "$Q agc full/call.rec; r=$?; ls full > .full; cmp -s call.rec full/call.rec || echo changed >> .full; exit $r'",
       1, "quelltap agc: full/call.rec: treatment failed (cannot write", false, true},
      {"a file the user may not read",
       "chmod 600 call.rec && chmod 777 . && setpriv --reuid=65534 --regid=65534 --clear-groups $Q agc call.rec",
       1, "quelltap agc: call.rec: cannot be read: Permission denied; left as it is", false, true},
      {"a FIFO", "mkfifo f.rec && $Q agc f.rec", 2, "quelltap agc: f.rec: a FIFO; left as it is", false,
       false},
      {"a record file", "$Q agc call.rec --passes 2", 0, "call.rec: 2 gain passes applied", true,
       false},
      {"a GSM WAV file from ffmpeg",
       "sox -n -r 8000 -c 1 -b 16 t.wav synth 1 sine 440 && ffmpeg -v error -i t.wav -c:a libgsm_ms g.wav && "
       "$Q agc g.wav && $Q info g.wav",
       0, "g.wav: gsm610, 1685 bytes, 1.00 s, 25 blocks, header consistent", false, false},
  };
  const bool tmpfs = CanMountTmpfs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs && (!root || (!tmpfs && std::string(c.what) == "a full disk"))) continue;
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    WriteFile(Path("call.rec"), call);
    const ShellRun r = Sh(c.script);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
    EXPECT_EQ(ReadFile(Path("call.rec")) != call, c.changed);
    if (fs::exists(Path(".full"))) {
      EXPECT_EQ(ReadFile(Path(".full")), "call.rec\n");  // no temporary file
    }
    for (const auto& e : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
    }
  }
}

TEST_F(CommandsTest, TwoAgcRunsInOneFolderKeepToTheirOwnFiles) {
  // Passes 0: each result depends on its own file only, whatever the timing.
  const std::string a = SpeechRecordFile(1500), b = SpeechRecordFile(1500).substr(34 * 700);
  WriteFile(Path("a.rec"), a);
  WriteFile(Path("b.rec"), b);
  WriteFile(Path("T.PCM"), "mine");
  const ShellRun r =
      Sh("for i in 1 2 3; do $Q agc a.rec --passes 0 & $Q agc b.rec --passes 0 & wait; done");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const auto& [name, bytes] : {std::pair{std::string("a"), a}, {"b", b}}) {
    WriteFile(Path(name + ".seq"), bytes);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Kv_AgcRecordFile(Path(name + ".seq").c_str(), 0), 1);
    EXPECT_TRUE(ReadFile(Path(name + ".rec")) == ReadFile(Path(name + ".seq"))) << name;
  }
  EXPECT_EQ(ReadFile(Path("T.PCM")), "mine");
  EXPECT_EQ(Listing(), "T.PCM a.rec a.seq b.rec b.seq ");
}

TEST_F(CommandsTest, ConvertingAgainGivesTheSameBytesOverTheFirstOutput) {
  const std::string call = SpeechRecordFile(1201);  // an odd last frame, dropped for GSM WAV
  WriteFile(Path("call.rec"), call);
  const ShellRun r =
      Sh("mkdir gsm pcm && $Q convert call.rec --out gsm && cp gsm/call.wav gsm.first && "
         "$Q convert --pcm call.rec --out pcm && cp pcm/call.wav pcm.first && "
         "$Q convert -f call.rec --out gsm && $Q convert --pcm --force call.rec --out pcm");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(ReadFile(Path("gsm/call.wav")) == ReadFile(Path("gsm.first")));
  EXPECT_TRUE(ReadFile(Path("pcm/call.wav")) == ReadFile(Path("pcm.first")));
  EXPECT_EQ(ReadFile(Path("gsm/call.wav")).size(), 60u + 600 * 65);
  EXPECT_EQ(ReadFile(Path("pcm/call.wav")).size(), 44u + 1201 * 320);
  EXPECT_TRUE(ReadFile(Path("call.rec")) == call);
  EXPECT_EQ(Listing("gsm") + Listing("pcm"), "call.wav call.wav ");  // no temporary file
}

TEST_F(CommandsTest, InfoIsValidJsonAndKnowsLargeFilesAndFfmpeg) {
  WriteFile(Path("bad\xff\xfe name.rec"), SpeechRecordFile(100));
  const ShellRun r = Sh(
      "truncate -s 5G big.rec && sox -n -r 8000 -c 1 -b 16 t.wav synth 1 sine 440 && "
      "ffmpeg -v error -i t.wav p.wav && ffmpeg -v error -i t.wav -c:a libgsm_ms g.wav && mkfifo f && "
      "$Q info --json bad*.rec big.rec p.wav g.wav f");
  EXPECT_EQ(r.exit_code, 2);  // big.rec (zeros) is no recording, f a FIFO
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(r.out.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 5u) << r.out;
  // The name's stray bytes become U+FFFD: plain ASCII JSON.
  EXPECT_EQ(lines[0].rfind("{\"file\": \"bad\\ufffd\\ufffd name.rec\", \"format\": 0,", 0), 0u)
      << lines[0];
  for (const std::string& line : lines) {
    for (unsigned char ch : line) EXPECT_LT(ch, 0x80) << line;
  }
  EXPECT_EQ(lines[1],
            "{\"file\": \"big.rec\", \"bytes\": 5368709120, \"error\": "
            "\"not a record file: 1024 of the first 1024 frames lack the GSM 6.10 signature\"}");
  EXPECT_NE(lines[2].find("\"format_name\": \"pcm\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("\"samples\": 8000, \"consistent\": true"), std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find("\"blocks\": 25, \"consistent\": true"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "{\"file\": \"f\", \"error\": \"a FIFO\"}");
}

#endif  // QUELLTAP_CMD

}  // namespace
}  // namespace quelltap::testing
