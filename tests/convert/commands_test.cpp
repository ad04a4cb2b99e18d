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
#include <map>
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
        "6.10 signature or the hook byte"},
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
      {"a FIFO", "mkfifo f.rec && $Q agc f.rec", 2, "quelltap agc: f.rec: a FIFO; left as it is",
       false, false},
      {"a record file", "$Q agc call.rec --passes 2", 0, "call.rec: 2 gain passes applied", true,
       false},
      {"a GSM WAV file from ffmpeg",
       "sox -n -r 8000 -c 1 -b 16 t.wav synth 1 sine 440 && ffmpeg -v error -i t.wav -c:a libgsm_ms g.wav && "
       "$Q agc g.wav && $Q info g.wav",
       0, "g.wav: gsm610, 1719 bytes, 1.00 s, 25 blocks, header consistent", false, false},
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
  EXPECT_EQ(
      lines[1],
      "{\"file\": \"big.rec\", \"bytes\": 5368709120, \"error\": "
      "\"not a record file: 1024 of the first 1024 frames lack the GSM 6.10 signature or the hook byte\"}");
  EXPECT_NE(lines[2].find("\"format_name\": \"pcm\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("\"samples\": 8000, \"consistent\": true"), std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find("\"blocks\": 25, \"consistent\": true"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "{\"file\": \"f\", \"error\": \"a FIFO\"}");
}

// Files users have that are not recordings: made here by sox and ffmpeg,
// and a few others. No command takes one for a record file: convert and agc
// refuse them with exit 2 and touch nothing, info never calls them "record".
TEST_F(CommandsTest, ForeignFilesAreNeverRecordings) {
  const ShellRun made =
      Sh("sox -n -r 8000 -c 1 -b 16 t.wav synth 1 sine 440 && sox t.wav t.flac && sox t.wav t.aiff "
         "&& sox t.wav t.au && sox t.wav t.ogg && ffmpeg -v error -i t.wav t.mp3 && "
         "ffmpeg -v error -i t.wav -rf64 always rf64.wav && sox t.wav -e mu-law mulaw.wav && "
         "sox t.wav -e floating-point float.wav && sox t.wav -r 44100 -c 2 wide.wav && "
         "ffmpeg -v error -f lavfi -i testsrc=size=16x16 -frames:v 1 t.png && "
         "ffmpeg -v error -f lavfi -i testsrc=size=16x16:rate=1 -frames:v 2 -c:v mjpeg t.avi && "
         "seq 1 2000 > notes.txt && rm t.wav");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  struct Case {
    const char* file;
    std::string reason;  // in convert's and agc's line
    bool wav;            // a WAV file info can describe
    std::string info;    // in info's line
  } cases[] = {
      {"t.flac", "a FLAC file, not a record file", false, ""},
      {"t.aiff", "an AIFF (IFF FORM) file, not a record file", false, ""},
      {"t.au", "a Sun/NeXT AU file, not a record file", false, ""},
      {"t.ogg", "an Ogg file, not a record file", false, ""},
      {"t.mp3", "an MPEG audio (MP3) file, not a record file", false, ""},
      {"rf64.wav", "an RF64 WAV file, not a record file", false, ""},
      {"t.png", "not a record file: ", false, ""},
      {"t.avi", "a RIFF file of another kind (AVI ), not a record file", false, ""},
      {"notes.txt", "not a record file: ", false, ""},
      {"mulaw.wav", "WAV file", true, "mulaw, 8058 bytes, 8000 Hz, 1 channel, 8 bits, 1.00 s"},
      {"float.wav", "WAV file", true, "float, "},
      {"wide.wav", "WAV file", true, "pcm, "},
  };
  std::map<std::string, std::string> before;
  for (const Case& c : cases) before[c.file] = ReadFile(Path(c.file));
  const std::string listing = Listing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string f = c.file;
    for (const std::string cmd : {"convert", "convert --pcm", "agc"}) {
      const ShellRun r = Sh("$Q " + cmd + " " + f);
      EXPECT_EQ(r.exit_code, 2) << cmd << ": " << r.err;
      EXPECT_EQ(r.out, "") << cmd;
      const std::string prefix = "quelltap " + cmd.substr(0, cmd.find(' ')) + ": " + f + ": ";
      EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << cmd << ": " << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << cmd << ": " << r.err;
      EXPECT_TRUE(ReadFile(Path(f)) == before[f]) << cmd << " changed the file";
      EXPECT_EQ(Listing(), listing) << cmd;
    }
    const ShellRun info = Sh("$Q info " + f);
    EXPECT_EQ(info.out.find("record"), std::string::npos) << info.out;
    if (c.wav) {
      EXPECT_EQ(info.exit_code, 0);
      EXPECT_NE(info.out.find(f + ": " + c.info), std::string::npos) << info.out;
      EXPECT_NE(info.out.find("(the library "), std::string::npos) << info.out;
    } else {
      EXPECT_EQ(info.exit_code, 2);
      EXPECT_EQ(info.err.rfind("quelltap info: " + f + ": " + c.reason, 0), 0u) << info.err;
      EXPECT_EQ(std::count(info.err.begin(), info.err.end(), '\n'), 1) << info.err;
    }
  }
  // A recording with some damaged frames is still a recording.
  std::string damaged = SpeechRecordFile(100);
  for (int k = 0; k < 100; k += 5) damaged[34 * k] = 0;
  WriteFile(Path("damaged.rec"), damaged);
  const ShellRun r = Sh("$Q convert damaged.rec && $Q info damaged.rec");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("damaged.rec: record, 3400 bytes, 2.00 s, 100 frames"), std::string::npos)
      << r.out;
}

