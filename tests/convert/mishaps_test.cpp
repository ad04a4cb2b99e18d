// The conversion exports and the file AGC under ordinary mishaps, from the
// outside: a file the process may not read, a full disk, the same file under
// a second name or a link, a FIFO, a file over 4 GiB, WAV files written by
// ffmpeg and sox. Each case runs in a child process (under a time-out, so a
// hang fails instead of blocking the suite) and reports what is left on disk.
// Host only: runs ffmpeg and sox through the shell (std::system).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "convert/convert_support.h"
#include "data/signal.h"
#include "data/speech.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExports[] = {"ConvertRecordFileToWavFile", "RecordFileToWaveFile",
                                    "ConvertRecordFileToPcmWaveFile", "Gsm2WaveFile",
                                    "AgcRecordFile"};

int32_t CallExport(const std::string& name, const std::string& in, const std::string& out) {
  if (name == "ConvertRecordFileToWavFile")
    return Kv_ConvertRecordFileToWavFile(in.c_str(), out.c_str());
  if (name == "RecordFileToWaveFile") return Kv_RecordFileToWaveFile(in.c_str(), out.c_str());
  if (name == "ConvertRecordFileToPcmWaveFile") {
    return Kv_ConvertRecordFileToPcmWaveFile(in.c_str(), out.c_str(), 0);
  }
  if (name == "Gsm2WaveFile") return Kv_Gsm2WaveFile(in.c_str(), out.c_str());
  return Kv_AgcRecordFile(in.c_str(), 1);
}

// The bytes of a regular file of at most 1 GiB, else "" (never opens a FIFO).
std::string Contents(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > (uintmax_t{1} << 30)) return "";
  return ReadFile(path);
}

// Where a case works: `in` and `out` in `dir`; `known` are names the case
// made on purpose (links, FIFOs), which may stay.
struct Scene {
  std::string dir;
  std::string in;
  std::string out;
  std::vector<std::string> known;
  bool drop_rights = false;  // run the export as a user who may not read `in`
  bool full_disk = false;    // `dir` is a small tmpfs
};

using CaseSetup = std::function<void(Scene&)>;

constexpr const char kOldOutput[] = "an older output, to be kept on failure";

std::string Snapshot(const Scene& s, const std::string& input_before, int32_t result) {
  std::string report = "result=" + std::to_string(result);
  struct stat st {};
  const bool big = ::stat(s.in.c_str(), &st) == 0 && st.st_size > (int64_t{1} << 30);
  std::string input = "gone";
  if (::lstat(s.in.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    input = "fifo";
  } else if (::stat(s.in.c_str(), &st) == 0) {
    input = (big ? st.st_size == 5ll << 30 : Contents(s.in) == input_before) ? "same" : "changed";
  }
  report += " input=" + input;
  if (s.out != s.in) {
    std::string output = "absent";
    if (::lstat(s.out.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      output = "fifo";
    } else if (::stat(s.out.c_str(), &st) == 0) {
      const std::string bytes = Contents(s.out);
      output = bytes == kOldOutput     ? "old"
               : bytes == input_before ? "input"
                                       : "new:" + std::to_string(bytes.size());
    }
    report += " output=" + output;
  }
  std::vector<std::string> extra;
  for (const auto& e : fs::directory_iterator(s.dir)) {
    const std::string p = e.path().string();
    if (p != s.in && p != s.out && std::find(s.known.begin(), s.known.end(), p) == s.known.end()) {
      extra.push_back(e.path().filename().string());
    }
  }
  std::sort(extra.begin(), extra.end());
  report += " extra=";
  for (const std::string& x : extra) report += x + ";";
  return report;
}

// Runs one case in a child process: set up, call, report. "timeout" when the
// call does not return within 20 s.
std::string RunCase(const std::string& dir, const std::string& export_name,
                    const CaseSetup& setup) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::alarm(20);
    Scene s{dir, dir + "/in.rec", dir + "/out.wav", {}};
    std::string report;
    setup(s);
    const std::string before = Contents(s.in);
    // As user 65534 for the call only (the saved ids take the rights back
    // for the look at what is left).
    const bool drop = s.drop_rights && ::geteuid() == 0;
    if (drop && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 0) != 0 ||
                 ::setresuid(65534, 65534, 0) != 0)) {
      report = "cannot drop rights";
    }
    if (report.empty()) {
      const uint32_t handles = QSim_OpenFileCount();
      const int32_t result = CallExport(export_name, s.in, s.out);
      if (drop && (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0)) ::_exit(4);
      report = Snapshot(s, before, result);
      if (QSim_OpenFileCount() != handles) report += " handles-left-open";
    }
    if (::write(pipe_fds[1], report.data(), report.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGALRM ? "timeout" : "crashed";
  return report;
}

// The record file every case starts from: 1200 frames of speech (40800 bytes).
const std::string& Speech() {
  static const std::string bytes = SpeechRecordFile(1200);
  return bytes;
}

void Plain(Scene& s) {
  WriteFile(s.in, Speech());
  WriteFile(s.out, kOldOutput);
}

// A private mount namespace with a 64 KiB tmpfs on the case's folder, made
// before any file of the case. False when the machine cannot make it.
bool MountSmallTmpfs(const std::string& dir) {
  return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
}

class MishapsTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  LogCapture log;
  CodecSettings settings;
  int cases_ = 0;
  // A fresh folder per case, open to the user the rights are dropped to.
  std::string CaseDir() {
    const std::string d = dir.File("case" + std::to_string(++cases_));
    fs::create_directory(d);
    fs::permissions(d, fs::perms::all);
    fs::permissions(dir.path(), fs::perms::all);
    return d;
  }
};

