// The application test of the Windows product build, run under Wine: a
// program that uses quelltap.dll the way a recording application does,
// through its import library, next to the fake chip libraries
// (fake_ch375.cpp, fake_ch365.cpp).
//   - a real hidden window, registered with the library, receives 0x8000 and
//     0x8001 from a fake box's line and 0x8006 for plug and unplug, with the
//     right wParam and lParam;
//   - a line is recorded and the record file converted to a GSM WAV file;
//   - a box whose opens return handles below 16 (which the CH375 library
//     would take for device indexes) still starts and delivers;
//   - with no box, the PCI bring-up runs through CH365DLL.DLL;
//   - every export is called through a pointer of its declared argument
//     size and must leave the stack as it found it (stdcall).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quelltap/quelltap.h"

namespace {

int g_failures = 0;

#define CHECK(condition)                                                 \
  do {                                                                   \
    if (!(condition)) {                                                  \
      std::printf("FAILED %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      ++g_failures;                                                      \
    }                                                                    \
  } while (0)

// ---- The fakes' control functions ----------------------------------------------

struct Fakes {
  int(WINAPI* add_box)(int lines, int family);
  void(WINAPI* plug)(int id);
  void(WINAPI* unplug)(int id);
  void(WINAPI* set_off_hook)(int id, int line, int off_hook);
  ULONG(WINAPI* blocks_delivered)(int id);
  void(WINAPI* set_cards)(int count);
  int(WINAPI* count_writes)(ULONG index, ULONG address, ULONG value);
  int(WINAPI* open_count)();
  int(WINAPI* small_handles)(int on);
  void(WINAPI* small_handle_counts)(LONG* given, LONG* open, LONG* index_arguments);
} g_fakes;

template <typename F>
bool Get(HMODULE module, const char* name, F& f) {
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (f == nullptr) std::printf("missing %s\n", name);
  return f != nullptr;
}

bool LoadFakes() {
  HMODULE usb = LoadLibraryA("CH375DLL.DLL");
  HMODULE pci = LoadLibraryA("CH365DLL.DLL");
  if (usb == nullptr || pci == nullptr) return false;
  return Get(usb, "FakeCh375_AddBox", g_fakes.add_box) &&
         Get(usb, "FakeCh375_Plug", g_fakes.plug) && Get(usb, "FakeCh375_Unplug", g_fakes.unplug) &&
         Get(usb, "FakeCh375_SetOffHook", g_fakes.set_off_hook) &&
         Get(usb, "FakeCh375_BlocksDelivered", g_fakes.blocks_delivered) &&
         Get(usb, "FakeCh375_SmallHandles", g_fakes.small_handles) &&
         Get(usb, "FakeCh375_SmallHandleCounts", g_fakes.small_handle_counts) &&
         Get(pci, "FakeCh365_SetCards", g_fakes.set_cards) &&
         Get(pci, "FakeCh365_CountWrites", g_fakes.count_writes) &&
         Get(pci, "FakeCh365_OpenCount", g_fakes.open_count);
}

// ---- The application window --------------------------------------------------------

struct Message {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
std::vector<Message> g_messages;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message >= 0x8000 && message <= 0x8006) {
    g_messages.push_back({message, wparam, lparam});
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

HWND CreateHiddenWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "QuelltapTestWindow";
  RegisterClassA(&wc);
  // A top-level window that is never shown.
  return CreateWindowExA(0, wc.lpszClassName, "quelltap test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                         nullptr, nullptr, wc.hInstance, nullptr);
}

// Dispatches messages for `ms` milliseconds.
void Pump(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    const DWORD now = GetTickCount();
    if (static_cast<LONG>(end - now) <= 0) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
  }
}

// Pumps until a message with that number arrives (true) or `ms` pass.
bool WaitMessage(UINT message, DWORD ms, Message* out) {
  const DWORD end = GetTickCount() + ms;
  for (;;) {
    for (size_t i = 0; i < g_messages.size(); ++i) {
      if (g_messages[i].message == message) {
        *out = g_messages[i];
        g_messages.erase(g_messages.begin() + static_cast<long>(i));
        return true;
      }
    }
    if (static_cast<LONG>(end - GetTickCount()) <= 0) return false;
    Pump(10);
  }
}

int64_t FileBytes(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
  return (int64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// ---- USB boxes: messages, recording, conversion, plug and unplug ---------------------

void TestUsbBoxes(HWND window) {
  std::printf("usb: start-up with a 4-line box\n");
  const int box = g_fakes.add_box(4, 9);
  CHECK(box == 0);
  CHECK(Kv_InitialCard(0, 0, 0) == 1);
  CHECK(Kv_GetCardNumber() == 1);
  // With a sound device (ALSA's null device under Wine) the monitor starts
  // and leaves no text; without one it says so.
  const bool sound = GetEnvironmentVariableA("QUELLTAP_EXPECT_SOUND", nullptr, 0) != 0;
  char error[1024] = {};
  Kv_GetCardError(error);
  CHECK(std::string(error) == (sound ? " " : "No Sound Device"));
  const uint32_t handle = KV_GetDevHandle(0);
  CHECK(handle != QT_INVALID_HANDLE);
  CHECK(Kv_GetLineIdNumber(handle) == 4);
  char path[128] = {};
  KV_GetDevLinkName(handle, path);
  CHECK(std::strncmp(path, "\\\\?\\", 4) == 0);
  Kv_RegisteAppMainWndHandle(window);

  // The hook history needs twelve on-hook windows before an off-hook counts.
  Pump(1500);
  CHECK(g_fakes.blocks_delivered(box) > 40);
  g_messages.clear();
  std::printf("usb: off-hook on line 2\n");
  g_fakes.set_off_hook(box, 2, 1);
  Message m{};
  CHECK(WaitMessage(QT_MSG_OFF_HOOK, 5000, &m));
  CHECK(m.wparam == 2);
  CHECK(static_cast<uint32_t>(m.lparam) == handle);
  CHECK(Kv_PhoneIsPickUp(handle, 2) == 0);  // 1 means the on-hook voltage
  CHECK(Kv_PhoneIsPickUp(handle, 1) == 1);

  std::printf("usb: recording line 2\n");
  DeleteFileA("line2.rec");
  DeleteFileA("line2.wav");
  CHECK(Kv_StartRecordFile(handle, 2, "line2.rec") == 1);
  Pump(1200);
  Kv_StopRecordFile(handle, 2);
  const int64_t record_bytes = FileBytes("line2.rec");
  std::printf("usb: record file of %lld bytes\n", static_cast<long long>(record_bytes));
  CHECK(record_bytes >= 34 * 40);
  CHECK(record_bytes % 34 == 0);

  if (sound) {
    // The wave input's ticks read the file and the output plays it; the
    // end of the file closes it.
    std::printf("usb: playing the record file\n");
    CHECK(Kv_StartPlayFile(handle, 0, "line2.rec", 0) == 1);
    CHECK(Kv_CheckPlayFileEnd(handle, 0) == 0);
    for (int i = 0; i < 500 && Kv_CheckPlayFileEnd(handle, 0) == 0; ++i) Pump(10);
    CHECK(Kv_CheckPlayFileEnd(handle, 0) == 1);
  }

  std::printf("usb: on-hook on line 2\n");
  g_fakes.set_off_hook(box, 2, 0);
  CHECK(WaitMessage(QT_MSG_ON_HOOK, 5000, &m));
  CHECK(m.wparam == 2);
  CHECK(static_cast<uint32_t>(m.lparam) == handle);
  CHECK(Kv_PhoneIsPickUp(handle, 2) == 1);

  std::printf("usb: converting the record file\n");
  CHECK(Kv_ConvertRecordFileToWavFile("line2.rec", "line2.wav") == 1);
  CHECK(FileBytes("line2.rec") == -1);  // the record file is gone
  const int64_t wav_bytes = FileBytes("line2.wav");
  CHECK(wav_bytes == 60 + 65 * (record_bytes / 68));
  WaveFileInfo info{};
  CHECK(Kv_OpenWaveFile("line2.wav", &info) == 1);
  CHECK(info.format == 49);
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(info.file)));

  std::printf("usb: plugging in a 2-line box\n");
  g_messages.clear();
  const int second = g_fakes.add_box(2, 9);
  g_fakes.unplug(second);  // made absent without a report that matches a slot
  CHECK(WaitMessage(QT_MSG_USB_CHANGE, 3000, &m));  // a removal that matched no box
  CHECK(m.wparam == 0);
  CHECK(static_cast<uint32_t>(m.lparam) == QT_INVALID_HANDLE);
  g_fakes.plug(second);
  CHECK(WaitMessage(QT_MSG_USB_CHANGE, 5000, &m));
  CHECK(m.wparam == 3);
  const uint32_t plugged = static_cast<uint32_t>(m.lparam);
  CHECK(plugged != QT_INVALID_HANDLE && plugged != handle);
  Pump(100);
  CHECK(KV_GetChangeEvent() == 3);
  CHECK(KV_GetChangeHandle() == plugged);
  CHECK(KV_GetChangeHandle() == QT_INVALID_HANDLE);
  CHECK(Kv_GetCardNumber() == 2);
  CHECK(Kv_GetLineIdNumber(plugged) == 2);

  std::printf("usb: unplugging it\n");
  g_fakes.unplug(second);
  CHECK(WaitMessage(QT_MSG_USB_CHANGE, 5000, &m));
  CHECK(m.wparam == 0);
  CHECK(static_cast<uint32_t>(m.lparam) == plugged);
  Pump(100);
  CHECK(Kv_GetCardNumber() == 1);

  CHECK(Kv_ReleaseCard() == 1);
  g_fakes.unplug(box);
  Pump(50);
}

// ---- A box opened as a small handle -----------------------------------------------------

void TestSmallHandles() {
  std::printf("usb: a box whose opens return handles below 16\n");
  LONG given0 = 0, open0 = 0, index0 = 0;
  g_fakes.small_handle_counts(&given0, &open0, &index0);
  CHECK(g_fakes.small_handles(1) == 1);
  const int box = g_fakes.add_box(4, 9);
  CHECK(Kv_InitialCard(0, 0, 0) == 1);
  LONG given = 0, open = 0, index = 0;
  g_fakes.small_handle_counts(&given, &open, &index);
  CHECK(given - given0 >= 2);  // both opens of the box came back small
  CHECK(open == 0);            // and none of them is kept
  CHECK(index == index0);      // no chip call saw a value below 16
  const uint32_t handle = KV_GetDevHandle(0);
  CHECK(handle >= 16 && handle != QT_INVALID_HANDLE);
  // The identification came through the interrupt pipe's handle, the blocks
  // through the data pipe's.
  CHECK(Kv_GetLineIdNumber(handle) == 4);
  Pump(600);
  CHECK(g_fakes.blocks_delivered(box) > 10);
  CHECK(Kv_ReleaseCard() == 1);
  g_fakes.small_handle_counts(&given, &open, &index);
  CHECK(open == 0);
  CHECK(index == index0);
  CHECK(g_fakes.small_handles(0) == 1);
  g_fakes.unplug(box);
  Pump(50);
}

// ---- PCI cards through CH365DLL.DLL ----------------------------------------------------

void TestPciBringUp() {
  std::printf("pci: start-up with no box and one card\n");
  g_fakes.set_cards(1);
  CHECK(Kv_InitialCard(0, 0, 0) == 1);
  CHECK(Kv_GetCardNumber() == 1);
  char error[1024] = {};
  Kv_GetCardError(error);
  CHECK(std::string(error) == "Can't find USB device");
  // Four reset pulses on the control register (offset 241) of card 0: the
  // version buffer cannot be read through the driver under Wine.
  CHECK(g_fakes.count_writes(0, 241, 32) == 4);
  CHECK(g_fakes.open_count() == 1);
  CHECK(Kv_ReleaseCard() == 1);
  CHECK(g_fakes.open_count() == 0);
  g_fakes.set_cards(0);
}

// ---- Every export, through a pointer of its declared argument size ---------------------

// Pushes `count` argument words, calls `function` and returns by how many
// bytes the stack pointer differs from before the pushes (0: the callee
// removed exactly its arguments).
extern "C" int32_t __cdecl CallMeasuringStack(const void* function, uint32_t count,
                                              const uint32_t* words);
asm(R"(
  .text
  .globl _CallMeasuringStack
_CallMeasuringStack:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 12(%ebp), %ecx
  movl 16(%ebp), %esi
  movl %esp, %ebx
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  call *8(%ebp)
  movl %esp, %eax
  subl %ebx, %eax
  movl %ebx, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

struct Export {
  const char* name;
  uint32_t bytes;
  const char* words;  // 'p' pointer, 'v' value
};
const Export kExports[] = {
#define QT_EXPORT(name, bytes, words) {#name, bytes, words},
#include "quelltap_exports.inc"
#undef QT_EXPORT
};

void TestEveryExport() {
  std::printf("exports: calling all %u\n", static_cast<unsigned>(std::size(kExports)));
  HMODULE dll = GetModuleHandleA("quelltap.dll");
  CHECK(dll != nullptr);
  if (dll == nullptr) return;
  static uint8_t scratch[8][65536];
  for (const Export& e : kExports) {
    const void* function = reinterpret_cast<const void*>(GetProcAddress(dll, e.name));
    if (function == nullptr) {
      std::printf("FAILED: %s is not exported\n", e.name);
      ++g_failures;
      continue;
    }
    const uint32_t count = static_cast<uint32_t>(std::strlen(e.words));
    CHECK(count * 4 == e.bytes);
    // Values 0; each pointer its own zeroed buffer (an empty file name, a
    // zero-filled record).
    uint32_t words[8] = {};
    for (uint32_t i = 0; i < count && i < 8; ++i) {
      if (e.words[i] == 'p') {
        std::memset(scratch[i], 0, sizeof scratch[i]);
        words[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(scratch[i]));
      }
    }
    const int32_t imbalance = CallMeasuringStack(function, count, words);
    if (imbalance != 0) {
      std::printf("FAILED: %s left the stack off by %d bytes\n", e.name,
                  static_cast<int>(imbalance));
      ++g_failures;
    }
  }
  // The checker itself: a stdcall function called with one word too many
  // leaves 4 bytes behind.
  const void* adder = reinterpret_cast<const void*>(GetProcAddress(dll, "Kv_Adder"));
  const uint32_t three[3] = {1, 2, 3};
  CHECK(CallMeasuringStack(adder, 3, three) == -4);
  Kv_ReleaseCard();
  Kv_RegisteAppMainWndHandle(nullptr);
}

}  // namespace

int main() {
  // Files of this test go to a folder of its own.
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  std::string dir =
      std::string(folder) + "quelltap-app-test-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  SetCurrentDirectoryA(dir.c_str());

  if (!LoadFakes()) {
    std::printf("FAILED: the fake chip libraries are not next to the test\n");
    return 1;
  }
  HWND window = CreateHiddenWindow();
  CHECK(window != nullptr);
  CHECK(!IsWindowVisible(window));

  TestUsbBoxes(window);
  TestSmallHandles();
  TestPciBringUp();
  TestEveryExport();

  DestroyWindow(window);
  DeleteFileA("line2.wav");
  SetCurrentDirectoryA(folder);
  RemoveDirectoryA(dir.c_str());
  std::printf(g_failures == 0 ? "all passed\n" : "%d checks failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