// info reads lengths from the file's own header for any PCM WAV (sox's
// figures), a 14-byte format chunk, and a GSM WAV with a tag after its data.
TEST_F(CommandsTest, InfoGivesTrueLengthsOfAnyWav) {
  struct Case {
    const char* sox;  // sox options for the file
    const char* name;
    uint32_t rate, channels, bits;
    double seconds;
    bool library_reads;
  } cases[] = {
      {"-r 8000 -c 1 -b 16", "plain.wav", 8000, 1, 16, 1.5, true},
      {"-r 44100 -c 1 -b 16", "cd.wav", 44100, 1, 16, 9.5, false},
      {"-r 44100 -c 2 -b 16", "stereo.wav", 44100, 2, 16, 9.5, false},
      {"-r 8000 -c 1 -b 8", "eight.wav", 8000, 1, 8, 2.25, false},
      {"-r 48000 -c 2 -b 24", "deep.wav", 48000, 2, 24, 0.75, false},
      {"-r 16000 -c 6 -b 32", "many.wav", 16000, 6, 32, 1.0, false},
      {"-r 8000 -c 1 -e a-law", "alaw.wav", 8000, 1, 8, 3.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShellRun r =
        Sh(std::string("sox -n ") + c.sox + " " + c.name + " synth " + std::to_string(c.seconds) +
           " sine 440 && $Q info --json " + c.name + " && soxi -s " + c.name);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string json = r.out.substr(0, r.out.find('\n'));
    const std::string sox_samples = r.out.substr(r.out.find('\n') + 1);
    char expect[160];
    std::snprintf(expect, sizeof expect,
                  "\"rate\": %u, \"channels\": %u, \"bits\": %u, \"seconds\": %.2f, "
                  "\"duration\": %.2f, \"samples\": %s, \"consistent\": true",
                  c.rate, c.channels, c.bits, c.seconds, c.seconds,
                  sox_samples.substr(0, sox_samples.find('\n')).c_str());
    EXPECT_NE(json.find(expect), std::string::npos) << json << "\n" << expect;
    EXPECT_NE(json.find(c.library_reads ? "\"library_reads\": true" : "\"library_reads\": false"),
              std::string::npos)
        << json;
  }

  // A 14-byte format chunk (no bit count: the block holds one sample).
  auto le = [](uint32_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  const std::string data(24000, '\x01');
  WriteFile(Path("short-fmt.wav"), "RIFF" + le(4 + 22 + 8 + 24000, 4) + "WAVEfmt " + le(14, 4) +
                                       le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) +
                                       "data" + le(24000, 4) + data);
  // Our own GSM WAV, tagged after its data as music tools do.
  WriteFile(Path("call.rec"), SpeechRecordFile(500));
  ASSERT_EQ(Sh("$Q convert call.rec").exit_code, 0);
  std::string tagged = ReadFile(Path("call.wav"));
  tagged += "LIST" + le(18, 4) + "INFOINAM" + le(6, 4) + "title" + std::string(1, '\0');
  tagged.replace(4, 4, le(static_cast<uint32_t>(tagged.size() - 8), 4));
  WriteFile(Path("tagged.wav"), tagged);
  const ShellRun r = Sh("$Q info short-fmt.wav tagged.wav call.wav");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "short-fmt.wav: pcm, 24042 bytes, 8000 Hz, 1 channel, 16 bits, 1.50 s, 12000 samples, "
            "header consistent (the library's reader cannot open it: no \"fmt \" and \"data\" "
            "chunks found)\n"
            "tagged.wav: gsm610, 16336 bytes, 10.00 s, 250 blocks, header consistent\n"
            "call.wav: gsm610, 16310 bytes, 10.00 s, 250 blocks, header consistent\n");
}