TEST_F(MishapsTest, EveryExportKeepsTheRecordingAndReportsFailure) {
  const std::string failed = "result=0 input=same output=old extra=";
  const bool can_mount = [] {
    // Probed in a child: the namespace must not outlive the probe.
    const pid_t pid = ::fork();
    if (pid == 0) {
      char d[] = "/tmp/mount-probe.XXXXXX";
      const bool ok = ::mkdtemp(d) != nullptr && MountSmallTmpfs(d);
      if (ok) ::umount(d);
      ::rmdir(d);
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  if (!can_mount)
    std::printf("no tmpfs here (not root?): a full disk is injected through the platform seam\n");

  struct Case {
    const char* what;
    CaseSetup setup;
    std::map<std::string, std::string> want;  // by export; the default is `failed`
    std::string all = "";                     // the default when set
  } cases[] = {
      {"converts when nothing goes wrong",
       Plain,
       {{"ConvertRecordFileToWavFile", "result=1 input=gone output=new:39060 extra="},
        {"RecordFileToWaveFile", "result=1 input=same output=new:39060 extra="},
        {"ConvertRecordFileToPcmWaveFile", "result=1 input=same output=new:384044 extra="},
        {"Gsm2WaveFile", "result=1 input=same output=new:384044 extra="},
        {"AgcRecordFile", "result=1 input=changed output=old extra="}}},
      {"input the process may not read",
       [](Scene& s) {
         Plain(s);
         ::chmod(s.in.c_str(), ::geteuid() == 0 ? 0600 : 0);
         s.drop_rights = true;
       },
       {}},
      {"full disk",
       [can_mount](Scene& s) {
         if (can_mount && !MountSmallTmpfs(s.dir)) std::abort();
         Plain(s);
         if (!can_mount) QSim_FailFileWrites(1000000);
       },
       {}},
      {"missing input",
       [](Scene& s) { WriteFile(s.out, kOldOutput); },
       {},
       "result=0 input=gone output=old extra="},
      {"input is a FIFO",
       [](Scene& s) {
         ::mkfifo(s.in.c_str(), 0600);
         WriteFile(s.out, kOldOutput);
       },
       {},
       "result=0 input=fifo output=old extra="},
      {"output is a FIFO",
       [](Scene& s) {
         WriteFile(s.in, Speech());
         ::mkfifo(s.out.c_str(), 0600);
       },
       {{"AgcRecordFile", "result=1 input=changed output=fifo extra="}},
       "result=0 input=same output=fifo extra="},
      {"input over 4 GiB",
       [](Scene& s) {
         WriteFile(s.in, "");
         if (::truncate(s.in.c_str(), 5ll << 30) != 0) std::abort();
         WriteFile(s.out, kOldOutput);
       },
       {}},
  };
  for (const Case& c : cases) {
    for (const char* e : kExports) {
      SCOPED_TRACE(std::string(c.what) + ", Kv_" + e);
      const auto it = c.want.find(e);
      EXPECT_EQ(RunCase(CaseDir(), e, c.setup), it != c.want.end() ? it->second
                                                : c.all.empty()    ? failed
                                                                   : c.all);
    }
  }
}

TEST_F(MishapsTest, AnOutputThatIsTheInputIsRefused) {
  struct Case {
    const char* what;
    CaseSetup setup;
  } cases[] = {
      {"the same name",
       [](Scene& s) {
         WriteFile(s.in, Speech());
         s.out = s.in;
       }},
      {"a second path",
       [](Scene& s) {
         WriteFile(s.in, Speech());
         s.out = s.dir + "/./in.rec";
       }},
      {"a hard link",
       [](Scene& s) {
         WriteFile(s.in, Speech());
         if (::link(s.in.c_str(), s.out.c_str()) != 0) std::abort();
       }},
      {"a symbolic link",
       [](Scene& s) {
         WriteFile(s.in, Speech());
         if (::symlink(s.in.c_str(), s.out.c_str()) != 0) std::abort();
       }},
  };
  for (const Case& c : cases) {
    for (const char* e : kExports) {
      if (std::string(e) == "AgcRecordFile") continue;  // no output of its own
      SCOPED_TRACE(std::string(c.what) + ", Kv_" + e);
      const std::string report = RunCase(CaseDir(), e, c.setup);
      EXPECT_TRUE(report == "result=0 input=same extra=" ||
                  report == "result=0 input=same output=input extra=")
          << report;
    }
  }
  // A GSM WAV file converted onto itself: refused at once instead of growing.
  const std::string d = CaseDir();
  WriteFile(d + "/r.rec", Speech());
  ASSERT_EQ(Kv_RecordFileToWaveFile((d + "/r.rec").c_str(), (d + "/g.wav").c_str()), 1);
  const std::string gsm = ReadFile(d + "/g.wav");
  EXPECT_EQ(Kv_ConvertRecordFileToPcmWaveFile((d + "/g.wav").c_str(), (d + "/./g.wav").c_str(), 0),
            0);
  EXPECT_EQ(ReadFile(d + "/g.wav"), gsm);
  EXPECT_NE(log.text().find("is the input file itself"), std::string::npos);
}

TEST_F(MishapsTest, TheFileAgcKeepsLinksAndMode) {
  const std::string d = CaseDir();
  const std::string target = d + "/call.rec";
  WriteFile(target, Speech());
  ::chmod(target.c_str(), 0640);
  ASSERT_EQ(::symlink(target.c_str(), (d + "/sym.rec").c_str()), 0);
  ASSERT_EQ(::link(target.c_str(), (d + "/hard.rec").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  for (const char* name : {"sym.rec", "hard.rec", "call.rec"}) {
    SCOPED_TRACE(name);
    const std::string old = ReadFile(target);
    ASSERT_EQ(Kv_AgcRecordFile((d + "/" + name).c_str(), 1), 1);
    struct stat after {};
    ASSERT_EQ(::lstat((d + "/sym.rec").c_str(), &after), 0);
    EXPECT_TRUE(S_ISLNK(after.st_mode));  // the link stays a link
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // treated in place: both names still one file
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(d + "/hard.rec"), ReadFile(target));
    EXPECT_EQ(ReadFile(target).size(), old.size());
    EXPECT_NE(ReadFile(target), old);
  }
  // A plain file with one link is replaced by a rename and keeps its mode.
  const std::string plain = d + "/plain.rec";
  WriteFile(plain, Speech());
  ::chmod(plain.c_str(), 0604);
  ASSERT_EQ(Kv_AgcRecordFile(plain.c_str(), 1), 1);
  struct stat st {};
  ASSERT_EQ(::stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 4);
}

// A WAV file written by ffmpeg or sox from 1 s of a tone.
std::string PeerWav(const std::string& dir, const std::string& name, const std::string& make) {
  const std::string tone = dir + "/tone.wav";
  const std::string out = dir + "/" + name;
  if (Shell("sox -n -r 8000 -c 1 -b 16 '" + tone + "' synth 1 sine 440 gain -6 2>/dev/null") != 0 ||
      Shell(make + " 2>/dev/null") != 0) {
    return "";
  }
  fs::remove(tone);
  return out;
}

// The samples ffmpeg decodes from a file.
std::vector<int16_t> FfmpegDecode(const std::string& wav) {
  const std::string raw = wav + ".raw";
  if (Shell("ffmpeg -v error -y -i '" + wav + "' -f s16le '" + raw + "' 2>/dev/null") != 0)
    return {-1};
  const std::vector<int16_t> samples = ToSamples(ReadFile(raw));
  fs::remove(raw);
  return samples;
}

TEST_F(MishapsTest, GsmWavFromFfmpegWithItsListChunk) {
  const std::string d = CaseDir();
  const std::string wav = PeerWav(
      d, "ff.wav", "ffmpeg -v error -i '" + d + "/tone.wav' -c:a libgsm_ms '" + d + "/ff.wav'");
  ASSERT_FALSE(wav.empty()) << "ffmpeg cannot write GSM 6.10";
  const std::string bytes = ReadFile(wav);
  const size_t data = bytes.find("data");
  ASSERT_NE(bytes.find("LIST"), std::string::npos);
  ASSERT_GT(data, 52u);  // not the fixed layout
  const uint32_t data_size =
      codec::LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + data + 4);
  ASSERT_EQ(data_size, 25u * 65);

  WaveFileInfo info{};
  ASSERT_EQ(Kv_OpenWaveFile(wav.c_str(), &info), 1);
  EXPECT_EQ(info.format, 49u);
  EXPECT_EQ(info.data_offset, data + 8);
  EXPECT_EQ(info.seconds, 1u);
  os::CloseFile(info.file);
  EXPECT_EQ(ReaderDecode(wav).size(), 25u * 320);

  // Decoded to PCM: ffmpeg's own samples.
  ASSERT_EQ(Kv_ConvertRecordFileToPcmWaveFile(wav.c_str(), (d + "/p.wav").c_str(), 0), 1);
  const std::vector<int16_t> ours = ToSamples(ReadFile(d + "/p.wav").substr(44));
  EXPECT_EQ(ours, FfmpegDecode(wav));

  // Treated: the blocks of its data chunk, decoded, passed and coded again;
  // its LIST chunk (the title) kept before the data, as it was.
  std::vector<int16_t> pcm(25 * 320);
  codec::GSMPARA decoder, encoder;
  for (int b = 0; b < 25; ++b) {
    codec::DecodeBlock(decoder, reinterpret_cast<const uint8_t*>(bytes.data()) + data + 8 + b * 65,
                       &pcm[b * 320]);
  }
  codec::GainStageState gain = codec::SharedGainState();
  for (int f = 0; f < 50; ++f) codec::RunGainStage(gain, &pcm[f * 160], 160, 2);
  std::string expected;
  for (int b = 0; b < 25; ++b) {
    uint8_t block[65];
    codec::EncodeBlock(encoder, &pcm[b * 320], block);
    expected.append(reinterpret_cast<char*>(block), 65);
  }
  ASSERT_EQ(Kv_AgcRecordFile(wav.c_str(), 2), 1);
  const std::string treated = ReadFile(wav);
  const size_t list = 52;
  ASSERT_EQ(bytes.compare(list, 4, "LIST"), 0);
  const size_t list_bytes = data - list;
  ASSERT_EQ(treated.size(), 60u + list_bytes + 25 * 65);
  EXPECT_EQ(treated.substr(list, list_bytes), bytes.substr(list, list_bytes));
  EXPECT_EQ(treated.compare(list + list_bytes, 4, "data"), 0);
  EXPECT_TRUE(treated.substr(60 + list_bytes) == expected);
  EXPECT_EQ(FfmpegDecode(wav).size(), 25u * 320);

  // A GSM WAV file whose chunks cannot be found is refused, not read as noise.
  std::string broken = bytes;
  broken.replace(data, 4, "dada");
  WriteFile(d + "/broken.wav", broken);
  log.Clear();
  EXPECT_EQ(Kv_AgcRecordFile((d + "/broken.wav").c_str(), 1), 0);
  EXPECT_EQ(ReadFile(d + "/broken.wav"), broken);
  EXPECT_EQ(
      Kv_ConvertRecordFileToPcmWaveFile((d + "/broken.wav").c_str(), (d + "/q.wav").c_str(), 0), 0);
  EXPECT_FALSE(fs::exists(d + "/q.wav"));
  EXPECT_NE(log.text().find("no \"fmt \" and \"data\" chunks found"), std::string::npos);
}

TEST_F(MishapsTest, PcmWavFromFfmpegIsReadFromItsDataChunk) {
  const std::string d = CaseDir();
  const std::string wav =
      PeerWav(d, "ff.wav", "ffmpeg -v error -i '" + d + "/tone.wav' '" + d + "/ff.wav'");
  ASSERT_FALSE(wav.empty());
  const std::string bytes = ReadFile(wav);
  const size_t data = bytes.find("data");
  ASSERT_GT(data, 36u);
  WaveFileInfo info{};
  ASSERT_EQ(Kv_OpenWaveFile(wav.c_str(), &info), 1);
  EXPECT_EQ(info.format, 1u);
  EXPECT_EQ(info.data_offset, data + 8);
  EXPECT_EQ(info.seconds, 1u);
  os::CloseFile(info.file);
  EXPECT_EQ(ReaderDecode(wav), FfmpegDecode(wav));
}

TEST_F(MishapsTest, UnknownFormatsEndAReadLoopAndAreLeftAlone) {
  const std::string d = CaseDir();
  for (const std::string& encoding : {std::string("mu-law"), std::string("floating-point")}) {
    SCOPED_TRACE(encoding);
    const std::string wav =
        PeerWav(d, "u.wav", "sox '" + d + "/tone.wav' -e " + encoding + " '" + d + "/u.wav'");
    ASSERT_FALSE(wav.empty());
    const std::string bytes = ReadFile(wav);
    WaveFileInfo info{};
    ASSERT_EQ(Kv_OpenWaveFile(wav.c_str(), &info), 1);
    EXPECT_TRUE(info.format == 7 || info.format == 3 || info.format == 0xFFFE) << info.format;
    std::vector<uint8_t> storage(8 + 320 * 4);
    auto* block = reinterpret_cast<WaveDataBlock*>(storage.data());
    uint32_t got = 7;
    int loops = 0;
    while (Kv_ReadWaveFileData(&info, block, &got, 4) == 1 && ++loops < 100) {
    }
    EXPECT_EQ(loops, 0);
    EXPECT_EQ(got, 0u);
    os::CloseFile(info.file);
    EXPECT_EQ(Kv_ConvertRecordFileToPcmWaveFile(wav.c_str(), (d + "/p.wav").c_str(), 0), 1);
    EXPECT_FALSE(fs::exists(d + "/p.wav"));
    EXPECT_EQ(Kv_AgcRecordFile(wav.c_str(), 1), 1);
    EXPECT_EQ(ReadFile(wav), bytes);
  }
}

TEST_F(MishapsTest, FifosAndDirectoriesAreRefusedWithoutBlocking) {
  const std::string d = CaseDir();
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (d + "/zero").c_str()), 0);
  for (const char* name : {"fifo", "zero", "."}) {
    SCOPED_TRACE(name);
    const std::string path = d + "/" + name;
    const std::string report = RunCase(d, "", [path](Scene& s) {
      s.in = path;
      s.out = path;
    });
    EXPECT_NE(report, "timeout");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(20);
      WaveFileInfo info{};
      ::_exit(Kv_OpenWaveFile(path.c_str(), &info) == 0 && QSim_OpenFileCount() == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Files users have that are no record file, made by sox and ffmpeg from 1 s
// of a tone (and a few by hand); `kind` says what the WAV-aware calls see.
struct Foreign {
  std::string name;
  std::string bytes;
  char kind;  // 'p' a WAV the library leaves alone, 'g' a GSM WAV it converts, 'x' anything else
};

std::vector<Foreign> ForeignFiles(const std::string& dir) {
  const std::string tone = dir + "/tone.wav";
  if (Shell("sox -n -r 8000 -c 1 -b 16 '" + tone + "' synth 1 sine 440 gain -6 2>/dev/null") != 0)
    return {};
  struct Make {
    const char* name;
    std::string command;  // OUT is replaced by the output's path
    char kind;
  } makes[] = {
      {"pcm.wav", "sox TONE OUT", 'p'},
      {"gsm.wav", "sox TONE -e gsm-full-rate OUT", 'g'},
      {"ffmpeg-gsm.wav", "ffmpeg -v error -i TONE -c:a libgsm_ms OUT", 'g'},
      {"rf64.wav", "ffmpeg -v error -i TONE -rf64 always OUT", 'x'},
      {"flac.flac", "sox TONE OUT", 'x'},
      {"mp3.mp3", "ffmpeg -v error -i TONE -c:a libmp3lame OUT", 'x'},
      {"mp3-no-tag.mp3", "ffmpeg -v error -i TONE -c:a libmp3lame -id3v2_version 0 -write_xing 0 OUT",
       'x'},
      {"vorbis.ogg", "ffmpeg -v error -i TONE -c:a libvorbis OUT", 'x'},
      {"aiff.aiff", "sox TONE OUT", 'x'},
      {"au.au", "sox TONE OUT", 'x'},
      {"raw-pcm.raw", "sox TONE -t raw OUT", 'x'},
      {"raw-alaw.raw", "sox TONE -t raw -e a-law OUT", 'x'},
      {"avi.avi", "ffmpeg -v error -f lavfi -i color=c=red:s=16x16:d=1 -i TONE -shortest OUT", 'x'},
      {"png.png", "ffmpeg -v error -f lavfi -i color=c=red:s=16x16 -frames:v 1 OUT", 'x'},
  };
  std::vector<Foreign> files;
  for (const Make& m : makes) {
    const std::string out = dir + "/" + m.name;
    std::string command = m.command;
    if (command.find("TONE") != std::string::npos)
      command.replace(command.find("TONE"), 4, "'" + tone + "'");
    command.replace(command.find("OUT"), 3, "'" + out + "'");
    if (Shell(command + " 2>/dev/null") != 0) return {};
    files.push_back({m.name, ReadFile(out), m.kind});
    fs::remove(out);
  }
  std::string text;
  while (text.size() < 40000) text += "Call notes: the customer rang back about the order.\n";
  files.push_back({"notes.txt", text, 'x'});
  files.push_back({"zeros", std::string(40000, '\0'), 'x'});
  fs::remove(tone);
  return files;
}

TEST_F(MishapsTest, FilesThatAreNoRecordFileAreRefusedAndKept) {
  const std::vector<Foreign> files = ForeignFiles(CaseDir());
  ASSERT_FALSE(files.empty()) << "sox or ffmpeg cannot make the foreign files";
  const std::string refused = "result=0 input=same output=old extra=";
  for (const Foreign& f : files) {
    for (const char* e : kExports) {
      SCOPED_TRACE(f.name + ", Kv_" + e);
      const std::string ex = e;
      std::string want = refused;
      if (ex == "ConvertRecordFileToPcmWaveFile" && f.kind == 'p') {
        want = "result=1 input=same output=old extra=";  // a PCM WAV is left alone
      } else if (ex == "ConvertRecordFileToPcmWaveFile" && f.kind == 'g') {
        want = "result=1 input=same output=new:16044 extra=";  // 25 blocks decoded
      } else if (ex == "AgcRecordFile" && f.kind == 'p') {
        want = "result=1 input=same output=old extra=";
      } else if (ex == "AgcRecordFile" && f.kind == 'g') {
        want = "result=1 input=changed output=old extra=";
      }
      log.Clear();
      EXPECT_EQ(RunCase(CaseDir(), e, [&f](Scene& s) {
                  WriteFile(s.in, f.bytes);
                  WriteFile(s.out, kOldOutput);
                }),
                want);
    }
  }
  // The reason is named, and the reader refuses them too.
  const std::string d = CaseDir();
  for (const Foreign& f : files) {
    if (f.kind != 'x') continue;
    SCOPED_TRACE(f.name);
    WriteFile(d + "/f", f.bytes);
    log.Clear();
    EXPECT_EQ(Kv_RecordFileToWaveFile((d + "/f").c_str(), (d + "/o.wav").c_str()), 0);
    EXPECT_NE(log.text().find("f is not a record file: "), std::string::npos) << log.text();
    WaveFileInfo info{};
    EXPECT_EQ(Kv_OpenWaveFile((d + "/f").c_str(), &info), 0);
    EXPECT_FALSE(fs::exists(d + "/o.wav"));
  }
  WriteFile(d + "/f", files[4].bytes);  // the FLAC file
  log.Clear();
  EXPECT_EQ(Kv_Gsm2WaveFile((d + "/f").c_str(), (d + "/o.wav").c_str()), 0);
  EXPECT_NE(log.text().find("it starts like a FLAC file; nothing done"), std::string::npos)
      << log.text();
  EXPECT_EQ(QSim_OpenFileCount(), 0u);
}

TEST_F(MishapsTest, ARecordingWithAFewDamagedFramesIsStillOne) {
  // One frame in four damaged (a zeroed disk block does this to a short
  // call) is a recording; one more makes it foreign.
  const std::string d = CaseDir();
  struct Case {
    uint32_t frames;
    uint32_t damaged;  // frames zeroed from frame 10 on
    int32_t result;
  } cases[] = {{1200, 120, 1}, {1200, 300, 1}, {1200, 301, 0}, {40, 10, 1}, {40, 11, 0}, {0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.damaged << " of " << c.frames);
    std::string bytes = SpeechRecordFile(c.frames);
    if (c.damaged > 0) bytes.replace(10 * 34, c.damaged * 34, std::string(c.damaged * 34, '\0'));
    WriteFile(d + "/r.rec", bytes);
    fs::remove(d + "/o.wav");
    EXPECT_EQ(Kv_RecordFileToWaveFile((d + "/r.rec").c_str(), (d + "/o.wav").c_str()), c.result);
    EXPECT_EQ(fs::exists(d + "/o.wav"), c.result == 1);
    const std::string before = ReadFile(d + "/r.rec");
    EXPECT_EQ(Kv_AgcRecordFile((d + "/r.rec").c_str(), 1), c.frames == 0 ? 0 : c.result)
        << "a file under 60 bytes cannot be probed";
    if (c.result == 0) {
      EXPECT_EQ(ReadFile(d + "/r.rec"), before);
    }
  }
}

// Appends a chunk to a WAV file and adds its size to the RIFF size.
std::string WithChunk(std::string wav, const std::string& id, const std::string& body) {
  std::string chunk = id;
  for (int i = 0; i < 4; ++i) chunk += static_cast<char>((body.size() >> (8 * i)) & 0xFF);
  chunk += body;
  if (body.size() % 2 == 1) chunk += '\0';
  if (wav.size() % 2 == 1) wav += '\0';  // the pad byte after an odd data chunk
  wav += chunk;
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
  return wav;
}

// Samples sox counts in a WAV file, -1 when it cannot.
long SoxSamples(const std::string& path) {
  const std::string raw = path + ".raw";
  if (Shell("sox '" + path + "' -t raw -e signed -b 16 '" + raw + "' 2>/dev/null") != 0) return -1;
  const long n = static_cast<long>(fs::file_size(raw) / 2);
  fs::remove(raw);
  return n;
}

TEST_F(MishapsTest, ChunksAfterTheDataAreNoAudio) {
  const std::string d = CaseDir();
  WriteFile(d + "/r.rec", SpeechRecordFile(1201));
  ASSERT_EQ(Kv_RecordFileToWaveFile((d + "/r.rec").c_str(), (d + "/ours.wav").c_str()), 1);
  const std::string ours = ReadFile(d + "/ours.wav");  // 600 blocks: an even data size
  WriteFile(d + "/odd.rec", SpeechRecordFile(1202 + 2));
  ASSERT_EQ(Kv_RecordFileToWaveFile((d + "/odd.rec").c_str(), (d + "/odd.wav").c_str()), 1);
  const std::string odd = ReadFile(d + "/odd.wav");  // 601 blocks: odd, no pad byte
  ASSERT_EQ(Shell("sndfile-metadata-set --str-title 'A title' --str-artist 'Someone' '" + d +
                  "/ours.wav' '" + d + "/sndfile.wav' >/dev/null 2>&1"),
            0);
  std::string list = "INFOINAM";
  list += std::string("\x08\0\0\0A title\0", 12);
  struct Case {
    const char* what;
    std::string bytes;
    std::string plain;  // the same audio with nothing after it, for ffmpeg
  } cases[] = {
      {"tagged by sndfile-metadata-set", ReadFile(d + "/sndfile.wav"), d + "/sndfile.wav"},
      {"a LIST chunk after our data", WithChunk(ours, "LIST", list), d + "/ours.wav"},
      {"a LIST chunk after odd data", WithChunk(odd, "LIST", list), d + "/odd.wav"},
      {"LIST and a second data chunk",
       WithChunk(WithChunk(ours, "LIST", list), "data", std::string(650, '\x55')),
       d + "/ours.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wav = d + "/t.wav";
    WriteFile(wav, c.bytes);
    ASSERT_NE(c.bytes.find("LIST"), std::string::npos);
    const long samples = SoxSamples(wav);
    ASSERT_GT(samples, 0);
    const uint32_t data_size = codec::LoadLe32(reinterpret_cast<const uint8_t*>(c.bytes.data()) + 56);
    ASSERT_EQ(data_size / 65 * 320, static_cast<uint32_t>(samples));
    // The reader.
    WaveFileInfo info{};
    ASSERT_EQ(Kv_OpenWaveFile(wav.c_str(), &info), 1);
    EXPECT_EQ(info.seconds, static_cast<uint32_t>(samples / 8000));
    os::CloseFile(info.file);
    EXPECT_EQ(static_cast<long>(ReaderDecode(wav).size()), samples);
    // The converter: the samples ffmpeg decodes, no more.
    log.Clear();
    ASSERT_EQ(Kv_ConvertRecordFileToPcmWaveFile(wav.c_str(), (d + "/p.wav").c_str(), 0), 1);
    const std::vector<int16_t> pcm = ToSamples(ReadFile(d + "/p.wav").substr(44));
    EXPECT_EQ(static_cast<long>(pcm.size()), samples);
    EXPECT_EQ(pcm, FfmpegDecode(c.plain));
    EXPECT_EQ(log.text().find("second \"data\" chunk") != std::string::npos,
              std::string(c.what).find("second") != std::string::npos)
        << log.text();
    // The AGC: as many samples, and every byte after the data kept.
    ASSERT_EQ(Kv_AgcRecordFile(wav.c_str(), 1), 1);
    const std::string treated = ReadFile(wav);
    EXPECT_EQ(SoxSamples(wav), samples);
    const size_t tail = 60 + data_size + (data_size & 1);
    ASSERT_EQ(treated.size(), c.bytes.size());
    EXPECT_TRUE(treated.substr(tail) == c.bytes.substr(tail));
    EXPECT_EQ(codec::LoadLe32(reinterpret_cast<const uint8_t*>(treated.data()) + 4),
              treated.size() - 8);
    EXPECT_NE(treated.substr(60, data_size), c.bytes.substr(60, data_size));
  }
  EXPECT_EQ(QSim_OpenFileCount(), 0u);
}

TEST_F(MishapsTest, ALawWavDecodesBeforeAnyCardStarts) {
  const std::string d = CaseDir();
  const std::string wav = PeerWav(d, "a.wav", "sox '" + d + "/tone.wav' -e a-law '" + d + "/a.wav'");
  ASSERT_FALSE(wav.empty());
  const std::vector<int16_t> want = FfmpegDecode(wav);
  ASSERT_EQ(want.size(), 8000u);
  // A fresh process that never starts the library.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
    ::_exit(ReaderDecode(wav) == want ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(MishapsTest, FilesTheCallerMayNotWriteAreNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  const std::string failed = "result=0 input=same output=old extra=";
  const auto give = [](const std::string& path, mode_t mode) {
    if (::chown(path.c_str(), 65534, 65534) != 0 || ::chmod(path.c_str(), mode) != 0) std::abort();
  };
  struct Case {
    const char* what;
    CaseSetup setup;
    std::map<std::string, std::string> want;  // by export; the default is `failed`
  } cases[] = {
      {"an own output of mode 444",
       [give](Scene& s) {
         Plain(s);
         give(s.in, 0644);
         give(s.out, 0444);
         s.drop_rights = true;
       },
       {{"AgcRecordFile", "result=1 input=changed output=old extra="}}},
      {"another user's output of mode 644",
       [give](Scene& s) {
         Plain(s);
         give(s.in, 0644);
         s.drop_rights = true;
       },
       {{"AgcRecordFile", "result=1 input=changed output=old extra="}}},
      {"an own recording of mode 444",
       [give](Scene& s) {
         WriteFile(s.in, Speech());
         give(s.in, 0444);
         s.drop_rights = true;
       },
       {{"ConvertRecordFileToWavFile", "result=1 input=gone output=new:39060 extra="},
        {"RecordFileToWaveFile", "result=1 input=same output=new:39060 extra="},
        {"ConvertRecordFileToPcmWaveFile", "result=1 input=same output=new:384044 extra="},
        {"Gsm2WaveFile", "result=1 input=same output=new:384044 extra="},
        {"AgcRecordFile", "result=0 input=same output=absent extra="}}},
      {"another user's recording of mode 644",
       [](Scene& s) {
         WriteFile(s.in, Speech());
         s.drop_rights = true;
       },
       {{"ConvertRecordFileToWavFile", "result=1 input=gone output=new:39060 extra="},
        {"RecordFileToWaveFile", "result=1 input=same output=new:39060 extra="},
        {"ConvertRecordFileToPcmWaveFile", "result=1 input=same output=new:384044 extra="},
        {"Gsm2WaveFile", "result=1 input=same output=new:384044 extra="},
        {"AgcRecordFile", "result=0 input=same output=absent extra="}}},
      {"a recording in a folder the caller may not change",
       [give](Scene& s) {
         const std::string ro = s.dir + "/ro";
         fs::create_directory(ro);
         fs::permissions(ro, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
         s.known.push_back(ro);
         s.in = ro + "/in.rec";
         Plain(s);
         give(s.out, 0644);
         s.drop_rights = true;
       },
       {{"RecordFileToWaveFile", "result=1 input=same output=new:39060 extra="},
        {"ConvertRecordFileToPcmWaveFile", "result=1 input=same output=new:384044 extra="},
        {"Gsm2WaveFile", "result=1 input=same output=new:384044 extra="}}},
  };
  for (const Case& c : cases) {
    for (const char* e : kExports) {
      SCOPED_TRACE(std::string(c.what) + ", Kv_" + e);
      const auto it = c.want.find(e);
      EXPECT_EQ(RunCase(CaseDir(), e, c.setup), it != c.want.end() ? it->second : failed);
    }
  }
}

TEST_F(MishapsTest, ASourceLeftAloneStillHasItsOutputChecked) {
  const std::string d = CaseDir();
  WriteFile(d + "/p.wav", Riff(1, 1044, '\x21'));
  const std::string pcm = ReadFile(d + "/p.wav");
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  for (const std::string& out : {d + "/p.wav", d + "/./p.wav", d + "/fifo", std::string("/dev/null")}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(Kv_ConvertRecordFileToPcmWaveFile((d + "/p.wav").c_str(), out.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(d + "/p.wav"), pcm);
  }
  EXPECT_EQ(Kv_ConvertRecordFileToPcmWaveFile((d + "/p.wav").c_str(), (d + "/o.wav").c_str(), 0), 1);
  EXPECT_FALSE(fs::exists(d + "/o.wav"));
}

TEST_F(MishapsTest, RecordingsTooLongForTheFactCountAreRefused) {
  // 13,421,772 blocks are the most whose 320 samples each a 32-bit count holds.
  const std::string d = CaseDir();
  for (const int64_t frames : {int64_t{13421772} * 2 + 1, int64_t{13421773} * 2}) {
    SCOPED_TRACE(frames);
    WriteFile(d + "/long.rec", SpeechRecordFile(100));
    ASSERT_EQ(::truncate((d + "/long.rec").c_str(), frames * 34), 0);
    const bool fits = frames < int64_t{13421773} * 2;
    if (fits) continue;  // converting 150 hours of zeros is a benchmark, not a test
    log.Clear();
    EXPECT_EQ(Kv_RecordFileToWaveFile((d + "/long.rec").c_str(), (d + "/o.wav").c_str()), 0);
    EXPECT_NE(log.text().find("fact field"), std::string::npos) << log.text();
    EXPECT_EQ(Kv_ConvertRecordFileToWavFile((d + "/long.rec").c_str(), (d + "/o.wav").c_str()), 0);
    EXPECT_EQ(fs::file_size(d + "/long.rec"), static_cast<uintmax_t>(frames * 34));
    EXPECT_FALSE(fs::exists(d + "/o.wav"));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1);
}

// Runs `call` in a child process with `during` run from a SIGALRM handler
// every 100 us while the call lasts; returns the call's result (-1 crashed).
int32_t WithInterruptions(const std::function<int32_t()>& call, void (*during)(int)) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct sigaction action {};
    action.sa_handler = during;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGALRM, &action, nullptr);
    struct itimerval every {};
    every.it_interval.tv_usec = 100;
    every.it_value.tv_usec = 100;
    ::setitimer(ITIMER_REAL, &every, nullptr);
    const int32_t result = call();
    const struct itimerval off {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::_exit(result);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int g_grow_fd = -1;
char g_frame[34];
const char* g_replacement = nullptr;
const char* g_record = nullptr;
// Appends one frame, as the application still recording does.
void GrowOnce(int) {
  if (::write(g_grow_fd, g_frame, sizeof g_frame) < 0) ::_exit(90);
}
int g_ticks = 0;
// A new recording takes the name, once, a millisecond into the call.
void ReplaceOnce(int) {
  if (++g_ticks == 10 && g_replacement != nullptr) ::rename(g_replacement, g_record);
}

TEST_F(MishapsTest, ARecordingStillWrittenOrReplacedIsKept) {
  const std::string d = CaseDir();
  const std::string record = d + "/in.rec";
  const std::string next = d + "/next.rec";
  // Long enough that the call spans many timer ticks (10 minutes of audio).
  const std::string bytes = SpeechRecordFile(30000);
  std::memcpy(g_frame, bytes.data(), sizeof g_frame);
  g_record = record.c_str();
  const std::string new_recording = SpeechRecordFile(77);
  for (const char* e : kExports) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string("Kv_") + e + (replace ? ", replaced" : ", growing"));
      const std::string ex = e;
      const bool keeps = ex != "ConvertRecordFileToWavFile" && ex != "AgcRecordFile";
      // A replacement that came before the call opened the file is simply
      // the file it converts: tried again until one comes during the call.
      bool seen_during = false;
      for (int round = 0; round < 5 && !seen_during; ++round) {
        WriteFile(record, bytes);
        WriteFile(d + "/out.wav", kOldOutput);
        if (replace) WriteFile(next, new_recording);
        g_replacement = next.c_str();
        g_ticks = 0;
        g_grow_fd = ::open(record.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(g_grow_fd, 0);
        const int32_t result = WithInterruptions(
            [&] { return CallExport(e, record, d + "/out.wav"); }, replace ? ReplaceOnce : GrowOnce);
        ::close(g_grow_fd);
        const std::string left = fs::exists(record) ? ReadFile(record) : "";
        const std::string out = ReadFile(d + "/out.wav");
        if (keeps) {
          // These keep the record file anyway and convert what they read.
          EXPECT_EQ(result, 1);
          EXPECT_FALSE(out == kOldOutput);
          seen_during = true;
        } else if (replace && result == 1) {
          // Replaced before it was opened: the new recording was converted.
          EXPECT_TRUE(left.empty() || (ex == "AgcRecordFile" && left.size() == new_recording.size()));
          seen_during = false;
        } else {
          // Never lost, never replaced: kept with every frame written meanwhile.
          EXPECT_EQ(result, 0);
          if (replace) {
            EXPECT_TRUE(left == new_recording);
          } else {
            EXPECT_GT(left.size(), bytes.size());
            EXPECT_EQ(left.size() % 34, 0u);
            EXPECT_TRUE(left.compare(0, bytes.size(), bytes) == 0);
          }
          EXPECT_TRUE(out == kOldOutput);
          seen_during = true;
        }
        fs::remove(d + "/out.wav");
        fs::remove(record);
        fs::remove(next);
        EXPECT_TRUE(fs::is_empty(d)) << "a temporary file is left";
      }
      EXPECT_TRUE(seen_during);
    }
  }
}

// What is left in `dir` apart from `keep`.
std::vector<std::string> Strays(const std::string& dir, const std::vector<std::string>& keep) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), n) == keep.end()) names.push_back(n);
  }
  return names;
}

TEST_F(MishapsTest, AKilledConversionLeavesNothing) {
  const std::string d = CaseDir();
  const std::string bytes = SpeechRecordFile(30000);  // 10 minutes
  // A process ended by any signal, SIGKILL too, leaves nothing of its own.
  struct Kill {
    int signal;
    int delay_us;
  } kills[] = {{SIGKILL, 0},    {SIGKILL, 1000},  {SIGKILL, 5000}, {SIGKILL, 20000},
               {SIGKILL, 60000}, {SIGTERM, 3000}, {SIGINT, 10000}, {SIGHUP, 30000}};
  for (const char* e : kExports) {
    for (const Kill& k : kills) {
      const int delay_us = k.delay_us;
      SCOPED_TRACE(std::string("Kv_") + e + ", " + strsignal(k.signal) + " after " +
                   std::to_string(delay_us) + " us");
      WriteFile(d + "/in.rec", bytes);
      WriteFile(d + "/out.wav", kOldOutput);
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(ready[0]);
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
        if (::write(ready[1], "g", 1) != 1) ::_exit(2);
        CallExport(e, d + "/in.rec", d + "/out.wav");
        ::pause();  // done before the kill: the output is complete
        ::_exit(0);
      }
      ::close(ready[1]);
      char go = 0;
      ASSERT_EQ(::read(ready[0], &go, 1), 1);
      ::close(ready[0]);
      ::usleep(static_cast<useconds_t>(delay_us));
      ::kill(pid, k.signal);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.signal);
      const std::vector<std::string> strays = Strays(d, {"in.rec", "out.wav"});
      if (k.signal == SIGKILL && strays.size() == 1) {
        // Killed in the instant between naming the complete file and moving
        // it over the older output: that file is whole, and only SIGKILL
        // can cut the two steps apart.
        const size_t size = fs::file_size(d + "/" + strays[0]);
        EXPECT_TRUE(size == 60 + 15000u * 65 || size == 44 + 30000u * 320 || size == bytes.size())
            << size;
        fs::remove(d + "/" + strays[0]);
      } else {
        EXPECT_EQ(strays, std::vector<std::string>{});
      }
      const std::string out = ReadFile(d + "/out.wav");
      EXPECT_TRUE(out == kOldOutput || out.size() == 60 + 15000u * 65 ||
                  out.size() == 44 + 30000u * 320)
          << out.size();
      if (fs::exists(d + "/in.rec")) {
        const std::string in = ReadFile(d + "/in.rec");
        const bool treated = std::string(e) == "AgcRecordFile" && in.size() == bytes.size();
        EXPECT_TRUE(in == bytes || treated);
      } else {
        EXPECT_EQ(out.size(), 60 + 15000u * 65) << "the record file went only with its WAV file";
      }
    }
  }
}

