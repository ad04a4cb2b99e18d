// The live table of `quelltap demo` and `run` on real terminals of a given
// size (tmux panes): it redraws in place, so the scrollback holds its column
// names once, and no row it writes is as wide as the terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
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
const std::string kExamples = QUELLTAP_TEST_DATA "/../../examples";

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Terminal columns of a UTF-8 text (every character one column here).
size_t Columns(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One command in a detached tmux pane of its own server. `raw` is every byte
// the command wrote, `screen` the pane's scrollback and screen afterwards
// (wrapped rows joined, so a row that wrapped shows as one long line).
struct PaneRun {
  int code = -1;
  std::string raw, screen;
};

// `before` runs first in the pane (output that fills the screen above the table).
PaneRun RunInPane(const ScopedTempDir& dir, int cols, int rows, const std::string& args,
                  int resize_cols = 0, int resize_rows = 0, const std::string& before = "") {
  PaneRun run;
  const std::string tmux = "tmux -S '" + dir.File("tmux.sock") + "' ";
  const std::string inner = tmux + "wait-for go; " + before + "cd '" + dir.path() + "' && '" +
                            kTool + "' " +
                            args + "; echo $? >'" + dir.File("code") + "'; " + tmux +
                            "wait-for -S done; sleep 600";
  WriteFile(dir.File("pane.sh"), inner + "\n");
  const std::string size = " -x " + std::to_string(cols) + " -y " + std::to_string(rows);
  if (Shell(tmux + "-f /dev/null new-session -d" + size + " 'sh " + dir.File("pane.sh") + "' && " +
            tmux + "set -g status off >/dev/null && " + tmux + "resize-window" + size + " && " +
            tmux + "pipe-pane -o 'cat >" + dir.File("raw") + "' && " + tmux + "wait-for -S go") !=
      0) {
    Shell(tmux + "kill-server 2>/dev/null");
    return run;
  }
  if (resize_cols != 0) {
    // Once the table is up, the terminal changes size under it.
    Shell("for i in $(seq 100); do [ -s '" + dir.File("raw") +
          "' ] && break; sleep 0.05; done; "
          "sleep 0.5; " +
          tmux + "resize-window -x " + std::to_string(resize_cols) + " -y " +
          std::to_string(resize_rows) + "; sleep 0.6; " + tmux + "capture-pane -p >'" +
          dir.File("resized") + "'");
  }
  Shell("timeout 120 " + tmux + "wait-for done");
  Shell(tmux + "capture-pane -p -J -S - -E - >'" + dir.File("screen") + "'");
  Shell(tmux + "capture-pane -p >'" + dir.File("visible") + "'");
  Shell(tmux + "kill-server");
  run.raw = ReadFile(dir.File("raw"));
  run.screen = ReadFile(dir.File("screen"));
  const std::string code = ReadFile(dir.File("code"));
  run.code = code.empty() ? -1 : std::atoi(code.c_str());
  return run;
}

// The rows the command wrote, without the terminal's carriage returns and the
// escape sequences that move the cursor or clear.
std::vector<std::string> WrittenRows(const std::string& raw) {
  static const std::regex kEscape("\x1b\\[[0-9;?]*[A-Za-z]|\r");
  std::vector<std::string> rows;
  for (const std::string& line : Lines(raw)) rows.push_back(std::regex_replace(line, kEscape, ""));
  return rows;
}

void CheckFitsAndRedrawsInPlace(const PaneRun& run, int cols) {
  ASSERT_EQ(run.code, 0) << run.screen;
  ASSERT_FALSE(run.raw.empty());
  for (const std::string& row : WrittenRows(run.raw)) {
    EXPECT_LT(Columns(row), static_cast<size_t>(cols)) << "\"" << row << "\"";
  }
  for (const std::string& line : Lines(run.screen)) {
    std::string shown = line;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    EXPECT_LE(Columns(shown), static_cast<size_t>(cols)) << "wrapped: \"" << shown << "\"";
  }
  // Drawn more than once, always over the same rows.
  EXPECT_GE(Count(run.raw, "line  state"), 3u);
  const std::regex up("\x1b\\[[0-9]+F");
  EXPECT_GE(std::distance(std::sregex_iterator(run.raw.begin(), run.raw.end(), up),
                          std::sregex_iterator()),
            2);
  EXPECT_EQ(Count(run.screen, "line  state"), 1u) << run.screen;
  EXPECT_EQ(Count(run.screen, " call(s): "), 1u) << run.screen;
}

bool HaveTmux() { return Shell("tmux -V >/dev/null 2>&1") == 0; }

struct TermCase {
  int cols, rows;
};

class DemoOnATerminal : public ::testing::TestWithParam<TermCase> {};

TEST_P(DemoOnATerminal, FitsAndRedrawsInPlace) {
  if (!HaveTmux()) GTEST_SKIP() << "no tmux here";
  ScopedTempDir dir;
  const auto [cols, rows] = GetParam();
  const PaneRun run = RunInPane(dir, cols, rows, "demo --out out");
  CheckFitsAndRedrawsInPlace(run, cols);
  // Every line of the box stays in view, and the events under them.
  for (const char* line : {"   0  idle", "   1  idle", "   2  idle", "   3  idle"}) {
    EXPECT_NE(run.screen.find(line), std::string::npos) << line << "\n" << run.screen;
  }
  EXPECT_NE(run.screen.find("line  1: missed call"), std::string::npos) << run.screen;
  EXPECT_EQ(Lines(ReadFile(dir.File("out/calls.jsonl"))).size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DemoOnATerminal,
                         ::testing::Values(TermCase{80, 24}, TermCase{60, 20}, TermCase{40, 12}),
                         [](const auto& size) {
                           return std::to_string(size.param.cols) + "x" +
                                  std::to_string(size.param.rows);
                         });

// Three 8-line boxes: 24 lines where 60x20 shows about a dozen. A call on
// the last box's line 4 (global line 20) is shown while it lasts; the lines
// left out are counted.
TEST(LiveTable, ShowsWhatFitsAndCountsTheRest) {
  if (!HaveTmux()) GTEST_SKIP() << "no tmux here";
  ScopedTempDir dir;
  WriteFile(dir.File("tall.json"), R"({
    "devices": [{"kind": "usb", "lines": 8}, {"kind": "usb", "lines": 8},
                {"kind": "usb", "lines": 8}],
    "calls": [{"device": 2, "line": 4, "at": 0.5, "rings": 2, "talk": 20,
               "caller_id": {"format": "mdmf", "tones": "bell202", "date": "03141509",
                             "number": "5551234", "name": "A NAME LONGER THAN ITS COLUMN"}},
              {"device": 0, "line": 1, "at": 1.0, "rings": 1, "talk": 3}]
  })");
  const PaneRun run = RunInPane(dir, 60, 20, "run tall.json --speed 5 --out out");
  CheckFitsAndRedrawsInPlace(run, 60);
  bool busy_shown = false, counted = false;
  for (const std::string& row : WrittenRows(run.raw)) {
    busy_shown = busy_shown || row.rfind("  20  talking", 0) == 0;
    counted = counted || std::regex_search(row, std::regex(R"(^\.\.\. 1[0-9] more lines)"));
  }
  EXPECT_TRUE(busy_shown) << "the line in a call is shown although it is far down the table";
  EXPECT_TRUE(counted);
  EXPECT_NE(run.screen.find("more lines (0 busy)"), std::string::npos) << run.screen;
  EXPECT_EQ(Lines(ReadFile(dir.File("out/calls.jsonl"))).size(), 2u);
}

// The terminal narrows and shortens during the run: the table follows
// (SIGWINCH) and ends drawn once on the screen, within the new size. (What the
// terminal itself pushed into its scrollback when it rewrapped the wider rows
// is out of the command's reach.)
TEST(LiveTable, FollowsTheTerminalsNewSize) {
  if (!HaveTmux()) GTEST_SKIP() << "no tmux here";
  ScopedTempDir dir;
  const PaneRun run =
      RunInPane(dir, 80, 24, "run '" + kExamples + "/calls.json' --speed 8 --out out", 60, 20);
  ASSERT_EQ(run.code, 0) << run.screen;
  // The last move back to the table's top.
  const std::regex up("\x1b\\[[0-9]+F");
  size_t top = std::string::npos;
  for (auto it = std::sregex_iterator(run.raw.begin(), run.raw.end(), up);
       it != std::sregex_iterator(); ++it) {
    top = static_cast<size_t>(it->position() + it->length());
  }
  ASSERT_NE(top, std::string::npos);
  const std::vector<std::string> rows = WrittenRows(run.raw.substr(top));
  // At most 19 rows of table, then the summary.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_LE(rows.size(), 19u + 2u);
  for (const std::string& row : rows) EXPECT_LT(Columns(row), 60u) << "\"" << row << "\"";
  const std::string screen = ReadFile(dir.File("visible"));
  EXPECT_EQ(Count(screen, "line  state"), 1u) << screen;
  EXPECT_EQ(Count(screen, "out/calls.jsonl"), 1u) << screen;
}

// Each way of making the terminal smaller during the run: narrower (the
// terminal rewraps the rows drawn before), narrower and shorter, and only
// shorter (it scrolls them). What is left on the screen is one table, within
// the new size, and one summary: no stale copy of the wider or taller frame.
struct Resize {
  int cols, rows;
  // Shell commands run before, in the same pane.
  const char* before = "";
};

class LiveTableResized : public ::testing::TestWithParam<Resize> {};

TEST_P(LiveTableResized, LeavesOneTableOnTheScreen) {
  if (!HaveTmux()) GTEST_SKIP() << "no tmux here";
  ScopedTempDir dir;
  const auto [cols, rows, before] = GetParam();
  const PaneRun run =
      RunInPane(dir, 80, 24, "run '" + kExamples + "/calls.json' --speed 8 --out out", cols, rows,
                before);
  ASSERT_EQ(run.code, 0) << run.screen;
  // While the run goes on, a moment after the change (a redraw has come).
  const std::string during = ReadFile(dir.File("resized"));
  EXPECT_EQ(Count(during, "line  state"), 1u) << during;
  const std::string screen = ReadFile(dir.File("visible"));
  const std::vector<std::string> visible = Lines(screen);
  EXPECT_LE(visible.size(), static_cast<size_t>(rows)) << screen;
  EXPECT_EQ(Count(screen, "line  state"), 1u) << screen;
  EXPECT_EQ(Count(screen, " call(s): "), 1u) << screen;
  for (const std::string& line : visible) {
    EXPECT_LE(Columns(line), static_cast<size_t>(cols)) << "\"" << line << "\"";
  }
  // The rows drawn after the change fit the new width.
  const size_t cleared = run.raw.rfind("\x1b[H\x1b[J");
  ASSERT_NE(cleared, std::string::npos) << "the screen was never started afresh";
  for (const std::string& row : WrittenRows(run.raw.substr(cleared))) {
    EXPECT_LT(Columns(row), static_cast<size_t>(cols)) << "\"" << row << "\"";
  }
  EXPECT_EQ(Lines(ReadFile(dir.File("out/calls.jsonl"))).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Smaller, LiveTableResized,
                         ::testing::Values(Resize{40, 24}, Resize{60, 20}, Resize{80, 12},
                                           Resize{40, 24, "seq 30; "}, Resize{60, 20, "seq 30; "},
                                           Resize{80, 12, "seq 30; "}),
                         [](const auto& size) {
                           return "To" + std::to_string(size.param.cols) + "x" +
                                  std::to_string(size.param.rows) +
                                  (*size.param.before != '\0' ? "BelowOtherOutput" : "");
                         });

// Not a terminal: one plain line per event, no escape sequence.
TEST(LiveTable, PlainLinesWhenNotOnATerminal) {
  ScopedTempDir dir;
  ASSERT_EQ(Shell("'" + kTool + "' demo --speed 0 --out out >cmd.out 2>cmd.err"), 0)
      << ReadFile("cmd.err");
  const std::string out = ReadFile("cmd.out");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_GT(lines.size(), 10u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("[", 0), 0u) << lines[i];
  EXPECT_NE(lines.back().find("6 call(s): 4 recorded, 1 dropped as silent, 1 missed; see out/"),
            std::string::npos);
}

}  // namespace
}  // namespace quelltap::simworld