// The name clash check looks at each name once: a bounded count of stat
// calls for 2,000 files, and a clash of the last file with the first is
// still found before anything is converted.
TEST_F(CommandsTest, TwoThousandFilesAreCheckedInLinearTime) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
  const std::string call = SpeechRecordFile(50);
  fs::create_directory(Path("in"));
  fs::create_directory(Path("out"));
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) WriteFile(Path("in/" + std::to_string(i) + ".rec"), call);
  // Every output exists already: the check runs in full, then every file is refused.
  for (int i = 0; i < kFiles; ++i) WriteFile(Path("out/" + std::to_string(i) + ".wav"), "older");
  // The leak checker of a sanitized build does not run under ptrace.
  ShellRun r =
      Sh("ASAN_OPTIONS=detect_leaks=0 strace -f -c -o .trace -e "
         "trace=newfstatat,statx,stat,lstat,fstat,getcwd $Q convert --out out in/*.rec");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), kFiles);
  const std::string trace = ReadFile(Path(".trace"));
  uint64_t calls = 0;
  for (size_t at = 0, nl; (nl = trace.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = trace.substr(at, nl - at);
    unsigned long long n = 0;
    char name[64] = {};
    double pct, secs;
    unsigned long long usecs;
    if (std::sscanf(line.c_str(), "%lf %lf %llu %llu %*s %63s", &pct, &secs, &usecs, &n, name) >=
            4 &&
        std::string(name).find("total") == std::string::npos) {
      calls += n;
    }
  }
  EXPECT_GT(calls, uint64_t{kFiles});
  EXPECT_LT(calls, uint64_t{12} * kFiles) << trace;  // a pairwise check makes millions

  // The last name clashes with the first: found, nothing converted.
  fs::copy_file(Path("in/0.rec"), Path("in/x.rec"));
  fs::create_directory(Path("in2"));
  fs::copy_file(Path("in/0.rec"), Path("in2/0.rec"));
  r = Sh("rm out/*.wav && $Q convert --out out in/*.rec in2/0.rec");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "quelltap convert: in/0.rec and in2/0.rec would both be written to out/0.wav; "
            "nothing converted\n");
  EXPECT_EQ(Listing("out"), "");
}

// The command leaves the size limit to the library: a record file between
// 4.0 and 4.18 GiB, whose GSM WAV the header can hold, goes to the export
// (here into a full disk, which the export reports).
TEST_F(CommandsTest, TheSizeLimitIsTheExportsOwn) {
  if (::geteuid() != 0 || !CanMountTmpfs()) GTEST_SKIP() << "needs root and a tmpfs";
  WriteFile(Path("big.rec"), SpeechRecordFile(2000));
  const ShellRun r =
      Sh("truncate -s 4400000000 big.rec && mkdir full && unshare -m sh -c 'mount -t tmpfs -o "
         "size=64k tmpfs full && $Q convert big.rec --out full; r=$?; ls full > .full; exit $r'");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("4 GiB (4400000000 bytes), more than the library can read"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.rfind("quelltap convert: big.rec: ", 0), 0u) << r.err;
  EXPECT_EQ(ReadFile(Path(".full")), "");
  EXPECT_EQ(fs::file_size(Path("big.rec")), 4400000000u);
}

#endif  // QUELLTAP_CMD

}  // namespace
}  // namespace quelltap::testing