TEST_F(MishapsTest, LongLegalNamesWork) {
  const std::string d = CaseDir();
  // A folder path of about 4,000 bytes, from components of 200.
  std::string deep = d;
  while (deep.size() < 3880) {
    deep += "/" + std::string(200, 'f');
    ASSERT_TRUE(fs::create_directory(deep) || fs::exists(deep));
  }
  const std::string in = d + "/in.rec";
  for (const bool unnamed : {true, false}) {
    os::AllowUnnamedFiles(unnamed);
    struct Case {
      std::string folder;
      size_t name_bytes;  // of the output's last name
    } cases[] = {{d, 224}, {d, 239}, {d, 250}, {d, 255}, {deep, 4095 - deep.size() - 1},
                 {deep, 12}};
    for (const Case& c : cases) {
      for (const bool older : {false, true}) {
        SCOPED_TRACE(::testing::Message() << (unnamed ? "unnamed" : "named") << ", "
                                          << c.folder.size() << " + " << c.name_bytes
                                          << (older ? ", replacing" : ""));
        ASSERT_LE(c.folder.size() + 1 + c.name_bytes, 4095u);
        const std::string out = c.folder + "/" + std::string(c.name_bytes - 4, 'n') + ".wav";
        WriteFile(in, Speech());
        if (older) WriteFile(out, kOldOutput);
        log.Clear();
        EXPECT_EQ(Kv_RecordFileToWaveFile(in.c_str(), out.c_str()), 1) << log.text();
        EXPECT_EQ(ReadFile(out).size(), 39060u);
        EXPECT_EQ(Kv_Gsm2WaveFile(in.c_str(), out.c_str()), 1) << log.text();
        EXPECT_EQ(Kv_AgcRecordFile(out.c_str(), 1), 1) << log.text();
        EXPECT_EQ(ReadFile(out).size(), 384044u);
        // The treated file keeps the long name, in any folder.
        std::string rec = c.folder + "/" + std::string(c.name_bytes - 4, 'r') + ".rec";
        WriteFile(rec, Speech());
        EXPECT_EQ(Kv_AgcRecordFile(rec.c_str(), 1), 1) << log.text();
        EXPECT_EQ(Kv_ConvertRecordFileToWavFile(rec.c_str(), out.c_str()), 1) << log.text();
        EXPECT_FALSE(fs::exists(rec));
        EXPECT_EQ(Strays(c.folder, {fs::path(out).filename().string(), "in.rec",
                                    std::string(200, 'f')}),
                  std::vector<std::string>{});
        fs::remove(out);
      }
    }
  }
  os::AllowUnnamedFiles(true);
}

}  // namespace
}  // namespace quelltap::testing
